import "fake-indexeddb/auto";
import { ClientEvent, IndexedDBStore, MatrixEvent, MemoryStore, SyncState, User, createClient, type Room } from "matrix-js-sdk";
import { IndexedDBStoreWorker } from "matrix-js-sdk/lib/indexeddb-worker";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { LiveClient, WORKER_START_MS, cacheName, type LiveClientHost } from "./LiveClient";
import { WORKER_SILENT_MS } from "./syncCacheGuard";
import { SLIDING_SYNC_FEATURE, slidingSyncKey } from "./slidingSync";

const record = { userId: "@me:acme.test", deviceId: "D", homeserver: "http://acme.test:8008", accessToken: "tok" };
const host: LiveClientHost = {
  register: () => undefined,
  isRegistered: () => true,
  isCurrent: () => true,
  bump: () => undefined,
  expire: () => undefined,
  acceptsInvite: () => false,
  notifyLive: () => undefined,
  hasLastMessage: () => true,
  attachStore: () => () => undefined,
};

// These homeservers are known to offer classic sync only: the cache belongs to that path.
beforeEach(() => localStorage.setItem(slidingSyncKey(record.homeserver), "0"));

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("starting a client", () => {
  it.each([
    ["uses the IndexedDB cache when it opens in time", 10, IndexedDBStore, undefined],
    ["runs from memory when the cache needs 4 seconds", 4_000, MemoryStore, "[store] IndexedDB 3 秒未就绪，本次不用本地缓存"],
  ])("%s", async (_name, openMs, storeType, warning) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.stubGlobal("fetch", () => new Promise<Response>(() => undefined));
    vi.spyOn(IndexedDBStore.prototype, "startup").mockImplementation(() => new Promise((r) => setTimeout(r, openMs)));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);

    const starting = LiveClient.start(record, host);
    await vi.advanceTimersByTimeAsync(3_000);
    const lc = await starting;
    lc.stop();

    expect(lc.client.store).toBeInstanceOf(storeType);
    if (warning) expect(warn).toHaveBeenCalledWith(warning);
    else expect(warn).not.toHaveBeenCalledWith(expect.stringContaining("[store]"));
  });

  it("uses a cache that already holds presence from an earlier run", async () => {
    // What an earlier run left behind: the cache with one colleague's presence in it.
    const earlier = new IndexedDBStore({ indexedDB: globalThis.indexedDB, dbName: cacheName(record.userId), localStorage: globalThis.localStorage });
    const seeder = createClient({ baseUrl: record.homeserver, userId: record.userId, store: earlier });
    await earlier.startup();
    const bo = User.createUser("@bo:acme.test", seeder);
    bo.setPresenceEvent(new MatrixEvent({ type: "m.presence", sender: "@bo:acme.test", content: { presence: "online" } }));
    earlier.storeUser(bo);
    await earlier.save(true);
    await earlier.destroy?.();

    vi.stubGlobal("fetch", () => new Promise<Response>(() => undefined));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const lc = await LiveClient.start(record, host);
    lc.stop();

    expect(lc.client.store).toBeInstanceOf(IndexedDBStore);
    expect(lc.client.getUser("@bo:acme.test")?.presence).toBe("online");
    expect(warn).not.toHaveBeenCalledWith(expect.stringContaining("[store]"), expect.anything());
  });
});

// A page-side worker whose other end is the library's real worker code in this thread, or a worker
// script that fails to load, or one that never says it is ready.
type WorkerStart = "ready" | "error" | "silent";
function fakeWorker(start: WorkerStart) {
  const seen: string[] = [];
  let terminated = false;
  let hung = false;
  let worker: FakeWorker | null = null;
  class FakeWorker extends EventTarget {
    onmessage: ((ev: MessageEvent) => void) | null = null;
    private readonly inside = new IndexedDBStoreWorker((data: unknown) => this.deliver(data));
    constructor() {
      super();
      worker = this;
      setTimeout(() => {
        if (start === "ready") this.deliver({ command: "ready" });
        if (start === "error") this.dispatchEvent(new Event("error"));
      }, 5);
    }
    private deliver(data: unknown) {
      if (terminated) return;
      // The DOM's event target also calls onmessage, as a real worker's does.
      this.dispatchEvent(new MessageEvent("message", { data }));
    }
    postMessage(data: { command: string }) {
      seen.push(data.command);
      if (hung) return;
      queueMicrotask(() => this.inside.onMessage(new MessageEvent("message", { data })));
    }
    terminate() {
      terminated = true;
    }
  }
  vi.stubGlobal("Worker", FakeWorker);
  // The worker stops answering; `errs` says whether the page hears of it.
  const die = (errs: boolean) => {
    hung = true;
    if (errs) setTimeout(() => worker?.dispatchEvent(new Event("error")), 5);
  };
  return { seen, terminated: () => terminated, die };
}

