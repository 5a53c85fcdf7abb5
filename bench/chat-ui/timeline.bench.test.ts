// The chat timeline in Chromium against devstack, beside a list of QEVO_BENCH_ROOMS conversations:
// opening a room whose 2,000 events are in memory, frame times while scrolling its timeline up
// (paging from memory as it goes), what one scroll near the top of a 600-message room loads from
// the server and where the row at the top ends up, and how long a group joined during the session
// takes to fill its view. With QEVO_BENCH_SEED=<file> the seeded accounts and rooms are written to
// that file and reused by the next run against the same devstack (to compare two builds).
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { afterAll, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "../../web/e2e/browser";
import { signInPages } from "../../web/e2e/signedIn";
import { MatrixUser, WEB } from "../../web/e2e/devstack";
import { frames, median, scrollFrames } from "../frames";
import { inBatches, seedRooms } from "../seedRooms";

const ROOMS = Number(process.env.QEVO_BENCH_ROOMS ?? 5000);
const SEED_FILE = process.env.QEVO_BENCH_SEED;
const BIG = 2000;
const LONG = 600;

let browser: Browser | undefined;
afterAll(() => browser?.close());

interface Seeded {
  me: MatrixUser;
  talker: MatrixUser;
  big: string;
  long: string;
  rooms: string[];
}

const user = (u: { homeserver: string; userId: string; token: string; deviceId: string }) => new MatrixUser(u.homeserver, u.userId, u.token, u.deviceId);

async function seed(): Promise<Seeded> {
  if (SEED_FILE && existsSync(SEED_FILE)) {
    const s = JSON.parse(readFileSync(SEED_FILE, "utf8"));
    return { ...s, me: user(s.me), talker: user(s.talker) };
  }
  const me = await MatrixUser.create("acme", { displayname: "翻页测评" });
  const talker = await MatrixUser.create("acme", { displayname: "爱说话的同事" });
  const filled = async (name: string, n: number) => {
    const room = await talker.createRoom({ name, invite: [me] });
    await me.join(room);
    await inBatches(Array.from({ length: n }, (_, i) => i), 25, (i) => talker.send(room, `${name} 第 ${i} 条${"，长短不一".repeat(i % 7)}`));
    return room;
  };
  const big = await filled("两千条的群", BIG);
  const long = await filled("六百条的群", LONG);
  const { rooms } = await seedRooms(me, ROOMS);
  const seeded = { me, talker, big, long, rooms };
  if (SEED_FILE) writeFileSync(SEED_FILE, JSON.stringify(seeded));
  return seeded;
}

const ms = (x: number) => Math.round(x);

// Route change to the frame after an element matches `selector` (and, with `overflow`, its content
// is that much taller than it), measured in the page.
function routeTimed(page: Page, hash: string, selector: string, overflow?: number): Promise<number> {
  return page.evaluate(
    ([hash, selector, overflow]) =>
      new Promise<number>((resolve) => {
        const start = performance.now();
        location.hash = hash;
        const holds = () => {
          const el = document.querySelector(selector);
          return !!el && (overflow === undefined || el.scrollHeight > el.clientHeight + overflow);
        };
        const poll = () => (holds() ? requestAnimationFrame(() => resolve(performance.now() - start)) : requestAnimationFrame(poll));
        poll();
      }),
    [hash, selector, overflow] as const,
  );
}

const roomHash = (room: string) => "#/chat/" + encodeURIComponent(room);
const openRoom = (page: Page, room: string) => routeTimed(page, roomHash(room), `[data-chat-view="${room}"] [data-row-key]`);

// Server pages of one room's history, counted from the page's traffic.
function pageCounter(page: Page, room: string): { n: number } {
  const count = { n: 0 };
  page.on("request", (r) => {
    if (r.url().includes(`/rooms/${encodeURIComponent(room)}/messages`) && r.url().includes("dir=b")) count.n++;
  });
  return count;
}

// Until the timeline's height and scroll position have not moved for `quietMs`; returns when they last moved.
function settled(page: Page, quietMs = 1_500): Promise<number> {
  return page.evaluate(
    (quietMs) =>
      new Promise<number>((resolve) => {
        const el = document.querySelector("[data-timeline]") as HTMLElement;
        let seen = "";
        let since = performance.now();
        const check = () => {
          const now = `${el.scrollHeight}:${Math.round(el.scrollTop)}`;
          if (now !== seen) [seen, since] = [now, performance.now()];
          if (performance.now() - since >= quietMs) resolve(since);
          else requestAnimationFrame(check);
        };
        check();
      }),
    quietMs,
  );
}

test("timeline: room open, scrolling up, one scroll near the top, filling a short window", async () => {
  const t0 = Date.now();
  const step = (what: string) => process.stderr.write(`[bench] ${((Date.now() - t0) / 1000).toFixed(0)} s: ${what}\n`);
  const { me, talker, big, long, rooms } = await seed();
  step("seeded");
  browser = await launch();
  await signInPages(browser, me);
  const page = browser.page;
  await page.goto(`${WEB}/#/`);
  await page.waitForFunction((n) => (document.querySelector("[data-conv-scroll] > div:last-child")?.getBoundingClientRect().height ?? 0) >= n * 68, ROOMS, { timeout: 1_800_000, polling: 1000 });
  step("list drawn");

  // One scroll near the top of the 600-message room, opened at its newest message.
  const longPages = pageCounter(page, long);
  await openRoom(page, long);
  await settled(page);
  longPages.n = 0;
  const before = await page.evaluate(async () => {
    const el = document.querySelector("[data-timeline]") as HTMLElement;
    el.scrollTop = 100;
    for (let i = 0; i < 2; i++) await new Promise(requestAnimationFrame);
    const top = el.getBoundingClientRect().top;
    const row = [...el.querySelectorAll("[data-row-key]")].find((r) => r.getBoundingClientRect().top <= top + 1 && r.getBoundingClientRect().bottom > top + 1);
    return { key: row?.getAttribute("data-row-key") ?? "", at: row ? row.getBoundingClientRect().top - top : NaN, t: performance.now() };
  });
  const stillAt = await settled(page);
  const after = await page.evaluate((key) => {
    const el = document.querySelector("[data-timeline]") as HTMLElement;
    const row = el.querySelector(`[data-row-key="${CSS.escape(key)}"]`);
    return { at: row ? row.getBoundingClientRect().top - el.getBoundingClientRect().top : NaN, top: el.scrollTop };
  }, before.key);
  step("one scroll near the top");
  console.log(`[bench] ${ROOMS} conversations`);
  console.log(`[bench] one scroll near the top of a ${LONG}-message room: ${longPages.n} server pages, settled ${ms(stillAt - before.t)} ms after the scroll, the row at the top moved ${ms(after.at - before.at)} px, view ${ms(after.top)} px from the top (aim: at most 2 pages, the row stays in view)`);

  // Page the big room back until its window holds every event, one scroll to the top at a time.
  const bigPages = pageCounter(page, big);
  await openRoom(page, big);
  const pagingFrom = Date.now();
  await page.waitForFunction(
    (want) => {
      const el = document.querySelector("[data-timeline]") as HTMLElement;
      (window as unknown as { __scrolls: number }).__scrolls = ((window as unknown as { __scrolls?: number }).__scrolls ?? 0) + 1;
      el.scrollTop = 0;
      return !!el.textContent?.includes(want);
    },
    "两千条的群 第 0 条",
    { timeout: 1_200_000, polling: 300 },
  );
  const scrolls = await page.evaluate(() => (window as unknown as { __scrolls: number }).__scrolls);
  const pagedIn = Date.now() - pagingFrom;
  step("big room paged back");
  console.log(`[bench] paging the ${BIG}-event room back to its first message: ${bigPages.n} server pages for ${scrolls} scrolls to the top, ${(pagedIn / 1000).toFixed(1)} s`);

  const opens: number[] = [];
  for (let i = 0; i < 10; i++) {
    await openRoom(page, rooms[i]!);
    opens.push(await openRoom(page, big));
  }
  await settled(page);
  const scroll = frames(await scrollFrames(page, "[data-timeline]", -60, 601));
  step("room opens and scrolling");
  console.log(`[bench] open the room with ${BIG} events in memory to first paint: median ${ms(median(opens))} ms of 10, min ${ms(Math.min(...opens))}, max ${ms(Math.max(...opens))} (aim < 150 ms)`);
  console.log(`[bench] timeline scroll up, 60 px a frame from the newest message: ${JSON.stringify(scroll)} ms (aim: no long frame at 60 fps)`);

  // A group joined during the session: its sync brings a few rows; the view pages until filled.
  // Its route is open before the join, so the chat view mounts as soon as the room arrives.
  const late = await talker.createRoom({ name: "后来加入的群" });
  await inBatches(Array.from({ length: 120 }, (_, i) => i), 25, (i) => talker.send(late, `后来加入的群 第 ${i} 条`));
  for (const topic of ["甲", "乙", "丙"]) await talker.api("PUT", `/_matrix/client/v3/rooms/${encodeURIComponent(late)}/state/m.room.topic`, { topic });
  await talker.invite(late, me);
  const latePages = pageCounter(page, late);
  await page.evaluate((hash) => (location.hash = hash), roomHash(late));
  const filling = page.evaluate(
    (selector) =>
      new Promise<number>((resolve) => {
        let mounted = 0;
        const give = performance.now() + 120_000;
        const poll = () => {
          const el = document.querySelector(selector);
          if (el && !mounted) mounted = performance.now();
          if (el && el.scrollHeight > el.clientHeight + 800) requestAnimationFrame(() => resolve(performance.now() - mounted));
          else if (performance.now() > give) resolve(NaN);
          else requestAnimationFrame(poll);
        };
        poll();
      }),
    `[data-chat-view="${late}"] [data-timeline]`,
  );
  await me.join(late);
  const fill = await filling;
  await settled(page);
  step("short window filled");
  console.log(`[bench] a group joined during the session: view filled (800 px beyond its height) ${ms(fill)} ms after its chat view mounted, ${latePages.n} server pages`);
  expect(opens).toHaveLength(10);
});
