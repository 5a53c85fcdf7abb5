// The conversation store fed by a client's events, checked against a full recomputation.
import "./testEnv.testutil";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ClientEvent, EventStatus, NotificationCountType, RoomEvent, User, type MatrixClient, type MatrixEvent, type Room } from "matrix-js-sdk";

const env = vi.hoisted(() => ({
  client: null as unknown as MatrixClient,
  fetch: vi.fn<(url: string, init?: RequestInit) => Promise<Response>>(),
}));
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
vi.mock("./gateway", () => ({ authFetch: (url: string, init?: RequestInit) => env.fetch(url, init) }));

import { ME, accountData, ev, fakeClient, member, slidingFeed, state, syncedRoom, tags, text, type RoomSpec } from "./fixtures.testutil";
import { ConversationStore, SLICE_MS } from "./conversationStore";
import {
  bindConversationStore, conversationStoreHooks, isDone, isPinned, sortedConversations, storeOf, totalUnread, unreadBadge,
} from "./conversations";
import { setDone, setPinned } from "./conversationWrites";

const PEER = "@peer:hs.test";
const OTHER = "@other:hs.test";
const THIRD = "@third:hs.test";
const FOURTH = "@fourth:hs.test";

const liveRoom = (spec: RoomSpec = {}): Promise<Room> => syncedRoom(env.client, spec);

const say = (room: Room, e: MatrixEvent) => {
  e.event.room_id = room.roomId;
  return room.addLiveEvents([e], { addToState: false });
};

// A membership change as a sync applies it: the state event, then the room's own recalculation.
async function membership(room: Room, e: MatrixEvent): Promise<void> {
  e.event.room_id = room.roomId;
  await room.addLiveEvents([e], { addToState: true });
  room.recalculate();
}

// How rooms and their events reach the client: a classic sync's rooms, or the library's sliding sync
// fed the replies the homeserver gives (state in required_state, events in the timeline).
interface SyncPath {
  room(spec?: RoomSpec): Promise<Room>;
  say(room: Room, e: MatrixEvent): Promise<void>;
  membership(room: Room, e: MatrixEvent): Promise<void>;
  stop(): void;
}

const classicPath = (): SyncPath => ({ room: liveRoom, say, membership, stop: () => undefined });

function slidingPath(): SyncPath {
  const { list, feed } = slidingFeed(env.client);
  let n = 0;
  return {
    room: async (spec = {}) => {
      const id = spec.id ?? `!s${++n}:hs.test`;
      const members = (spec.members ?? [ME]).map((m) => (Array.isArray(m) ? member(m[0], m[1]) : member(m)));
      // With the homeserver's placeholder count, which the list window drops.
      const data = { initial: true, joined_count: members.length, notification_count: 0 };
      return (await feed(id, data, { state: [...members, ...(spec.state ?? [])], timeline: spec.timeline }))!;
    },
    say: async (room, e) => void (await feed(room.roomId, { num_live: 1 }, { timeline: [e] })),
    membership: async (room, e) => void (await feed(room.roomId, { num_live: 1 }, { state: [e], timeline: [e] })),
    stop: () => list.stop(),
  };
}

function setDirect(map: Record<string, string[]>): void {
  env.client.store.storeAccountDataEvents([accountData("m.direct", map)]);
  env.client.emit(ClientEvent.AccountData, env.client.getAccountData("m.direct" as never)!, undefined);
}

// What a store that recomputes every room from scratch gives for the same client.
function fromScratch(): { order: string[]; badges: number; total: number; mentions: number } {
  const fresh = new ConversationStore(env.client, { ...conversationStoreHooks, version: () => Math.random() });
  return { order: fresh.ordered(), ...fresh.getTotals() };
}

function fromStore(): { order: string[]; badges: number; total: number; mentions: number } {
  return { order: storeOf(env.client).ordered(), ...storeOf(env.client).getTotals() };
}

beforeEach(() => {
  env.client = fakeClient();
  vi.spyOn(env.client, "getProfileInfo").mockResolvedValue({});
  env.fetch.mockReset();
});

