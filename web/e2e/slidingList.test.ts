// A thousand conversations, signed in by password as a person does: on sliding sync the newest rows
// come first and the rest arrive behind them, a message into a room not yet arrived comes to the top
// while the homeserver is still busy with the rest, a message deep in the list brings its room to the top,
// the unread filter lists it once all rooms are in, and a reload draws the saved list; the same
// account on a homeserver whose versions lack sliding sync gets the same list from classic sync.
import { afterEach, beforeAll, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { CloudUser, http, MatrixUser } from "./devstack";
import { signInByPassword } from "./passwordSignIn";
import { savedListRows } from "./signedIn";
import { inBatches, seedRooms } from "../../bench/seedRooms";
import { COUNTS_FILTER, POSITION_FILTER } from "../core/slidingCounts";
import { BACKGROUND, BACKGROUND_TIMELINE, FIRST_WINDOW } from "../core/slidingSync";

const ROOMS = 1000;
const ROW = 68;
// A room's own history, sent before newer messages elsewhere push it behind the first window.
const HISTORY = ["第一条", "第二条", "第三条", "第四条", "第五条"];
let history: string;

let browser: Browser | undefined;
let me: MatrixUser & { password: string };
let rooms: string[];
let creatorOf: Map<string, MatrixUser>;
// A classic sync position from before the counted rooms changed.
let position: string;

beforeAll(async () => {
  // A workspace of its own: seeding a thousand rooms keeps a homeserver busy for minutes, and the
  // files running beside this one share acme's.
  const slug = await (await CloudUser.signIn()).createWorkspace("千群");
  me = await MatrixUser.create(slug, { displayname: "千群同事" });
  ({ rooms, creatorOf } = await seedRooms(me, ROOMS));
  history = rooms[50]!;
  position = (await me.api<{ next_batch: string }>("GET", `/_matrix/client/v3/sync?timeout=0&filter=${encodeURIComponent(JSON.stringify(POSITION_FILTER))}`)).next_batch;
  // These rooms were read on joining, as opening a room marks it read: their counts start there.
  await inBatches([history, ...rooms.slice(200, 200 + FIRST_WINDOW + 10)], 10, async (room) => {
    const last = await me.api<{ chunk: Array<{ event_id: string }> }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/messages?dir=b&limit=1`);
    await me.api("POST", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/receipt/m.read/${encodeURIComponent(last.chunk[0]!.event_id)}`, {});
  });
  for (const body of HISTORY) await creatorOf.get(history)!.send(history, body);
  await inBatches(rooms.slice(200, 200 + FIRST_WINDOW + 10), 10, (room) => creatorOf.get(room)!.send(room, "更新"));
}, 900_000);

afterEach(async () => {
  await browser?.close();
  browser = undefined;
});

const signIn = (page: Page) => signInByPassword(page, me);

// Rooms the client's own list has places for (the saved list drawn before it does not count).
const liveRows = (page: Page) =>
  page.evaluate((row) => {
    if (document.querySelector("[data-saved-list]")) return 0;
    return Math.round((document.querySelector("[data-conv-scroll] > div:last-child")?.getBoundingClientRect().height ?? 0) / row);
  }, ROW);
const topRoom = (page: Page) =>
  page.evaluate(() => {
    const drawn = [...document.querySelectorAll<HTMLElement>("[data-conversations] .conv-row")];
    drawn.sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top));
    return drawn[0]?.getAttribute("data-room-id") ?? null;
  });
const slidingRequests = (page: Page) =>
  page.evaluate(() => performance.getEntriesByType("resource").filter((e) => e.name.includes("simplified_msc3575/sync")).length);

// The seeded rooms and the workspace's own (its default rooms).
const everyRoomListed = (page: Page, n: number) => expect.poll(() => liveRows(page), { timeout: 90_000 }).toBeGreaterThanOrEqual(n);

