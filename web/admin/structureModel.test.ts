import { expect, test } from "vitest";
localStorage.setItem("qevo.lang", "zh");
const { buildModel } = await import("../chat/people/DirectoryClient");
const { deleteBlocker, dropPos, listPlace, manageable, mayEdit, menuPlace, pickerOptions, planDrop, treeRows } = await import("./structureModel");
const { handoverBody } = await import("./HandoverDialog");
const { dragPayload, memberQuery } = await import("./MemberTable");
const { formChanged } = await import("./MemberSheet");

// 总部 > 研发 > 前端, 总部 > 市场; 运维 at the top.
const model = buildModel(
  {
    depts: [
      { id: "hq", name: "总部", sort: 1 },
      { id: "ops", name: "运维", sort: 2 },
      { id: "eng", name: "研发", parent_id: "hq", sort: 1 },
      { id: "mk", name: "市场", parent_id: "hq", sort: 2 },
      { id: "fe", name: "前端", parent_id: "eng", sort: 1 },
    ],
  },
  { people: [] },
);

test("search keeps matches with their ancestors, opened; without a query only the expanded open", () => {
  const ids = (q: string, open: string[] = []) => treeRows(model, q, new Set(open)).map((r) => `${r.dept.id}:${r.depth}${r.open ? "+" : ""}`);
  expect(ids("")).toEqual(["hq:0", "ops:0"]);
  expect(ids("", ["hq"])).toEqual(["hq:0+", "eng:1", "mk:1", "ops:0"]);
  expect(ids("前")).toEqual(["hq:0+", "eng:1+", "fe:2+"]);
  expect(ids("维")).toEqual(["ops:0+"]);
  expect(ids("nothing")).toEqual([]);
});

test.each([
  ["below 0.28 is before", 0.27, "before"],
  ["0.28 is inside", 0.28, "inside"],
  ["0.72 is inside", 0.72, "inside"],
  ["above 0.72 is after", 0.73, "after"],
] as const)("drop position: %s", (_, f, pos) => expect(dropPos(f)).toBe(pos));

test.each([
  ["into a descendant", "hq", "fe", "inside", { kind: "refuse", text: "不能移到自己的下级部门里" }],
  ["beside a descendant", "hq", "fe", "before", { kind: "refuse", text: "不能移到自己的下级部门里" }],
  ["inside another", "ops", "mk", "inside", { kind: "update", id: "ops", body: { parent_id: "mk" } }],
  ["before a sibling: the full order", "mk", "eng", "before", { kind: "reorder", body: { parent_id: "hq", ids: ["mk", "eng"] } }],
  ["after a top-level sibling", "hq", "ops", "after", { kind: "reorder", body: { parent_id: null, ids: ["ops", "hq"] } }],
  ["before a department of another parent", "ops", "mk", "before", { kind: "update", id: "ops", body: { parent_id: "hq", index: 1 } }],
  ["up to the top level after a root", "fe", "hq", "after", { kind: "update", id: "fe", body: { parent_id: null, index: 1 } }],
  ["onto itself", "eng", "eng", "inside", { kind: "none" }],
] as const)("a department dropped %s", (_, drag, target, pos, plan) => expect(planDrop(model, drag, target, pos)).toEqual(plan));

test("who edits what: a super admin everything, a sub-admin inside their subtrees, never the root", () => {
  const sub = { role: "sub" as const, scope: [{ id: "eng", path: "总部/研发" }], perms: ["dept"] };
  const within = manageable(model, sub);
  expect([...within!].sort()).toEqual(["eng", "fe"]);
  expect([mayEdit(sub, within, "fe"), mayEdit(sub, within, "hq"), mayEdit(sub, within, null)]).toEqual([true, false, false]);
  const sup = { role: "super" as const, scope: [], perms: ["dept"] };
  expect([mayEdit(sup, null, null), mayEdit({ ...sup, perms: [] }, null, "hq")]).toEqual([true, false]);
});

