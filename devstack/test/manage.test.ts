// The directory's management calls: admin identity and permissions, the structure import with its
// undo, and the audit log every write leaves, over the structure /tree and /people serve.
import { describe, expect, test } from "vitest";
import { MatrixUser, testApi } from "../src/testkit";

async function seed() {
  const [sup, sub, importer, worker, boss, outsider] = await Promise.all(["管", "子", "导", "小王", "老板", "外人"].map((n) => MatrixUser.create("beta", { displayname: n })));
  await testApi("POST", "/orgs/beta/directory", {
    depts: [{ id: "hq", name: "总部" }, { id: "eng", name: "研发", parent_id: "hq" }, { id: "ops", name: "运维" }],
    people: [
      { mxid: worker.userId, title: "工程师", depts: ["eng"] },
      { mxid: boss.userId, title: "CTO", depts: ["hq"] },
      { mxid: outsider.userId, depts: ["ops"] },
    ],
  });
  await testApi("POST", "/orgs/beta/admins", {
    admins: [
      { user_id: sup.userId, role: "super" },
      { user_id: sub.userId, role: "sub", scope: ["hq"], perms: ["dept", "member"] },
      { user_id: importer.userId, role: "sub", scope: ["hq"], perms: ["import", "audit", "bogus"] },
    ],
  });
  return { sup, sub, importer, worker, boss, outsider };
}

const server = (u: MatrixUser) => u.userId.split(":")[1]!;