// Whether the unread filter lists the room.
async function listedUnread(page: Page, room: string): Promise<boolean> {
  await page.locator('[data-filter="unread"]').click();
  await page.waitForSelector('[data-filter="unread"][aria-selected="true"]');
  await page.evaluate(() => new Promise(requestAnimationFrame));
  const listed = (await page.locator(`[data-conversations] [data-room-id="${room}"]`).count()) > 0;
  await page.locator('[data-filter="all"]').click();
  return listed;
}

// Rooms whose first arrival on the connection brought more events than the background list asks for.
function fullArrivals(page: Page): Set<string> {
  const full = new Set<string>();
  page.on("response", async (res) => {
    if (!res.url().includes("simplified_msc3575/sync")) return;
    try {
      const body = (await res.json()) as { rooms?: Record<string, { initial?: boolean; timeline?: unknown[] }> };
      for (const [id, room] of Object.entries(body.rooms ?? {})) if (room.initial && (room.timeline?.length ?? 0) > BACKGROUND_TIMELINE) full.add(id);
    } catch {
      // a long poll cut short by the next request has no body
    }
  });
  return full;
}

// The rooms' unread counts as the homeserver's classic sync gives them: from a position taken before
// they changed, which costs it little, where a first sync over a thousand rooms takes it many seconds.
async function serverCounts(ids: string[]): Promise<number[]> {
  const filter = { ...COUNTS_FILTER, room: { ...COUNTS_FILTER.room, rooms: ids } };
  const reply = await me.api<{ rooms: { join: Record<string, { unread_notifications: { notification_count: number } }> } }>(
    "GET", `/_matrix/client/v3/sync?timeout=0&since=${encodeURIComponent(position)}&filter=${encodeURIComponent(JSON.stringify(filter))}`,
  );
  return ids.map((id) => reply.rooms.join[id]!.unread_notifications.notification_count);
}

// Scrolls the list until the room's row is drawn, and opens it.
async function openFromList(page: Page, room: string): Promise<void> {
  const row = page.locator(`[data-conversations] [data-room-id="${room}"]`);
  for (let i = 0; i < 50 && (await row.count()) === 0; i++) await page.locator("[data-conv-scroll]").evaluate((el) => el.scrollBy(0, 400));
  await row.click();
}

