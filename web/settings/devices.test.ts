import { describe, expect, test } from "vitest";
import { activityText, listedDevices } from "./devices";

const NOW = Date.UTC(2026, 5, 1, 12);
const ago = (ms: number) => NOW - ms;

describe("devices page", () => {
  test.each([
    [90_000, "Active just now"],
    [150_000, "Active 3 min ago"],
    [119 * 60_000, "Active 2 h ago"],
    [1439 * 60_000, "Active 24 h ago"],
  ])("seen %i ms ago reads %s", (ms, text) => expect(activityText(ago(ms), NOW)).toBe(text));

  test("older than a day shows the date; never seen shows nothing", () => {
    expect(activityText(ago(3 * 86_400_000), NOW)).toMatch(/^Active \d/);
    expect(activityText(undefined, NOW)).toBe("");
  });

  test("AI sessions are hidden by grant, not by name; this device first, then newest", () => {
    const list = listedDevices(
      [
        { device_id: "OLD", last_seen_ts: 1 },
        { device_id: "AIDEV", display_name: "Laptop", last_seen_ts: 9 },
        { device_id: "RENAMED", display_name: "AI · x", last_seen_ts: 5 },
        { device_id: "ME", last_seen_ts: 2 },
        { device_id: "NEVER" },
      ],
      "ME",
      new Set(["AIDEV"]),
    );
    expect(list.map((d) => d.device_id)).toEqual(["ME", "RENAMED", "OLD", "NEVER"]);
  });
});
