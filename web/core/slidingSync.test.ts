// Which sync a homeserver gets, and how the background ranges grow.
import { afterEach, describe, expect, it, vi } from "vitest";
import { ClientEvent, createClient, EventTimeline, MatrixEvent, MemoryStore, PendingEventOrdering, RoomEvent, type Room } from "matrix-js-sdk";
import { SlidingSyncSdk } from "matrix-js-sdk/lib/sliding-sync-sdk";
import { ME, ev, fakeClient, member, slidingFeed, text } from "./fixtures.testutil";
import {
  BACKGROUND, BACKGROUND_CONNECTION, FIRST_WINDOW, ListWindow, RANGE_SLACK, SLIDING_SYNC_FEATURE, SLIDING_SYNC_SWITCH, nextRangeEnd, offersSlidingSync, slidingSyncKey,
} from "./slidingSync";

const PEER = "@peer:hs.test";

const HS = "http://hs.test";
const versions = (features: Record<string, boolean>) => () => Promise.resolve(new Response(JSON.stringify({ versions: ["v1.11"], unstable_features: features })));
const down = () => Promise.reject(new TypeError("Failed to fetch"));

afterEach(() => localStorage.clear());

describe("choosing the sync", () => {
  it.each([
    ["named by the versions", versions({ [SLIDING_SYNC_FEATURE]: true }), null, true, "1"],
    ["not named", versions({ "org.matrix.msc3575": true }), null, false, "0"],
    ["switched off in the versions", versions({ [SLIDING_SYNC_FEATURE]: false }), null, false, "0"],
    ["a server that cannot be asked, never asked before", down, null, false, null],
    ["a server that cannot be asked, sliding last time", down, "1", true, "1"],
    ["remembered as classic, sliding now: used from the next start", versions({ [SLIDING_SYNC_FEATURE]: true }), "0", false, "1"],
  ] as const)("%s", async (_name, fetchFn, remembered, sliding, kept) => {
    if (remembered) localStorage.setItem(slidingSyncKey(HS), remembered);
    expect(await offersSlidingSync(HS, fetchFn as typeof fetch)).toBe(sliding);
    await vi.waitFor(() => expect(localStorage.getItem(slidingSyncKey(HS))).toBe(kept));
  });

  it("keeps classic sync where the profile forces it, whatever the server offers", async () => {
    localStorage.setItem(SLIDING_SYNC_SWITCH, "0");
    expect(await offersSlidingSync(HS, versions({ [SLIDING_SYNC_FEATURE]: true }) as typeof fetch)).toBe(false);
  });
});

describe("background ranges", () => {
  it.each([
    ["the first window of 20 rooms of 1,000 grows five times", FIRST_WINDOW - 1, 1000, 99],
    ["then again", 99, 1000, 499],
    ["the last range reaches past the last room", 499, 1000, 999 + RANGE_SLACK],
    ["a covered list keeps its range", 999 + RANGE_SLACK, 1000, 999 + RANGE_SLACK],
    ["a room joined later stays inside", 999 + RANGE_SLACK, 1001, 999 + RANGE_SLACK],
    ["the last free place taken moves the end along", 999 + RANGE_SLACK, 1000 + RANGE_SLACK, 999 + 2 * RANGE_SLACK],
    ["fewer rooms than the first window", FIRST_WINDOW - 1, 5, FIRST_WINDOW - 1],
    ["no rooms", FIRST_WINDOW - 1, 0, FIRST_WINDOW - 1],
  ])("%s", (_name, answered, count, next) => {
    expect(nextRangeEnd(answered, count)).toBe(next);
  });
});

