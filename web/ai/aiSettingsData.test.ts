import "../core/testEnv.testutil";
import { describe, expect, test } from "vitest";
import type { AiGrant } from "./AiGatewayApi";
import { mergePolicy, normalisePolicy } from "./aiPolicy";
import { doneLastDay, logDecisionLabel, matchConnectionToGrant, sendScopeText, type AiActivityItem, type McpConnection } from "./aiSettingsData";

const at = (hh: number, mm: number) => new Date(2026, 5, 2, hh, mm).getTime();
const grant = (id: string, created: number, extra: Partial<AiGrant> = {}): AiGrant => ({ id, created, client_kind: "claude", status: "active", via_broker: true, ...extra });
const conn = (id: string, created_at: number, extra: Partial<McpConnection> = {}): McpConnection => ({ id, created_at, client_kind: "claude", status: "active", ...extra });

describe("pairing grants with unified-entry connections", () => {
  test.each([
    ["the nearest within 15 minutes wins", [grant("g", at(10, 0))], [conn("c10", at(10, 10)), conn("c16", at(10, 16))], { g: "c10" }, ["c16"]],
    ["over 15 minutes stays an orphan", [grant("g", at(10, 0))], [conn("c16", at(10, 16))], {}, ["c16"]],
    ["a direct grant is never paired", [grant("g", at(10, 0), { via_broker: false })], [conn("c", at(10, 0))], {}, ["c"]],
    ["another kind is never paired", [grant("g", at(10, 0))], [conn("c", at(10, 1), { client_kind: "chatgpt" })], {}, ["c"]],
    ["an inactive connection is neither paired nor an orphan", [grant("g", at(10, 0))], [conn("c", at(10, 1), { status: "revoked" })], {}, []],
    ["a revoked grant takes nothing", [grant("g", at(10, 0), { status: "revoked" })], [conn("c", at(10, 1))], {}, ["c"]],
    ["two grants a minute apart never share", [grant("a", at(10, 0)), grant("b", at(10, 1))], [conn("c", at(10, 1))], { a: "c" }, []],
    ["a tie goes to the first connection", [grant("g", at(10, 5))], [conn("early", at(10, 0)), conn("late", at(10, 10))], { g: "early" }, ["late"]],
  ])("%s", (_name, grants, connections, paired, orphans) => {
    const r = matchConnectionToGrant(grants, connections);
    expect(Object.fromEntries([...r.paired].map(([g, c]) => [g, c.id]))).toEqual(paired);
    expect(r.orphans.map((c) => c.id)).toEqual(orphans);
  });

  test("only a grant's sole candidate that nobody else could claim counts as sure", () => {
    const lone = matchConnectionToGrant([grant("g", at(10, 0))], [conn("c", at(10, 5))]);
    expect([...lone.sure]).toEqual(["g"]);
    const two = matchConnectionToGrant([grant("g", at(10, 0))], [conn("c1", at(10, 5)), conn("c2", at(10, 6))]);
    expect(two.paired.get("g")?.id).toBe("c1");
    expect(two.sure.size).toBe(0);
    const shared = matchConnectionToGrant([grant("a", at(10, 0)), grant("b", at(10, 2))], [conn("c1", at(10, 1)), conn("c2", at(10, 30))]);
    expect(shared.paired.get("a")?.id).toBe("c1");
    expect(shared.sure.size).toBe(0);
  });
});

describe("what messages.send says", () => {
  const policy = (patch: Parameters<typeof mergePolicy>[1]) => mergePolicy(normalisePolicy({}), patch);
  test.each([
    ["paused", { paused: true }, "以你的名义发消息、文件（你已暂停 AI 代发，现在发不出去）"],
    ["direct chats ask", { levels: { dm: "ask" as const } }, "以你的名义发消息、文件（每条都先问你）"],
    ["defaults list what asks", {}, "以你的名义发消息、文件（重要联系人、大群、外部联系人、发文件、@所有人先问你）"],
    ["all automatic", { levels: { vip: "auto" as const, large_group: "auto" as const, external: "auto" as const, file: "auto" as const, mention_all: "auto" as const } }, "以你的名义发消息、文件"],
  ])("%s", (_name, patch, text) => {
    expect(sendScopeText(policy(patch))).toBe(text);
  });
});

describe("activity", () => {
  const now = at(12, 0);
  const item = (id: string, ts: number, extra: Partial<AiActivityItem> = {}): AiActivityItem => ({ id, ts, action: "send_message", decision: "auto", ...extra });
  test("done by AI counts the last day's actions, not reads, authorizations or state changes", () => {
    const items = [
      item("a", now - 1000),
      item("b", now - 2000, { decision: "deny" }),
      item("c", now - 3000, { action: "read", decision: "auto" }),
      item("d", now - 4000, { action: "oauth", decision: "approved" }),
      item("e", now - 5000, { decision: "resumed" }),
      item("f", now - 86_400_001),
    ];
    expect(doneLastDay(items, now)).toBe(2);
  });
  test("an ask raised by a data-flow rule reads as over-reach", () => {
    expect(logDecisionLabel(item("a", now, { decision: "ask", rules: [{ rule: "flow_leak", label: "越级" }] })).text).toBe("越级待确认");
    expect(logDecisionLabel(item("b", now, { decision: "ask", rules: [{ rule: "dm", label: "单聊" }] })).text).toBe("提交确认");
    expect(logDecisionLabel(item("c", now, { decision: "mystery" })).text).toBe("mystery");
  });
});
