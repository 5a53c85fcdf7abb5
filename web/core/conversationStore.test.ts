// The conversation store fed by a client's events, checked against a full recomputation.
import "./testEnv.testutil";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ClientEvent, NotificationCountType, RoomEvent, RoomStateEvent, type MatrixClient, type MatrixEvent, type Room } from "matrix-js-sdk";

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

import { ME, accountData, fakeClient, makeRoom, tags, text, type RoomSpec } from "./fixtures.testutil";
import { ConversationStore } from "./conversationStore";
import {
  bindConversationStore, conversationStoreHooks, isDone, isPinned, sortedConversations, storeOf, totalUnread, unreadBadge,
} from "./conversations";
import { setDone, setPinned } from "./conversationWrites";

const PEER = "@peer:hs.test";
const OTHER = "@other:hs.test";

// A room the client holds and whose events reach the client, as a synced room's do.
async function liveRoom(spec: RoomSpec = {}): Promise<Room> {
  const room = await makeRoom({ client: env.client, ...spec });
  env.client.store.storeRoom(room);
  env.client.reEmitter.reEmit(room, [RoomEvent.Timeline, RoomEvent.Receipt, RoomEvent.Tags, RoomEvent.AccountData, RoomEvent.Name, RoomStateEvent.Events]);
  env.client.emit(ClientEvent.Room, room);
  return room;
}

const say = (room: Room, e: MatrixEvent) => {
  e.event.room_id = room.roomId;
  return room.addLiveEvents([e], { addToState: false });
};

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

describe("the incremental conversation store", () => {
  it("follows messages, counts, pins and direct-chat duplicates exactly as a full recomputation does", async () => {
    const unbind = bindConversationStore(env.client);
    const dmNew = await liveRoom({ members: [ME, PEER], timeline: [text("hi", PEER, 3_000)] });
    const dmOld = await liveRoom({ members: [ME, PEER], timeline: [text("old", PEER, 1_000)] });
    const group = await liveRoom({ members: [ME, PEER, OTHER], timeline: [text("g", OTHER, 2_000)] });
    const quiet = await liveRoom({ members: [ME, PEER, OTHER], timeline: [text("q", OTHER, 500)] });
    env.client.store.storeAccountDataEvents([accountData("m.direct", { [PEER]: [dmNew.roomId, dmOld.roomId] })]);
    env.client.emit(ClientEvent.AccountData, env.client.getAccountData("m.direct" as never)!, undefined);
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
    expect(unreadBadge(quiet)).toEqual({ kind: "dot", muted: true });
    expect(totalUnread()).toBe(0);
    unbind();
  });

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