describe("rooms as the list window hands them to the library", () => {
  // A client fed the homeserver's room replies: the first on a new connection, the rest after it.
  function fed() {
    const client = fakeClient();
    const { list, feed } = slidingFeed(client);
    const live: string[] = [];
    client.on(RoomEvent.Timeline, (e, _room, _toStart, _removed, data) => {
      if (data.liveEvent) live.push(e.getContent().body as string);
    });
    // A request that carries a position: the connection is no longer new.
    const answered = () => client.slidingSync({ lists: {}, pos: "p1" }).catch(() => undefined);
    return { client, list, live, feed, answered };
  }
  const ROOM = "!r:hs.test";
  const texts = (room: Room | null) => room?.getLiveTimeline().getEvents().map((e) => e.getContent().body as string);

  it("counts a new connection's events as live, as a classic first sync does, and later rooms' history as history", async () => {
    const { client, list, live, feed, answered } = fed();
    await feed(ROOM, { initial: true, num_live: 0 }, { state: [member(ME)], timeline: [text("响铃", PEER), text("在吗", PEER)] });
    expect(live).toEqual(["响铃", "在吗"]);
    await answered();
    const later = await feed("!later:hs.test", { initial: true, num_live: 0 }, { state: [member(ME)], timeline: [text("旧的", PEER)] });
    expect(live).toEqual(["响铃", "在吗"]);
    expect(texts(later)).toEqual(["旧的"]);
    expect(texts(client.getRoom(ROOM))).toEqual(["响铃", "在吗"]);
    list.stop();
  });

  // A room in the background has its last few events; moved into the first window or opened, it
  // comes again with the longer timeline, the events it had among them.
  it.each([
    ["earlier events go before the ones the room had", [], 0],
    ["and a new one after them, live", ["六"], 1],
  ] as const)("a widened timeline: %s", async (_name, added, numLive) => {
    const { client, list, live, feed, answered } = fed();
    await feed(ROOM, { initial: true }, { state: [member(ME)], timeline: ["三", "四", "五"].map((b) => text(b, PEER)) });
    await answered();
    const before = client.getRoom(ROOM)!.getLiveTimeline().getEvents().map((e) => e.event);
    live.length = 0;
    const widened = [...["一", "二"].map((b) => text(b, PEER)), ...before.map((e) => new MatrixEvent(e)), ...added.map((b) => text(b, PEER))];
    const room = (await feed(ROOM, { limited: false, num_live: numLive, prev_batch: "older", unstable_expanded_timeline: true } as never, { timeline: widened }))!;
    expect(texts(room)).toEqual(["一", "二", "三", "四", "五", ...added]);
    expect(live).toEqual(added);
    expect(room.getLiveTimeline().getPaginationToken(EventTimeline.BACKWARDS)).toBe("older");
    list.stop();
  });

  it.each([
    ["a reply with every new event follows the timeline", false, ["一", "二", "三"], null],
    ["a reply that left events out starts the timeline again after the gap", true, ["三"], "gap"],
  ] as const)("%s", async (_name, limited, shown, token) => {
    const { list, feed, answered } = fed();
    await feed(ROOM, { initial: true }, { state: [member(ME)], timeline: [text("一", PEER), text("二", PEER)] });
    await answered();
    const room = (await feed(ROOM, { limited, prev_batch: "gap", num_live: 1 }, { timeline: [text("三", PEER)] }))!;
    expect(texts(room)).toEqual(shown);
    expect(room.getLiveTimeline().getPaginationToken(EventTimeline.BACKWARDS)).toBe(token);
    list.stop();
  });
});

// A homeserver answering each of the two connections (the first rows', and the background ranges'
// with its own conn_id) from its own list of replies; once a list is used up, requests wait as a long
// poll does, until the connection is stopped.
function twoConnections(replies: { live: Array<() => Response | Promise<Response>>; rest: Array<() => Response | Promise<Response>> }, other: (url: string) => Response) {
  const sent = { live: [] as Array<Record<string, unknown>>, rest: [] as Array<Record<string, unknown>> };
  const client = createClient({
    baseUrl: HS, userId: ME, accessToken: "token", deviceId: "DEV", store: new MemoryStore(),
    fetchFn: async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input);
      if (!url.includes("simplified_msc3575/sync")) return other(url);
      const body = JSON.parse(String(init?.body)) as Record<string, unknown>;
      const conn = body.conn_id === BACKGROUND_CONNECTION ? "rest" : "live";
      const reply = replies[conn][sent[conn].push(body) - 1];
      if (reply) return reply();
      return new Promise<Response>((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(new DOMException("stopped", "AbortError"))));
    },
  });
  const list = new ListWindow(client, () => undefined);
  new SlidingSyncSdk(list.sync, client, { pendingEventOrdering: PendingEventOrdering.Detached }, {});
  const running = list.sync.start();
  const stop = async () => {
    list.sync.stop();
    list.stop();
    await running;
  };
  return { client, sent, stop };
}

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

