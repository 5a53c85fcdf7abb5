import "../core/testEnv.testutil";
import { describe, expect, it } from "vitest";
import { minuteClock, quoteNames, timeAgo, viaLabel } from "./uiFormat";

const NOW = new Date(2026, 5, 1, 12, 0).getTime();
const MIN = 60_000;

describe("timeAgo", () => {
  // Each view reaches as far as its own texts go and shows a date beyond; the hours of the AI grants round.
  it.each([
    [30_000, "hour", false, "刚刚"],
    [-5 * MIN, "hour", false, "刚刚"],
    [59 * MIN + 59_000, "hour", false, "59 分钟前"],
    [90 * MIN, "hour", false, ""],
    [90 * MIN, "day", false, "1 小时前"],
    [90 * MIN, "day", true, "2 小时前"],
    [23.6 * 60 * MIN, "day", true, "24 小时前"],
    [25 * 60 * MIN, "day", false, ""],
    [36 * 60 * MIN, "month", true, "2 天前"],
    [30 * 24 * 60 * MIN, "month", true, ""],
  ] as const)("%i ms back, reach %s, rounded %s: %s", (back, reach, round, text) => {
    expect(timeAgo(NOW - back, NOW, reach, round)).toBe(text);
  });
});

describe("minuteClock", () => {
  // A voice's length rounds to the nearest second; the recorder's running clock only counts whole ones.
  it.each([
    [0, "0:00", "0:00"],
    [1_499, "0:01", "0:01"],
    [1_500, "0:02", "0:01"],
    [59_600, "1:00", "0:59"],
    [600_400, "10:00", "10:00"],
  ])("%i ms reads %s rounded, %s cut", (ms, rounded, cut) => {
    expect(minuteClock(ms)).toBe(rounded);
    expect(minuteClock(ms, "cut")).toBe(cut);
  });
});

describe("labels", () => {
  it("quotes names and reads AI tags", () => {
    expect(quoteNames([{ name: "甲" }, { name: "乙" }])).toBe("「甲」「乙」");
    expect(quoteNames([])).toBe("");
    expect(viaLabel("ai:Aide|confirmed")).toBe("经 Aide · 本人已确认");
    expect(viaLabel("ai:Aide")).toBe("经 Aide");
    expect(viaLabel(null)).toBe("");
  });
});