// A homeserver that answers what a starting client asks, and gives each sync at once; the worker
// dies while the client stores the second sync.
function syncingServer(onSecondSync: () => void) {
  let syncs = 0;
  const json = (body: unknown) => Promise.resolve(new Response(JSON.stringify(body), { headers: { "content-type": "application/json" } }));
  vi.stubGlobal("fetch", (input: RequestInfo | URL) => {
    const url = new URL(String(input instanceof Request ? input.url : input));
    if (url.pathname.endsWith("/versions")) return json({ versions: ["v1.11"], unstable_features: {} });
    if (url.pathname.includes("/pushrules")) return json({ global: { override: [], content: [], room: [], sender: [], underride: [] } });
    if (url.pathname.endsWith("/filter")) return json({ filter_id: "f" });
    if (!url.pathname.endsWith("/sync")) return json({});
    syncs++;
    if (syncs === 2) onSecondSync();
    if (syncs > 4) return new Promise<Response>(() => undefined);
    return json({ next_batch: "s" + syncs, rooms: { join: {} } });
  });
  return { syncs: () => syncs };
}

describe("the cache's worker", () => {
  it.each([
    ["keeps the cache in a worker that starts", "ready" as const, true],
    ["keeps the cache on the main thread when the worker script fails", "error" as const, false],
    ["keeps the cache on the main thread when the worker never answers", "silent" as const, false],
  ])("%s", async (_name, start, inWorker) => {
    vi.stubGlobal("fetch", () => new Promise<Response>(() => undefined));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const worker = fakeWorker(start);

    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const starting = LiveClient.start(record, host);
    await vi.advanceTimersByTimeAsync(WORKER_START_MS);
    const lc = await starting;
    lc.stop();

    expect(lc.client.store).toBeInstanceOf(IndexedDBStore);
    expect(worker.seen.includes("connect")).toBe(inWorker);
    expect(worker.terminated()).toBe(!inWorker);
    expect(warn).not.toHaveBeenCalledWith(expect.stringContaining("[store]"), expect.anything());
  });
});

describe("a cache worker that dies after it started", () => {
  it.each([
    ["with an error", true],
    ["silently", false],
  ])("%s leaves the cache in memory and sync goes on", async (_name, errs) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const worker = fakeWorker("ready");
    const server = syncingServer(() => worker.die(errs));
    if (!errs) vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"], shouldAdvanceTime: true });
    const lc = await LiveClient.start(record, host);
    try {
      await vi.waitFor(() => expect(server.syncs()).toBeGreaterThanOrEqual(2), { timeout: 20_000 });
      if (!errs) await vi.advanceTimersByTimeAsync(WORKER_SILENT_MS);
      await vi.waitFor(() => expect(server.syncs()).toBe(5), { timeout: 20_000 });
      expect(warn).toHaveBeenCalledWith("[store] 本地缓存进程已停止，本次改用内存");
      expect(worker.terminated()).toBe(true);
    } finally {
      lc.stop();
    }
  });
});

// A client that never reaches a server and has no cache; stopped, so only direct calls drive it.
async function startedOffline(overrides: Partial<LiveClientHost>, { listening = false } = {}): Promise<LiveClient> {
  vi.stubGlobal("fetch", () => new Promise<Response>(() => undefined));
  vi.spyOn(IndexedDBStore.prototype, "startup").mockRejectedValue(new Error("no cache in this test"));
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  const lc = await LiveClient.start(record, { ...host, ...overrides });
  // Listening: its own listeners stay, so events emitted on the client drive it.
  if (!listening) lc.stop();
  return lc;
}

