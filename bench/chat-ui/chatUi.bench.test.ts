// The chat page in Chromium against devstack with seeded data: the list drawn after the first sync
// (with the longest main-thread task meanwhile and the heap once it is drawn), a new message moving
// its room to the top, React commits per sync, a warm start from the cache while the server's sync
// is held back, opening a room whose 2,000 events are in memory, frame times while scrolling the
// timeline and the conversation list, and the page's JavaScript heap after opening 50 rooms.
import { afterAll, expect, test } from "vitest";
import type { Page, Route } from "playwright-core";
import { launch, type Browser } from "../../web/e2e/browser";
import { savedListRows, signInPages } from "../../web/e2e/signedIn";
import { clearFaults, injectFault, MatrixUser, WEB } from "../../web/e2e/devstack";
import { frames, heapMiB, median, scrollFrames, startProfile } from "../frames";
import { inBatches, seedRooms } from "../seedRooms";

const ROOMS = Number(process.env.QEVO_BENCH_ROOMS ?? 5000);
const EVENTS = 2000;

let browser: Browser | undefined;
afterAll(() => browser?.close());

async function seed(): Promise<{ me: MatrixUser; big: string; rooms: string[]; creatorOf: Map<string, MatrixUser> }> {
  const me = await MatrixUser.create("acme", { displayname: "测评用户" });
  const talker = await MatrixUser.create("acme", { displayname: "话多的同事" });
  const big = await talker.createRoom({ name: "两千条", invite: [me] });
  await me.join(big);
  await inBatches(Array.from({ length: EVENTS }, (_, i) => i), 25, (i) => talker.send(big, `第 ${i} 条消息，内容长短不一${"。".repeat(i % 40)}`));
  const { rooms, creatorOf } = await seedRooms(me, ROOMS);
  return { me, big, rooms, creatorOf };
}

// Before the page's own scripts: long main-thread tasks, and React commits counted through the
// hook React offers developer tools.
// Also the frame in which the list first holds 10 rows, from the saved list or from the client,
// and the longest task until then.
function instrument(): void {
  const w = window as unknown as { __longTasks: number[]; __commits: number; __rows: FirstRows; __REACT_DEVTOOLS_GLOBAL_HOOK__?: unknown };
  w.__longTasks = [];
  w.__commits = 0;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) w.__longTasks.push(e.duration);
  }).observe({ type: "longtask", buffered: true });
  w.__rows = {};
  const rows = (at: number) => {
    const list = document.querySelector("[data-conversations]");
    if (list && list.querySelectorAll(".conv-row").length >= 10) {
      if (w.__rows.first === undefined) {
        w.__rows.first = at;
        w.__rows.longestBefore = Math.max(0, ...w.__longTasks);
      }
      if (list.hasAttribute("data-saved-list")) w.__rows.saved ??= at;
      else w.__rows.live ??= at;
    }
    if (w.__rows.live === undefined) requestAnimationFrame(rows);
  };
  requestAnimationFrame(rows);
  w.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    checkDCE: () => undefined,
    onScheduleFiberRoot: () => undefined,
    onCommitFiberRoot: () => void w.__commits++,
    onCommitFiberUnmount: () => undefined,
    onPostCommitFiberRoot: () => undefined,
  };
}

interface FirstRows {
  first?: number;
  saved?: number;
  live?: number;
  longestBefore?: number;
}

// A row place for every conversation in the client's own list (not the saved one drawn before it).
const LIVE_LIST_DRAWN = (n: number) =>
  !document.querySelector("[data-saved-list]") && (document.querySelector("[data-conv-scroll] > div:last-child")?.getBoundingClientRect().height ?? 0) >= n * 68;
const LIST_DRAWN = (n: number) => (document.querySelector("[data-conv-scroll] > div:last-child")?.getBoundingClientRect().height ?? 0) >= n * 68;
const firstRow = (page: Page) => page.evaluate(() => document.querySelector("[data-conversations] [data-room-id]")?.getAttribute("data-room-id") ?? "");
const longTasks = (page: Page) =>
  page.evaluate(() => {
    const w = window as unknown as { __longTasks: number[] };
    const list = w.__longTasks.splice(0);
    return { longest: Math.round(Math.max(0, ...list)), count: list.length, total: Math.round(list.reduce((a, b) => a + b, 0)) };
  });