describe.each([["classic", classicPath], ["sliding", slidingPath]] as const)("the incremental conversation store on %s sync", (_name, makePath) => {
  it("follows messages, counts, pins and direct-chat duplicates exactly as a full recomputation does", async () => {
    const unbind = bindConversationStore(env.client);
    const path = makePath();
    const { say, membership } = path;
    const liveRoom = path.room;
    const dmNew = await liveRoom({ members: [ME, PEER], timeline: [text("hi", PEER, 3_000)] });
    const dmOld = await liveRoom({ members: [ME, PEER], timeline: [text("old", PEER, 1_000)] });
    const group = await liveRoom({ members: [ME, PEER, OTHER], timeline: [text("g", OTHER, 2_000)] });
    const quiet = await liveRoom({ members: [ME, PEER, OTHER], timeline: [text("q", OTHER, 500)] });
    setDirect({ [PEER]: [dmNew.roomId, dmOld.roomId] });
    expect(fromStore()).toEqual(fromScratch());
    expect(sortedConversations()).toEqual([dmNew, group, quiet]);

    const steps: Array<[string, () => unknown]> = [
      ["a message moves the quiet group to the top", () => say(quiet, text("now", OTHER, 9_000))],
      ["unread messages bring the older direct chat back", () => dmOld.setUnreadNotificationCount(NotificationCountType.Total, 3)],
      ["a mention counts", () => group.setUnreadNotificationCount(NotificationCountType.Highlight, 1)],
      ["a pin from another device", () => group.addTags(tags({ "m.favourite": { order: 0.5 } }))],
      ["the older direct chat is read", () => dmOld.setUnreadNotificationCount(NotificationCountType.Total, 0)],
      ["unread messages in the quiet group", () => quiet.setUnreadNotificationCount(NotificationCountType.Total, 2)],
      ["the quiet group is muted from another device", () => {
        env.client.pushRules = { global: { room: [{ rule_id: quiet.roomId, actions: [], default: false, enabled: true }] } } as never;
        env.client.emit(ClientEvent.AccountData, accountData("m.push_rules", {}), undefined);
      }],
      ["a room the server no longer lists is dropped", () => {
        env.client.store.removeRoom(dmOld.roomId);
        env.client.emit(ClientEvent.DeleteRoom, dmOld.roomId);
      }],
    ];
    for (const [name, change] of steps) {
      await change();
      expect(fromStore(), name).toEqual(fromScratch());
    }
    expect(sortedConversations().map((r) => r.roomId)).toEqual([group, quiet, dmNew].map((r) => r.roomId));
    // The dropped room is let go: the store no longer listens to it.
    expect(dmOld.listenerCount(RoomEvent.UnreadNotifications)).toBe(0);
    expect(unreadBadge(quiet)).toEqual({ kind: "dot", muted: true });
    expect(totalUnread()).toBe(0);

    const trio = [ME, PEER, OTHER];
    const left = await liveRoom({ members: trio, timeline: [text("l", OTHER, 4_000)] });
    const kicked = await liveRoom({ members: trio, timeline: [text("k", OTHER, 4_100)] });
    const redacted = await liveRoom({ members: trio, timeline: [text("r0", OTHER, 4_150), text("r1", OTHER, 4_160)] });
    // Two people and a name: a group until "m.direct" lists it.
    const named = await liveRoom({ members: [ME, THIRD], state: [state("m.room.name", { name: "项目" })], timeline: [text("n", THIRD, 4_200)] });
    // Members loaded lazily: the summary counts two, the second member is not loaded yet.
    const lazy = await liveRoom({ members: [ME], timeline: [text("z", FOURTH, 4_300)] });
    lazy.setSummary({ "m.joined_member_count": 2, "m.invited_member_count": 0, "m.heroes": [FOURTH] });
    const echo = ev("m.room.message", { msgtype: "m.text", body: "发不出去" }, { id: "~echo", ts: 9_500, roomId: group.roomId });
    expect(fromStore()).toEqual(fromScratch());

    const later: Array<[string, () => unknown]> = [
      ["the newest message is recalled", () => {
        const last = redacted.getLiveTimeline().getEvents().at(-1)!;
        const redaction = ev("m.room.redaction", { redacts: last.getId() }, { sender: OTHER, ts: 4_170 });
        redaction.event.redacts = last.getId();
        return say(redacted, redaction);
      }],
      ["I leave a group", () => membership(left, member(ME, "leave"))],
      ["a colleague removes me from a group", () => membership(kicked, member(ME, "leave", {}, OTHER))],
      ["a later m.direct makes the named room a direct chat", () => setDirect({ [PEER]: [dmNew.roomId], [THIRD]: [named.roomId] })],
      ["loading the members makes the lazy room a direct chat", () => {
        lazy.currentState.markOutOfBandMembersStarted();
        const fourth = member(FOURTH);
        fourth.event.room_id = lazy.roomId;
        lazy.currentState.setOutOfBandMembers([fourth]);
      }],
      ["my message shows as sending", () => {
        echo.setStatus(EventStatus.SENDING);
        group.addPendingEvent(echo, "txn-echo");
      }],
      ["its send fails", () => group.updatePendingEvent(echo, EventStatus.NOT_SENT)],
      ["the failed message is deleted", () => group.updatePendingEvent(echo, EventStatus.CANCELLED)],
    ];
    for (const [name, change] of later) {
      await change();
      expect(fromStore(), name).toEqual(fromScratch());
    }
    const shown = sortedConversations();
    expect(shown).not.toContain(left);
    expect(shown).toContain(kicked);
    expect(storeOf(env.client).summary(named.roomId)?.peer).toBe(THIRD);
    expect(storeOf(env.client).summary(lazy.roomId)?.peer).toBe(FOURTH);
    expect(storeOf(env.client).summary(redacted.roomId)?.preview).toBe("other: r0");
    expect(storeOf(env.client).summary(group.roomId)?.last?.getId()).not.toBe("~echo");
    unbind();
    path.stop();
  });
});

