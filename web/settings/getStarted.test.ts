import "../core/testEnv.testutil";
import { describe, expect, test } from "vitest";
import { makeRoom, ME } from "../core/fixtures.testutil";
import { hasOwnGroup, isVisible, stepsOf } from "./getStarted";

const NOW = 1_800_000_000_000;

describe("getting-started checklist", () => {
  test("the site step exists only when the sites service answered", () => {
    const found = { invite: true, ai: false, site: null, mobile: false };
    expect(stepsOf(found, true).map((s) => s.key)).toEqual(["invite", "ai", "group", "mobile"]);
    expect(stepsOf({ ...found, site: false }, false).map((s) => [s.key, s.done])).toEqual([
      ["invite", true],
      ["ai", false],
      ["group", false],
      ["site", false],
      ["mobile", false],
    ]);
  });

  test.each([
    ["steps left", {}, 2, true],
    ["dismissed", { dismissed: true }, 2, false],
    ["put away until later", { hidden_until: NOW + 1 }, 2, false],
    ["later has passed", { hidden_until: NOW - 1 }, 2, true],
    ["all done, not yet celebrated", {}, 0, true],
    ["all done and celebrated", { celebrated: true }, 0, false],
    ["celebrated but a step reopened", { celebrated: true }, 1, true],
  ])("%s", (_, prefs, left, shown) => expect(isVisible(prefs, left, NOW)).toBe(shown));
});

describe("group step", () => {
  test("a joined group without system bots completes it; one with a bot or a direct chat does not", async () => {
    const withBot = await makeRoom({ members: [ME, "@bo:hs.test", "@_dovrask_approval:hs.test"] });
    const direct = await makeRoom({ members: [ME, "@bo:hs.test"] });
    const group = await makeRoom({ members: [ME, "@bo:hs.test", "@carl:hs.test"] });
    expect(hasOwnGroup([withBot, direct])).toBe(false);
    expect(hasOwnGroup([withBot, direct, group])).toBe(true);
  });
});
