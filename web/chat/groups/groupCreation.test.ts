import { describe, expect, it } from "vitest";
import { createErrorText, defaultGroupName, groupRuleMessage, partnerWarning } from "./CreateGroupDialog";
import { DEFAULT_ORG_RULES, type OrgRules } from "../../core/GroupModel";

const rules = (over: Partial<OrgRules>): OrgRules => ({ ...DEFAULT_ORG_RULES, ...over });

describe("group creation rules", () => {
  it.each([
    ["no limit", rules({}), 50, ""],
    ["nine of ten", rules({ max_members: 10 }), 9, ""],
    ["ten of ten counts the creator", rules({ max_members: 10 }), 10, "limit (10 members)"],
    ["admins only", rules({ create_group: "admins" }), 1, "Only admins"],
    ["an organisation admin passes both", rules({ create_group: "admins", max_members: 3, is_org_admin: true }), 10, ""],
  ])("%s", (_name, r, chosen, want) => {
    const text = groupRuleMessage(r, chosen);
    if (want) expect(text).toContain(want);
    else expect(text).toBe("");
  });

  it("names the group after the first three chosen", () => {
    expect(defaultGroupName(["甲", "乙", "丙", "丁"])).toBe("甲、乙、丙");
    expect(defaultGroupName([])).toBe("");
  });

  it("warns only for two or more active partner organisations", () => {
    const tag = (name: string, status: "active" | "ended" | "unknown") => ({ name, slug: name, status });
    expect(partnerWarning([tag("A", "active"), tag("B", "ended")])).toBe("");
    const text = partnerWarning([tag("A", "active"), tag("B", "active"), tag("C", "unknown")]);
    expect(text).toContain("2 external organizations, including 「A」「B」");
  });

  it("shows a refusal's own text only for a 403", () => {
    expect(createErrorText({ httpStatus: 403, data: { error: "超过组织设置的群人数上限（10 人）" } })).toBe("超过组织设置的群人数上限（10 人）");
    expect(createErrorText({ httpStatus: 500, data: { error: "boom" } })).toMatch(/Check your network/);
    expect(createErrorText(new TypeError("Failed to fetch"))).toMatch(/Check your network/);
  });
});
