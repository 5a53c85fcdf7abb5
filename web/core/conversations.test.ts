import "fake-indexeddb/auto";
import "./testEnv.testutil";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import type { MatrixClient, Room } from "matrix-js-sdk";

const env = vi.hoisted(() => ({
  client: null as unknown as MatrixClient,
  version: 0,
  fetch: vi.fn<(url: string, init?: RequestInit) => Promise<Response>>(),
  poller: null as null | { total: number; mentions: number; ready: boolean },
}));
vi.mock("./sessions", () => ({
  getClient: () => env.client,
  myId: () => env.client.getUserId(),
  // Every read sees a new version, so the list is always recomputed from the rooms.
  getVersion: () => env.version++,
  bump: () => undefined,
  configureChatCore: () => undefined,
  currentLiveClient: () => ({ record: { userId: env.client.getUserId() }, client: env.client }),
  liveClientOf: () => undefined,
  pollerOf: (id: string) => (id === "@far:other.test" ? env.poller : undefined),
}));
vi.mock("./gateway", () => ({ authFetch: (url: string, init?: RequestInit) => env.fetch(url, init) }));

import { ME, accountData, fakeClient, makeRoom as makeAnyRoom, member, slidingFeed, state, tags, text, type RoomSpec } from "./fixtures.testutil";
import {
  allUnread, conversations, dmPeer, isDone, isPinned, leftReason, openDirect, preview, shortTime, sortedConversations, totalUnread, unreadBadge,
} from "./conversations";
import { markRead, nextPinOrder, setDone, setPinned } from "./conversationWrites";
import { LIST_CACHE_VERSION, loadListCache, releaseListCache, writeListCache } from "./listCache";
import { countsOf } from "./slidingSync";
import { SlidingSyncEvent, SlidingSyncState } from "matrix-js-sdk/lib/sliding-sync";
import type { Badge } from "./conversationStore";

const makeRoom = (spec: RoomSpec = {}) => makeAnyRoom({ client: env.client, ...spec });
const PEER = "@peer:hs.test";
const OTHER = "@other:hs.test";

function withRooms(rooms: Room[]): void {
  vi.spyOn(env.client, "getRooms").mockReturnValue(rooms);
  vi.spyOn(env.client, "getRoom").mockImplementation((id) => rooms.find((r) => r.roomId === id) ?? null);
}

function setDirect(map: Record<string, string[]>): void {
  env.client.store.storeAccountDataEvents([accountData("m.direct", map)]);
}

