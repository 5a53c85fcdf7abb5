import { describe, expect, it } from "vitest";
import { badgeCount, gridShape, orderParticipants, snapToCorner, speakerLayoutFor, unreadAfter } from "./callLayout";

describe("the grid", () => {
  it.each([
    // count, page, mobile → pages, page, tiles, cols, rows, avatar
    [1, 0, false, 1, 0, 1, 1, 1, 80],
    [4, 0, false, 1, 0, 4, 2, 2, 80],
    [5, 0, false, 1, 0, 5, 3, 2, 56],
    [10, 3, false, 2, 1, 1, 1, 1, 80],
    [2, 0, true, 1, 0, 2, 1, 2, 80],
    [7, 0, true, 2, 0, 6, 2, 3, 56],
  ])("%i people on page %i (phone %s)", (count, page, mobile, pages, at, tiles, cols, rows, avatar) => {
    expect(gridShape(count, page, mobile)).toMatchObject({ pages, page: at, tiles, cols, rows, avatar });
  });
});

describe("layout choice and order", () => {
  it.each([
    [true, "auto", false, false, false],
    [true, "auto", true, false, true],
    [true, "auto", false, true, true],
    [true, "grid", true, false, false],
    [true, "grid", false, true, false],
    [true, "speaker", false, false, true],
    [false, "auto", true, true, false],
  ] as const)("meeting %s, view %s, share %s, pin %s → speaker %s", (meeting, view, shares, pinned, want) => {
    expect(speakerLayoutFor(meeting, view, shares, pinned, false)).toBe(want);
  });

  it("puts me first, then sharers, then who spoke last, then who came first", () => {
    const p = (identity: string, over: object = {}) => ({ identity, isLocal: false, sharing: false, lastSpokeAt: 0, joinedAt: 0, ...over });
    const order = orderParticipants([p("late", { joinedAt: 9 }), p("early", { joinedAt: 1 }), p("spoke", { lastSpokeAt: 5 }), p("share", { sharing: true }), p("me", { isLocal: true })]);
    expect(order.map((x) => x.identity)).toEqual(["me", "share", "spoke", "early", "late"]);
  });

  it("snaps a dragged tile to the nearest corner and caps counts at 99+", () => {
    expect(snapToCorner(500, 300, 224, 128, 800, 600)).toEqual({ x: 564, y: 460 });
    expect(snapToCorner(10, 10, 224, 128, 800, 600)).toEqual({ x: 12, y: 12 });
    expect([badgeCount(99), badgeCount(100)]).toEqual(["99", "99+"]);
  });
});

describe("the chat button's count", () => {
  it.each([
    ["another's line with the panel closed", "@bo:x", false, 4, 5],
    ["another's line with the panel open", "@bo:x", true, 4, 4],
    ["the user's own line", "@me:x", false, 4, 4],
  ] as const)("%s", (_name, sender, open, before, after) => {
    expect(unreadAfter(before, { sender }, open, "@me:x")).toBe(after);
  });
});