describe("a new connection over the rooms the client holds", () => {
  const ROOM = "!r:hs.test";
  const raw = (events: MatrixEvent[]) => events.map((e) => ({ ...e.event, room_id: ROOM }));

  // The homeserver's side: the first connection brings the room with "一 二", its position then
  // expires while "三 四" and "五 六" are written, and the new connection brings the room again marked
  // initial with its last events only; paging back from there gives what lies between.
  it("starts the room's timeline again after the gap, pages it back in order, and asks for the first window again", async () => {
    const held = ["一", "二"].map((b) => text(b, PEER));
    const missed = ["三", "四"].map((b) => text(b, PEER));
    const last = ["五", "六"].map((b) => text(b, PEER));
    const room = (timeline: MatrixEvent[], prev_batch: string) => ({
      name: "", initial: true, limited: true, prev_batch, required_state: raw([member(ME), member(PEER)]), timeline: raw(timeline),
    });
    const expired = () => json({ errcode: "M_UNKNOWN_POS", error: "Unknown position" }, 400);
    const { client, sent, stop } = twoConnections(
      {
        live: [() => json({ pos: "p1", lists: {}, rooms: { [ROOM]: room(held, "start") } }), expired, () => json({ pos: "q1", lists: {}, rooms: { [ROOM]: room(last, "gap") } })],
        rest: [() => json({ pos: "b1", lists: { [BACKGROUND]: { count: 1000 } }, rooms: {} }), expired],
      },
      (url) => (url.includes("/messages") && url.includes("from=gap") ? json({ chunk: raw([...held, ...missed].reverse()), start: "gap" }) : json({ next_batch: "s1" })),
    );
    await vi.waitFor(() => expect([sent.live.length, sent.rest.length]).toEqual([4, 3]));
    const r = client.getRoom(ROOM)!;
    const texts = () => r.getLiveTimeline().getEvents().map((e) => e.getContent().body as string);
    expect(texts()).toEqual(["五", "六"]);
    await client.paginateEventTimeline(r.getLiveTimeline(), { backwards: true, limit: 10 });
    expect(texts()).toEqual(["一", "二", "三", "四", "五", "六"]);
    // The background connection grew its range; the new one starts from the first window.
    expect(sent.rest.map((b) => (b.lists as Record<string, { ranges: unknown }>)[BACKGROUND]!.ranges)).toEqual([[[0, FIRST_WINDOW - 1]], [[0, 99]], [[0, FIRST_WINDOW - 1]]]);
    await stop();
  });
});

