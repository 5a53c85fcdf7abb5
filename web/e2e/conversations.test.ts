// The conversation list in Chromium against the real homeserver: it fills a window that grows,
// brings a chat marked done back when a message overtakes the mark, and starts from the local
// cache while the server's sync is held back.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page, Route } from "playwright-core";
import { launch, type Browser } from "./browser";
import { clearFaults, injectFault, MatrixUser, WEB } from "./devstack";
import { pressOnHover } from "./hoverPress";

const ROOMS = 24;
let browser: Browser;
let page: Page;
let me: MatrixUser;
let bo: MatrixUser;
const rooms: string[] = [];

const row = (room: string) => page.locator(`[data-conversations] [data-room-id="${room}"]`);
const rowsDrawn = () => page.locator("[data-conversations] [data-room-id]").count();

beforeAll(async () => {
  me = await MatrixUser.create("acme", { displayname: "列表用户" });
  bo = await MatrixUser.create("acme", { displayname: "老周" });
  // Three colleagues make the rooms, all at once; the messages then go in order, so the list's
  // order is the rooms' order.
  const makers = [bo, await MatrixUser.create("acme"), await MatrixUser.create("acme")];
  const made = await Promise.all(
    Array.from({ length: ROOMS }, async (_, i) => {
      const maker = makers[i % makers.length]!;
      const room = await maker.createRoom({ name: `列表群 ${i}`, invite: maker === bo ? [me] : [me, bo] });
      await me.join(room);
      if (maker !== bo) await bo.join(room);
      return room;
    }),
  );
  for (const [i, room] of made.entries()) {
    await bo.send(room, `第 ${i} 个群的消息`);
    rooms.push(room);
  }
  browser = await launch();
  page = browser.page;
  const record = { userId: me.userId, deviceId: me.deviceId, homeserver: me.homeserver, accessToken: me.token, refreshToken: me.refreshToken };
  await browser.context.addInitScript((r) => {
    if (localStorage.getItem("dovrask.sessions")) return;
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
  }, record);
  await page.setViewportSize({ width: 1280, height: 500 });
  await page.goto(`${WEB}/#/`);
  await row(rooms.at(-1)!).waitFor({ timeout: 30_000 });
}, 120_000);

afterAll(async () => {
  await clearFaults();
  await browser?.close();
});

describe("conversation list", () => {
  test("a window that grows from 500 to 1,200 px high draws rows down to its new bottom", async () => {
    const fewer = await rowsDrawn();
    expect(fewer).toBeLessThan(ROOMS);
    await page.setViewportSize({ width: 1280, height: 1200 });
    // The drawn rows reach the list's new bottom: nothing blank below them.
    const reach = () =>
      page.evaluate(() => {
        const list = document.querySelector("[data-conv-scroll]")!.getBoundingClientRect();
        const rows = [...document.querySelectorAll("[data-conversations] [data-room-id]")].map((r) => r.getBoundingClientRect().bottom);
        return Math.max(...rows) - list.bottom;
      });
    await expect.poll(reach).toBeGreaterThanOrEqual(0);
    expect(await rowsDrawn()).toBeGreaterThan(fewer);
  });

  test("a done mark overtaken by a message arriving in the same sync brings the chat back with its badge", async () => {
    const room = rooms[3]!;
    // Hold the next sync request in the page until the mark and the message are both on the server.
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let held = false;
    let passed = false;
    const hold = async (route: Route) => {
      held = true;
      await gate;
      await route.continue();
      passed = true;
    };
    await page.route(/\/_matrix\/client\/v3\/sync\?/, hold);
    await bo.send(rooms[0]!, "叫醒同步");
    await expect.poll(() => held, { timeout: 20_000 }).toBe(true);

    const marked = page.waitForResponse((r) => r.url().includes("/_dovrask/conv/done") && r.request().method() === "POST");
    await pressOnHover(row(room), row(room).getByTitle("完成（移出列表，有新消息会自动回来）"));
    expect((await marked).status()).toBe(200);
    await expect.poll(() => row(room).count()).toBe(0);
    await bo.send(room, "还有一件事");

    release();
    await expect.poll(() => passed).toBe(true);
    await page.unroute(/\/_matrix\/client\/v3\/sync\?/, hold);
    // Back under "all", with both unread messages since the join. The homeserver's own count at times
    // also takes in the invitation that came before the join: classic sync shows that count as it
    // comes, sliding sync counts from the join.
    await expect.poll(() => row(room).count(), { timeout: 20_000 }).toBe(1);
    const filter = encodeURIComponent(JSON.stringify({ room: { rooms: [room], timeline: { limit: 1 } } }));
    const sync = await me.api<{ rooms?: { join?: Record<string, { unread_notifications?: { notification_count?: number } }> } }>("GET", `/_matrix/client/v3/sync?filter=${filter}`);
    const counted = sync.rooms?.join?.[room]?.unread_notifications?.notification_count ?? 0;
    expect(counted).toBeGreaterThanOrEqual(2);
    const badge = process.env.E2E_SYNC === "classic" ? String(counted) : "2";
    await expect.poll(() => row(room).locator("[data-badge]").innerText(), { timeout: 10_000 }).toBe(badge);
    expect(await page.locator("[data-filter=all]").getAttribute("aria-selected")).toBe("true");
  });

  test("with the server's sync held back, a reload shows the cached list and the open room's messages at once", async () => {
    const room = rooms[5]!;
    await page.evaluate((r) => (location.hash = "#/chat/" + encodeURIComponent(r)), room);
    await page.locator("[data-timeline] [data-row-key]", { hasText: "第 5 个群的消息" }).waitFor({ timeout: 20_000 });
    // The cache is written by the client after a sync; give it the moment it needs.
    await page.waitForFunction(async (name) => (await indexedDB.databases()).some((d) => d.name === name), `matrix-js-sdk:dovrask:${me.userId}`);
    await page.waitForTimeout(1_000);

    await injectFault({ path: "/_matrix/client/v3/sync", user: me.userId, delay_ms: 60_000 });
    const started = Date.now();
    await page.reload();
    await row(rooms[1]!).waitFor({ timeout: 10_000 });
    await page.locator("[data-timeline] [data-row-key]", { hasText: "第 5 个群的消息" }).waitFor({ timeout: 10_000 });
    // Well before the held sync could have answered.
    expect(Date.now() - started).toBeLessThan(20_000);
    await clearFaults();
  });
});