describe("management", () => {
  test("identity from the admin list: scope paths, known perms only, 403 outside them", async () => {
    const { sup, sub, importer, worker } = await seed();
    const me = async (u: MatrixUser) => (await u.gateway<Record<string, unknown>>("GET", "/directory/manage/me")).body;
    expect(await me(sup)).toMatchObject({ role: "super", scope: [] });
    expect((await me(sup)).perms).toEqual(expect.arrayContaining(["dept", "import", "audit", "ai_audit", "storage"]));
    expect(await me(sub)).toEqual({ role: "sub", scope: [{ id: "hq", path: "总部" }], perms: ["dept", "member"] });
    expect(await me(importer)).toMatchObject({ perms: ["import", "audit"] });
    expect(await me(worker)).toEqual({ role: null, scope: [], perms: [] });

    for (const [u, path] of [[sub, "/directory/manage/template"], [sub, "/directory/manage/audit"], [worker, "/directory/manage/imports"]] as const) {
      const r = await u.gateway<{ error: string; errcode: string }>("GET", path);
      expect(r.status, path).toBe(403);
      expect(r.body.errcode).toBe("M_FORBIDDEN");
      expect(r.body.error).toBeTruthy();
    }
    const tpl = await importer.gateway<{ columns: Array<{ key: string; required: boolean }> }>("GET", "/directory/manage/template");
    expect(tpl.body.columns.map((c) => c.key)).toEqual(["account", "email", "name", "depts", "title", "manager", "head", "employee_no", "hire_date", "location"]);
    const csv = await importer.gateway<{ text: string }>("GET", "/directory/manage/template.csv");
    expect(csv.headers["content-type"]).toMatch(/text\/csv/);
    expect(csv.body.text).toContain("账号*,邮箱,姓名,部门");
  });

  test("preview validates rows, apply skips the errors and writes, undo restores and drops empty new departments", async () => {
    const { sup, importer, worker, boss, outsider } = await seed();
    const hs = server(worker);
    const table = [
      ["账号*", "姓名", "部门", "职位", "直属上级", "部门负责人", "入职日期", "备注（内部）", "爱好"],
      [worker.userId, "小王", "总部/研发/前端组;总部", "前端工程师", boss.userId.slice(1).split(":")[0]!, "是", "2024-03-01", "", ""],
      [boss.userId, "别名", "", "-", "", "", "", "", ""],
      [`@nobody:${hs}`, "", "", "", "", "", "", "", ""],
      [boss.userId, "", "总部//x", "", "", "也许", "2024-13-01", "", ""],
      [outsider.userId, "", "", "运维", "", "", "", "", ""],
      ["", "", "", "", "", "", "", "", ""],
    ];
    const pre = await importer.gateway<{ id: string; summary: Record<string, unknown>; rows: Array<{ line: number; errors: string[]; warnings: string[]; changes: Array<{ label: string; from: string; to: string }> }> }>(
      "POST",
      "/directory/manage/import/preview",
      { table, filename: "roster.xlsx" },
    );
    expect(pre.status).toBe(200);
    expect(pre.body.summary).toMatchObject({ total: 5, changed: 2, unchanged: 0, errors: 3, warnings: 1, new_depts: ["总部/研发/前端组"], unknown_columns: ["备注（内部）", "爱好"] });
    const [first, second, nobody, bad, outside] = pre.body.rows;
    expect(first!.line).toBe(2);
    expect(first!.changes).toEqual(
      expect.arrayContaining([
        { label: "部门", from: "总部/研发", to: "总部/研发/前端组; 总部" },
        { label: "职位", from: "工程师", to: "前端工程师" },
        { label: "直属上级", from: "—", to: boss.userId },
      ]),
    );
    expect(second!.warnings).toHaveLength(1);
    expect(second!.changes).toEqual([{ label: "职位", from: "CTO", to: "—" }]);
    expect(nobody!.errors).toEqual([`找不到账号「@nobody:${hs}」`]);
    // Three faults in one row, the repeat included.
    expect(bad!.errors).toHaveLength(4);
    expect(outside!.errors).toEqual(["这个人不在你的管理范围内"]);

    const refused = await importer.gateway<{ error: string }>("POST", `/directory/manage/import/${pre.body.id}/apply`, { skip_errors: false });
    expect(refused.status).toBe(400);
    const applied = await importer.gateway<{ summary: { changed: number; new_depts: string[]; errors: number } }>("POST", `/directory/manage/import/${pre.body.id}/apply`, { skip_errors: true });
    expect(applied.body.summary).toEqual({ changed: 2, new_depts: ["总部/研发/前端组"], errors: 3 });
    expect((await importer.gateway("POST", `/directory/manage/import/${pre.body.id}/apply`, { skip_errors: true })).status).toBe(409);

    // Another member sees the change in the directory.
    const tree = await outsider.gateway<{ depts: Array<{ id: string; name: string; parent_id: string; leaders: string[] }> }>("GET", "/directory/tree");
    const front = tree.body.depts.find((d) => d.name === "前端组")!;
    expect(front).toMatchObject({ parent_id: "eng", leaders: [worker.userId] });
    const people = await outsider.gateway<{ people: Array<{ u: string; t: string; d: string[]; m: string }> }>("GET", "/directory/people");
    expect(people.body.people.find((p) => p.u === worker.userId)).toMatchObject({ t: "前端工程师", d: [front.id, "hq"], m: boss.userId });

    const history = await importer.gateway<{ imports: Array<{ id: string; status: string; filename: string; summary: { applied: { changed: number } } }> }>("GET", "/directory/manage/imports");
    expect(history.body.imports[0]).toMatchObject({ id: pre.body.id, status: "applied", filename: "roster.xlsx", summary: { applied: { changed: 2 } } });

    const undo = await importer.gateway<{ restored: number; kept_depts: string[] }>("POST", `/directory/manage/import/${pre.body.id}/rollback`, {});
    expect(undo.body).toEqual({ restored: 2, kept_depts: [] });
    const again = await outsider.gateway<{ people: Array<{ u: string; t: string; d: string[] }> }>("GET", "/directory/people");
    expect(again.body.people.find((p) => p.u === worker.userId)).toMatchObject({ t: "工程师", d: ["eng"] });
    expect(again.body.people.find((p) => p.u === boss.userId)).toMatchObject({ t: "CTO" });
    const after = await outsider.gateway<{ depts: Array<{ name: string }> }>("GET", "/directory/tree");
    expect(after.body.depts.map((d) => d.name)).not.toContain("前端组");

    const log = await sup.gateway<{ items: Array<{ action_label: string; actor: string; source: string; summary: string }> }>("GET", "/directory/manage/audit?limit=2");
    expect(log.body.items.map((i) => i.action_label)).toEqual(["撤销导入", "批量导入"]);
    expect(log.body.items[1]).toMatchObject({ actor: importer.userId, source: "org" });
    expect(log.body.items[1]!.summary).toContain("跳过 3 行错误");
  });

  test("imports belong to their author and scope: only the author applies, a sub-admin lists and undoes only imports inside their scope", async () => {
    const { sup, importer, worker, boss, outsider } = await seed();
    const narrow = await MatrixUser.create("beta", { displayname: "窄" });
    await testApi("POST", "/orgs/beta/admins", {
      admins: [
        { user_id: sup.userId, role: "super" },
        { user_id: importer.userId, role: "sub", scope: ["hq"], perms: ["import", "audit"] },
        { user_id: narrow.userId, role: "sub", scope: ["eng"], perms: ["import"] },
      ],
    });
    const run = `r${Date.now()}`;
    const preview = async (who: MatrixUser, rows: string[][], name: string) => {
      const r = await who.gateway<{ id: string; rows: Array<{ errors: string[] }> }>("POST", "/directory/manage/import/preview", { table: [["账号", "职位", "部门", "部门负责人"], ...rows], filename: `${run}-${name}` });
      expect(r.status).toBe(200);
      return r.body;
    };
    const call = (who: MatrixUser, id: string, op: "apply" | "rollback") => who.gateway<{ error: string }>("POST", `/directory/manage/import/${id}/${op}`, op === "apply" ? { skip_errors: false } : {});
    const listed = async (who: MatrixUser) => (await who.gateway<{ imports: Array<{ filename: string }> }>("GET", "/directory/manage/imports")).body.imports.map((i) => i.filename).filter((f) => f.startsWith(run));

    // The whole organisation: a sub-admin can neither apply the super admin's preview nor see or undo it.
    const wide = await preview(sup, [[worker.userId, "甲", "", ""], [outsider.userId, "乙", "", ""]], "wide");
    const stolen = await call(importer, wide.id, "apply");
    expect([stolen.status, stolen.body.error]).toEqual([403, expect.stringContaining("别人做的")]);
    expect((await call(sup, wide.id, "apply")).status).toBe(200);
    // Within 总部 only: its sub-admin lists and undoes it, a sub-admin of 研发 does not.
    const inner = await preview(importer, [[worker.userId, "丙", "", ""], [boss.userId, "丁", "", ""]], "inner");
    expect((await call(importer, inner.id, "apply")).status).toBe(200);
    expect(await listed(sup)).toEqual([`${run}-inner`, `${run}-wide`]);
    expect(await listed(importer)).toEqual([`${run}-inner`]);
    expect(await listed(narrow)).toEqual([]);
    for (const [who, id, status] of [[importer, wide.id, 403], [narrow, inner.id, 403], [importer, inner.id, 200], [sup, wide.id, 200]] as const) {
      expect((await call(who, id, "rollback")).status).toBe(status);
    }

    // The head cell reaches the person's primary department even when the row leaves departments alone.
    expect((await sup.gateway("PUT", `/directory/manage/members/${encodeURIComponent(boss.userId)}`, { depts: ["ops", "eng"] })).status).toBe(200);
    const heads = await preview(narrow, [[boss.userId, "", "", "是"], [worker.userId, "", "", "是"]], "head");
    expect(heads.rows.map((r) => r.errors)).toEqual([["部门不在你的管理范围内"], []]);
  });

  test("a preview applied after edits writes only its own fields; people changed since are conflicts to skip or overwrite", async () => {
    const { sup, sub, worker, boss } = await seed();
    const M = "/directory/manage";
    const edit = (u: MatrixUser, body: Record<string, unknown>) => sub.gateway("PUT", `${M}/members/${encodeURIComponent(u.userId)}`, body);
    const person = async (u: MatrixUser) => (await sup.gateway<{ members: Array<Record<string, unknown>> }>("GET", `${M}/members?user=${encodeURIComponent(u.userId)}`)).body.members[0]!;
    const table = [["账号", "职位", "工号"], [worker.userId, "导入职位", "E1"], [boss.userId, "导入总监", ""]];
    const pre = (await sup.gateway<{ id: string }>("POST", `${M}/import/preview`, { table, filename: "stale.csv" })).body;
    // Since the preview: the worker's title changed (a field the import writes), the boss's phone (one it leaves alone).
    expect((await edit(worker, { title: "手改职位" })).status).toBe(200);
    expect((await edit(boss, { phone: "13800000000" })).status).toBe(200);
    const asked = await sup.gateway<{ errcode: string; error: string; conflicts: Array<{ line: number; account: string; fields: string[] }> }>("POST", `${M}/import/${pre.id}/apply`, { skip_errors: false });
    expect([asked.status, asked.body.errcode, asked.body.conflicts]).toEqual([409, "M_CONFLICT", [{ line: 2, account: worker.userId, name: "小王", fields: ["职位"] }]]);
    expect((await sup.gateway("POST", `${M}/import/${pre.id}/apply`, { skip_errors: false, conflicts: "maybe" })).status).toBe(400);
    const skipped = await sup.gateway<{ summary: { changed: number; skipped: number } }>("POST", `${M}/import/${pre.id}/apply`, { skip_errors: false, conflicts: "skip" });
    expect(skipped.body.summary).toMatchObject({ changed: 1, skipped: 1 });
    expect(await person(worker)).toMatchObject({ title: "手改职位", employee_no: "" });
    expect(await person(boss)).toMatchObject({ title: "导入总监", phone: "13800000000" });

    const again = (await sup.gateway<{ id: string }>("POST", `${M}/import/preview`, { table: [["账号", "职位", "工号"], [worker.userId, "再导入", "E2"]], filename: "again.csv" })).body;
    expect((await edit(worker, { title: "又手改", location: "新加坡" })).status).toBe(200);
    expect((await sup.gateway("POST", `${M}/import/${again.id}/apply`, { conflicts: "overwrite" })).status).toBe(200);
    expect(await person(worker)).toMatchObject({ title: "再导入", employee_no: "E2", location: "新加坡" });
  });

  test("the audit log shows a sub-admin the records within their scope and the organisation's settings, a super admin everything", async () => {
    const { sup, sub, importer, worker, outsider } = await seed();
    const M = "/directory/manage";
    const tag = `t${Date.now()}`;
    for (const u of [worker, outsider]) expect((await sup.gateway("PUT", `${M}/members/${encodeURIComponent(u.userId)}`, { title: tag })).status).toBe(200);
    await sub.gateway("POST", `${M}/depts`, { name: `${tag}组`, parent_id: "eng" });
    await sup.gateway("POST", `${M}/depts`, { name: `${tag}外`, parent_id: "ops" });
    const rules = (await sup.gateway<{ rules: Record<string, unknown>; version: string }>("GET", `${M}/rules`)).body;
    expect((await sup.gateway("PUT", `${M}/rules`, { ...rules.rules, version: rules.version })).status).toBe(200);
    type Page = { items: Array<{ action_label: string; target?: string; summary: string }> };
    const seen = async (who: MatrixUser) => (await who.gateway<Page>("GET", `${M}/audit?limit=50`)).body.items.filter((i) => i.summary.includes(tag) || i.action_label === "修改群管控" || i.target);
    const mine = await seen(importer);
    expect(mine.filter((i) => i.target).map((i) => i.target)).toContain(worker.userId);
    expect(mine.some((i) => i.target === outsider.userId)).toBe(false);
    expect(mine.map((i) => i.summary)).toContain(`新建部门「总部/研发/${tag}组」`);
    expect(mine.map((i) => i.summary).some((x) => x.includes(`${tag}外`))).toBe(false);
    expect(mine.map((i) => i.action_label)).toContain("修改群管控");
    const all = await seen(sup);
    expect(all.some((i) => i.target === outsider.userId) && all.some((i) => i.summary.includes(`${tag}外`))).toBe(true);
    // A record naming nothing of the structure (the admin list) is for super admins only.
    const admins = (await sup.gateway<{ admins: Array<{ user_id: string; role: string; scope: Array<{ id: string }>; perms: string[]; builtin: boolean }>; version: string }>("GET", `${M}/admins`)).body;
    const list = admins.admins.filter((x) => !x.builtin).map((x) => ({ user_id: x.user_id, role: x.role, scope: x.scope.map((d) => d.id), perms: x.perms }));
    expect((await sup.gateway("PUT", `${M}/admins`, { admins: list, version: admins.version })).status).toBe(200);
    const labels = async (who: MatrixUser) => (await who.gateway<Page>("GET", `${M}/audit?limit=200`)).body.items.map((i) => i.action_label);
    expect([(await labels(sup)).includes("修改管理员"), (await labels(importer)).includes("修改管理员")]).toEqual([true, false]);
  });

  test("rosters up to 20,000 full rows go through; a larger body names the limit; unapplied previews are kept only a few per admin", async () => {
    const { importer, worker } = await seed();
    const hs = server(worker);
    const row = (i: number) => [`@person${i}:${hs}`, `p${i}@example.com`, "张三丰", "产品研发中心/前端组;技术委员会", "高级前端工程师", `@manager${i}:${hs}`, "否", `E${String(i).padStart(6, "0")}`, "2024-03-01", "Singapore Office", "+65 8123 4567"];
    const table = [["账号", "邮箱", "姓名", "部门", "职位", "直属上级", "部门负责人", "工号", "入职日期", "办公地点", "手机"], ...Array.from({ length: 20_000 }, (_, i) => row(i))];
    const full = await importer.gateway<{ summary: { total: number } }>("POST", "/directory/manage/import/preview", { table, filename: "big.csv" });
    expect([full.status, full.body.summary.total]).toEqual([200, 20_000]);
    const huge = await importer.gateway<{ error: string }>("POST", "/directory/manage/import/preview", { table: [["账号"], ["x".repeat(17 << 20)]], filename: "huge.csv" });
    expect([huge.status, huge.body.error]).toEqual([413, "请求太大（最多 16 MB）"]);

    const ids: string[] = [];
    for (let i = 0; i < 6; i++) ids.push((await importer.gateway<{ id: string }>("POST", "/directory/manage/import/preview", { table: [["账号", "职位"], [worker.userId, `第${i}版`]] })).body.id);
    expect((await importer.gateway("POST", `/directory/manage/import/${ids[0]}/apply`, {})).status).toBe(404);
    expect((await importer.gateway("POST", `/directory/manage/import/${ids[5]}/apply`, {})).status).toBe(200);
  });

  test("the audit log pages backwards, filters, and exports CSV with formula-like cells made text", async () => {
    const { sup, worker } = await seed();
    // An admin whose display name a spreadsheet program would run as a formula.
    const evil = await MatrixUser.create("beta", { displayname: '=HYPERLINK("http://x")' });
    await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: sup.userId, role: "super" }, { user_id: evil.userId, role: "sub", scope: ["hq"], perms: ["import"] }] });
    const run = `r${Date.now()}`;
    for (const name of ["a", "b", "c"]) {
      const pre = await evil.gateway<{ id: string }>("POST", "/directory/manage/import/preview", { table: [["账号", "职位"], [worker.userId, `${run}-${name}`]], filename: `${run}-${name}` });
      expect((await evil.gateway("POST", `/directory/manage/import/${pre.body.id}/apply`, { skip_errors: false })).status).toBe(200);
    }
    type Page = { items: Array<{ summary: string; actor_name: string }>; next?: string };
    const first = await sup.gateway<Page>("GET", `/directory/manage/audit?q=${run}&limit=2`);
    expect(first.body.items.map((i) => i.summary)).toEqual([expect.stringContaining(`${run}-c`), expect.stringContaining(`${run}-b`)]);
    const rest = await sup.gateway<Page>("GET", `/directory/manage/audit?q=${run}&limit=2&before=${first.body.next}`);
    expect(rest.body.items.map((i) => i.summary)).toEqual([expect.stringContaining(`${run}-a`)]);
    expect(rest.body.next).toBeUndefined();
    expect((await sup.gateway<Page>("GET", `/directory/manage/audit?q=${run}&from=${Date.now() + 60_000}`)).body.items).toEqual([]);
    expect((await sup.gateway<Page>("GET", `/directory/manage/audit?q=${run}&ai_only=true`)).body.items).toEqual([]);
    expect((await sup.gateway<Page>("GET", `/directory/manage/audit?q=${run}&actor=${encodeURIComponent(evil.userId)}`)).body.items).toHaveLength(3);

    const csv = await sup.gateway<{ text: string }>("GET", `/directory/manage/audit?q=${run}&format=csv&limit=10000`);
    expect(csv.headers["content-disposition"]).toMatch(/audit-log-\d{4}-\d{2}-\d{2}\.csv/);
    const lines = csv.body.text.replace(/^\uFEFF/, "").trim().split("\r\n");
    expect(lines).toHaveLength(4);
    expect(lines[0]).toContain("时间 (UTC)");
    expect(lines[1]).toContain(`"'=HYPERLINK(""http://x"")"`);
  });

  test("the admin list is saved whole at the version it was read: built-ins kept, a stale save refused", async () => {
    const { sup, sub, importer, worker, boss } = await seed();
    type Reply = { admins: Array<{ user_id: string; name: string; role: string; scope: Array<{ id: string; path: string }>; perms: string[]; builtin: boolean }>; perms_all: Record<string, string>; perms_scope: Record<string, string>; version: string };
    const read = async () => (await sup.gateway<Reply>("GET", "/directory/manage/admins")).body;
    const first = await read();
    const builtins = first.admins.filter((a) => a.builtin);
    expect(builtins.length).toBeGreaterThan(0);
    expect(builtins.every((a) => a.role === "super")).toBe(true);
    expect(first.admins.filter((a) => !a.builtin)).toEqual([
      { user_id: sup.userId, name: "管", role: "super", scope: [], perms: [], builtin: false },
      { user_id: sub.userId, name: "子", role: "sub", scope: [{ id: "hq", path: "总部" }], perms: ["dept", "member"], builtin: false },
      // an unknown permission is not shown back
      { user_id: importer.userId, name: "导", role: "sub", scope: [{ id: "hq", path: "总部" }], perms: ["import", "audit"], builtin: false },
    ]);
    expect(Object.keys(first.perms_all)).toEqual(Object.keys(first.perms_scope));

    // Someone else saves first: worker becomes a sub-admin of 研发, sub is dropped.
    const list = [
      { user_id: sup.userId, role: "super", scope: [], perms: [] },
      { user_id: importer.userId, role: "sub", scope: ["hq"], perms: ["import"] },
      { user_id: worker.userId, role: "sub", scope: ["eng"], perms: ["member"] },
    ];
    const ok = await sup.gateway<{ version: string }>("PUT", "/directory/manage/admins", { admins: list, version: first.version });
    expect(ok.status, JSON.stringify(ok.body)).toBe(200);
    expect(ok.body.version).not.toBe(first.version);
    const stale = await sup.gateway<{ error: string; errcode: string }>("PUT", "/directory/manage/admins", { admins: [], version: first.version });
    expect(stale.status).toBe(409);
    expect(stale.body).toMatchObject({ errcode: "M_CONFLICT", error: expect.stringContaining("被别人改过") });

    const second = await read();
    expect(second.version).toBe(ok.body.version);
    expect(second.admins.filter((a) => a.builtin)).toEqual(builtins);
    expect(second.admins.filter((a) => !a.builtin).map((a) => a.user_id)).toEqual([sup.userId, importer.userId, worker.userId]);
    expect(second.admins.find((a) => a.user_id === worker.userId)!.scope).toEqual([{ id: "eng", path: "总部/研发" }]);
    expect((await worker.gateway<{ role: string }>("GET", "/directory/manage/me")).body.role).toBe("sub");
    expect((await sub.gateway<{ role: string | null }>("GET", "/directory/manage/me")).body.role).toBeNull();

    // Refused lists leave everything as it was.
    const refusals: Array<[string, unknown[]]> = [
      ["a built-in admin", [{ user_id: builtins[0]!.user_id, role: "sub", scope: ["hq"], perms: ["dept"] }]],
      ["a sub-admin without scope", [{ user_id: boss.userId, role: "sub", scope: [], perms: ["dept"] }]],
      ["an unknown department", [{ user_id: boss.userId, role: "sub", scope: ["nowhere"], perms: ["dept"] }]],
      ["an unknown permission", [{ user_id: boss.userId, role: "sub", scope: ["hq"], perms: ["everything"] }]],
      ["someone without an account", [{ user_id: `@nobody${Date.now()}:${server(sup)}`, role: "super" }]],
      ["the same person twice", [{ user_id: boss.userId, role: "super" }, { user_id: boss.userId, role: "super" }]],
    ];
    for (const [what, admins] of refusals) {
      const r = await sup.gateway<{ error: string }>("PUT", "/directory/manage/admins", { admins, version: second.version });
      expect(r.status, what).toBe(400);
      expect(r.body.error, what).toBeTruthy();
    }
    expect((await read()).version).toBe(second.version);

    // Only super admins read or write the list; a sub-admin's attempt changes nothing.
    for (const [method, body] of [["GET", undefined], ["PUT", { admins: [], version: second.version }]] as const) {
      const r = await worker.gateway<{ errcode: string }>(method, "/directory/manage/admins", body);
      expect(r.status, method).toBe(403);
      expect(r.body.errcode).toBe("M_FORBIDDEN");
    }
    const log = await sup.gateway<{ items: Array<{ action_label: string; actor: string; summary: string }> }>("GET", "/directory/manage/audit?limit=1");
    expect(log.body.items[0]).toMatchObject({ action_label: "修改管理员", actor: sup.userId });
    expect(log.body.items[0]!.summary).toMatch(/添加 小王.*移除 子/);
  });
});
