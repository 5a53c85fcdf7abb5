// Unread counts on sliding sync: worked out from the held events where they reach my receipt, asked
// of the homeserver where they don't, and the homeserver's own counts once a room changes.
import { afterEach, describe, expect, it, vi } from "vitest";
import { EventTimeline, MatrixEvent, NotificationCountType, type MatrixClient, type Room } from "matrix-js-sdk";
import { PushProcessor } from "matrix-js-sdk/lib/pushprocessor";
import { ME, ev, fakeClient, member, syncedRoom, text } from "./fixtures.testutil";
import { COUNTS_BATCH, COUNTS_LATE_MS, CountsPoller, countedHere } from "./slidingCounts";

const PEER = "@peer:hs.test";

// The homeserver's default rules that matter here: a mention highlights, any message notifies.
const RULES = {
  global: {
    override: [{
      rule_id: ".m.rule.is_user_mention", default: true, enabled: true,
      conditions: [{ kind: "event_property_contains", key: "content.m\\.mentions.user_ids", value: ME }],
      actions: ["notify", { set_tweak: "highlight" }],
    }],
    underride: [{ rule_id: ".m.rule.message", default: true, enabled: true, conditions: [{ kind: "event_match", key: "type", pattern: "m.room.message" }], actions: ["notify"] }],
  },
};
function rulesClient(): MatrixClient {
  const client = fakeClient();
  client.setPushRules(PushProcessor.rewriteDefaultRules(RULES as never, ME));
  return client;
}
function readUpTo(room: Room, eventId: string, type = "m.read"): void {
  room.addReceipt(new MatrixEvent({ type: "m.receipt", room_id: room.roomId, content: { [eventId]: { [type]: { [ME]: { ts: 1 } } } } }));
}
// A room holding `timeline`; `whole` when its first event is its creation and nothing comes before it.
async function held(client: MatrixClient, timeline: MatrixEvent[], whole = false): Promise<Room> {
  const events = whole ? [ev("m.room.create", {}, { sender: PEER, stateKey: "" }), ...timeline] : timeline;
  const room = await syncedRoom(client, { members: [ME, PEER], timeline: events });
  if (!whole) room.getLiveTimeline().setPaginationToken("earlier", EventTimeline.BACKWARDS);
  return room;
}
const counts = (room: Room) => [room.getUnreadNotificationCount(NotificationCountType.Total), room.getUnreadNotificationCount(NotificationCountType.Highlight)];

describe("counts worked out from the held events", () => {
  it.each([
    ["messages after my receipt, a mention among them", "read", [text("早", PEER), text("到了", PEER), text("@me 看下", PEER, undefined, { "m.mentions": { user_ids: [ME] } })], [3, 1]],
    ["my own messages after it do not count", "read", [text("回复", ME), text("好", PEER)], [1, 0]],
    ["a private receipt counts as read", "private", [text("好", PEER)], [1, 0]],
    ["nothing after it", "read", [], [0, 0]],
    ["no receipt: what came after my join", "none", [member(ME), text("欢迎", PEER)], [1, 0]],
    ["the receipt further back than the held events", "none", [text("早", PEER)], null],
  ] as const)("%s", async (_name, receipt, after, expected) => {
    const client = rulesClient();
    const first = text("旧的", PEER);
    const room = await held(client, [first, ...after]);
    if (receipt !== "none") readUpTo(room, first.getId()!, receipt === "private" ? "m.read.private" : "m.read");
    expect(countedHere(client, room)).toEqual(expected);
  });

  it("counts every message of a room held from its start when I never read it", async () => {
    const client = rulesClient();
    expect(countedHere(client, await held(client, [text("一", PEER), text("二", PEER)], true))).toEqual([2, 0]);
  });
});