const commits = (page: Page) => page.evaluate(() => (window as unknown as { __commits: number }).__commits);

// From the route change to the frame after the room's first rows are in the page.
function openTimed(page: Page, room: string): Promise<number> {
  return page.evaluate(
    (room) =>
      new Promise<number>((done) => {
        const start = performance.now();
        location.hash = "#/chat/" + encodeURIComponent(room);
        const check = () => {
          if (document.querySelector(`[data-chat-view="${CSS.escape(room)}"] [data-row-key]`)) requestAnimationFrame(() => done(performance.now() - start));
          else requestAnimationFrame(check);
        };
        check();
      }),
    room,
  );
}

test("chat page: first sync, new messages, warm start, room open, scrolling and heap", async () => {
  const t0 = Date.now();
  const step = (what: string) => process.stderr.write(`[bench] ${((Date.now() - t0) / 1000).toFixed(0)} s: ${what}\n`);
  const { me, big, rooms, creatorOf } = await seed();
  step("seeded");
  browser = await launch();
  await signInPages(browser, me);
  await browser.context.addInitScript(instrument);
  const page = browser.page;
  let firstSyncAt = 0;
  page.on("requestfinished", (r) => {
    if (!firstSyncAt && r.url().includes("/_matrix/client/v3/sync") && !r.url().includes("since=")) firstSyncAt = Date.now();
  });
  const profile = await startProfile(page);
  const signIn = Date.now();
  await page.goto(`${WEB}/#/`);
  await page.waitForFunction(LIST_DRAWN, ROOMS, { timeout: 900_000, polling: "raf" });
  const drawnAt = Date.now();
  await profile?.("first sync");
  const firstSyncTasks = await longTasks(page);
  const heapAtList = await heapMiB(page);
  step("list drawn");

  // A message in the room at the bottom of the list: until its row is the first one.
  const bottom = rooms[0]!;
  const sentAt = Date.now();
  await creatorOf.get(bottom)!.send(bottom, "新消息");
  await page.waitForFunction((id) => document.querySelector("[data-conversations] [data-room-id]")?.getAttribute("data-room-id") === id, bottom, { timeout: 60_000, polling: "raf" });
  const toTop = Date.now() - sentAt;

  // One sync touching 100 rooms: hold the next sync request while the messages go out, then count commits.
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  let held = false;
  const hold = async (route: Route) => {
    held = true;
    await gate;
    await route.continue().catch(() => undefined);
  };
  await page.route(/\/_matrix\/client\/v3\/sync\?/, hold);
  await creatorOf.get(rooms[1]!)!.send(rooms[1]!, "叫醒");
  while (!held) await new Promise((r) => setTimeout(r, 50));
  const touched = rooms.slice(2, 102);
  await inBatches(touched, 25, (room) => creatorOf.get(room)!.send(room, "一批消息"));
  await new Promise((r) => setTimeout(r, 500));
  const before = await commits(page);
  release();
  await page.waitForFunction((ids) => ids.includes(document.querySelector("[data-conversations] [data-room-id]")?.getAttribute("data-room-id") ?? ""), touched, { timeout: 60_000, polling: "raf" }).catch(() => undefined);
  await new Promise((r) => setTimeout(r, 2_000));
  const perSync = (await commits(page)) - before;
  await page.unroute(/\/_matrix\/client\/v3\/sync\?/, hold);
  step("sync of 100 rooms");

  // Warm start: a reload while the server's sync is held back, so only the caches can draw the list.
  await page.waitForTimeout(2_000);
  // The saved conversation list settles a little after the last change (a build without it never saves one).
  for (let i = 0; i < 40 && (await savedListRows(page, me.userId)) < ROOMS; i++) await page.waitForTimeout(500);
  await injectFault({ path: "/_matrix/client/v3/sync", delay_ms: 120_000 });
  const warmProfile = await startProfile(page);
  await page.reload();
  await page.waitForFunction(LIVE_LIST_DRAWN, ROOMS, { timeout: 120_000, polling: "raf" });
  const warm = await page.evaluate(() => Math.round(performance.now()));
  const warmRows = await page.evaluate(() => (window as unknown as { __rows: FirstRows }).__rows);
  await warmProfile?.("warm start");
  const warmTasks = await longTasks(page);
  await clearFaults();
  await page.reload();
  await page.waitForFunction(LIVE_LIST_DRAWN, ROOMS, { timeout: 600_000, polling: "raf" });
  step("warm start");

  console.log(`[bench] ${ROOMS} conversations: list drawn ${((drawnAt - signIn) / 1000).toFixed(1)} s after sign-in, ${((drawnAt - firstSyncAt) / 1000).toFixed(1)} s after the first sync's reply (aim < 5 s at 5,000)`);
  console.log(`[bench] longest main-thread task until the list is drawn: ${firstSyncTasks.longest} ms (${firstSyncTasks.count} long tasks, ${firstSyncTasks.total} ms together; aim < 100 ms)`);
  console.log(`[bench] JS heap with the list drawn: ${heapAtList} MiB (aim < 40 MiB at 1,000 rooms)`);
  console.log(`[bench] a new message moves its room from the bottom to the top in ${toTop} ms (aim < 2 s)`);
  console.log(`[bench] React commits for one sync touching 100 rooms: ${perSync} (aim 1)`);
  console.log(`[bench] warm start from the cache, sync held back: list drawn ${warm} ms after navigation (aim < 500 ms); longest task ${warmTasks.longest} ms, ${warmTasks.total} ms in long tasks`);
  const ms = (v: number | undefined) => (v === undefined ? "–" : `${Math.round(v)} ms`);
  console.log(`[bench] warm start, first 10 rows: ${ms(warmRows.first)} after navigation (aim < 300 ms; from the saved list ${ms(warmRows.saved)}, from the client's own list ${ms(warmRows.live)}); longest task until then ${ms(warmRows.longestBefore)}`);
  if (process.env.QEVO_BENCH_LIST_ONLY) return;

  await runRoomFigures(page, big, rooms, step);
});