test("the delete refusal lists what is left", () => {
  expect(deleteBlocker(2, 3)).toBe("部门下还有 2 个子部门、3 名成员。请先把它们移到别的部门再删除（成员可多选后「调整部门」）。");
  expect(deleteBlocker(0, 1)).toContain("还有 1 名成员。");
  expect(deleteBlocker(0, 0)).toBeNull();
});

test.each([
  ["room below", { top: 100, bottom: 132, left: 10, width: 200 }, { top: 136, left: 10, width: 260 }],
  ["no room below, room above", { top: 500, bottom: 532, left: 10, width: 300 }, { bottom: 104, left: 10, width: 300 }],
  ["no room below, none above either", { top: 290, bottom: 600, left: 10, width: 200 }, { top: 604, left: 10, width: 260 }],
  ["kept 8 px from the right edge", { top: 100, bottom: 132, left: 900, width: 200 }, { top: 136, left: 732, width: 260 }],
] as const)("picker list: %s", (_, field, place) => expect(listPlace(field, 1000, 600)).toEqual(place));

test("the menu stays inside the window", () => {
  expect(menuPlace(990, 590, 1000, 600)).toEqual({ left: 830, top: 440 });
  expect(menuPlace(20, 30, 1000, 600)).toEqual({ left: 20, top: 30 });
});

test("picker options: excluded left out, query by name or path, at most 80", () => {
  expect(pickerOptions(model, "", new Set(["fe"])).map((o) => o.path)).toEqual(["运维", "总部", "总部 / 市场", "总部 / 研发"].sort(new Intl.Collator("zh-Hans-CN").compare));
  expect(pickerOptions(model, "研发", new Set()).map((o) => o.id)).toEqual(expect.arrayContaining(["eng", "fe"]));
  const many = buildModel({ depts: Array.from({ length: 120 }, (_, i) => ({ id: `d${i}`, name: `组${i}` })) }, { people: [] });
  expect(pickerOptions(many, "组", new Set())).toHaveLength(80);
});

test("handover body: rows with nothing are sent false, and no successor key without one", () => {
  const empty = { devices: [], devices_known: true, ai: [], groups: [], drive: { files: 0, folders: 0, bytes: 0, trash_items: 2 }, sites: [] };
  const all = { sessions: true, ai: true, groups: true, drive: true, sites: true };
  expect(handoverBody(empty, all, "")).toEqual({ body: { sessions: true, ai: true, groups: false, drive: false, sites: false }, needsSuccessor: false });
  const owns = { ...empty, groups: [{ room_id: "!r", name: "群", members: 3, other_owners: [] }] };
  expect(handoverBody(owns, all, "").needsSuccessor).toBe(true);
  expect(handoverBody(owns, { ...all, groups: false }, "").needsSuccessor).toBe(false);
  expect(handoverBody(owns, all, "@s:x").body).toMatchObject({ successor: "@s:x", groups: true });
});

test("member query and drag payload", () => {
  const f = { q: "", limit: 200, status: "active", noManager: false, subDepts: true };
  expect(memberQuery({ kind: "dept", id: "eng" }, { ...f, subDepts: false })).toMatchObject({ dept: "eng", direct: 1, status: "active" });
  expect(memberQuery({ kind: "dept", id: "eng" }, f)).not.toHaveProperty("direct");
  expect(memberQuery({ kind: "disabled" }, f)).toMatchObject({ status: "disabled" });
  expect(memberQuery({ kind: "unassigned" }, f)).toMatchObject({ unassigned: 1 });
  expect(dragPayload("c", new Set(["a", "b"]))).toEqual(["c"]);
  expect(dragPayload("a", new Set(["a", "b"]))).toEqual(["a", "b"]);
});

test("the sheet's form counts order of departments and treats no manager alike", () => {
  const base = { title: "x", employee_no: "", hire_date: "", location: "", phone: "", email: "", depts: ["a", "b"], manager: [] as string[] };
  expect(formChanged(base, { ...base })).toBe(false);
  expect(formChanged(base, { ...base, depts: ["b", "a"] })).toBe(true);
  expect(formChanged(base, { ...base, manager: ["@m:x"] })).toBe(true);
});
