import "../core/testEnv.testutil";
import { describe, expect, test } from "vitest";
import { rangeChoice, summaryButton, summaryRequest, todayChoice, unreadChoice, weekChoice } from "./summaryModel";

describe("summary choices", () => {
  test.each([
    [7, { prominent: false, text: "" }],
    [8, { prominent: true, text: "总结 8 条未读" }],
    [150, { prominent: true, text: "总结 99+ 条未读" }],
  ])("%d missed", (missed, want) => expect(summaryButton(true, missed)).toMatchObject(want));

  test("without summaries the button stays an icon, whatever the backlog", () => {
    expect(summaryButton(false, 50)).toMatchObject({ prominent: false, title: "AI：总结 / 翻译" });
  });

  test("ranges: today from local midnight, seven days back 168 h, a custom range needs From before To", () => {
    const now = new Date(2026, 11, 16, 15, 30);
    expect(todayChoice(now)).toMatchObject({ mode: "range", from_ts: new Date(2026, 11, 16).getTime(), to_ts: now.getTime() });
    expect(weekChoice(now.getTime()).from_ts).toBe(now.getTime() - 168 * 3_600_000);
    expect(rangeChoice("2026-12-16T09:00", "2026-12-16T09:00")).toBeNull();
    expect(rangeChoice("2026-12-16T09:00", "")).toBeNull();
    expect(rangeChoice("2026-12-16T09:00", "2026-12-16T10:00")).toMatchObject({ label: "2026-12-16 09:00 至 2026-12-16 10:00" });
  });

  test("the request carries only the fields of its mode", () => {
    expect(summaryRequest("!r", "组", unreadChoice(12))).toEqual({ room_id: "!r", room_name: "组", mode: "unread", count: 12 });
  });
});