beforeEach(() => {
  env.client = fakeClient();
  vi.spyOn(env.client, "getProfileInfo").mockResolvedValue({});
  env.fetch.mockReset();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("listed conversations", () => {
  it("keeps the newest direct room of a peer, and an older one only while it has unread messages", async () => {
    const client = env.client;
    const newer = await makeRoom({ client, members: [ME, PEER], timeline: [text("new", PEER, 3_000_000)] });
    const older = await makeRoom({ client, members: [ME, PEER], timeline: [text("old", PEER, 2_000_000)] });
    const group = await makeRoom({ client, members: [ME, PEER, OTHER], timeline: [text("g", PEER, 1_000_000)] });
    withRooms([older, group, newer]);
    setDirect({ [PEER]: [older.roomId, newer.roomId] });
    expect(conversations()).toEqual([newer, group]);
    older.setUnreadNotificationCount("total" as never, 2);
    expect(conversations()).toEqual([newer, older, group]);
  });

  it("treats a named two-person room as a group unless m.direct lists it", async () => {
    const named = await makeRoom({ members: [ME, PEER], state: [state("m.room.name", { name: "Plan" })] });
    expect(dmPeer(named)).toBeNull();
    setDirect({ [PEER]: [named.roomId] });
    expect(dmPeer(named)).toBe(PEER);
    const plain = await makeRoom({ members: [ME, PEER] });
    expect(dmPeer(plain)).toBe(PEER);
  });

  // A direct chat PEER opened with me, whose last events are mine: what each sync brings of it.
  const opened = [state("m.room.create", {}, "", PEER), state("m.room.power_levels", { users: { [PEER]: 100, [ME]: 100 } }, "", PEER), member(ME)];
  const mine = () => [text("好的", ME), text("明天见", ME)];
  it.each([
    ["sliding sync: the row's state and the heroes", "sliding", 2, PEER],
    ["sliding sync: three people are a group", "sliding", 3, null],
    ["classic sync: the summary's heroes", "classic", 2, PEER],
  ] as const)("reads the other person of a chat without their member event, %s", async (_name, sync, joined, peer) => {
    const heroes = [PEER, OTHER].slice(0, joined - 1);
    let room: Room;
    if (sync === "sliding") {
      const { list, feed } = slidingFeed(env.client);
      onTestFinished(() => list.stop());
      const data = { initial: true, joined_count: joined, invited_count: 0, heroes: heroes.map((id) => ({ user_id: id, displayname: id.slice(1, 5) })) };
      room = (await feed("!dm:hs.test", data, { state: opened, timeline: mine() }))!;
    } else {
      room = await makeRoom({ members: [], state: opened, timeline: mine() });
      room.setSummary({ "m.heroes": heroes, "m.joined_member_count": joined, "m.invited_member_count": 0 });
    }
    withRooms([room]);
    expect(room.getMember(PEER)).toBeNull();
    expect(dmPeer(room)).toBe(peer);
    if (peer) await expect(openDirect(peer)).resolves.toBe(room.roomId);
  });

  it("hides the administration room only when the server's bot made it", async () => {
    const client = env.client;
    const adminName = state("m.room.name", { name: "hs.test Admin Room" });
    const real = await makeRoom({ client, state: [state("m.room.create", {}, "", "@conduit:hs.test"), adminName] });
    const fake = await makeRoom({ client, members: [ME, PEER, OTHER], state: [state("m.room.create", {}, "", PEER), state("m.room.name", { name: "Sales Admin Room" })] });
    real.setUnreadNotificationCount("total" as never, 4);
    fake.setUnreadNotificationCount("total" as never, 1);
    const botInside = await makeRoom({ members: [ME, "@tuwunel:hs.test"], state: [state("m.room.name", { name: "hs.test Admin Room" })] });
    withRooms([real, fake, botInside]);
    expect(conversations()).toEqual([fake]);
    expect(totalUnread()).toBe(1);
  });

  it("lists a group I was removed from, with who removed me, but not one I left", async () => {
    const client = env.client;
    const removed = await makeRoom({ client, members: [PEER], state: [member(ME, "leave", {}, PEER)] });
    const dissolved = await makeRoom({ client, members: [PEER], state: [member(ME, "leave", { reason: "群已解散" }, PEER)] });
    const left = await makeRoom({ client, members: [PEER], state: [member(ME, "leave")] });
    withRooms([removed, dissolved, left]);
    expect(leftReason(removed)).toBe("你已被 peer 移出该群");
    expect(leftReason(dissolved)).toBe("该群已解散");
    expect(leftReason(left)).toBeNull();
    expect(conversations()).toHaveLength(2);
  });
});

describe("pins", () => {
  it("halves the smallest order so the latest pin is on top", async () => {
    const client = env.client;
    const rooms = await Promise.all([1, 2, 3].map((n) => makeRoom({ client, timeline: [text("m" + n, PEER, n * 1000)] })));
    withRooms(rooms);
    const orders: number[] = [];
    vi.spyOn(client, "setRoomTag").mockImplementation(async (roomId, _tag, meta) => {
      orders.push(meta!.order!);
      rooms.find((r) => r.roomId === roomId)!.addTags(tags({ "m.favourite": { order: meta!.order } }));
      return {};
    });
    for (const room of rooms) await setPinned(room, true);
    expect(orders).toEqual([0.5, 0.25, 0.125]);
    expect(sortedConversations().map((r) => r.roomId)).toEqual([rooms[2], rooms[1], rooms[0]].map((r) => r.roomId));
  });

  it.each([
    [0, -1],
    [-2, -3],
    [0.4, 0.2],
  ])("a new pin beside a stored order of %d gets %d", async (stored, next) => {
    const room = await makeRoom({ accountData: [tags({ "m.favourite": { order: stored } })] });
    withRooms([room, await makeRoom()]);
    expect(nextPinOrder(env.client)).toBe(next);
  });

  it("shows a pin at once, first in the list, and reverts it when the write fails", async () => {
    const client = env.client;
    const old = await makeRoom({ client, accountData: [tags({ "m.favourite": { order: -5 } })] });
    const fresh = await makeRoom({ client });
    withRooms([old, fresh]);
    let fail!: (e: Error) => void;
    vi.spyOn(client, "setRoomTag").mockReturnValue(new Promise((_, reject) => (fail = reject)));
    const write = setPinned(fresh, true);
    expect(isPinned(fresh)).toBe(true);
    expect(sortedConversations()[0]).toBe(fresh);
    fail(new Error("M_FORBIDDEN"));
    await expect(write).rejects.toThrow("M_FORBIDDEN");
    expect(isPinned(fresh)).toBe(false);
  });
});

describe("badges and done", () => {
  it.each([
    ["muted, 5 unread, no mentions", true, 5, 0, { kind: "dot", muted: true }, 0],
    ["muted, 2 mentions", true, 5, 2, { kind: "count", n: 2, muted: false }, 2],
    ["unmuted, 3 unread", false, 3, 0, { kind: "count", n: 3, muted: false }, 3],
    ["nothing", false, 0, 0, { kind: "none" }, 0],
  ])("%s", async (_n, muted, total, highlight, badge, sum) => {
    const room = await makeRoom({ unread: total, highlight });
    if (muted) env.client.pushRules = { global: { room: [{ rule_id: room.roomId, actions: [], enabled: true, default: false }] } } as never;
    withRooms([room]);
    expect(unreadBadge(room)).toEqual(badge);
    expect(totalUnread()).toBe(sum);
  });

  it("counts a marked-unread room as a dot, reading the older key too", async () => {
    const room = await makeRoom({ accountData: [accountData("com.famedly.marked_unread", { unread: true })] });
    withRooms([room]);
    expect(unreadBadge(room)).toEqual({ kind: "dot", muted: false });
    expect(totalUnread()).toBe(1);
  });

  it("is no longer done once a newer message arrives", async () => {
    const room = await makeRoom({
      timeline: [text("a", PEER, 1000)],
      accountData: [accountData("com.dovrask.done", { done: true, at: 2000, by: "me" })],
    });
    expect(isDone(room)).toBe(true);
    await room.addLiveEvents([text("b", PEER, 3000)], { addToState: false });
    expect(isDone(room)).toBe(false);
  });

  it("reports a refused done mark with its status and reverts it", async () => {
    const room = await makeRoom();
    env.fetch.mockResolvedValue(new Response("{}", { status: 500 }));
    await expect(setDone(room, true)).rejects.toThrow("done 500");
    expect(JSON.parse(String(env.fetch.mock.calls[0][1]!.body))).toEqual({ room_id: room.roomId, done: true });
    expect(isDone(room)).toBe(false);
  });

  it("adds every stored workspace into the grand total", async () => {
    const room = await makeRoom({ unread: 2 });
    withRooms([room]);
    env.poller = { total: 7, mentions: 1, ready: true };
    localStorage.setItem("dovrask.sessions", JSON.stringify([
      { userId: ME, deviceId: "A", accessToken: "t" },
      { userId: "@far:other.test", deviceId: "B", accessToken: "t" },
      { userId: "@gone:x.test", deviceId: "C", accessToken: "t" },
    ]));
    expect(allUnread()).toBe(9);
  });
});

describe("badges while the homeserver is asked for a room's counts", () => {
  // A room whose receipt lies before the few events sliding sync brought: its figures read 0 until
  // the counts poller has the homeserver's answer (here it never comes).
  async function asked(saved: Badge | null) {
    const { list, feed } = slidingFeed(env.client);
    onTestFinished(() => list.stop());
    const id = "!far:hs.test";
    const row = {
      roomId: id, peer: null, ts: 1, title: "周报", preview: "", unread: 0, highlights: 0, badge: saved ?? { kind: "none" }, muted: false, pinned: false,
      markedUnread: false, done: false, doneAt: 0, doneByAgent: false, mentioned: false, aiSent: false, aiSentAt: 0,
    };
    await writeListCache({ version: LIST_CACHE_VERSION, userId: ME, savedAt: 1, rows: saved ? [row] : [], totals: { badges: 4, total: 4, mentions: 0 } });
    await loadListCache(ME);
    onTestFinished(() => releaseListCache(ME));
    const room = (await feed(id, { initial: true, prev_batch: "earlier" }, { state: [member(ME), member(PEER), member(OTHER)], timeline: [text("早", PEER), text("在吗", PEER)] }))!;
    withRooms([room]);
    list.sync.emit(SlidingSyncEvent.Lifecycle, SlidingSyncState.Complete, { pos: "p1", lists: {}, rooms: { [id]: {} } } as never);
    await vi.waitFor(() => expect(countsOf(env.client, id)).toBe("asking"));
    return room;
  }

  it.each([
    ["the saved badge stays, and the total with it", { kind: "count", n: 4, muted: false }, { kind: "count", n: 4, muted: false }, 4],
    ["with none saved, a dot", null, { kind: "dot", muted: false }, 1],
  ] as const)("%s", async (_name, saved, badge, total) => {
    const room = await asked(saved);
    expect(unreadBadge(room)).toEqual(badge);
    expect(totalUnread()).toBe(total);
  });
});

describe("receipts", () => {
  it("sends at most one receipt per 5 s in a room of 100 members, for the latest message", async () => {
    vi.useFakeTimers({ now: 10_000_000 });
    const members = [ME, ...Array.from({ length: 99 }, (_, i) => `@u${i}:hs.test`)];
    const room = await makeRoom({ members, unread: 3, timeline: [text("1", PEER)] });
    const sent = vi.spyOn(env.client, "sendReadReceipt").mockResolvedValue({});
    markRead(room);
    await room.addLiveEvents([text("2", PEER)], { addToState: false });
    markRead(room);
    await room.addLiveEvents([text("3", PEER)], { addToState: false });
    markRead(room);
    expect(sent).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(5_000);
    expect(sent).toHaveBeenCalledTimes(2);
    expect(sent.mock.calls[1][0]!.getContent().body).toBe("3");
  });

  // A muted room's server count is always 0: the unseen last message is what needs the receipt.
  it.each([
    ["a muted room whose last message is unseen", () => [text("1", PEER)], 1],
    ["a room whose last message is the user's own", () => [text("1", PEER), text("2", ME)], 0],
  ])("%s: %i receipts", async (_name, timeline, receipts) => {
    const room = await makeRoom({ members: [ME, PEER], unread: 0, timeline: timeline() });
    env.client.pushRules = { global: { room: [{ rule_id: room.roomId, actions: [], enabled: true, default: false }] } } as never;
    const sent = vi.spyOn(env.client, "sendReadReceipt").mockResolvedValue({});
    markRead(room);
    expect(sent).toHaveBeenCalledTimes(receipts);
  });
});

describe("texts", () => {
  it("prefixes the sender in groups and collapses whitespace", async () => {
    const group = await makeRoom({ members: [ME, PEER, OTHER] });
    expect(preview(text("a\n\n  b", PEER), group)).toBe("peer: a b");
    expect(preview(text("x", ME), group)).toBe("我: x");
    const direct = await makeRoom({ members: [ME, PEER] });
    expect(preview(text("x", PEER), direct)).toBe("x");
    expect(preview(null, direct)).toBe("");
  });

  it.each([
    [new Date(2026, 11, 15, 9, 5), "09:05"],
    [new Date(2026, 11, 14, 23, 59), "昨天"],
    [new Date(2026, 0, 3, 12, 0), "1月3日"],
    [new Date(2024, 6, 8, 12, 0), "2024/7/8"],
  ])("shortTime(%s)", (date, expected) => {
    expect(shortTime(date.getTime(), new Date(2026, 11, 15, 18, 0))).toBe(expected);
  });

  it("gives nothing for no time", () => {
    expect(shortTime(0)).toBe("");
  });
});
