import { describe, expect, test, vi } from "vitest";
localStorage.setItem("qevo.lang", "zh");
vi.mock("../../core/index", () => ({ apiBase: "http://gw" }));
vi.mock("../../core/gateway", () => ({ authFetch: vi.fn() }));
vi.mock("../../core/sessions", () => ({ myId: () => "@me:a", onSessionSwitch: () => () => undefined }));
vi.mock("./partners", () => ({}));

const { buildModel } = await import("./DirectoryClient");
const m = await import("./contactsModel");

const ME = { id: "@me:a", name: "Me" };
const model = buildModel(
  {
    depts: [
      { id: "eng", name: "研发中心", sort: 1, total: 3 },
      { id: "fe", name: "前端组", parent_id: "eng", sort: 1, total: 2, leaders: ["@zoe:a"] },
      { id: "sales", name: "销售部", sort: 2, total: 1 },
    ],
    me: { role: "member" },
  },
  {
    people: [
      { u: "@me:a", d: ["fe"], t: "工程师" },
      { u: "@amy:a", d: ["fe"], t: "设计师" },
      { u: "@zoe:a", d: ["fe"], t: "组长" },
      { u: "@bob:a", d: ["sales"], t: "Designer Lead" },
    ],
    disabled: ["@gone:a"],
  },
);
const people = [
  { userId: "@amy:a", name: "Amy" },
  { userId: "@zoe:a", name: "Zoe" },
  { userId: "@bob:a", name: "Bob" },
  { userId: "@dan:a", name: "Dan" },
  { userId: "@gone:a", name: "Gone" },
  { userId: "@li:b", name: "Li", org: "Beta" },
];
const input = (extra: Partial<Parameters<typeof m.allRows>[0]> = {}) => ({ model, people, me: ME, partners: null, ...extra });
const texts = (rows: ReturnType<typeof m.treeRows>) => rows.map((r) => (r.kind === "person" ? `${r.name}${r.leader ? "*" : ""}` : r.kind === "head" ? `[${r.text}]` : r.kind === "dept" ? `<${r.name}>` : r.kind));

describe("rows of each mode", () => {
  test("all: org chart and my department, the user added, no disabled or partner people, letters with # last", () => {
    const { rows, letters } = m.allRows(input({ people: [...people, { userId: "@x:a", name: "123" }] }));
    expect(texts(rows)).toEqual(["<组织架构>", "<我的部门 · 前端组>", "[全部成员 · 6]", "[A]", "Amy", "[B]", "Bob", "[D]", "Dan", "[M]", "Me", "[Z]", "Zoe", "[#]", "123"]);
    expect(letters.at(-1)).toBe("#");
    expect(rows.find((r) => r.kind === "person" && r.userId === "@amy:a")).toMatchObject({ sub: "设计师 · 前端组" });
  });

  test("the letter index needs more than 3 letters", () => {
    const three = [{ userId: "@amy:a", name: "Amy" }, { userId: "@bob:a", name: "Bob" }];
    expect(m.allRows(input({ people: three })).letters).toEqual([]);
    expect(m.allRows(input({ people: [...three, { userId: "@dan:a", name: "Dan" }] })).letters).toEqual(["A", "B", "D", "M"]);
  });

  test("alone: the card, with the invite button only for admins", () => {
    const alone = m.allRows(input({ people: [], model: buildModel({ depts: [], me: { role: "admin" } }, { people: [] }) })).rows;
    expect(alone[0]).toEqual({ kind: "card", key: "alone", admin: true });
  });

  test("tree: my department at the top only, then children; in a department the leaders first with their title", () => {
    const top = m.treeRows(input(), null);
    expect(texts(top)).toEqual(["[我的部门]", "<前端组>", "[组织架构]", "<研发中心>", "<销售部>", "[未分配部门 · 1]", "Dan"]);
    expect(top.find((r) => r.kind === "dept" && r.key === "mine:fe")).toMatchObject({ sub: "研发中心", count: "2 人" });
    expect(texts(m.treeRows(input(), "fe"))).toEqual(["Zoe*", "Amy", "Me"]);
    expect(texts(m.treeRows(input(), "eng"))).toEqual(["<前端组>"]);
  });

  test("tree: a department without members or children has no rows, so the page says it is empty", () => {
    const withEmpty = buildModel(
      { depts: [{ id: "fe", name: "前端组", sort: 1, total: 1 }, { id: "ops", name: "运维部", sort: 2, total: 0 }], me: { role: "member" } },
      { people: [{ u: "@me:a", d: ["fe"] }] },
    );
    expect(m.treeRows(input({ model: withEmpty }), "ops")).toEqual([]);
  });

  test("search: name matches before title matches (35) before department matches (30); departments at most 5", () => {
    expect(texts(m.searchRows(input(), "design"))).toEqual(["Bob"]);
    const both = m.searchRows(input({ people: [...people, { userId: "@designer:a", name: "Designer" }] }), "design");
    expect(texts(both)).toEqual(["Designer", "Bob"]);
    expect(texts(m.searchRows(input(), "销售"))).toEqual(["[部门]", "<销售部>", "[人]", "Bob"]);
    expect(texts(m.searchRows(input(), "Li"))).toEqual(["Li"]);
    expect(texts(m.searchRows(input(), "Gone"))).toEqual([]);
    const many = buildModel({ depts: Array.from({ length: 8 }, (_, i) => ({ id: `d${i}`, name: `市场${i}` })) }, { people: [] });
    expect(m.searchRows(input({ model: many, people: [] }), "市场").filter((r) => r.kind === "dept")).toHaveLength(5);
  });

  test("partners: an organisation row, groups by department with the unnamed one last", () => {
    const partners = {
      at: 0,
      ended: [],
      orgs: [{ org: { name: "Beta", slug: "beta", server_name: "b" }, people: [{ mxid: "@x:b", name: "X" }, { mxid: "@y:b", name: "Y", dept: "设计/视觉", title: "美术" }] }],
    };
    const rows = m.partnerRows(input({ partners }));
    expect(texts(rows)).toEqual(["org", "[设计 / 视觉]", "Y", "[未标注部门]", "X"]);
    expect(rows[2]).toMatchObject({ sub: "美术", external: true });
    expect(m.sharedCount(partners)).toBe(2);
  });
});

test("the directory's people come first, the people list adds the rest", () => {
  const merged = m.mergePeople(model, [{ userId: "@amy:a", name: "Amy L" }, { userId: "@li:b", name: "Li", org: "Beta" }]);
  expect(merged.map((p) => p.userId)).toEqual(["@me:a", "@amy:a", "@zoe:a", "@bob:a", "@li:b"]);
  expect(merged[1]!.name).toBe("amy");
});

describe("the windowed list", () => {
  test("rows of different heights; the range covers the viewport plus 8 rows each side", () => {
    const rows = [{ kind: "head" }, { kind: "org" }, { kind: "dept" }, ...Array.from({ length: 100 }, () => ({ kind: "person" }))] as ReturnType<typeof m.treeRows>;
    const offsets = m.rowOffsets(rows);
    expect(offsets.slice(0, 5)).toEqual([0, 28, 72, 120, 180]);
    expect(m.visibleRows(offsets, 0, 100)).toEqual({ from: 0, to: 11 });
    const mid = m.visibleRows(offsets, 120 + 60 * 50, 120);
    expect(mid).toEqual({ from: 53 - 8, to: 55 + 8 });
    expect(m.visibleRows(offsets, 1e6, 100).to).toBe(rows.length);
  });
});
