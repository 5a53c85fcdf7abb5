// A group of QEVO_BENCH_MEMBERS joined members (default 2,000) opened on sliding sync, then its
// members page: the longest main-thread task (Long Tasks API) from the route change until the chat
// has drawn its messages and two quiet seconds followed, and from the panel's opening until its
// member list is in and two quiet seconds followed. The room is subscribed with lazy members, and the
// whole list is fetched only for the panel, in slices; a task over 100 ms in either is a fault.
import { afterAll, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "../../web/e2e/browser";
import { MatrixUser, WEB } from "../../web/e2e/devstack";
import { inBatches } from "../seedRooms";

const MEMBERS = Number(process.env.QEVO_BENCH_MEMBERS ?? 2000);
const QUIET_MS = 2_000;

let browser: Browser | undefined;
afterAll(() => browser?.close());

async function seed(): Promise<{ me: MatrixUser; room: string; lobby: string }> {
  const me = await MatrixUser.create("acme", { displayname: "测评用户" });
  const { room_id: room } = await me.api<{ room_id: string }>("POST", "/_matrix/client/v3/createRoom", { name: "两千人群", preset: "public_chat" });
  const { room_id: lobby } = await me.api<{ room_id: string }>("POST", "/_matrix/client/v3/createRoom", { name: "小群", preset: "private_chat" });
  await inBatches(Array.from({ length: MEMBERS - 1 }, (_, i) => i), 20, async (i) => {
    const u = await MatrixUser.create("acme", { displayname: `成员${i}` });
    await u.join(room);
    // Some of them talk, so the chat names members the lazy list brings.
    if (i % 100 === 0) await u.send(room, `大家好，我是成员${i}`);
  });
  await me.send(lobby, "从这里开始");
  return { me, room, lobby };
}

function watchLongTasks(): void {
  const w = window as unknown as { __longTasks: Array<[number, number]> };
  w.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) w.__longTasks.push([performance.timeOrigin + e.startTime, e.duration]);
  }).observe({ type: "longtask", buffered: true });
}

// The longest task since `from` (epoch ms), once none has come for QUIET_MS.
async function longestSince(page: Page, from: number): Promise<number> {
  await page.waitForFunction(
    ({ quiet }) => {
      const tasks = (window as unknown as { __longTasks: Array<[number, number]> }).__longTasks;
      const last = tasks.at(-1);
      return Date.now() - (last ? last[0] + last[1] : 0) > quiet;
    },
    { quiet: QUIET_MS },
    { timeout: 120_000, polling: 200 },
  );
  return page.evaluate((from) => {
    const tasks = (window as unknown as { __longTasks: Array<[number, number]> }).__longTasks;
    return Math.round(Math.max(0, ...tasks.filter(([at, d]) => at + d >= from).map(([, d]) => d)));
  }, from);
}

test(`a group of ${MEMBERS} members opened on sliding sync`, async () => {
  const t0 = Date.now();
  const { me, room, lobby } = await seed();
  console.log(`seeded ${MEMBERS} members in ${Math.round((Date.now() - t0) / 1000)} s`);
  browser = await launch();
  const record = { userId: me.userId, deviceId: me.deviceId, homeserver: me.homeserver, accessToken: me.token, org: { slug: "acme", name: "Acme 科技" } };
  await browser.context.addInitScript(watchLongTasks);
  await browser.context.addInitScript((r) => {
    localStorage.setItem("dovrask.slidingSync", "1");
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
  }, record);
  const page = browser.page;
  const memberRequests: string[] = [];
  page.on("request", (r) => {
    if (/\/members\b/.test(new URL(r.url()).pathname)) memberRequests.push(new URL(r.url()).pathname);
  });
  await page.goto(`${WEB}/#/chat/${encodeURIComponent(lobby)}`);
  await page.locator(`[data-chat-view="${lobby}"]`).waitFor({ timeout: 60_000 });
  await longestSince(page, Date.now());

  const opened = Date.now();
  await page.evaluate((room) => (location.hash = `#/chat/${encodeURIComponent(room)}`), room);
  await page.locator(`[data-chat-view="${room}"] [data-timeline] [data-row-key]`).first().waitFor({ timeout: 60_000 });
  const drawnMs = Date.now() - opened;
  const openLongest = await longestSince(page, opened);
  const membersBeforePanel = memberRequests.length;

  const panel = Date.now();
  await page.evaluate((room) => window.dispatchEvent(new CustomEvent("dovrask:group-panel", { detail: { roomId: room, page: "members" } })), room);
  await page.waitForFunction(() => document.querySelectorAll("[data-members-page] [data-member]").length >= 50, undefined, { timeout: 120_000 });
  const panelMs = Date.now() - panel;
  const panelLongest = await longestSince(page, panel);
  console.log(
    `[bench] group of ${MEMBERS} on sliding sync: opened → messages drawn ${drawnMs} ms, longest task ${openLongest} ms ` +
      `(member list fetched before the panel: ${membersBeforePanel ? "yes" : "no"}); members page → rows ${panelMs} ms, longest task ${panelLongest} ms`,
  );
});
