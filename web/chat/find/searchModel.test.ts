import { describe, expect, it } from "vitest";
import { cutBody, hitSegments, markFirst, markRanges, rankPeople, rankRooms, roomChoices, senderChoices, stepIndex, timeBounds, type SwitchRoom } from "./searchModel";

const DAY = 86_400_000;
const NOW = 1_800_000_000_000;

describe("marking", () => {
  it("marks the first case-insensitive occurrence of the trimmed query", () => {
    expect(markFirst("Hello World world", " world ")).toEqual(["Hello ", { mark: "World" }, " world"]);
    expect(markFirst("abc", "x")).toEqual(["abc"]);
  });

  it("clamps, orders and drops overlapping server ranges, and never turns text into markup", () => {
    expect(markRanges("<b>周报</b>", [[3, 5], [-4, 1], [4, 6], [8, 99], [5, 5]])).toEqual([{ mark: "<" }, "b>", { mark: "周报" }, "</b", { mark: ">" }]);
  });

  it("cuts a long body to start 12 characters before a first query word at index 20 or later", () => {
    const body = "一二三四五六七八九十一二三四五六七八九十  关键 词在这里";
    expect(cutBody(body, "关键 词")).toBe("…十一二三四五六七八九十 关键 词在这里");
    expect(cutBody("short  text\nhere", "here")).toBe("short text here");
    expect(hitSegments({ roomId: "!r", eventId: "$e", sender: "@a:x", ts: 0, body: "x".repeat(30) + "hit", snippet: "", highlights: [] }, "hit").at(-1)).toEqual({ mark: "hit" });
  });
});

describe("message filters", () => {
  it.each([
    ["", {}],
    ["7d", { fromTs: NOW - 7 * DAY }],
    ["30d", { fromTs: NOW - 30 * DAY }],
    ["180d", { fromTs: NOW - 180 * DAY }],
    ["old", { toTs: NOW - 180 * DAY }],
  ] as const)("time key %j", (key, want) => expect(timeBounds(key, NOW)).toEqual(want));

  it("lists the current room first even without hits, then by hits, and keeps a chosen one", () => {
    expect(roomChoices({ "!a": 2, "!b": 5 }, "!cur", undefined)).toEqual([{ id: "!cur", n: 0, current: true }, { id: "!b", n: 5 }, { id: "!a", n: 2 }]);
    expect(roomChoices({ "!a": 2, "!cur": 1 }, "!cur", "!gone").map((c) => c.id)).toEqual(["!cur", "!a", "!gone"]);
    expect(senderChoices({ "@a:x": 1, "@b:x": 3 }, "@c:x").map((c) => c.id)).toEqual(["@b:x", "@a:x", "@c:x"]);
  });
});

const room = (roomId: string, title: string, ageMs: number, unread = false, peer: string | null = null): SwitchRoom => ({ roomId, title, peer, lastActivity: NOW - ageMs, unread, members: null });

describe("quick switcher ranking", () => {
  it("without a query puts unread rooms first, even an old one", () => {
    const ranked = rankRooms([room("!fresh", "刚聊过", 60_000), room("!old", "十天前", 10 * DAY, true)], "", NOW);
    expect(ranked.map((r) => r.roomId)).toEqual(["!old", "!fresh"]);
  });

  it("with a query keeps matches only, by score plus recency, and at most 30", () => {
    const rooms = [room("!x", "设计评审", 30 * DAY), room("!y", "设计", 0), room("!z", "财务", 0), room("!p", "Bob", 0, false, "@design:x")];
    expect(rankRooms(rooms, "设计", NOW).map((r) => r.roomId)).toEqual(["!y", "!x"]);
    expect(rankRooms(rooms, "design", NOW).map((r) => r.roomId)).toEqual(["!p"]);
    expect(rankRooms(Array.from({ length: 40 }, (_, i) => room(`!${i}`, `r${i}`, 0)), "", NOW)).toHaveLength(30);
  });

  it("adds people only with a query, minus the listed rooms' peers, at most 10", () => {
    const people = Array.from({ length: 12 }, (_, i) => ({ userId: `@li${i}:x`, name: `李${i}` }));
    expect(rankPeople(people, "", new Set())).toEqual([]);
    const found = rankPeople(people, "li", new Set(["@li0:x"]));
    expect(found).toHaveLength(10);
    expect(found.some((p) => p.userId === "@li0:x")).toBe(false);
  });

  it.each([[0, 1, 3, 1], [2, 1, 3, 2], [0, -1, 3, 0], [0, 1, 0, 0]] as const)("step from %i by %i in %i stays at %i", (at, step, n, want) => {
    expect(stepIndex(at, step, n)).toBe(want);
  });
});
