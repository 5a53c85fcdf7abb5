// The chat page in Chromium against devstack with seeded data: opening a room whose 2,000 events
// are in memory, frame times while scrolling the timeline and the conversation list, and the page's
// JavaScript heap after opening 50 rooms.
import { afterAll, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "../../web/e2e/browser";
import { MatrixUser, WEB } from "../../web/e2e/devstack";
import { frames, median, scrollFrames } from "../frames";
import { inBatches, seedRooms } from "../seedRooms";

const ROOMS = Number(process.env.QEVO_BENCH_ROOMS ?? 5000);
const EVENTS = 2000;

let browser: Browser | undefined;
afterAll(() => browser?.close());

async function seed(): Promise<{ me: MatrixUser; big: string; rooms: string[] }> {
  const me = await MatrixUser.create("acme", { displayname: "测评用户" });
  const talker = await MatrixUser.create("acme", { displayname: "话多的同事" });
  const big = await talker.createRoom({ name: "两千条", invite: [me] });
  await me.join(big);
  await inBatches(Array.from({ length: EVENTS }, (_, i) => i), 25, (i) => talker.send(big, `第 ${i} 条消息，内容长短不一${"。".repeat(i % 40)}`));
  const rooms = await seedRooms(me, ROOMS);
  return { me, big, rooms };
}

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

test("chat page: room open, scrolling and heap", async () => {
  const t0 = Date.now();
  const step = (what: string) => process.stderr.write(`[bench] ${((Date.now() - t0) / 1000).toFixed(0)} s: ${what}\n`);
  const { me, big, rooms } = await seed();
  step("seeded");
  browser = await launch();
  const record = { userId: me.userId, deviceId: me.deviceId, homeserver: me.homeserver, accessToken: me.token };
  await browser.context.addInitScript((r) => {
    if (localStorage.getItem("dovrask.sessions")) return;
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
  }, record);
  const page = browser.page;
  await page.goto(`${WEB}/#/`);
  await page.waitForFunction((n) => document.querySelector("[data-conv-scroll] > div:last-child")?.getBoundingClientRect().height! >= n * 68, ROOMS, { timeout: 600_000, polling: 1000 });

  step("list drawn");
  // Page the big room back until its window holds every event.
  await openTimed(page, big);
  await page.waitForFunction(
    (want) => {
      const el = document.querySelector("[data-timeline]") as HTMLElement;
      el.scrollTop = 0;
      return !!document.querySelector("[data-timeline]")?.textContent?.includes(want);
    },
    "第 0 条消息",
    { timeout: 600_000, polling: 300 },
  );

  step("big room paged back");
  const opens: number[] = [];
  for (let i = 0; i < 10; i++) {
    await openTimed(page, rooms[i]!);
    opens.push(await openTimed(page, big));
  }
  const timeline = frames(await scrollFrames(page, "[data-timeline]", -60, 600));
  await page.evaluate(() => ((document.querySelector("[data-conv-scroll]") as HTMLElement).scrollTop = 0));
  const list = frames(await scrollFrames(page, "[data-conv-scroll]", 120, 600));

  for (const room of rooms.slice(0, 50)) await openTimed(page, room);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const heap = (await cdp.send("Runtime.getHeapUsage")) as { usedSize: number };

  console.log(`[bench] open a room with ${EVENTS} events in memory to first paint: median ${median(opens).toFixed(0)} ms of 10 (aim < 150 ms)`);
  console.log(`[bench] timeline scroll, 60 px a frame: ${JSON.stringify(timeline)} ms (aim: no long frame at 60 fps)`);
  console.log(`[bench] list of ${ROOMS} conversations, 120 px a frame: ${JSON.stringify(list)} ms`);
  console.log(`[bench] JS heap after opening 50 rooms: ${(heap.usedSize / 1048576).toFixed(1)} MiB (aim < 150 MB)`);
  expect(opens).toHaveLength(10);
});
