// The saved conversation list: written from a client's store once changes settle, read back only
// whole and only for its own account, dropped with the account.
import "fake-indexeddb/auto";
import "./testEnv.testutil";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MatrixClient, MatrixEvent, Room } from "matrix-js-sdk";

const env = vi.hoisted(() => ({ client: null as unknown as MatrixClient }));
vi.mock("./sessions", () => ({
  getClient: () => env.client,
  myId: () => env.client.getUserId(),
  getVersion: () => 0,
  bump: () => undefined,
  configureChatCore: () => undefined,
  currentLiveClient: () => ({ record: { userId: env.client.getUserId() }, client: env.client }),
  liveClientOf: () => undefined,
  pollerOf: () => undefined,
}));

import { ME, fakeClient, syncedRoom, text } from "./fixtures.testutil";
import { bindConversationStore, storeOf } from "./conversations";
import {
  LIST_CACHE_VERSION, LIST_SETTLE_MS, cachedList, checkedList, deleteListCache, loadListCache, preloadListCache, readListCache, snapshotOf,
  subscribeListCache, writeListCache, type CachedList,
} from "./listCache";
import { SESSION_KEY } from "./index";

const PEER = "@peer:hs.test";
const OTHER = "@other:hs.test";

const say = (room: Room, e: MatrixEvent) => {
  e.event.room_id = room.roomId;
  return room.addLiveEvents([e], { addToState: false });
};

let synced = true;
let unbind: (() => void) | undefined;

async function boundClient(userId = ME): Promise<{ client: MatrixClient; rooms: Room[] }> {
  const client = (env.client = fakeClient(userId));
  vi.spyOn(client, "getProfileInfo").mockResolvedValue({});
  vi.spyOn(client, "isInitialSyncComplete").mockImplementation(() => synced);
  unbind = bindConversationStore(client);
  const me = client.getUserId()!;
  const rooms = [
    await syncedRoom(client, { members: [me, PEER, OTHER], timeline: [text("早", PEER, 1_000)], unread: 2 }),
    await syncedRoom(client, { members: [me, PEER, OTHER], timeline: [text("晚", OTHER, 2_000)], highlight: 1, unread: 1 }),
  ];
  return { client, rooms };
}

// What the store has said once its changes were flushed, after the quiet time and the idle write.
async function settle(client: MatrixClient): Promise<void> {
  storeOf(client).ordered();
  await vi.advanceTimersByTimeAsync(LIST_SETTLE_MS + 10);
}

beforeEach(() => {
  synced = true;
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
});

afterEach(async () => {
  unbind?.();
  unbind = undefined;
  vi.useRealTimers();
  await deleteListCache(ME);
});

