// Sign-in and warm start on both sync paths, for one account in QEVO_BENCH_ROOMS group chats: from
// the sign-in's submit to the first 10 rows, the longest main-thread task meanwhile, the JS heap once
// the list is drawn, the time until the client's list holds every room (totals and filters exact),
// and a reload to the first 10 rows. Sliding sync where devstack's Synapse offers it; classic sync
// with the feature taken out of the homeserver's versions. Also, from the first rows until every room
// is listed, a message every 2 s into a room from the middle of the list (one not yet arrived at
// first), sent from another of the account's devices: the time until its row is the first one.
import { afterAll, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "../../web/e2e/browser";
import { WEB } from "../../web/e2e/devstack";
import { heapMiB, heapSnapshot, startProfile } from "../frames";
import { seededAccount } from "../seedRooms";

const ROOMS = Number(process.env.QEVO_BENCH_ROOMS ?? 1000);
const PATHS = (process.env.QEVO_BENCH_PATHS ?? "sliding,classic").split(",");

let browser: Browser | undefined;
afterAll(() => browser?.close());

// Before the page's scripts: long tasks, and the frame in which the list first holds 10 rows.
function instrument(): void {
  const w = window as unknown as { __longTasks: number[]; __longAt: number[]; __tenRows?: number; __longestBefore?: number };
  w.__longTasks = [];
  w.__longAt = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      w.__longTasks.push(e.duration);
      w.__longAt.push(performance.timeOrigin + e.startTime);
    }
  }).observe({ type: "longtask", buffered: true });
  const rows = () => {
    if ((document.querySelector("[data-conversations]")?.querySelectorAll(".conv-row").length ?? 0) >= 10) {
      w.__tenRows = performance.timeOrigin + performance.now();
      w.__longestBefore = Math.max(0, ...w.__longTasks);
    } else requestAnimationFrame(rows);
  };
  requestAnimationFrame(rows);
}

const EVERY_ROOM = (n: number) =>
  !document.querySelector("[data-saved-list]") && (document.querySelector("[data-conv-scroll] > div:last-child")?.getBoundingClientRect().height ?? 0) >= n * 68;

// Looks the saved list up without making its database: opening one that is not there would create
// it empty, and the page's own open would then find no store.
const SAVED_EVERY_ROOM = async ({ userId, rooms }: { userId: string; rooms: number }): Promise<boolean> => {
  if (!(await indexedDB.databases()).some((d) => d.name === "dovrask-list")) return false;
  return new Promise<boolean>((resolve) => {
    const req = indexedDB.open("dovrask-list");
    req.onerror = () => resolve(false);
    req.onsuccess = () => {
      const db = req.result;
      const done = (ok: boolean) => {
        db.close();
        resolve(ok);
      };
      if (!db.objectStoreNames.contains("lists")) return done(false);
      const get = db.transaction("lists").objectStore("lists").get(userId);
      get.onsuccess = () => done(((get.result as { rows?: unknown[] } | undefined)?.rows?.length ?? 0) >= rooms);
      get.onerror = () => done(false);
    };
  });
};

const PROBE_EVERY_MS = 2_000;
const PROBES = 40;

// The moment (epoch ms) the room's row is the first one.
const onTop = (page: Page, room: string) =>
  page.waitForFunction(
    (room) => {
      const drawn = [...document.querySelectorAll<HTMLElement>("[data-conversations] .conv-row")];
      drawn.sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top));
      return drawn[0]?.getAttribute("data-room-id") === room ? Date.now() : 0;
    },
    room,
    { polling: "raf", timeout: 120_000 },
  ).then((h) => h.jsonValue());

// Messages into rooms from the middle of the list down, one every PROBE_EVERY_MS until `until`
// resolves: each one's time from the send to the top, and when it was sent after `from`.
async function probeTop(page: Page, me: Awaited<ReturnType<typeof seededAccount>>, from: number, until: Promise<unknown>): Promise<string[]> {
  let done = false;
  void until.then(() => (done = true), () => (done = true));
  const out: string[] = [];
  const mid = Math.floor(me.rooms.length / 2);
  for (let i = 0; i < PROBES && !done && mid - i * 7 >= 0; i++) {
    const room = me.rooms[mid - i * 7]!;
    const top = onTop(page, room);
    const sent = Date.now();
    await me.send(room, `测评消息 ${i}`);
    out.push(`${Math.round((sent - from) / 100) / 10} s: ${(await top) - sent}`);
    await page.waitForTimeout(Math.max(0, sent + PROBE_EVERY_MS - Date.now()));
  }
  return out;
}

const figures = (page: Page) =>
  page.evaluate(() => {
    const w = window as unknown as { __longTasks: number[]; __longAt: number[]; __tenRows?: number; __longestBefore?: number };
    const tasks = w.__longTasks.map((d, i) => [Math.round(w.__longAt[i]!), Math.round(d)] as const);
    return { tenRows: w.__tenRows ?? 0, longestBefore: Math.round(w.__longestBefore ?? 0), longest: Math.round(Math.max(0, ...w.__longTasks)), tasks };
  });

