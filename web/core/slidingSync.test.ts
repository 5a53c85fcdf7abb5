// Which sync a homeserver gets, and how the background ranges grow.
import { afterEach, describe, expect, it, vi } from "vitest";
import { createClient, EventTimeline, MatrixEvent, MemoryStore, PendingEventOrdering, RoomEvent, type Room } from "matrix-js-sdk";
import { SlidingSyncSdk } from "matrix-js-sdk/lib/sliding-sync-sdk";
import { ME, fakeClient, member, slidingFeed, text } from "./fixtures.testutil";
import {
  BACKGROUND, FIRST_WINDOW, ListWindow, RANGE_SLACK, SLIDING_SYNC_FEATURE, SLIDING_SYNC_SWITCH, nextRangeEnd, offersSlidingSync, slidingSyncKey,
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

describe("a new connection over the rooms the client holds", () => {
  const ROOM = "!r:hs.test";
  const raw = (events: MatrixEvent[]) => events.map((e) => ({ ...e.event, room_id: ROOM }));
  const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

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
    const ranges: unknown[] = [];
    let slidingRequests = 0;
    const replies = [
      () => json({ pos: "p1", lists: { [BACKGROUND]: { count: 1000 } }, rooms: { [ROOM]: room(held, "start") } }),
      () => json({ errcode: "M_UNKNOWN_POS", error: "Unknown position" }, 400),
      () => json({ pos: "q1", lists: { [BACKGROUND]: { count: 1000 } }, rooms: { [ROOM]: room(last, "gap") } }),
    ];
    const client = createClient({
      baseUrl: "http://hs.test", userId: ME, accessToken: "token", deviceId: "DEV", store: new MemoryStore(),
      fetchFn: async (input: RequestInfo | URL, init?: RequestInit) => {
        const url = String(input);
        if (url.includes("simplified_msc3575/sync")) {
          const body = JSON.parse(String(init?.body)) as { lists: Record<string, { ranges: unknown }> };
          ranges.push(body.lists[BACKGROUND]!.ranges);
          const reply = replies[slidingRequests++];
          if (reply) return reply();
          // Later requests wait as a long poll does, until the connection is stopped.
          return new Promise<Response>((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(new DOMException("stopped", "AbortError"))));
        }
        if (url.includes("/messages") && url.includes("from=gap")) return json({ chunk: raw([...held, ...missed].reverse()), start: "gap" });
        return json({ next_batch: "s1" });
      },
    });
    const list = new ListWindow(client, () => undefined);
    new SlidingSyncSdk(list.sync, client, { pendingEventOrdering: PendingEventOrdering.Detached }, {});
    const running = list.sync.start();
    await vi.waitFor(() => expect(slidingRequests).toBeGreaterThan(replies.length));
    const r = client.getRoom(ROOM)!;
    const texts = () => r.getLiveTimeline().getEvents().map((e) => e.getContent().body as string);
    expect(texts()).toEqual(["五", "六"]);
    await client.paginateEventTimeline(r.getLiveTimeline(), { backwards: true, limit: 10 });
    expect(texts()).toEqual(["一", "二", "三", "四", "五", "六"]);
    // The first connection grew its background range; the new one starts from the first window.
    expect(ranges.slice(0, 3)).toEqual([[[0, FIRST_WINDOW - 1]], [[0, 99]], [[0, FIRST_WINDOW - 1]]]);
    list.sync.stop();
    list.stop();
    await running;
  });
});