async function runRoomFigures(page: Page, big: string, rooms: string[], step: (what: string) => void): Promise<void> {
  // Page the big room back until its window holds every event.
  await openTimed(page, big);
  const paged = await page
    .waitForFunction(
      (want) => {
        const el = document.querySelector("[data-timeline]") as HTMLElement;
        el.scrollTop = 0;
        return !!document.querySelector("[data-timeline]")?.textContent?.includes(want);
      },
      "第 0 条消息",
      { timeout: 600_000, polling: 300 },
    )
    .then(() => true, () => false);
  step(paged ? "big room paged back" : "big room NOT paged back within 10 minutes");
  const opens: number[] = [];
  for (let i = 0; i < 10; i++) {
    await openTimed(page, rooms[i]!);
    opens.push(await openTimed(page, big));
  }
  const timeline = frames(await scrollFrames(page, "[data-timeline]", -60, 600));
  await page.evaluate(() => ((document.querySelector("[data-conv-scroll]") as HTMLElement).scrollTop = 0));
  const list = frames(await scrollFrames(page, "[data-conv-scroll]", 120, 600));

  for (const room of rooms.slice(0, 50)) await openTimed(page, room);
  const heap = await heapMiB(page);

  console.log(`[bench] open a room with ${EVENTS} events in memory${paged ? "" : " (paging had not finished)"} to first paint: median ${median(opens).toFixed(0)} ms of 10 (aim < 150 ms)`);
  console.log(`[bench] timeline scroll, 60 px a frame: ${JSON.stringify(timeline)} ms (aim: no long frame at 60 fps)`);
  console.log(`[bench] list of ${ROOMS} conversations, 120 px a frame: ${JSON.stringify(list)} ms`);
  console.log(`[bench] JS heap after opening 50 rooms: ${heap} MiB (aim < 150 MB)`);
  expect(opens).toHaveLength(10);
}