test(`sign-in and warm start at ${ROOMS} rooms, ${PATHS.join(" and ")}`, async () => {
  const me = await seededAccount(ROOMS, "测评用户");
  for (const path of PATHS) {
    browser = await launch();
    const page = browser.page;
    await browser.context.addInitScript(instrument);
    await browser.context.addInitScript(() => localStorage.setItem("dovrask.slidingSync", "1"));
    if (path === "classic") {
      await page.route("**/_matrix/client/versions", async (route) => {
        // Node does not resolve *.localhost; 127.0.0.1 is acme's homeserver too.
        const res = await route.fetch({ url: route.request().url().replace("acme.qevo.localhost", "127.0.0.1") });
        const body = (await res.json()) as { unstable_features?: Record<string, boolean> };
        delete body.unstable_features?.["org.matrix.simplified_msc3575"];
        await route.fulfill({ response: res, json: body });
      });
    }
    await page.goto(`${WEB}/#/password`);
    await page.getByLabel("账号").fill(me.userId.slice(1).split(":")[0]!);
    await page.getByLabel("密码").fill(me.password);
    await page.getByRole("button", { name: "修改" }).click();
    await page.getByLabel("服务器地址").fill(me.homeserver);
    const profiled = await startProfile(page);
    const submitted = Date.now();
    // Each sync request: when it was sent after the submit, and how long the homeserver took to answer.
    const requests: string[] = [];
    page.on("requestfinished", (r) => {
      if (!/\/sync\b/.test(new URL(r.url()).pathname)) return;
      const t = r.timing();
      const conn = r.url().includes("msc3575") ? (r.postData()?.includes('"conn_id"') ? " (background)" : "") : " (classic)";
      requests.push(`${Math.round(t.startTime - submitted)}+${Math.round(t.responseEnd)}${conn}`);
    });
    await page.getByRole("button", { name: "登录", exact: true }).click();
    await page.waitForFunction(() => (window as unknown as { __tenRows?: number }).__tenRows, undefined, { timeout: 900_000 });
    await profiled?.(`${path}: sign-in to the first 10 rows`);
    const signIn = await figures(page);
    const listed = page.waitForFunction(EVERY_ROOM, ROOMS, { timeout: 900_000, polling: 100 });
    const probes = me.rooms.length ? probeTop(page, me, submitted, listed) : Promise.resolve([]);
    await listed;
    const listedAt = Date.now();
    const toTop = await probes;
    // The list says it holds every room once each has its unread counts too.
    await page.waitForSelector("[data-every-room]", { timeout: 900_000 });
    const exactAt = Date.now();
    const requestsUntilExact = requests.slice();
    const heap = await heapMiB(page);
    if (process.env.QEVO_BENCH_SNAPSHOT) await heapSnapshot(page, `${process.env.QEVO_BENCH_SNAPSHOT}-${path}.heapsnapshot`);
    const untilExact = await figures(page);
    // The saved list is written once its changes settle (a busy list waits up to 15 s): reload only
    // once the record holds every room, so the warm start really draws from it.
    // (Polled from here: waitForFunction takes the lookup's promise itself for a truthy answer.)
    for (const until = Date.now() + 120_000; !(await page.evaluate(SAVED_EVERY_ROOM, { userId: me.userId, rooms: ROOMS })); ) {
      if (Date.now() > until) throw new Error("the saved list never held every room");
      await page.waitForTimeout(500);
    }
    await page.reload();
    await page.waitForFunction(() => (window as unknown as { __tenRows?: number }).__tenRows, undefined, { timeout: 120_000 });
    const warm = await figures(page);
    const warmNav = await page.evaluate(() => performance.timeOrigin);
    await page.waitForFunction(EVERY_ROOM, ROOMS, { timeout: 900_000, polling: 100 });
    const warmAll = await figures(page);
    console.log(
      `[bench] ${path}, ${ROOMS} rooms: sign-in → 10 rows ${signIn.tenRows - submitted} ms (longest task before ${signIn.longestBefore} ms); ` +
        `every room listed ${((listedAt - submitted) / 1000).toFixed(1)} s, totals exact ${((exactAt - submitted) / 1000).toFixed(1)} s after sign-in (longest task ${untilExact.longest} ms); heap ${heap} MiB; ` +
        `warm start → 10 rows ${Math.round(warm.tenRows - warmNav)} ms (longest task before ${warm.longestBefore} ms, until every room listed ${warmAll.longest} ms)`,
    );
    console.log(`[bench] ${path}, new message to the top from the first rows until every room is listed (sent after sign-in: ms to the top): ${toTop.join(", ")}`);
    console.log(`[bench] ${path}, sync requests until the totals are exact (sent ms + answered in ms): ${requestsUntilExact.join(", ")}`);
    // When the long tasks of the sign-in came, from the submit.
    console.log(`[bench] ${path}, long tasks after sign-in (start ms: length ms): ` + untilExact.tasks.map(([at, d]) => `${at - submitted}: ${d}`).join(", "));
    await browser.close();
    browser = undefined;
  }
});
