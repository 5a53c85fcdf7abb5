import { afterEach, expect, test } from "vitest";
import { manageQuery } from "../chat/people/DirectoryClient";
import { auditCsvName, auditQuery, decisionTone } from "./AuditPage";
import { consoleTime } from "./ConsoleKit";

const zone = process.env.TZ;
afterEach(() => {
  process.env.TZ = zone;
});

test.each([
  ["已拒绝", "red"],
  ["禁止外发", "red"],
  ["执行失败", "red"],
  ["调用异常", "red"],
  ["超频限流", "red"],
  ["待确认", "amber"],
  ["已执行", "gray"],
])("decision %s is %s", (decision, tone) => {
  expect(decisionTone(decision)).toBe(tone);
});

test("the query: from counts whole days back, empty texts and false are left out", () => {
  const now = 1_800_000_000_000;
  const q = auditQuery({ days: "365", source: "", actor: "", aiOnly: false, q: "  " }, now);
  expect(q.from).toBe(now - 31_536_000_000);
  expect(manageQuery(q)).toBe(`?from=${now - 31_536_000_000}&limit=100`);
  expect(manageQuery(auditQuery({ days: "1", source: "ai", actor: "@a:b", aiOnly: true, q: "x" }, now))).toBe(`?from=${now - 86_400_000}&actor=%40a%3Ab&source=ai&ai_only=true&q=x&limit=100`);
});

test("near midnight away from UTC: local times on screen, the UTC date in the file name", () => {
  process.env.TZ = "Asia/Shanghai";
  const now = Date.UTC(2026, 11, 16, 23, 30);
  expect(consoleTime(now)).toBe("2026-12-17 07:30");
  expect(auditCsvName(now)).toMatch(/-2026-12-16\.csv$/);
});