describe("the background ranges beside the first rows", () => {
  const HELD = "!held:hs.test";
  const DEEP = "!deep:hs.test";
  const raw = (roomId: string, events: MatrixEvent[]) => events.map((e) => ({ ...e.event, room_id: roomId }));
  const named = (name: string, ts: number) => ev("m.room.name", { name }, { stateKey: "", ts });

  // The background range is still unanswered (a large range takes the homeserver seconds) when a
  // colleague writes in a room the client has never held; the answer then comes late, with what the
  // held room looked like before the first rows' connection brought it newer events and a new name.
  it("brings a new message over the first rows' connection meanwhile, and the late answer takes nothing back", async () => {
    const before = [text("一", PEER, 1_000), text("二", PEER, 2_000)];
    const after = [text("三", PEER, 3_000), text("四", PEER, 4_000)];
    const oldName = named("旧名", 500);
    const newName = named("新名", 3_500);
    let answerRest!: (r: Response) => void;
    const restAnswer = new Promise<Response>((resolve) => (answerRest = resolve));
    const { client, sent, stop } = twoConnections(
      {
        live: [
          () => json({ pos: "p1", lists: { all: { count: 2 } }, rooms: { [HELD]: { name: "", initial: true, required_state: raw(HELD, [member(ME), oldName]), timeline: raw(HELD, before) } } }),
          () => json({ pos: "p2", lists: { all: { count: 2 } }, rooms: { [HELD]: { name: "", required_state: raw(HELD, [newName]), timeline: raw(HELD, [...after, newName]) } } }),
          () => json({ pos: "p3", lists: { all: { count: 2 } }, rooms: { [DEEP]: { name: "", initial: true, required_state: raw(DEEP, [member(ME)]), timeline: raw(DEEP, [text("新消息", PEER, 5_000)]) } } }),
        ],
        rest: [() => restAnswer],
      },
      () => json({ next_batch: "s1" }),
    );
    const texts = (id: string) => client.getRoom(id)?.getLiveTimeline().getEvents().filter((e) => e.getType() === "m.room.message").map((e) => e.getContent().body as string);
    await vi.waitFor(() => expect(texts(DEEP)).toEqual(["新消息"]));
    // The background range was asked before the message came, and is still unanswered.
    expect(sent.rest).toHaveLength(1);
    expect(sent.live.every((b) => !(BACKGROUND in (b.lists as object)))).toBe(true);
    // The late answer: the held room as it was (its first connection's reply, in three events), and
    // the deep room with an older event than the one it has.
    answerRest(json({
      pos: "b1", lists: { [BACKGROUND]: { count: 2 } }, rooms: {
        [HELD]: { name: "", initial: true, limited: true, prev_batch: "old", required_state: raw(HELD, [member(ME), oldName]), timeline: raw(HELD, [text("零", PEER, 500), ...before]) },
        [DEEP]: { name: "", initial: true, limited: true, prev_batch: "old", required_state: raw(DEEP, [member(ME)]), timeline: raw(DEEP, [text("更早", PEER, 4_500)]) },
      },
    }));
    await vi.waitFor(() => expect(sent.rest).toHaveLength(2));
    expect(texts(HELD)).toEqual(["一", "二", "三", "四"]);
    expect(client.getRoom(HELD)!.name).toBe("新名");
    expect(texts(DEEP)).toEqual(["新消息"]);
    // Paging back still starts where the first rows' connection left the rooms.
    expect(client.getRoom(DEEP)!.getLiveTimeline().getPaginationToken(EventTimeline.BACKWARDS)).not.toBe("old");
    await stop();
  });

  // The homeserver sends a room's receipts and account data over the connections whose lists hold
  // it: a background room's over the background connection only, a first-window room's over both.
  it("hands the background rooms' receipts and account data to the library, each once, and leaves to-device to the first rows", async () => {
    const seen = text("看过", PEER, 1_000);
    const deep = text("后台的消息", PEER, 2_000);
    const read = (eventId: string, userId: string, ts: number) => ({ type: "m.receipt", content: { [eventId]: { "m.read": { [userId]: { ts } } } } });
    const tagged = (tags: Record<string, object>) => [{ type: "m.tag", content: { tags } }];
    const direct = [{ type: "m.direct", content: { [PEER]: [DEEP] } }];
    let answerRest!: (r: Response) => void;
    const restAnswer = new Promise<Response>((resolve) => (answerRest = resolve));
    const { client, sent, stop } = twoConnections(
      {
        live: [
          () => json({
            pos: "p1", lists: { all: { count: 2 } },
            rooms: { [HELD]: { name: "", initial: true, required_state: raw(HELD, [member(ME)]), timeline: raw(HELD, [seen]) } },
            extensions: { receipts: { rooms: { [HELD]: read(seen.getId()!, PEER, 10) } }, account_data: { global: direct, rooms: {} } },
          }),
          // Once the background request is out, the held room is tagged.
          async () => {
            await vi.waitFor(() => expect(sent.rest).toHaveLength(1));
            return json({ pos: "p2", lists: { all: { count: 2 } }, rooms: {}, extensions: { account_data: { global: [], rooms: { [HELD]: tagged({ "u.work": {} }) } } } });
          },
        ],
        rest: [() => restAnswer],
      },
      // The homeserver's own copy of the held room's tags, asked when the background answer's is dropped.
      (url) => (url.includes(`/rooms/${encodeURIComponent(HELD)}/account_data/m.tag`) ? json({ tags: { "u.work": {} } }) : json({ next_batch: "s1" })),
    );
    const receipts: string[] = [];
    const globals: string[] = [];
    client.on(ClientEvent.Event, (e) => void (e.getType() === "m.receipt" && receipts.push(e.getRoomId()!)));
    client.on(ClientEvent.AccountData, (e) => globals.push(e.getType()));
    await vi.waitFor(() => expect(client.getRoom(HELD)?.tags).toEqual({ "u.work": {} }));
    // The background answer, asked before the tag: the deep room with my receipt and its tag, the
    // held room's receipt again, its tags as they were, and the account's own account data again.
    answerRest(json({
      pos: "b1", lists: { [BACKGROUND]: { count: 2 } },
      rooms: { [DEEP]: { name: "", initial: true, required_state: raw(DEEP, [member(ME)]), timeline: raw(DEEP, [deep]) } },
      extensions: {
        receipts: { rooms: { [DEEP]: read(deep.getId()!, ME, 20), [HELD]: read(seen.getId()!, PEER, 10) } },
        account_data: { global: direct, rooms: { [DEEP]: tagged({ "m.lowpriority": {} }), [HELD]: tagged({}) } },
      },
    }));
    await vi.waitFor(() => expect(sent.rest).toHaveLength(2));
    expect(client.getRoom(DEEP)!.getReadReceiptForUserId(ME, true)?.eventId).toBe(deep.getId());
    expect(client.getRoom(DEEP)!.tags).toEqual({ "m.lowpriority": {} });
    expect(client.getRoom(HELD)!.tags).toEqual({ "u.work": {} });
    expect(receipts.sort()).toEqual([DEEP, HELD]);
    expect(globals).toEqual(["m.direct"]);
    // The device's inbox, its keys and typing go over the first rows' connection alone.
    expect(Object.keys(sent.rest[0]!.extensions as object).sort()).toEqual(["account_data", "receipts"]);
    expect(Object.keys(sent.live[0]!.extensions as object)).toEqual(expect.arrayContaining(["to_device", "receipts", "account_data"]));
    await stop();
  });

  // The held room is tagged over the first rows' connection while the background range is out, then
  // leaves the first rows and is tagged again: only the background answer carries that last tag.
  it("keeps a background room's newest account data when the first rows brought an older one meanwhile", async () => {
    const tagged = (tags: Record<string, object>) => [{ type: "m.tag", content: { tags } }];
    let answerRest!: (r: Response) => void;
    const restAnswer = new Promise<Response>((resolve) => (answerRest = resolve));
    const asked: string[] = [];
    const { client, sent, stop } = twoConnections(
      {
        live: [
          () => json({ pos: "p1", lists: { all: { count: 2 } }, rooms: { [HELD]: { name: "", initial: true, required_state: raw(HELD, [member(ME)]), timeline: raw(HELD, [text("一", PEER, 1_000)]) } } }),
          async () => {
            await vi.waitFor(() => expect(sent.rest).toHaveLength(1));
            return json({ pos: "p2", lists: { all: { count: 2 } }, rooms: {}, extensions: { account_data: { global: [], rooms: { [HELD]: tagged({ "u.work": {} }) } } } });
          },
        ],
        rest: [() => restAnswer],
      },
      (url) => {
        if (!url.includes("/account_data/")) return json({ next_batch: "s1" });
        asked.push(url);
        return json({ tags: { "m.favourite": {} } });
      },
    );
    await vi.waitFor(() => expect(client.getRoom(HELD)?.tags).toEqual({ "u.work": {} }));
    answerRest(json({ pos: "b1", lists: { [BACKGROUND]: { count: 2 } }, rooms: {}, extensions: { account_data: { global: [], rooms: { [HELD]: tagged({ "m.favourite": {} }) } } } }));
    await vi.waitFor(() => expect(client.getRoom(HELD)!.tags).toEqual({ "m.favourite": {} }));
    expect(asked).toEqual([expect.stringContaining(`/user/${encodeURIComponent(ME)}/rooms/${encodeURIComponent(HELD)}/account_data/m.tag`)]);
    await stop();
  });
});
