// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { describe, expect, test } from "vitest";
import type { SitePage } from "./SitesApi";

const { PAGE_ADDRESS_RE, newPagePath, pageActions } = await import("./SitePages");
const { ownChannels, publicAddress, settingsTab, wholeSiteEditor } = await import("./SiteSettings");
const { deptList, storageLine } = await import("./SitePolicyPage");
const { aiMarkerText, auditActionLabel } = await import("./SiteAuditTab");
const { rollbackBody, rollbackScopes } = await import("./SiteVersionsTab");
const { locale } = await import("../shell/i18n");
const { cellText, fieldDescription, purgeDate, viewDescription } = await import("./SiteDataTab");

const pg = (id: string, path: string, role: string, parent?: string): SitePage => ({ id, path, title: id, role, parent });

describe("pages", () => {
  const home = pg("h", "/", "owner");
  test.each<[string, SitePage, SitePage | undefined, boolean, Record<string, boolean>]>([
    ["home for its owner", home, undefined, true, { subPage: true, owners: false, grants: true, publish: false, restrict: false, remove: false }],
    ["a channel under an owned home", pg("a", "/a", "editor", "h"), home, true, { subPage: true, owners: true, grants: false, publish: true, restrict: false, remove: true }],
    ["a channel before the first publish", pg("a", "/a", "owner", "h"), pg("h", "/", "viewer"), false, { subPage: true, owners: false, grants: true, publish: false, restrict: true, remove: false }],
    ["four segments take no sub-page", pg("d", "/a/b/c/d", "owner", "c"), pg("c", "/a/b/c", "owner"), true, { subPage: false, owners: true, grants: true, publish: true, restrict: true, remove: true }],
    ["a viewer's page", pg("v", "/v", "viewer", "h"), pg("h", "/", "viewer"), true, { subPage: false, owners: false, grants: false, publish: false, restrict: false, remove: false }],
  ])("%s", (_, page, parent, published, expected) => {
    expect(pageActions(page, parent, published)).toEqual(expected);
  });

  test("addresses: lower-case letters, digits and -, not starting with -, at most 40", () => {
    for (const ok of ["budget", "2024", "q1-plan", "a".repeat(40)]) expect(PAGE_ADDRESS_RE.test(ok)).toBe(true);
    for (const bad of ["-abc", "a".repeat(41), "Budget", "a b", "", "a/b"]) expect(PAGE_ADDRESS_RE.test(bad)).toBe(false);
    expect(newPagePath(pg("h", "/", "owner"), "budget")).toBe("/budget");
    expect(newPagePath(pg("a", "/a/b", "owner"), "c")).toBe("/a/b/c");
  });

  test("publish buttons: whole-site editors by the home page; others per top-most own channel", () => {
    const pages = [pg("h", "/", "viewer"), pg("a", "/a", "editor", "h"), pg("b", "/a/b", "editor", "a"), pg("c", "/c", "owner", "h"), pg("d", "/d", "viewer", "h")];
    expect(ownChannels(pages).map((p) => p.path)).toEqual(["/a", "/c"]);
    expect(wholeSiteEditor({ site: { slug: "s", name: "s" }, pages, role: "owner" })).toBe(false);
    expect(wholeSiteEditor({ site: { slug: "s", name: "s" }, pages: [pg("h", "/", "editor")] })).toBe(true);
  });
});

test("tabs, public address, departments and storage", () => {
  expect(settingsTab("pages")).toBe("pages");
  expect(settingsTab("data")).toBe("data");
  expect(settingsTab("data", false)).toBe("overview");
  expect(settingsTab("audit")).toBe("audit");
  expect(settingsTab("audit", false)).toBe("overview");
  expect(publicAddress("http://s.example/")).toBe("http://s.example/?public");
  expect(publicAddress("http://s.example")).toBe("http://s.example/?public");
  expect(deptList("财务，人事, 行政,,")).toEqual(["财务", "人事", "行政"]);
  expect(storageLine({ usage: { attach_bytes: 1_572_864 } })).toBe("站点占 1.5MB");
  expect(storageLine({ storage: { used: 1_610_612_736, limit: 0, by_ns: { site: { bytes: 0 } } } })).toBe("站点占 0.0MB · 组织共 1.50GB / 不限");
  expect(storageLine({ storage: { used: 0, limit: 10 * 1_073_741_824 } })).toBe("站点占 0.0MB · 组织共 0.00GB / 10GB");
});

