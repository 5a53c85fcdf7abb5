import { describe, expect, test } from "vitest";
import { nameToSave } from "./ProfilePage";
import { badgeText, quietSummary, routeWithoutQuery, shortVersion } from "./summaries";

describe("settings texts", () => {
  test("quiet-hours summary, including hours across midnight", () => {
    const at = (h: number) => new Date(2026, 0, 1, h, 30);
    expect(quietSummary({ on: false, from: "22:00", to: "07:00" }, at(23))).toBe("Do not disturb off");
    expect(quietSummary({ on: true, from: "22:00", to: "07:00" }, at(23))).toBe("Do not disturb 22:00–07:00 · On now");
    expect(quietSummary({ on: true, from: "22:00", to: "07:00" }, at(12))).toBe("Do not disturb 22:00–07:00");
  });

  test.each([
    [99, "99"],
    [100, "99+"],
  ])("badge of %i reads %s", (n, text) => expect(badgeText(n)).toBe(text));

  test("feedback metadata: version cut at the build, route without its query", () => {
    expect(shortVersion("1.4.2（build 88）")).toBe("1.4.2");
    expect(shortVersion("1.4.2")).toBe("1.4.2");
    expect(routeWithoutQuery("#/me/about?x=1")).toBe("#/me/about");
  });

  test.each([
    ["  ", "老王", null],
    ["老王", "老王", null],
    [" 老王 ", "老王", null],
    [" 小王 ", "老王", "小王"],
  ])("typed %j over %j saves %j", (typed, current, saved) => expect(nameToSave(typed, current)).toBe(saved));
});
