// @vitest-environment happy-dom
import { describe, expect, test } from "vitest";
import { accountData, makeRoom, ME, text } from "../../core/fixtures.testutil";
import { aiHandledAt, badgeText, frequentContactsOf, readFilter, scrollIntoRow, visibleRange } from "./convList";
import type { Room } from "matrix-js-sdk";

const BO = "@bo:hs.test";
const CY = "@cy:hs.test";
const DAY = 86_400_000;
const store = (v: string | null) => ({ getItem: () => v });

describe("conversation list model", () => {
  test.each([
    ["unread", "unread"],
    ["bogus", "all"],
    [null, "all"],
  ])("a stored filter %j reads as %j", (stored, want) => expect(readFilter(store(stored))).toBe(want));

  test("unreadable storage reads as all", () => {
    expect(readFilter({ getItem: () => { throw new Error("blocked"); } })).toBe("all");
  });

  test("badges: counts above 99 are cut, a muted room that is only marked unread is a grey dot", async () => {
    const loud = await makeRoom({ members: [ME, BO], unread: 100 });
    expect(badgeText(loud)).toBe("99+");
    const muted = await makeRoom({ members: [ME, BO], accountData: [accountData("m.marked_unread", { unread: true })] });
    muted.client.pushRules = { global: { room: [{ rule_id: muted.roomId, actions: [], default: false, enabled: true }] } } as never;
    expect(badgeText(muted)).toBe("dot-muted");
  });

  test("a done mark makes a room AI handled only when an AI set it within 8 days", async () => {
    const now = Date.now();
    const done = (by: unknown, ago: number) => makeRoom({ accountData: [accountData("com.dovrask.done", { done: true, at: now - ago, by })] });
    expect(aiHandledAt(await done("me", DAY), now)).toBe(0);
    expect(aiHandledAt(await done({ agent: "claude" }, 9 * DAY), now)).toBe(0);
    expect(aiHandledAt(await done({ agent: "claude" }, DAY), now)).toBe(now - DAY);
  });

  test("frequent contacts need a direct chat each and are ranked by recent traffic", async () => {
    const now = 1_000_000_000_000;
    const dm = (peer: string, times: number[]) =>
      makeRoom({ members: [ME, peer], timeline: times.map((ago) => text("hi", peer, now - ago)) });
    const rooms: Room[] = [await dm(BO, [0, DAY]), await dm(CY, [DAY * 3]), await dm("@_bot:hs.test", [0])];
    const list = frequentContactsOf(rooms, ME);
    expect(list.map((c) => c.userId)).toEqual([BO, CY]);
    // One qualifying peer is a list of one, which the strip does not show.
    expect(frequentContactsOf(rooms.slice(1), ME)).toHaveLength(1);
  });

  test("the windowed list draws the visible rows and 8 more on each side, and scrolls the least to show a row", () => {
    expect(visibleRange(0, 680, 100)).toEqual({ from: 0, to: 18 });
    expect(visibleRange(68 * 50, 680, 100)).toEqual({ from: 42, to: 68 });
    expect(visibleRange(68 * 95, 680, 100)).toEqual({ from: 87, to: 100 });
    expect(scrollIntoRow(20, 0, 680)).toBe(21 * 68 - 680);
    expect(scrollIntoRow(2, 680, 680)).toBe(136);
    expect(scrollIntoRow(12, 680, 680)).toBe(680);
  });
});