test("audit labels and AI markers", () => {
  expect(auditActionLabel("files.update")).toBe("改页面");
  expect(auditActionLabel("toString")).toBe("toString");
  expect(auditActionLabel("weird.thing")).toBe("weird.thing");
  expect(aiMarkerText("ai:Claude|confirmed")).toBe("经 Claude · 本人已确认");
  expect(aiMarkerText("ai:Kimi")).toBe("经 Kimi");
  expect(aiMarkerText("page")).toBeNull();
});

test("rollback scopes: a channel editor gets only their channel, and its rollback sends its path", () => {
  const d = { site: { slug: "s", name: "s" }, pages: [pg("h", "/", "viewer"), pg("a", "/ops", "editor", "h"), pg("b", "/x", "viewer", "h")] };
  expect(rollbackScopes(d).map((s) => s.path)).toEqual(["/ops"]);
  expect(rollbackScopes({ ...d, pages: [pg("h", "/", "owner")] }).map((s) => s.path)).toEqual(["/"]);
  expect(rollbackBody(3, "/ops", false)).toEqual({ version: 3, page: "/ops" });
  expect(rollbackBody(3, "/", true)).toEqual({ version: 3, with_schema: true });
});

describe("data", () => {
  test("field descriptions: links, lookups, rollups with the count as the default measure", () => {
    expect(fieldDescription("owner", { type: "link", to: "people" })).toBe("owner → people");
    expect(fieldDescription("dept", { label: "部门", type: "lookup", via: "owner", field: "dept" })).toBe("部门（查找 owner.dept）");
    expect(fieldDescription("n", { label: "单数", type: "rollup", from: "orders" })).toBe("单数（orders 里指向这里的条数）");
    expect(fieldDescription("total", { type: "rollup", from: "orders", fn: "sum" })).toBe("total（orders 里指向这里的合计）");
    expect(fieldDescription("amount", { label: "金额", type: "number" })).toBe("金额");
  });

  test.each<[string, Parameters<typeof viewDescription>[0], string]>([
    ["a summary with groups", { name: "v", collection: "c", mode: "summary", group_by: ["部门", "月份"], measures: [{ fn: "sum", field: "金额" }, {}] }, "按 部门、月份 分组：合计 金额、条数"],
    ["a request without measures counts once", { name: "v", collection: "c", mode: "summary" }, "条数"],
    ["rows with fields", { name: "v", collection: "c", mode: "rows", fields: ["a", "b"] }, "字段：a、b"],
    ["rows without fields", { name: "v", collection: "c" }, "字段：全部"],
  ])("view description: %s", (_, view, text) => {
    expect(viewDescription(view)).toBe(text);
  });

  test("cells are text: people by name, objects by name, label or JSON", () => {
    expect(cellText([{ id: "@a:x", name: "王伟" }, { name: "李娜" }])).toBe("王伟、李娜");
    expect(cellText([{ label: "甲" }, "乙", 3])).toBe("甲、乙、3");
    expect(cellText({ label: "已完成" })).toBe("已完成");
    expect(cellText({ a: 1 })).toBe('{"a":1}');
    expect([cellText(null), cellText(undefined), cellText(0), cellText(false)]).toEqual(["", "", "0", "false"]);
  });

  test("a hidden field dropped on a day is purged 30 days later", () => {
    expect(purgeDate(new Date(2026, 0, 10, 15).getTime())).toBe(new Date(2026, 1, 9).toLocaleDateString(locale));
  });
});