describe("back-fill of rooms without a message", () => {
  it("scrolls back at most three rooms at once and each room at most three times", async () => {
    const lc = await startedOffline({ hasLastMessage: () => false });

    const rooms = new Map(
      ["!a", "!b", "!c", "!d", "!e"].map((id) => [
        id,
        { roomId: id, getMyMembership: () => "join", getLiveTimeline: () => ({ getPaginationToken: () => "t" }) } as unknown as Room,
      ]),
    );
    let running = 0;
    let most = 0;
    const calls: string[] = [];
    vi.spyOn(lc.client, "getRoom").mockImplementation((id) => rooms.get(id!) ?? null);
    vi.spyOn(lc.client, "scrollback").mockImplementation(async (room) => {
      calls.push(room.roomId);
      most = Math.max(most, ++running);
      await new Promise((r) => setTimeout(r, 1));
      running--;
      return room;
    });

    for (const room of rooms.values()) {
      lc.offerBackfill(room);
      lc.offerBackfill(room); // already queued: not twice
    }
    await vi.waitFor(() => expect(calls).toHaveLength(15));
    await new Promise((r) => setTimeout(r, 20));
    expect(calls).toHaveLength(15);
    expect(most).toBe(3);
    for (const id of rooms.keys()) expect(calls.filter((c) => c === id)).toHaveLength(3);
  });
});

describe("back-fill on each sync", () => {
  it("looks at every room on the first sync, then only at rooms that changed, new ones included", async () => {
    const looked: string[] = [];
    const lc = await startedOffline({ hasLastMessage: (room) => (looked.push(room.roomId), room.roomId !== "!new") }, { listening: true });
    onTestFinished(() => lc.stop());
    // Only what back-fill reads, and what the unsent-message keeper hooks on a new room.
    const room = (id: string) =>
      ({
        roomId: id, getMyMembership: () => "join", getLiveTimeline: () => ({ getPaginationToken: () => "t" }),
        addPendingEvent: () => undefined, on: () => undefined, off: () => undefined,
      }) as unknown as Room;
    const known = [room("!a"), room("!b")];
    vi.spyOn(lc.client, "getRooms").mockImplementation(() => known);
    vi.spyOn(lc.client, "getRoom").mockImplementation((id) => known.find((r) => r.roomId === id) ?? null);
    const scrolled = vi.spyOn(lc.client, "scrollback").mockImplementation(async (r) => r);

    lc.client.emit(ClientEvent.Sync, SyncState.Prepared, null);
    expect(looked.sort()).toEqual(["!a", "!b"]);
    looked.length = 0;
    lc.client.emit(ClientEvent.Sync, SyncState.Syncing, SyncState.Prepared);
    expect(looked).toEqual([]);

    known.push(room("!new"));
    lc.client.emit(ClientEvent.Room, known[2]!);
    lc.client.emit(ClientEvent.Sync, SyncState.Syncing, SyncState.Syncing);
    expect(looked).toEqual(["!new"]);
    await vi.waitFor(() => expect(scrolled).toHaveBeenCalledWith(known[2], expect.any(Number)));
  });
});

describe("the joined-rooms check", () => {
  it("drops joined rooms the server no longer lists and keeps invitations", async () => {
    const bump = vi.fn();
    const lc = await startedOffline({ bump });
    const room = (roomId: string, membership: string) => ({ roomId, getMyMembership: () => membership }) as unknown as Room;
    vi.spyOn(lc.client, "getRooms").mockReturnValue([room("!kept", "join"), room("!gone", "join"), room("!invited", "invite")]);
    vi.spyOn(lc.client, "getJoinedRooms").mockResolvedValue({ joined_rooms: ["!kept"] });
    const removed = vi.spyOn(lc.client.store, "removeRoom").mockImplementation(() => undefined);

    await lc.checkJoinedRooms();
    expect(removed.mock.calls).toEqual([["!gone"]]);
    expect(bump).toHaveBeenCalledTimes(1);
  });

  it("keeps a room that sync brought as joined while the question was out", async () => {
    const lc = await startedOffline({});
    const room = (roomId: string) => ({ roomId, getMyMembership: () => "join" }) as unknown as Room;
    const rooms = [room("!kept")];
    vi.spyOn(lc.client, "getRooms").mockImplementation(() => rooms);
    let answer!: (reply: { joined_rooms: string[] }) => void;
    vi.spyOn(lc.client, "getJoinedRooms").mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const removed = vi.spyOn(lc.client.store, "removeRoom").mockImplementation(() => undefined);

    const checking = lc.checkJoinedRooms();
    rooms.push(room("!joined"));
    lc.client.emit(ClientEvent.Room, rooms[1]!);
    answer({ joined_rooms: ["!kept"] }); // the homeserver answered before the join
    await checking;
    expect(removed).not.toHaveBeenCalled();
  });
});