// The row's badge, or null without one; read in the page in one go, as the list draws only the rows
// in view and scrolling redraws them.
const badgeOf = (page: Page, room: string) =>
  page.evaluate(async (room) => {
    const scroller = document.querySelector("[data-conv-scroll]")!;
    try {
      for (let i = 0; i < 60; i++) {
        const row = document.querySelector(`[data-conversations] [data-room-id="${room}"]`);
        if (row) return row.querySelector("[data-badge]")?.getAttribute("data-badge") ?? null;
        scroller.scrollBy(0, 400);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return "not drawn";
    } finally {
      scroller.scrollTo(0, 0);
    }
  }, room);

// The history messages the open chat draws, top to bottom.
const drawnHistory = (page: Page) =>
  page.evaluate((texts) => {
    const rows = [...document.querySelectorAll<HTMLElement>("[data-timeline] [data-row-key]")];
    rows.sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
    return rows.map((r) => texts.find((t) => r.textContent?.includes(t))).filter(Boolean);
  }, HISTORY);

// Both tests switch sliding sync on: the second shows that a homeserver without it falls back.
async function open(): Promise<Page> {
  browser = await launch();
  await browser.context.addInitScript(() => localStorage.setItem("dovrask.slidingSync", "1"));
  return browser.page;
}

test("on sliding sync the first rows come at once, the rest behind them, and a reload draws the saved list", async () => {
  const page = await open();
  const full = fullArrivals(page);
  // The homeserver takes seconds over a large range: here every request that asks for background
  // rooms past the first window waits until the message below has come to the top.
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  const sliding = (url: URL) => url.pathname.endsWith("simplified_msc3575/sync");
  await page.route(sliding, async (route) => {
    const lists = (route.request().postDataJSON() as { lists?: Record<string, { ranges?: number[][] }> } | null)?.lists;
    if ((lists?.[BACKGROUND]?.ranges?.[0]?.[1] ?? 0) >= FIRST_WINDOW) await released;
    await route.continue().catch(() => undefined); // a request the page gave up meanwhile
  });
  await signIn(page);
  await page.waitForSelector("[data-conversations] .conv-row", { timeout: 30_000 });
  // A colleague writes in the 500th room right after the first rows: it comes to the top while the
  // background ranges are still coming, not behind them.
  const middle = rooms[ROOMS - 500]!;
  await creatorOf.get(middle)!.send(middle, "第五百个群有新消息");
  await expect.poll(() => topRoom(page), { timeout: 30_000 }).toBe(middle);
  expect(await liveRows(page)).toBeLessThan(ROOMS);
  release();
  await page.unroute(sliding);
  await everyRoomListed(page, ROOMS);
  expect(await slidingRequests(page)).toBeGreaterThan(0);
  // Only the first window's rooms came with the open room's number of events (and the room the
  // message brought to the top, which comes into that window).
  full.delete(middle);
  expect(full.size).toBeGreaterThan(0);
  expect(full.size).toBeLessThanOrEqual(FIRST_WINDOW);

  // Once the list holds every room with its counts: a room updated after the join counts its one
  // message, worked out from the events it came with; the history room's messages lie further back
  // than its three events, so it shows the homeserver's count.
  await page.waitForSelector("[data-every-room]", { timeout: 60_000 });
  expect(await badgeOf(page, rooms[200]!)).toBe("1");
  expect(await badgeOf(page, history)).toBe(String(HISTORY.length));
  expect(await serverCounts([rooms[200]!, history])).toEqual([1, HISTORY.length]);

  // The 900th room, far below the first window, comes to the top with its message, and the unread
  // filter lists it (the seeded rooms were read on joining).
  const deep = rooms[ROOMS - 900]!;
  expect(await listedUnread(page, deep)).toBe(false);
  await creatorOf.get(deep)!.send(deep, "第九百个群有新消息");
  await expect.poll(() => topRoom(page), { timeout: 15_000 }).toBe(deep);
  await expect.poll(() => listedUnread(page, deep), { timeout: 15_000 }).toBe(true);

  await expect.poll(() => savedListRows(page, me.userId), { timeout: 30_000 }).toBe(ROOMS);
  await page.reload();
  await page.waitForSelector("[data-conversations] .conv-row", { timeout: 30_000 });
  await everyRoomListed(page, ROOMS);
  expect(await topRoom(page)).toBe(deep);

  // A room behind the first window, opened, has its earlier messages before the ones it came with.
  await openFromList(page, history);
  await expect.poll(() => drawnHistory(page), { timeout: 15_000 }).toEqual(HISTORY);
});

test("the same account on a homeserver without sliding sync gets the same list from classic sync", async () => {
  const page = await open();
  await page.route("**/_matrix/client/versions", async (route) => {
    // Asked through the test kit, which reaches *.localhost (Node does not resolve it by itself).
    const res = await http<{ unstable_features?: Record<string, boolean> }>("GET", route.request().url(), { headers: { authorization: (await route.request().allHeaders()).authorization ?? "" } });
    delete res.body.unstable_features?.["org.matrix.simplified_msc3575"];
    const cors = Object.entries(res.headers).filter(([k]) => k.startsWith("access-control-")).map(([k, v]) => [k, String(v)]);
    await route.fulfill({ status: res.status, json: res.body, headers: Object.fromEntries(cors) });
  });
  await signIn(page);
  await page.waitForSelector("[data-conversations] .conv-row", { timeout: 60_000 });
  await everyRoomListed(page, ROOMS);
  expect(await slidingRequests(page)).toBe(0);
  const deep = rooms[ROOMS - 800]!;
  await creatorOf.get(deep)!.send(deep, "第八百个群有新消息");
  await expect.poll(() => topRoom(page), { timeout: 15_000 }).toBe(deep);
});