describe("the incremental conversation store", () => {
  it("keeps the summaries of untouched rooms, ignores history paging and tells the list once per burst", async () => {
    bindConversationStore(env.client);
    const rooms = await Promise.all([1, 2, 3].map((n) => liveRoom({ members: [ME, PEER, OTHER], timeline: [text("m" + n, PEER, n * 1000)] })));
    const store = storeOf(env.client);
    const before = rooms.map((r) => store.summary(r.roomId));
    const list = store.list();
    const heard = vi.fn();
    const unsubscribe = store.subscribeList(heard);

    // Older history arriving at the start of a room's timeline moves nothing.
    const old = text("older", PEER, 10);
    old.event.room_id = rooms[0]!.roomId;
    rooms[0]!.getLiveTimeline().getEvents();
    env.client.emit(RoomEvent.Timeline, old, rooms[0]!, true, false, { timeline: rooms[0]!.getLiveTimeline(), liveEvent: false } as never);
    expect(store.list()).toBe(list);

    for (let i = 0; i < 20; i++) await say(rooms[0]!, text("burst " + i, OTHER, 10_000 + i));
    expect(store.summary(rooms[1]!.roomId)).toBe(before[1]);
    expect(store.summary(rooms[2]!.roomId)).toBe(before[2]);
    expect(store.summary(rooms[0]!.roomId)?.preview).toBe("other: burst 19");
    expect(store.ordered()[0]).toBe(rooms[0]!.roomId);
    await new Promise((r) => setTimeout(r, 80));
    expect(heard).toHaveBeenCalledTimes(1);
    unsubscribe();
  });

  it("summarises a big batch over several tasks and tells the list once, with every room in", async () => {
    bindConversationStore(env.client);
    const store = storeOf(env.client);
    const rooms = await Promise.all(Array.from({ length: 200 }, (_, i) => liveRoom({ members: [ME, PEER, OTHER], timeline: [text("m" + i, PEER, 1_000 + i)] })));
    // Every reading of the clock finds a millisecond gone.
    let now = 0;
    vi.spyOn(performance, "now").mockImplementation(() => ++now);
    const flushes = vi.spyOn(store, "flush");
    const heard = vi.fn();
    store.subscribeList(heard);
    await vi.waitFor(() => expect(heard).toHaveBeenCalled());
    expect(flushes.mock.calls.filter(([budget]) => budget === SLICE_MS).length).toBeGreaterThan(1);
    expect(heard).toHaveBeenCalledTimes(1);
    vi.restoreAllMocks();
    expect(fromStore()).toEqual(fromScratch());
    expect(store.ordered()).toHaveLength(rooms.length);
  });
});

