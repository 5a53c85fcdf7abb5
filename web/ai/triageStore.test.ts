import "../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { RoomSummary } from "../core/conversations";
import type { TriageRoom } from "./AssistApi";

const sent = vi.hoisted(() => [] as TriageRoom[][]);
vi.mock("./AssistApi", async (original) => ({
  ...(await original<typeof import("./AssistApi")>()),
  triage: async (rooms: TriageRoom[]) => {
    sent.push(rooms);
    return { items: [], pending: rooms.map((r) => r.room_id) };
  },
}));

const ts = await import("./triageStore");

const summary = (id: string, unread: number, extra: Partial<RoomSummary> = {}) =>
  ({ roomId: id, title: "会话 " + id, peer: null, unread, highlights: 0, markedUnread: false, last: { getId: () => "$last" + id }, room: { getJoinedMemberCount: () => 3 }, ...extra }) as unknown as RoomSummary;
const roomsOf = (list: RoomSummary[]) => ts.triageRooms(list.map((s) => s.roomId), (id) => list.find((s) => s.roomId === id));

beforeEach(() => {
  vi.useFakeTimers();
  ts.resetTriage();
  sent.length = 0;
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("triage rooms", () => {
  test("keeps unread and marked-unread rooms in list order, the first 60; a marked room counts 1", () => {
    const list = [summary("!read", 0), summary("!marked", 0, { markedUnread: true }), ...Array.from({ length: 61 }, (_, i) => summary(`!u${i}`, 2, { peer: i === 0 ? "@p:x" : null }))];
    const rooms = roomsOf(list);
    expect(rooms).toHaveLength(60);
    expect(rooms[0]).toEqual({ room_id: "!marked", name: "会话 !marked", dm: false, unread: 1, highlight: 0, last_event_id: "$last!marked", members: 3 });
    expect(rooms[1]!.dm).toBe(true);
    expect(rooms.at(-1)!.room_id).toBe("!u58");
    expect(ts.triageSignature(rooms.slice(0, 2))).toBe("!marked:$last!marked:1:0|!u0:$last!u0:2:0");
  });

  test("the first request goes after 300 ms; a burst afterwards sends once, 2,500 ms after it ends", async () => {
    ts.scheduleTriage(roomsOf([summary("!a", 1)]));
    await vi.advanceTimersByTimeAsync(299);
    expect(sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toHaveLength(1);
    // The same rooms again send nothing.
    ts.scheduleTriage(roomsOf([summary("!a", 1)]));
    for (let n = 2; n <= 5; n++) {
      ts.scheduleTriage(roomsOf([summary("!a", n)]));
      ts.scheduleTriage(roomsOf([summary("!a", n)]));
      await vi.advanceTimersByTimeAsync(1_000);
    }
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(sent.map((r) => r[0]!.unread)).toEqual([1, 5]);
    expect(ts.triageCounts(roomsOf([summary("!a", 5)]))).toEqual({ total: 5, items: [], sorting: ["!a"] });
  });
});

describe("away time", () => {
  test("five hours away makes a card with three unread prominent; two stay plain; the longest absence is kept", () => {
    const now = Date.now();
    localStorage.setItem(ts.LAST_SEEN_KEY, String(now - 5 * 3_600_000));
    ts.noteReturn(now);
    expect(ts.isAway()).toBe(true);
    expect(ts.awayText()).toBe("5 小时");
    expect(ts.isProminent(3, 1)).toBe(true);
    expect(ts.isProminent(2, 1)).toBe(false);
    expect(localStorage.getItem(ts.LAST_SEEN_KEY)).toBe(String(now));
    ts.noteReturn(now + 60_000);
    expect(ts.isAway()).toBe(true);
  });

  test.each([
    [3_599_999, "0 小时"],
    [86_400_000 * 2 + 5, "2 天"],
  ])("%d ms reads %s", (ms, text) => expect(ts.awayText(ms)).toBe(text));

  test("a garbled last-seen time counts as never seen", () => {
    localStorage.setItem(ts.LAST_SEEN_KEY, "soon");
    ts.noteReturn(Date.now());
    expect(ts.isAway()).toBe(false);
  });

  test.each([
    [20, 1, false, true],
    [19, 5, false, false],
    [1, 6, false, true],
  ])("total %d in %d rooms, away %s: prominent %s", (total, rooms, away, want) => expect(ts.isProminent(total, rooms, away)).toBe(want));
});
