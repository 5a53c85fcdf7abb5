// A site's data through the sites stand-in: who may see and change tables, views and requests,
// paging records by cursor, the CSV export, the recycle bin and hidden fields, and rolling the
// table structure back with a version.
import { beforeAll, describe, expect, test } from "vitest";
import { MatrixUser, gatewayUrl, http, testApi } from "../src/testkit";

const DAY = 24 * 3600_000;
const TABLE = "报销单";
const t = encodeURIComponent(TABLE);

let owner: MatrixUser;
let viewer: MatrixUser;
let requester: MatrixUser;
let stranger: MatrixUser;

interface Detail {
  collections: Array<{ name: string; rows: number; fields: Record<string, { label?: string; type: string }>; page_path: string; used_by_views: string[]; hidden: Record<string, { label: string; dropped_at: number; from_retype?: string }> }>;
  views: Array<{ name: string; mode: string; page_path: string; created_by: string }>;
  view_requests: Array<{ id: string; name: string; status: string; can_decide: boolean; page_title: string; approvers: Array<{ name: string }> }>;
  trash: Array<{ name: string; rows: number; deleted_at: number; purge_at: number; deleted_by_name: string }>;
}

const ai = (slug: string, user: MatrixUser, name: string, change: Record<string, unknown>) => testApi("POST", `/orgs/acme/sites/${slug}/ai`, { user_id: user.userId, name, agent: "Claude", ...change });
const detail = async (u: MatrixUser, slug: string) => (await u.gateway<Detail>("GET", `/sites/${slug}`)).body;

async function makeSite(name: string): Promise<string> {
  const made = await owner.gateway<{ site: { slug: string } }>("POST", "/sites/", { name, files: [{ path: "index.html", content: "<p>x</p>" }], publish: true });
  const slug = made.body.site.slug;
  await owner.gateway("PUT", `/sites/${slug}/permissions`, { add: [{ role: "viewer", type: "user", subject: viewer.userId }] });
  return slug;
}

const expenses = { name: TABLE, label: "报销", fields: { item: { label: "事项", type: "text" }, kind: { label: "类别", type: "text" }, amount: { label: "金额", type: "number" }, who: { label: "经手人", type: "people" } } };

beforeAll(async () => {
  owner = await MatrixUser.create("acme", { displayname: "站长" });
  viewer = await MatrixUser.create("acme", { displayname: "只读的人" });
  requester = await MatrixUser.create("acme", { displayname: "小王" });
  stranger = await MatrixUser.create("acme", { displayname: "路人" });
});