describe("the saved conversation list", () => {
  it("is written once the store settles, in the store's order with its totals, and follows later changes", async () => {
    const { client, rooms } = await boundClient();
    await settle(client);
    const saved = await readListCache(ME);
    expect(saved?.rows.map((r) => r.roomId)).toEqual(storeOf(client).ordered());
    expect(saved?.rows.map((r) => r.roomId)).toEqual([rooms[1]!.roomId, rooms[0]!.roomId]);
    expect(saved?.rows[0]).toMatchObject({ preview: expect.stringContaining("晚"), badge: { kind: "count", n: 1 }, highlights: 1 });
    expect(saved?.rows[0]).not.toHaveProperty("room");
    expect(saved?.totals).toEqual(storeOf(client).getTotals());

    await say(rooms[0]!, text("新消息", PEER, 3_000));
    await settle(client);
    expect((await readListCache(ME))?.rows.map((r) => r.roomId)).toEqual([rooms[0]!.roomId, rooms[1]!.roomId]);
  });

  it("is written once the client holds its rooms, even when nothing changes after that", async () => {
    synced = false;
    const { client } = await boundClient();
    await settle(client);
    expect(await readListCache(ME)).toBeNull();
    synced = true;
    await vi.advanceTimersByTimeAsync(LIST_SETTLE_MS + 10);
    expect((await readListCache(ME))?.rows.map((r) => r.roomId)).toEqual(storeOf(client).ordered());
  });

  it("is not written before the client holds its rooms, nor once its client stopped", async () => {
    synced = false;
    const { client, rooms } = await boundClient();
    await settle(client);
    expect(await readListCache(ME)).toBeNull();

    synced = true;
    await say(rooms[0]!, text("到了", PEER, 3_000));
    storeOf(client).ordered();
    unbind!();
    unbind = undefined;
    await vi.advanceTimersByTimeAsync(LIST_SETTLE_MS + 10);
    expect(await readListCache(ME)).toBeNull();
  });

  it("is read back only by its own account, and deleting it drops what the page drew", async () => {
    const { client } = await boundClient();
    const mine = snapshotOf(storeOf(client), ME);
    await writeListCache(mine);
    await writeListCache({ ...mine, userId: "@b:hs.test", rows: mine.rows.slice(1) });
    // Another account's record under this account's key.
    const theirs = { ...mine, userId: "@b:hs.test" };
    expect(checkedList(theirs, ME)).toBeNull();
    expect((await readListCache("@b:hs.test"))?.rows).toHaveLength(1);

    const heard = vi.fn();
    const off = subscribeListCache(heard);
    expect(cachedList(ME)).toBeNull();
    await loadListCache(ME);
    expect(cachedList(ME)?.rows).toEqual(mine.rows);
    expect(heard).toHaveBeenCalled();

    await deleteListCache(ME);
    off();
    expect(cachedList(ME)).toBeNull();
    expect(await readListCache(ME)).toBeNull();
    expect(await readListCache("@b:hs.test")).not.toBeNull();
    await deleteListCache("@b:hs.test");
  });

  it("is read at the very start of the page from the stored account's id alone, and that read serves the client's first start", async () => {
    const { client } = await boundClient();
    const mine = snapshotOf(storeOf(client), ME);
    await writeListCache(mine);
    const reads = vi.spyOn(IDBObjectStore.prototype, "get");
    localStorage.removeItem(SESSION_KEY);
    expect(preloadListCache()).toBe("");
    expect(reads).not.toHaveBeenCalled();

    // Before the vault is open the stored record has no token; the id is enough.
    localStorage.setItem(SESSION_KEY, JSON.stringify({ userId: ME, deviceId: "D" }));
    expect(preloadListCache()).toBe(ME);
    const first = loadListCache(ME);
    expect((await first)?.rows).toEqual(mine.rows);
    expect(cachedList(ME)?.rows).toEqual(mine.rows);
    expect(reads).toHaveBeenCalledTimes(1);
    // A later start of the client reads anew.
    await loadListCache(ME);
    expect(reads).toHaveBeenCalledTimes(2);
    reads.mockRestore();
    localStorage.removeItem(SESSION_KEY);
  });

  it("that cannot be read whole is ignored, never used in part", async () => {
    const { client } = await boundClient();
    const good = snapshotOf(storeOf(client), ME);
    expect(checkedList(structuredClone(good), ME)).toEqual(good);
    const row = good.rows[0]!;
    const bad: Array<[string, unknown]> = [
      ["another version", { ...good, version: LIST_CACHE_VERSION + 1 }],
      ["not an object", "{\"rows\":[]}"],
      ["no rows", { ...good, rows: undefined }],
      ["no totals", { ...good, totals: null }],
      ["a total that is not a number", { ...good, totals: { ...good.totals, mentions: "1" } }],
      ["a row without its title", { ...good, rows: [{ ...row, title: undefined }, ...good.rows.slice(1)] }],
      ["a row with a broken badge", { ...good, rows: [...good.rows.slice(1), { ...row, badge: { kind: "count", muted: false } }] }],
      ["one room twice", { ...good, rows: [row, row] }],
      ["a row that is null", { ...good, rows: [...good.rows, null] }],
    ];
    for (const [what, value] of bad) expect(checkedList(value, ME), what).toBeNull();

    // The same through the database: a record of another version stored under the account's key.
    await writeListCache({ ...good, version: 99 } as CachedList);
    expect(await readListCache(ME)).toBeNull();
    await loadListCache(ME);
    expect(cachedList(ME)).toBeNull();
  });
});
