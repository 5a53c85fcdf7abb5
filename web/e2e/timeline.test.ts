// The timeline in Chromium against the real homeserver: paging back keeps the reader's place and
// stops once the view has moved away from the top, a short window fills the view, and a muted room
// is marked read when opened.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { clearFaults, injectFault, MatrixUser, WEB, type SyncReply } from "./devstack";
import { PAGE_SIZE } from "../chat/timeline/timelineRows";

let browser: Browser;
let page: Page;
let me: MatrixUser;
let bo: MatrixUser;

beforeAll(async () => {
  me = await MatrixUser.create("acme", { displayname: "小周" });
  bo = await MatrixUser.create("acme", { displayname: "老赵" });
});

afterAll(() => browser?.close());

// The app is started by the first test that needs it, after that test has seeded what it needs.
async function openApp(): Promise<void> {
  if (browser) return;
  browser = await launch();
  await browser.context.addInitScript((r) => {
    if (localStorage.getItem("dovrask.sessions")) return;
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
  }, { userId: me.userId, deviceId: me.deviceId, homeserver: me.homeserver, accessToken: me.token });
  page = browser.page;
  await page.goto(`${WEB}/#/`);
  await page.waitForSelector("[data-conversations]", { timeout: 30_000 });
}

async function sendMany(room: string, n: number, text: (i: number) => string): Promise<void> {
  for (let i = 0; i < n; i += 25) await Promise.all(Array.from({ length: Math.min(25, n - i) }, (_, j) => bo.send(room, text(i + j))));
}

const openRoom = (room: string) => page.evaluate((r) => (location.hash = "#/chat/" + encodeURIComponent(r)), room);
const row = (text: string) => page.locator("[data-timeline] [data-row-key]", { hasText: text });
const listed = (room: string) => page.locator(`[data-conversations] [data-room-id="${room}"]`);

// The view's back-pagination requests of one room, counted from the page's own traffic (the
// list's short scroll-backs of rooms without a message ask for fewer events).
function countPages(room: string): { n: number } {
  const count = { n: 0 };
  page.on("request", (r) => {
    const url = new URL(r.url());
    if (url.pathname.endsWith(`/rooms/${encodeURIComponent(room)}/messages`) && url.searchParams.get("dir") === "b" && url.searchParams.get("limit") === String(PAGE_SIZE)) count.n++;
  });
  return count;
}

// Waits until no page has been asked for during `quietMs` and no loading pill shows.
async function settle(count: { n: number }, quietMs = 1_500): Promise<void> {
  let seen = -1;
  await expect.poll(async () => {
    const busy = await page.getByText("加载更早的消息…").count();
    const still = !busy && count.n === seen;
    seen = count.n;
    return still;
  }, { timeout: 30_000, interval: quietMs }).toBe(true);
}

// A group with `n` messages, then events that draw no row, that the user joins while the app runs:
// the join's sync brings only a few rows. `beforeJoin` runs once the group is seeded.
async function joinedLate(name: string, n: number, beforeJoin?: (group: string) => Promise<unknown>): Promise<string> {
  await openApp();
  const group = await bo.createRoom({ name });
  await sendMany(group, n, (i) => `早前的话 ${i}`);
  for (const topic of ["一", "二", "三"]) await bo.api("PUT", `/_matrix/client/v3/rooms/${encodeURIComponent(group)}/state/m.room.topic`, { topic });
  await beforeJoin?.(group);
  await bo.invite(group, me);
  await me.join(group);
  await expect.poll(() => listed(group).count(), { timeout: 20_000 }).toBe(1);
  return group;
}

const fills = () => page.evaluate(() => {
  const el = document.querySelector("[data-timeline]") as HTMLElement;
  return el.scrollHeight > el.clientHeight;
});

