import { describe, expect, test } from "vitest";
import { consoleSize, consoleTime } from "./ConsoleKit";
import { ORG_CONSOLE_TABS, mayOpen } from "./OrgConsole";

test.each([
  [0, "0"],
  [1, "1 KB"],
  [1025, "2 KB"],
  [1_048_575, "1024 KB"],
  [1_048_576, "1.0 MB"],
  [1024 ** 3 - 1, "1024.0 MB"],
  [1.5 * 1024 ** 3, "1.5 GB"],
])("size %d reads %s", (bytes, text) => {
  expect(consoleSize(bytes)).toBe(text);
});

test("times read as local YYYY-MM-DD HH:mm", () => {
  expect(consoleTime(new Date(2026, 0, 5, 7, 3, 59))).toBe("2026-01-05 07:03");
  expect(consoleTime("not a time")).toBe("");
});

describe("which tabs an admin may open", () => {
  const tabs = (role: "super" | "sub" | null, perms: string[]) => ORG_CONSOLE_TABS.filter((x) => mayOpen({ role, scope: [], perms }, x)).map((x) => x.key);
  test.each([
    ["a super admin", "super", [], ORG_CONSOLE_TABS.map((x) => x.key)],
    ["a sub-admin for departments and members", "sub", ["dept", "member"], ["structure"]],
    ["ai_audit alone", "sub", ["ai_audit"], ["structure", "ai-audit"]],
    ["audit", "sub", ["audit", "import"], ["structure", "import", "ai-audit", "audit"]],
    ["not an admin", null, ["audit"], []],
  ] as const)("%s", (_, role, perms, keys) => {
    expect(tabs(role, [...perms])).toEqual(keys);
  });
});