describe("optimistic states in the store", () => {
  it("a done mark overtaken by a newer message brings the chat back with its badge, however the echo arrives", async () => {
    bindConversationStore(env.client);
    const room = await liveRoom({ members: [ME, PEER], timeline: [text("hi", PEER, Date.now() - 60_000)] });
    let answer!: (r: Response) => void;
    env.fetch.mockImplementation(() => new Promise((resolve) => (answer = resolve)));

    const marking = setDone(room, true);
    expect(isDone(room)).toBe(true);
    // The mark was written before the message; both arrive in one sync while the request is still open.
    const at = Date.now();
    await say(room, text("one more thing", PEER, at + 5));
    room.setUnreadNotificationCount(NotificationCountType.Total, 1);
    room.addAccountData([accountData("com.dovrask.done", { done: true, at, by: "me" })]);
    answer(new Response("{}", { status: 200 }));
    await marking;
    expect(isDone(room)).toBe(false);
    expect(unreadBadge(room)).toEqual({ kind: "count", n: 1, muted: false });
    expect(sortedConversations()).toContain(room);
  });

  it("a pin shows at once, and the server's state wins once the echo of the answered write arrives", async () => {
    bindConversationStore(env.client);
    const room = await liveRoom({ members: [ME, PEER, OTHER] });
    vi.spyOn(env.client, "setRoomTag").mockResolvedValue({});
    await setPinned(room, true);
    expect(isPinned(room)).toBe(true);
    // Another device unpinned it meanwhile: the tags that arrive are the truth.
    room.addTags(tags({}));
    expect(isPinned(room)).toBe(false);

    vi.spyOn(env.client, "deleteRoomTag").mockRejectedValue(new Error("offline"));
    room.addTags(tags({ "m.favourite": { order: 0.5 } }));
    await expect(setPinned(room, false)).rejects.toThrow("offline");
    expect(isPinned(room)).toBe(true);
  });
});

describe("a store of an account that is not shown", () => {
  const SECOND = "@second:hs.test";

  it("computes its rooms with its own client and keeps its pending states apart from the shown account's in a shared room", async () => {
    const other = fakeClient(SECOND);
    const unbindOther = bindConversationStore(other);
    bindConversationStore(env.client);
    const byAi = text("替你回了", SECOND, 5_000, { "com.dovrask.via": { agent: "ai" } });
    const direct = await syncedRoom(other, { members: [SECOND, PEER], timeline: [byAi] });
    // Only the other account's client knows the peer's name.
    const user = User.createUser(PEER, other);
    user.setDisplayName("老周");
    other.store.storeUser(user);
    storeOf(other).touchUser(PEER);
    expect(storeOf(other).summary(direct.roomId)).toMatchObject({ title: "老周", aiSent: true, peer: PEER });

    const id = "!shared:hs.test";
    const shown = await liveRoom({ id, members: [ME, PEER, OTHER] });
    const background = await syncedRoom(other, { id, members: [SECOND, PEER, OTHER] });
    vi.spyOn(env.client, "setRoomTag").mockReturnValue(new Promise(() => undefined));
    void setPinned(shown, true);
    expect([isPinned(shown), isPinned(background)]).toEqual([true, false]);
    unbindOther();
  });
});