describe("site data", () => {
  test("a viewer gets no data lists and is refused every data write and query; unknown names are 404", async () => {
    const slug = await makeSite("只读数据");
    await ai(slug, owner, "站长", { schema: [expenses], rows: { [TABLE]: [{ item: "打车" }] }, views: [{ name: "明细", collection: TABLE, mode: "rows" }] });
    const seen = await detail(viewer, slug);
    expect([seen.collections, seen.views, seen.view_requests, seen.trash]).toEqual([[], [], [], []]);
    expect((await detail(owner, slug)).collections.map((c) => [c.name, c.rows, c.used_by_views])).toEqual([[TABLE, 1, ["明细"]]]);
    const calls: Array<[string, string, unknown?]> = [
      ["PUT", "schema", { collection: TABLE, drop: true, confirm_delete_rows: true }],
      ["PUT", "views", { name: "明细", drop: true }],
      ["POST", `views/${encodeURIComponent("明细")}/query`, { limit: 20 }],
      ["POST", `data/${t}/query`, {}],
      ["GET", `data/${t}/export.csv`],
    ];
    for (const [method, path, body] of calls) expect([path, (await viewer.gateway(method, `/sites/${slug}/${path}`, body)).status]).toEqual([path, 403]);
    for (const path of ["data/nope/query", "views/nope/query", "views/requests/nope"]) expect([path, (await owner.gateway("POST", `/sites/${slug}/${path}`, { approve: true })).status]).toEqual([path, 404]);
  });

  test("view requests: the requester withdraws but cannot approve; a decider approves and the view goes live", async () => {
    const slug = await makeSite("视图申请");
    await owner.gateway("PUT", `/sites/${slug}/permissions`, { add: [{ role: "writer", type: "user", subject: requester.userId }] });
    await owner.gateway("POST", `/sites/${slug}/pages`, { path: "/ops", title: "运维", owners: [requester.userId] });
    await ai(slug, owner, "站长", {
      schema: [expenses],
      rows: { [TABLE]: [{ item: "打车", kind: "交通", amount: 30 }, { item: "地铁", kind: "交通", amount: 5 }, { item: "午饭", kind: "餐饮", amount: 40 }] },
    });
    const want = { collection: TABLE, mode: "summary", group_by: ["kind"], measures: [{ fn: "count" }, { fn: "sum", field: "amount" }], page: "/ops" };
    await ai(slug, requester, "小王", { view_requests: [{ name: "按类别", label: "按类别合计", ...want }, { name: "第二个", ...want }, { name: "第三个", ...want }] });

    const mine = (await detail(requester, slug)).view_requests;
    expect(mine.map((r) => [r.name, r.can_decide, r.page_title, r.approvers])).toEqual([
      ["按类别", false, "运维", [{ name: "站长" }]],
      ["第二个", false, "运维", [{ name: "站长" }]],
      ["第三个", false, "运维", [{ name: "站长" }]],
    ]);
    const [first, second, third] = mine.map((r) => `/sites/${slug}/views/requests/${encodeURIComponent(r.id)}`);
    expect((await requester.gateway("POST", first!, { approve: true })).status).toBe(403);
    expect((await stranger.gateway("POST", first!, { approve: false })).status).toBe(403);
    expect((await viewer.gateway("POST", first!, { approve: false })).status).toBe(403);
    expect((await requester.gateway("POST", second!, { approve: false })).status).toBe(200);
    expect((await owner.gateway("POST", third!, { approve: false, note: "不需要" })).status).toBe(200);
    expect((await detail(owner, slug)).view_requests.map((r) => [r.name, r.can_decide])).toEqual([["按类别", true]]);

    expect((await owner.gateway("POST", first!, { approve: true })).status).toBe(200);
    expect((await owner.gateway("POST", first!, { approve: false })).status).toBe(409);
    const live = await detail(owner, slug);
    expect(live.view_requests).toEqual([]);
    expect(live.views).toEqual([{ name: "按类别", label: "按类别合计", mode: "summary", collection: TABLE, page_path: "/ops", group_by: ["kind"], measures: want.measures, fields: [], created_by: requester.userId, created_by_name: "小王", updated: expect.any(Number) }]);
    const sum = await owner.gateway<{ items: Array<Record<string, unknown>>; fields: string[] }>("POST", `/sites/${slug}/views/${encodeURIComponent("按类别")}/query`, { limit: 20 });
    expect(sum.body.fields).toEqual(["类别", "条数", "合计 金额"]);
    expect(sum.body.items).toEqual([
      { 类别: "餐饮", 条数: 1, "合计 金额": 40 },
      { 类别: "交通", 条数: 2, "合计 金额": 35 },
    ]);

    // Removing the page moves its views to the page above; removing the view leaves the table alone.
    await owner.gateway("DELETE", `/sites/${slug}/pages?page=${encodeURIComponent("/ops")}`);
    expect((await detail(owner, slug)).views[0]?.page_path).toBe("/");
    expect((await owner.gateway("PUT", `/sites/${slug}/views`, { name: "按类别", drop: true })).status).toBe(200);
    const after = await detail(owner, slug);
    expect([after.views, after.collections[0]?.rows]).toEqual([[], 3]);
    const audit = await owner.gateway<{ items: Array<{ action: string; via?: string; actor_name: string }> }>("GET", `/sites/${slug}/audit?limit=200`);
    expect(audit.body.items.filter((a) => a.via === "ai:Claude").map((a) => a.action)).toEqual(expect.arrayContaining(["schema.create", "data.insert", "schema.update"]));
  });

  test("records page by cursor with a search; a bad cursor is refused", async () => {
    const slug = await makeSite("翻页");
    const records = Array.from({ length: 9 }, (_, i) => ({ item: i % 2 ? `Apple ${i}` : `pear ${i}`, who: i === 8 ? [{ id: "@x:acme", name: "APPLE 先生" }] : [], _created_at: 1_000 + i }));
    await ai(slug, owner, "站长", { schema: [expenses], rows: { [TABLE]: records } });
    const query = (body: Record<string, unknown>) => owner.gateway<{ items: Array<{ _id: string; item: string; _created_by_name: string }>; next?: string; total: number }>("POST", `/sites/${slug}/data/${t}/query`, body);
    const seen: string[] = [];
    let cursor: string | undefined;
    const sizes: number[] = [];
    do {
      const r = (await query({ limit: 2, q: "apple", ...(cursor ? { cursor } : {}) })).body;
      expect(r.total).toBe(5);
      seen.push(...r.items.map((x) => x.item));
      sizes.push(r.items.length);
      cursor = r.next;
    } while (cursor);
    expect(sizes).toEqual([2, 2, 1]);
    expect(seen).toEqual(["pear 8", "Apple 7", "Apple 5", "Apple 3", "Apple 1"]);

    const all = (await query({})).body;
    expect([all.total, all.items.length, all.next, all.items[0]?._created_by_name]).toEqual([9, 9, undefined, "站长"]);
    const page1 = (await query({ limit: 2, q: "apple" })).body;
    for (const bad of [page1.next!.slice(0, -3) + "!!!", "bm90IGpzb24", Buffer.from('{"t":"x"}').toString("base64url")]) expect((await query({ limit: 2, q: "apple", cursor: bad })).status).toBe(400);
    // A cursor belongs to its search.
    expect((await query({ limit: 2, q: "pear", cursor: page1.next })).status).toBe(400);
    // Each browse is in the audit once, however many pages it turned.
    const audit = (await owner.gateway<{ items: Array<{ action: string; actor_name: string; summary: string }> }>("GET", `/sites/${slug}/audit`)).body.items;
    expect(audit.filter((a) => a.action === "data.view").map((a) => [a.actor_name, a.summary])).toEqual([
      ["站长", `查看「${expenses.label}」的记录（搜索「apple」）`],
      ["站长", `查看「${expenses.label}」的记录`],
      ["站长", `查看「${expenses.label}」的记录（搜索「apple」）`],
    ]);
  });

  test("the CSV has a BOM, quotes by RFC 4180, guards formula cells and is audited", async () => {
    const slug = await makeSite("导出");
    await ai(slug, owner, "站长", { schema: [expenses], rows: { [TABLE]: [{ item: '他说"好", 然后\n走了', kind: "=HYPERLINK(\"x\")", amount: -5, who: [{ id: "@a:acme", name: "甲" }, { id: "@b:acme", name: "+乙" }], _created_at: Date.UTC(2026, 0, 2, 3, 4, 5) }] } });
    const r = await http<{ text: string }>("GET", `${gatewayUrl("acme")}/_dovrask/sites/${slug}/data/${t}/export.csv`, { token: owner.token });
    expect(r.status).toBe(200);
    expect(r.headers["content-type"]).toBe("text/csv; charset=utf-8");
    expect(String(r.headers["content-disposition"])).toContain(encodeURIComponent(`导出-${TABLE}.csv`));
    expect(r.body.text).toBe('\uFEFF提交人,时间,事项,类别,金额,经手人\r\n站长,2026-01-02T03:04:05.000Z,"他说""好"", 然后\n走了","\'=HYPERLINK(""x"")",-5,甲、+乙\r\n');
    const audit = await owner.gateway<{ items: Array<{ action: string }> }>("GET", `/sites/${slug}/audit?limit=200`);
    expect(audit.body.items[0]?.action).toBe("data.export");
    const zip = await http<{ text: string }>("GET", `${gatewayUrl("acme")}/_dovrask/sites/${slug}/export.zip`, { token: owner.token });
    expect(zip.body.text).toContain(`data/${TABLE}.csv`);
  });

  test("hidden fields keep their drop dates and come back; a table with rows goes to the bin only when confirmed, and back", async () => {
    const slug = await makeSite("回收站");
    const tenDaysAgo = Date.now() - 10 * DAY;
    await ai(slug, owner, "站长", { schema: [{ ...expenses, fields: { ...expenses.fields, old: { label: "旧字段", type: "text" } } }], rows: { [TABLE]: [{ item: "打车", amount: 30, old: "留着" }] } });
    // Dropped 40 days ago: past the 30 days, gone with its values.
    await ai(slug, owner, "站长", { schema: [{ ...expenses, dropped_at: Date.now() - 40 * DAY }] });
    const { item, who } = expenses.fields;
    await ai(slug, owner, "站长", { schema: [{ ...expenses, fields: { item, amount: { label: "金额", type: "text" }, who }, dropped_at: tenDaysAgo }] });
    let c = (await detail(owner, slug)).collections[0]!;
    expect(c.hidden).toEqual({ kind: { label: "类别", dropped_at: tenDaysAgo }, amount_old: { label: "金额", dropped_at: tenDaysAgo, from_retype: "amount" } });

    expect((await owner.gateway("PUT", `/sites/${slug}/schema`, { collection: TABLE, unhide: ["amount_old"] })).status).toBe(200);
    const rec = await owner.gateway<{ items: Array<Record<string, unknown>> }>("POST", `/sites/${slug}/data/${t}/query`, {});
    expect(rec.body.items[0]).toMatchObject({ item: "打车", amount: null, amount_old: 30 });
    expect((await owner.gateway("PUT", `/sites/${slug}/schema`, { collection: TABLE, unhide: ["amount_old"] })).status).toBe(404);

    const refused = await owner.gateway<{ error: string }>("PUT", `/sites/${slug}/schema`, { collection: TABLE, drop: true });
    expect(refused.status).toBe(400);
    expect(refused.body.error).toContain("1 条记录");
    expect((await owner.gateway("PUT", `/sites/${slug}/schema`, { collection: TABLE, drop: true, confirm_delete_rows: true })).status).toBe(200);
    const binned = await detail(owner, slug);
    expect(binned.collections).toEqual([]);
    expect(binned.trash).toEqual([{ name: TABLE, label: "报销", rows: 1, deleted_by_name: "站长", deleted_at: expect.any(Number), purge_at: binned.trash[0]!.deleted_at + 30 * DAY }]);
    expect((await owner.gateway("POST", `/sites/${slug}/data/${t}/query`, {})).status).toBe(404);
    expect((await owner.gateway("PUT", `/sites/${slug}/schema`, { collection: TABLE, restore: true })).status).toBe(200);
    c = (await detail(owner, slug)).collections[0]!;
    expect([c.rows, Object.keys(c.fields)]).toEqual([1, ["item", "who", "amount", "amount_old"]]);
    const audit = await owner.gateway<{ items: Array<{ action: string }> }>("GET", `/sites/${slug}/audit?limit=4`);
    expect(audit.body.items.map((a) => a.action)).toEqual(["site.restore", "schema.drop", "data.view", "schema.update"]);
  });

  test("a rollback with the table structure hides new fields and bins new tables without losing rows; the diff lists tables", async () => {
    const slug = await makeSite("结构回滚");
    const first = { name: "tasks", label: "任务", fields: { title: { label: "标题", type: "text" } }, access_text: "所有人" };
    await ai(slug, owner, "站长", { schema: [first], rows: { tasks: [{ title: "一" }] } });
    expect((await owner.gateway<{ version: number }>("POST", `/sites/${slug}/publish`, { note: "有表" })).body.version).toBe(2);
    await ai(slug, owner, "站长", {
      schema: [{ ...first, fields: { ...first.fields, due: { label: "截止", type: "date" } }, access_text: "只有负责人" }, { name: "notes", label: "笔记", fields: { text: { label: "内容", type: "text" } } }],
      rows: { tasks: [{ title: "二", due: "2026-12-31" }], notes: [{ text: "记一笔" }] },
    });
    const diff = await owner.gateway<{ unchanged: boolean; collections: unknown[] }>("GET", `/sites/${slug}/diff?to=draft`);
    expect(diff.body.collections).toEqual([
      { name: "tasks", label: "任务", status: "changed", fields_added: ["截止"], fields_removed: [], fields_changed: [], rules_changed: true },
      { name: "notes", label: "笔记", status: "added", fields_added: [], fields_removed: [], fields_changed: [], rules_changed: false },
    ]);
    expect((await owner.gateway<{ version: number }>("POST", `/sites/${slug}/publish`, { note: "加表" })).body.version).toBe(3);
    expect((await owner.gateway<{ collections: unknown[] }>("GET", `/sites/${slug}/diff?to=3`)).body.collections).toHaveLength(2);

    // Without the structure nothing in the data moves.
    await owner.gateway("POST", `/sites/${slug}/rollback`, { version: 2 });
    expect((await detail(owner, slug)).collections.map((c) => c.name)).toEqual(["tasks", "notes"]);
    expect((await owner.gateway("POST", `/sites/${slug}/rollback`, { version: 2, with_schema: true })).status).toBe(200);
    const d = await detail(owner, slug);
    expect(d.collections.map((c) => [c.name, c.rows, Object.keys(c.fields), Object.keys(c.hidden)])).toEqual([["tasks", 2, ["title"], ["due"]]]);
    expect(d.trash.map((x) => [x.name, x.rows])).toEqual([["notes", 1]]);
    // Rolling forward again brings the binned table and the hidden field back with their data.
    await owner.gateway("POST", `/sites/${slug}/rollback`, { version: 3, with_schema: true });
    const back = await detail(owner, slug);
    expect([back.collections.map((c) => [c.name, c.rows, Object.keys(c.fields)]), back.trash]).toEqual([[["tasks", 2, ["title", "due"]], ["notes", 1, ["text"]]], []]);
    const rows = await owner.gateway<{ items: Array<Record<string, unknown>> }>("POST", `/sites/${slug}/data/tasks/query`, {});
    expect(rows.body.items.map((r) => r.due)).toEqual(["2026-12-31", null]);
  });

  test("a company template and a copy carry the tables and their rules, without the rows", async () => {
    const slug = await makeSite("模板来源");
    await ai(slug, owner, "站长", { schema: [{ ...expenses, access_text: "财务看全部" }], rows: { [TABLE]: [{ item: "打车" }] } });
    await owner.gateway("POST", `/sites/${slug}/template`, { name: "带表的模板" });
    const { templates } = (await owner.gateway<{ templates: Array<{ id: string; name: string; collections: string[] }> }>("GET", "/sites/templates")).body;
    const tpl = templates.find((x) => x.name === "带表的模板")!;
    expect(tpl.collections).toEqual(["报销"]);
    const from = (await detail(owner, slug)) as unknown as { site: { id: string } };
    for (const body of [{ template: tpl.id }, { copy_from: from.site.id }]) {
      const made = await owner.gateway<{ site: { slug: string } }>("POST", "/sites/", { name: "新站点", publish: true, ...body });
      const d = await detail(owner, made.body.site.slug);
      expect(d.collections.map((c) => ({ name: c.name, rows: c.rows, access_text: (c as { access_text?: string }).access_text }))).toEqual([{ name: TABLE, rows: 0, access_text: "财务看全部" }]);
    }
  });

  test("links show the linked record, lookups its field, rollups count what points here", async () => {
    const slug = await makeSite("关联");
    const depts = { name: "depts", label: "部门", fields: { title: { label: "名称", type: "text" }, size: { label: "人数", type: "rollup", from: "staff", fn: "count" }, pay: { label: "工资合计", type: "rollup", from: "staff", fn: "sum", field: "salary" } } };
    const staff = { name: "staff", label: "员工", fields: { who: { label: "姓名", type: "text" }, salary: { label: "工资", type: "number" }, dept: { label: "部门", type: "link", to: "depts" }, dept_title: { label: "部门名", type: "lookup", via: "dept", field: "title" } } };
    await ai(slug, owner, "站长", { schema: [depts, staff], rows: { depts: [{ title: "财务" }, { title: "人事" }] } });
    const ids = (await owner.gateway<{ items: Array<{ _id: string; title: string }> }>("POST", `/sites/${slug}/data/depts/query`, {})).body.items;
    const finance = ids.find((d) => d.title === "财务")!._id;
    await ai(slug, owner, "站长", { rows: { staff: [{ who: "甲", salary: 10, dept: finance }, { who: "乙", salary: 5, dept: finance }] } });
    const people = await owner.gateway<{ items: Array<Record<string, unknown>> }>("POST", `/sites/${slug}/data/staff/query`, { q: "财务" });
    expect(people.body.items.map((p) => [p.who, p.dept, p.dept_title])).toEqual([
      ["乙", { id: finance, label: "财务" }, "财务"],
      ["甲", { id: finance, label: "财务" }, "财务"],
    ]);
    const counted = await owner.gateway<{ items: Array<Record<string, unknown>> }>("POST", `/sites/${slug}/data/depts/query`, {});
    expect(counted.body.items.map((d) => [d.title, d.size, d.pay])).toEqual([
      ["人事", 0, null],
      ["财务", 2, 15],
    ]);
  });
});
