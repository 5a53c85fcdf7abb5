// An account with 1,000 rooms in Chromium against devstack: the time to process its initial sync,
// and the warm start from the IndexedDB cache to `isReady` after a reload.
import { afterAll, expect, test } from "vitest";
import type { Browser } from "../../web/e2e/browser";
import { loadCore, login, openCore, type CoreWindow } from "../../web/e2e/corePage";
import { MatrixUser } from "../../web/e2e/devstack";

const ROOMS = 1000;
// Room creation is rate-limited per user (a burst of 10), so many colleagues make the rooms.
const PER_CREATOR = 10;

let browser: Browser | undefined;
afterAll(() => browser?.close());

async function inBatches<T>(items: T[], size: number, run: (item: T) => Promise<unknown>): Promise<void> {
  for (let i = 0; i < items.length; i += size) await Promise.all(items.slice(i, i + size).map(run));
}

test("initial sync of 1,000 rooms and warm start from the cache", async () => {
  const me = await MatrixUser.create("acme", { displayname: "千群用户" });
  const creators = await Promise.all(
    Array.from({ length: ROOMS / PER_CREATOR }, (_, i) => MatrixUser.create("acme", { displayname: "建群" + i })),
  );
  const rooms: string[] = [];
  await inBatches(creators, 10, async (c) => {
    for (let i = 0; i < PER_CREATOR; i++) {
      const room = await c.createRoom({ name: `群 ${rooms.length}`, invite: [me] });
      await c.send(room, "欢迎");
      rooms.push(room);
    }
  });
  await inBatches(rooms, 20, (room) => me.join(room));

  browser = await openCore();
  const page = browser.page;
  await login(page, me);
  // Sign-in to prepared, and the part of it spent after the initial sync's reply had arrived.
  const initial = await page.evaluate(async () => {
    const { sessions } = (window as unknown as CoreWindow).qevoCore;
    const lc = sessions.currentLiveClient()!;
    if (lc.syncState === null) {
      await new Promise<void>((done) => lc.client.once("sync" as never, (() => done()) as never));
    }
    const preparedAt = performance.now();
    const sync = performance
      .getEntriesByType("resource")
      .find((e) => e.name.includes("/_matrix/client/v3/sync?") && !e.name.includes("since=")) as PerformanceResourceTiming;
    return { server: sync.responseEnd - sync.startTime, processing: preparedAt - sync.responseEnd, rooms: lc.client.getRooms().length };
  });
  // The library writes its cache after the first sync; wait until it holds the rooms.
  await page.waitForFunction(
    async () => {
      const name = (await indexedDB.databases()).find((d) => d.name?.startsWith("matrix-js-sdk:dovrask:"))?.name;
      if (!name) return false;
      const open = indexedDB.open(name);
      const db = await new Promise<IDBDatabase>((r) => (open.onsuccess = () => r(open.result)));
      const count = await new Promise<number>((r) => {
        const req = db.transaction("sync").objectStore("sync").count();
        req.onsuccess = () => r(req.result);
      });
      db.close();
      return count > 0;
    },
    undefined,
    { timeout: 120_000, polling: 500 },
  );

  // A new document on the same profile: what a restart of the app starts from.
  await loadCore(page);
  const warmMs = await page.evaluate(async () => {
    const { sessions } = (window as unknown as CoreWindow).qevoCore;
    const t0 = performance.now();
    await sessions.resume();
    while (!sessions.isReady()) await new Promise((r) => setTimeout(r, 5));
    return performance.now() - t0;
  });
  const fromCache = await page.evaluate(() => (window as unknown as CoreWindow).qevoCore.sessions.getClient().getRooms().length);

  console.log(
    `[bench] initial sync of ${initial.rooms} rooms: processed ${initial.processing.toFixed(0)} ms after its reply (aim < 3000 ms); ` +
      `the homeserver took ${initial.server.toFixed(0)} ms to answer`,
  );
  console.log(`[bench] warm start from the IndexedDB cache to isReady with ${fromCache} rooms: ${warmMs.toFixed(0)} ms (aim < 500 ms)`);
  expect(initial.rooms).toBeGreaterThanOrEqual(ROOMS);
  expect(fromCache).toBeGreaterThanOrEqual(ROOMS);
});
