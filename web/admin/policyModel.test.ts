import { describe, expect, it } from "vitest";
import { aiPolicyDiff, aiPolicyEdit, auditDetail, rebaseEdits, fieldNumber, gbToBytes, previewTile, splitList, storageSize, usageBar, withoutTrailingParens, type AiPolicySettings } from "./policyModel";
import { customSizeBlocked } from "./GroupRulesPage";

const settings: AiPolicySettings = {
  ai_enabled: true,
  allowed_clients: [],
  ai_users: { mode: "all", depts: [], users: [] },
  min_levels: { group: "ask" },
  external: "ask",
  flow: { allow_raw: true, approval_fields: ["身份证"], site_fields: [], drive_folders: [], sites: [] },
  paused_all: null,
  paused_users: [],
};

describe("policy arithmetic", () => {
  it("sizes, bars and GB", () => {
    expect([null, 0, 1, 1536, 1_048_576 * 3.25, 1024 ** 3 * 1.5, 1024 ** 3 * 12.4].map(storageSize)).toEqual(["Unlimited", "0", "1 KB", "2 KB", "3.3 MB", "1.5 GB", "12 GB"]);
    expect(usageBar(0.95).colour).toBe("var(--danger)");
    expect(usageBar(0.95, false, true).colour).toBe("var(--brand)");
    expect(usageBar(0.75).colour).toContain("warn");
    expect(usageBar(0.001).width).toBe("2%");
    expect(usageBar(0).width).toBe("0%");
    expect(usageBar(3).width).toBe("100%");
    expect([gbToBytes(5), gbToBytes(0.5)]).toEqual([5368709120, 536870912]);
    expect([fieldNumber("abc"), fieldNumber("-4"), fieldNumber("2.6", true), fieldNumber("")]).toEqual([0, 0, 3, 0]);
  });

  it("custom group sizes outside 3..100000 block Save; 0 is no limit", () => {
    expect([0, 2, 3, 100000, 100001, 200000].map(customSizeBlocked)).toEqual([false, true, false, false, true, true]);
  });

  it("splits keyword lists on runs of either-width commas, semicolons and spaces", () => {
    expect(splitList("身份证，银行卡;绩效 工资")).toEqual(["身份证", "银行卡", "绩效", "工资"]);
    expect(splitList(" a,,；; b\t，c ")).toEqual(["a", "b", "c"]);
    expect(withoutTrailingParens("VS Code（Copilot）")).toBe("VS Code");
  });

  it("the AI policy diff sends only what changed", () => {
    const was = aiPolicyEdit(settings);
    const cases: Array<[Partial<typeof was>, Record<string, unknown>]> = [
      [{}, {}],
      [{ min_levels: { group: "ask", dm: "deny" } }, { min_levels: { dm: "deny" } }],
      [{ min_levels: { group: "" } }, { min_levels: { group: "" } }],
      [{ approval_fields: "身份证，银行卡;绩效 工资" }, { flow: { approval_fields: ["身份证", "银行卡", "绩效", "工资"] } }],
      [{ approval_fields: " 身份证 ；" }, {}],
      [{ users_mode: "some", users_people: ["@b:x"] }, { ai_users: { mode: "some", depts: [], users: ["@b:x"] } }],
      [{ allow_raw: false, ai_enabled: false }, { ai_enabled: false, flow: { allow_raw: false } }],
    ];
    for (const [patch, sent] of cases) expect(aiPolicyDiff(was, { ...was, ...patch })).toEqual(sent);
  });

  it("edits carried onto a newer stored copy keep what the admin changed, take the rest, and name what moved", () => {
    const base = { create_group: "all", max_members: 200, recall_minutes: 2, fields: { phone: "all", email: "all" }, tree_depts: ["d1"] };
    type Page = typeof base;
    const cases: Array<[string, Partial<Page>, Partial<Page>, Partial<Page>, string[]]> = [
      // name, the admin's edit, someone else's save, the kept edit, what moved
      ["different fields", { max_members: 500 }, { recall_minutes: 10 }, { max_members: 500, recall_minutes: 10 }, ["recall_minutes"]],
      ["the same field: the admin's value stays", { max_members: 500 }, { max_members: 50 }, { max_members: 500 }, ["max_members"]],
      ["different entries of one record", { fields: { phone: "admins", email: "all" } }, { fields: { phone: "all", email: "dept" } }, { fields: { phone: "admins", email: "dept" } }, ["fields"]],
      ["a list is one value", { tree_depts: ["d1", "d2"] }, { tree_depts: [] }, { tree_depts: ["d1", "d2"] }, ["tree_depts"]],
      ["nothing moved (a save of the same values)", { create_group: "admins" }, {}, { create_group: "admins" }, []],
      ["no edits: the stored copy as it is", {}, { create_group: "admins", fields: { phone: "dept", email: "all" } }, { create_group: "admins", fields: { phone: "dept", email: "all" } }, ["create_group", "fields"]],
    ];
    for (const [name, mine, theirs, kept, moved] of cases) {
      const out = rebaseEdits<Page>(base, { ...base, ...mine }, { ...base, ...theirs });
      expect({ name, ...out }).toEqual({ name, edit: { ...base, ...theirs, ...kept }, moved });
    }
  });

  it("the preview tile is a valid percent-encoded SVG without quotes or brackets from the sample", () => {
    const url = previewTile(`A#%"<>&'b 1234`);
    expect(url.startsWith("data:image/svg+xml;charset=utf-8,")).toBe(true);
    const svg = decodeURIComponent(url.slice(url.indexOf(",") + 1));
    expect(url.slice(url.indexOf(","))).not.toMatch(/[#"<>]/);
    const doc = new DOMParser().parseFromString(svg, "image/svg+xml");
    expect(doc.querySelector("parsererror")).toBeNull();
    const text = doc.querySelector("text")!;
    expect(text.textContent).toBe("A#%b 1234");
    expect([text.getAttribute("x"), text.getAttribute("y"), text.getAttribute("transform"), text.getAttribute("font-size"), text.getAttribute("fill")]).toEqual(["100", "55", "rotate(-18 100 50)", "13", "rgba(128,128,128,0.35)"]);
  });

  it("an audit row's detail joins its parts with an ideographic space", () => {
    const base = { id: "1", user_id: "@a:x", name: "A", agent: "Claude", category: "send", category_label: "发出", action_label: "发消息", at: 0 };
    expect(auditDetail({ ...base, target: "<b>群</b>", rooms: 2, decision_label: "自动发出", rules: ["发到群聊", "@所有人"], client_label: "VS Code（Copilot）" })).toBe("Target: <b>群</b>\u3000Read 2 chats\u3000Result: 自动发出\u3000Matched: 发到群聊, @所有人 · VS Code");
    expect(auditDetail({ ...base, rooms: 0 })).toBe("");
  });
});