describe("timeline", () => {
  test("one scroll near the top of a 600-message room loads at most 2 pages and keeps the top row in place", async () => {
    const room = await bo.createRoom({ name: "六百条", invite: [me] });
    await me.join(room);
    await sendMany(room, 600, (i) => `历史消息 ${i}`);
    // An own message last: everything before it is read, so the room opens at the bottom.
    await me.send(room, "都看过了");
    await openApp();
    const pages = countPages(room);
    await openRoom(room);
    await row("都看过了").waitFor({ timeout: 20_000 });
    await settle(pages);

    pages.n = 0;
    const before = await page.evaluate(() => (document.querySelector("[data-timeline]") as HTMLElement).scrollHeight);
    // The row across the top edge once the rows near the top are drawn.
    const top = await page.evaluate(async () => {
      const el = document.querySelector("[data-timeline]") as HTMLElement;
      el.scrollTop = 100;
      for (let i = 0; i < 2; i++) await new Promise(requestAnimationFrame);
      const edge = el.getBoundingClientRect().top + 1;
      const first = [...el.querySelectorAll("[data-row-key]")].find((r) => r.getBoundingClientRect().top <= edge && r.getBoundingClientRect().bottom > edge);
      return { key: first?.getAttribute("data-row-key") ?? "", at: first ? first.getBoundingClientRect().top - el.getBoundingClientRect().top : NaN };
    });
    expect(top.key).not.toBe("");
    // Four seconds is where the view used to have run through the whole room.
    await page.waitForTimeout(4_000);
    await settle(pages);
    // Older rows came in above (from memory or the server), and the view moved away from the top.
    const after = await page.evaluate((key) => {
      const el = document.querySelector("[data-timeline]") as HTMLElement;
      const r = el.querySelector(`[data-row-key="${CSS.escape(key)}"]`)?.getBoundingClientRect();
      const view = el.getBoundingClientRect();
      return { height: el.scrollHeight, top: el.scrollTop, at: r ? r.top - view.top : NaN };
    }, top.key);
    console.log(`[timeline] one scroll near the top: ${pages.n} server pages, content ${before} -> ${after.height} px, scrollTop ${after.top}, the top row moved ${after.at - top.at} px`);
    expect(pages.n).toBeLessThanOrEqual(2);
    expect(after.height).toBeGreaterThan(before);
    expect(after.top).toBeGreaterThan(800);
    // In place: a row that lost its header above it must not drag it away either.
    expect(Math.abs(after.at - top.at)).toBeLessThan(16);
  }, 240_000);

  test("a group joined during the session pages until its view is filled, and its earliest message can be reached", async () => {
    const group = await joinedLate("半路加入的群", 80);
    await openRoom(group);
    await row("早前的话 79").waitFor({ timeout: 20_000 });
    await expect.poll(fills, { timeout: 20_000 }).toBe(true);

    await page.waitForFunction(
      () => {
        (document.querySelector("[data-timeline]") as HTMLElement).scrollTop = 0;
        return !!document.querySelector("[data-timeline]")?.textContent?.includes("早前的话 0");
      },
      undefined,
      { timeout: 30_000, polling: 500 },
    );
  }, 120_000);

  test("a page that failed is asked for again only when the user scrolls", async () => {
    // Every page of the room fails from the join on, so the rows are only what the sync brought.
    const failPages = (group: string) => injectFault({ method: "GET", path: `/_matrix/client/v3/rooms/${encodeURIComponent(group)}/messages*`, status: 500, errcode: "M_UNKNOWN" });
    const group = await joinedLate("翻页出错的群", 60, failPages);
    try {
      const pages = countPages(group);
      await openRoom(group);
      await row("早前的话 59").waitFor({ timeout: 20_000 });
      await page.waitForTimeout(3_000);
      expect(pages.n).toBe(1);
      expect(await fills()).toBe(false);
    } finally {
      await clearFaults();
    }
    // The rows do not fill the view, so it cannot scroll: a wheel up is the retry.
    await page.locator("[data-timeline]").hover();
    await page.mouse.wheel(0, -300);
    await expect.poll(fills, { timeout: 20_000 }).toBe(true);
  }, 120_000);

  test("opening a muted room at its newest message sends the receipt and clears the grey dot", async () => {
    await openApp();
    const quiet = await bo.createRoom({ name: "免打扰的群", invite: [me] });
    await me.join(quiet);
    await me.api("PUT", `/_matrix/client/v3/pushrules/global/room/${encodeURIComponent(quiet)}`, { actions: ["dont_notify"] });
    await page.evaluate(() => (location.hash = "#/"));
    const said = await bo.send(quiet, "不急，有空看看");
    const dot = listed(quiet).locator("[data-badge]");
    await expect.poll(() => dot.getAttribute("data-badge"), { timeout: 20_000 }).toBe("dot-muted");

    await openRoom(quiet);
    await row("不急，有空看看").waitFor({ timeout: 20_000 });
    await expect.poll(() => dot.count(), { timeout: 20_000 }).toBe(0);
    // The receipt reached the server: the other member's sync carries it.
    await bo.syncUntil((s: SyncReply) => {
      const ephemeral = (s.rooms?.join?.[quiet] as { ephemeral?: { events: Array<{ type: string; content: Record<string, Record<string, Record<string, unknown>>> }> } } | undefined)?.ephemeral;
      return ephemeral?.events.some((e) => e.type === "m.receipt" && !!e.content[said]?.["m.read"]?.[me.userId]) || undefined;
    }, 12);
  }, 90_000);
});