describe("the poller", () => {
  afterEach(() => vi.useRealTimers());

  function served(answer: (filter: { room?: { rooms?: string[] } }, since?: string) => object) {
    const client = rulesClient();
    const asked: Array<{ rooms?: string[]; since?: string }> = [];
    const stored: string[] = [];
    const texts: string[] = [];
    client.http.authedRequest = vi.fn(async (_method: unknown, path: string, query: Record<string, string> | undefined, body: unknown) => {
      if (path.endsWith("/filter")) return { filter_id: String(stored.push(JSON.stringify(body)) - 1) };
      texts.push(query!.filter);
      const filter = JSON.parse(stored[Number(query!.filter)] ?? query!.filter) as { room?: { rooms?: string[] } };
      asked.push({ rooms: filter.room?.rooms, since: query!.since });
      return { next_batch: `s${asked.length}`, ...answer(filter, query!.since) };
    }) as never;
    const changed = vi.fn();
    const touched = vi.fn();
    const poller = new CountsPoller(client, 60_000, changed, touched);
    void poller.run();
    return { client, asked, texts, poller, changed, touched };
  }
  const join = (counts: Record<string, [number, number]>) => ({
    rooms: { join: Object.fromEntries(Object.entries(counts).map(([id, [n, h]]) => [id, { unread_notifications: { notification_count: n, highlight_count: h } }])) },
  });

  it("asks the homeserver only about rooms it cannot count here, and is counted once they are in", async () => {
    const { client, asked, poller, changed } = served((filter) => (filter.room?.rooms?.length ? join({ [filter.room.rooms[0]]: [7, 1] }) : {}));
    const first = text("旧的", PEER);
    const here = await held(client, [first, text("新的", PEER)]);
    readUpTo(here, first.getId()!);
    const far = await held(client, [text("早", PEER)]);
    await poller.arrived([here.roomId, far.roomId]);
    expect(counts(here)).toEqual([1, 0]);
    expect(poller.counted).toBe(false);
    await vi.waitFor(() => expect(poller.counted).toBe(true));
    expect(asked).toEqual([{ rooms: [], since: undefined }, { rooms: [far.roomId], since: undefined }]);
    expect(counts(far)).toEqual([7, 1]);
    expect(changed).toHaveBeenCalled();
    poller.stop();
  });

  it("takes the homeserver's counts of a changed room from then on, over what the room's events say", async () => {
    let later: object = {};
    const { client, asked, poller } = served(() => later);
    const first = text("旧的", PEER);
    const room = await held(client, [first, text("欢迎", PEER)]);
    readUpTo(room, first.getId()!);
    await poller.arrived([room.roomId]);
    await vi.waitFor(() => expect(poller.counted).toBe(true));
    expect(counts(room)).toEqual([1, 0]);
    later = join({ [room.roomId]: [0, 0] });
    poller.nudge();
    await vi.waitFor(() => expect(counts(room)).toEqual([0, 0]));
    expect(asked.at(-1)).toMatchObject({ since: "s1" });
    await poller.arrived([room.roomId]);
    expect(counts(room)).toEqual([0, 0]);
    poller.stop();
  });

  it("counts a room I never read from my join, where the homeserver's count takes in my invite", async () => {
    let later: object = {};
    const { client, asked, poller } = served(() => later);
    const room = await held(client, [member(ME), text("一", PEER), text("二", PEER)]);
    await poller.arrived([room.roomId]);
    await vi.waitFor(() => expect(poller.counted).toBe(true));
    later = join({ [room.roomId]: [3, 0] });
    const before = asked.length;
    poller.nudge();
    await vi.waitFor(() => expect(asked.length).toBe(before + 1));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(counts(room)).toEqual([2, 0]);
    poller.stop();
  });

  // "Mark all as read" in a background room: the homeserver's counts may come before my receipt,
  // which the background connection brings later.
  it("counts a room again from my receipt when it comes after the homeserver's counts", async () => {
    let later: object = {};
    const { client, poller } = served(() => later);
    const message = text("一", PEER);
    const room = await held(client, [member(ME), message]);
    await poller.arrived([room.roomId]);
    await vi.waitFor(() => expect(poller.counted).toBe(true));
    later = join({ [room.roomId]: [0, 0] });
    poller.nudge();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(counts(room)).toEqual([1, 0]);
    readUpTo(room, message.getId()!);
    expect(counts(room)).toEqual([0, 0]);
    poller.stop();
  });

  it("a room the homeserver counted before sliding sync brought it is counted from its events as they come", async () => {
    let room: Room | undefined;
    const id = "!early:hs.test";
    const { client, poller } = served(() => (room ? {} : join({ [id]: [0, 0] })));
    await vi.waitFor(() => expect(poller.counted).toBe(true));
    poller.nudge();
    await new Promise((resolve) => setTimeout(resolve, 0));
    room = await syncedRoom(client, { id, members: [ME, PEER], timeline: [member(ME)] });
    room.getLiveTimeline().setPaginationToken("earlier", EventTimeline.BACKWARDS);
    await poller.arrived([id]);
    await room.addLiveEvents([text("欢迎", PEER)], { addToState: false });
    await poller.arrived([id]);
    expect(counts(room)).toEqual([1, 0]);
    poller.stop();
  });

  it("leaves the device's to-device messages to sliding sync, and asks twice from a position that did not move", async () => {
    // Synapse's position: rooms, presence, typing, receipts, account data, push rules, to-device (45), device lists, …
    const { asked, texts, poller } = served(() => ({ next_batch: "s72_12_0_31_9_1_45_18_0_1_0_0_0_0" }));
    await vi.waitFor(() => expect(poller.counted).toBe(true));
    for (const n of [2, 3]) {
      poller.nudge();
      await vi.waitFor(() => expect(asked).toHaveLength(n));
    }
    expect(asked.slice(1).map((a) => a.since)).toEqual(["s72_12_0_31_9_1_0_18_0_1_0_0_0_0", "s72_12_0_31_9_1_0_18_0_1_0_0_0_0"]);
    // The homeserver would answer a request it has seen from its copy of the first answer.
    expect(new Set(texts).size).toBe(texts.length);
    poller.stop();
  });

  it("asks in batches", async () => {
    const { client, asked, poller } = served(() => ({}));
    const rooms = await Promise.all(Array.from({ length: COUNTS_BATCH + 1 }, () => held(client, [text("早", PEER)])));
    await poller.arrived(rooms.map((r) => r.roomId));
    await vi.waitFor(() => expect(poller.counted).toBe(true));
    expect(asked.map((a) => a.rooms?.length)).toEqual([0, COUNTS_BATCH, 1]);
    poller.stop();
  });

  it("tells which rooms are asked, and that their counts are late while the homeserver gives no answer", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let answering = false;
    const { client, poller, touched, changed } = served((filter) => {
      if (filter.room?.rooms?.length && !answering) throw new Error("refused");
      return filter.room?.rooms?.length ? join({ [filter.room.rooms[0]]: [2, 0] }) : {};
    });
    const far = await held(client, [text("早", PEER)]);
    await poller.arrived([far.roomId]);
    expect(poller.asking(far.roomId)).toBe(true);
    expect(touched).toHaveBeenLastCalledWith([far.roomId]);
    await vi.advanceTimersByTimeAsync(COUNTS_LATE_MS - 1);
    expect(poller.late).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(poller.late).toBe(true);
    expect(touched).toHaveBeenLastCalledWith([far.roomId]);
    expect(changed).toHaveBeenCalled();
    answering = true;
    await vi.advanceTimersByTimeAsync(10_000);
    expect([poller.late, poller.asking(far.roomId), counts(far)]).toEqual([false, false, [2, 0]]);
    poller.stop();
  });
});