describe("a homeserver that no longer serves sliding sync", () => {
  it.each([
    ["the homeserver's 404", 404, JSON.stringify({ errcode: "M_UNRECOGNIZED", error: "Unrecognized request" })],
    ["a proxy's 405", 405, "<html>405 Not Allowed</html>"],
  ])("after %s goes on with classic sync in the same run, forgets the offer and drops the old classic cache", async (_name, status, body) => {
    // An account of its own: no earlier test holds its cache open.
    const solo = { ...record, userId: "@solo:acme.test" };
    // What the last start remembered, and the classic cache left from the time before sliding sync.
    localStorage.setItem(slidingSyncKey(solo.homeserver), "1");
    const database = "matrix-js-sdk:" + cacheName(solo.userId);
    await new Promise((opened) => (indexedDB.open(database).onsuccess = (e) => opened((e.target as IDBOpenDBRequest).result.close())));
    const cacheNames = async () => (await indexedDB.databases()).map((d) => d.name);
    expect(await cacheNames()).toContain(database);

    const ROOM = "!r:acme.test";
    const message = (text: string, n: number) => ({
      type: "m.room.message", sender: "@li:acme.test", event_id: "$m" + n, origin_server_ts: 1_000 + n, content: { msgtype: "m.text", body: text },
    });
    const joined = (events: unknown[]) => ({ [ROOM]: { timeline: { events, limited: false }, state: { events: [] } } });
    const classic: Array<{ next_batch: string; rooms: { join: Record<string, unknown> } }> = [
      { next_batch: "s1", rooms: { join: joined([{ type: "m.room.member", sender: solo.userId, state_key: solo.userId, event_id: "$j", origin_server_ts: 1_000, content: { membership: "join" } }, message("早", 1)]) } },
      { next_batch: "s2", rooms: { join: joined([message("开会了", 2)]) } },
    ];
    const json = (reply: unknown) => Promise.resolve(new Response(JSON.stringify(reply), { headers: { "content-type": "application/json" } }));
    const slidingAsks: string[] = [];
    vi.stubGlobal("fetch", (input: RequestInfo | URL) => {
      const url = new URL(String(input instanceof Request ? input.url : input));
      // The versions still name it (a proxy in front stopped passing it on): only the refusal tells.
      if (url.pathname.endsWith("/versions")) return json({ versions: ["v1.11"], unstable_features: { [SLIDING_SYNC_FEATURE]: true } });
      if (url.pathname.includes("/pushrules")) return json({ global: { override: [], content: [], room: [], sender: [], underride: [] } });
      if (url.pathname.endsWith("/filter")) return json({ filter_id: "f" });
      if (url.pathname.includes("simplified_msc3575")) {
        slidingAsks.push(url.pathname);
        return Promise.resolve(new Response(body, { status }));
      }
      if (url.pathname.endsWith("/joined_rooms")) return json({ joined_rooms: [ROOM] });
      if (!url.pathname.endsWith("/sync")) return json({});
      // The counts poller of sliding sync asks for a position only.
      if (url.searchParams.get("filter")?.includes('"rooms":[]')) return json({ next_batch: "p0" });
      const next = classic.shift();
      return next ? json(next) : new Promise<Response>(() => undefined);
    });
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const notified: string[] = [];
    const lc = await LiveClient.start(solo, { ...host, notifyLive: (_lc, event) => void notified.push(event.getContent().body as string) });
    onTestFinished(() => lc.stop());

    await vi.waitFor(() => expect(notified).toContain("开会了"), { timeout: 5_000 });
    expect(slidingAsks).toHaveLength(1);
    expect(lc.client.getRoom(ROOM)?.getLiveTimeline().getEvents().map((e) => e.getContent().body)).toEqual([undefined, "早", "开会了"]);
    expect(lc.syncState).toBe(SyncState.Syncing);
    expect(localStorage.getItem(slidingSyncKey(solo.homeserver))).toBeNull();
    await vi.waitFor(async () => expect(await cacheNames()).not.toContain(database));
  });
});
