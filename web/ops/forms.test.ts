import { describe, expect, test } from "vitest";
import { announcementText, splitOrgs } from "./Announcements";
import { editChanges } from "./Companies";
import { formOf, numberText, policyOf } from "./Pricing";
import { mcpCommand, mcpServerName } from "./Settings";

describe("announcement recipients and text", () => {
  test.each([
    ["Acme, beta、Gamma", ["acme", "beta", "gamma"]],
    ["  acme，，beta\n gamma ", ["acme", "beta", "gamma"]],
    ["", []],
  ])("%j", (text, want) => expect(splitOrgs(text)).toEqual(want));
  test("arrives with the brand, the title, an empty line and the body", () => {
    expect(announcementText("Qevo", "维护", "今晚 2 点")).toBe("【Qevo 平台公告】维护\n\n今晚 2 点");
  });
});

describe("MCP command", () => {
  test.each([
    ["Acme Chat!", "acmechat-ops"],
    ["平台", "qevo-ops"],
  ])("server name of %j", (brand, want) => expect(mcpServerName(brand)).toBe(want));
  test.each(["https://ops.example.com/mcp", "http://localhost:8008/_cloud/platform/mcp", "http://127.0.0.1:8008/mcp", "http://[::1]:8008/mcp", "http://acme.qevo.localhost:8008/mcp"])("%s and a plain token are quoted into the command", (url) => {
    expect(mcpCommand("Qevo", url, "abc_DEF-1")).toBe(`claude mcp add --transport http qevo-ops '${url}' --header 'Authorization: Bearer abc_DEF-1'`);
  });
  test.each([
    ["https://x.example/mcp; $(touch /tmp/p)", "tok"],
    ["https://x.example/mcp'", "tok"],
    ["http://x.example/mcp", "tok"],
    ["http://localhost.x.example/mcp", "tok"],
    ["http://127.0.0.1.x.example/mcp", "tok"],
    [null, "tok"],
    ["https://x.example/mcp", "to k$"],
  ])("no command for %j with %j", (url, token) => expect(mcpCommand("Qevo", url, token)).toBeNull());
});

describe("pricing form", () => {
  const loaded = { currency: "CNY", prices: { team: 30, business: 60, enterprise: null }, default_plan: "team", free_seats: 10, promo_until: null, early_bird: null, free_seat_cap: null };
  test("round trip keeps the policy", () => expect(policyOf(formOf(loaded))).toEqual(loaded));
  test("empty team is 0, empty enterprise and counts are null, one early-bird date is no early bird", () => {
    const f = { ...formOf(loaded), team: "", enterprise: "", free_seats: "", eb_before: "2026-01-01" };
    expect(policyOf(f)).toMatchObject({ prices: { team: 0, business: 60, enterprise: null }, free_seats: null, early_bird: null });
  });
  test("an unreadable price blocks the policy instead of turning into null", () => {
    expect(policyOf({ ...formOf(loaded), team: "1.2.3" })).toBeNull();
    expect(policyOf({ ...formOf(loaded), enterprise: "." })).toBeNull();
  });
  test("typing 1,000 leaves 1000", () => expect(numberText("1,000")).toBe("1000"));
});

describe("company edit", () => {
  const org = { slug: "acme", plan: "team", seat_limit: 50, tags: ["vip"], note: "", billing_override: null };
  const same = { plan: "team", seatLimit: "50", trialDays: "", tags: "vip", note: "", kind: "" as const, reason: "", until: "", pct: "" };
  test.each([
    ["nothing changed", {}, null],
    ["seat limit cleared", { seatLimit: "" }, { slug: "acme", seat_limit: null }],
    ["trial 0 is sent", { trialDays: "0" }, { slug: "acme", trial_days: 0 }],
    ["tags split on both commas and spaces", { tags: "vip，教育 test" }, { slug: "acme", tags: ["vip", "教育", "test"] }],
    ["a discount", { kind: "discount", pct: "15" }, { slug: "acme", billing_override: { type: "discount", pct: 15 } }],
  ])("%s", (_name, patch, want) => expect(editChanges(org, { ...same, ...patch } as typeof same)).toEqual(want));
});
