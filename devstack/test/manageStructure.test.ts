// The console's structure calls against the stand-in and real Synapse: departments and their
// counts, a sub-admin held to their scope, members and batches, and offboarding with handover.
import { expect, test } from "vitest";
import { MatrixUser, testApi } from "../src/testkit";

const M = "/directory/manage";
const enc = encodeURIComponent;

async function seed() {
  const [sup, sub, a, b, c, out] = await Promise.all(["总管", "子管", "甲", "乙", "丙", "外人"].map((n) => MatrixUser.create("beta", { displayname: n })));
  await testApi("POST", "/orgs/beta/directory", {
    depts: [{ id: "hq", name: "总部" }, { id: "eng", name: "研发", parent_id: "hq" }, { id: "fe", name: "前端", parent_id: "eng" }, { id: "ops", name: "运维" }],
    people: [
      { mxid: a.userId, depts: ["eng"] },
      { mxid: b.userId, depts: ["fe"], manager: a.userId },
      { mxid: out.userId, depts: ["ops"] },
      { mxid: c.userId, depts: [] },
    ],
  });
  await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: sup.userId, role: "super" }, { user_id: sub.userId, role: "sub", scope: ["eng"], perms: ["dept", "member", "status"] }] });
  return { sup, sub, a, b, c, out };
}

const tree = async (u: MatrixUser) => (await u.gateway<{ depts: Array<{ id: string; parent_id: string; sort: number; total: number; direct: number }> }>("GET", "/directory/tree")).body.depts;

test("departments: counts, create, move, reorder and delete, refusals within and outside a sub-admin's scope", async () => {
  const { sup, sub } = await seed();
  const byId = async () => new Map((await tree(sup)).map((d) => [d.id, d]));
  expect((await byId()).get("eng")).toMatchObject({ total: 2, direct: 1 });
  expect((await byId()).get("hq")).toMatchObject({ total: 2, direct: 0 });

  const made = await sup.gateway<{ dept: { id: string } }>("POST", `${M}/depts`, { name: "  测试  ", parent_id: "hq", leaders: [] });
  expect(made.status).toBe(200);
  const id = made.body.dept.id;
  // Before "研发" among the children of 总部: a reorder with the full order.
  expect((await sup.gateway("POST", `${M}/depts/reorder`, { parent_id: "hq", ids: [id, "eng"] })).status).toBe(200);
  const hq = [...(await byId()).values()].filter((d) => d.parent_id === "hq").sort((x, y) => x.sort - y.sort).map((d) => d.id);
  expect(hq).toEqual([id, "eng"]);
  expect((await sup.gateway("POST", `${M}/depts/reorder`, { parent_id: "hq", ids: ["eng"] })).status).toBe(409);

  for (const [who, method, path, body, status, text] of [
    [sup, "PUT", `${M}/depts/hq`, { parent_id: "fe" }, 400, "不能移到自己的下级部门里"],
    [sup, "DELETE", `${M}/depts/eng`, {}, 409, "部门下还有 1 个子部门、1 名成员"],
    [sub, "POST", `${M}/depts`, { name: "x", parent_id: null }, 403, "只有超级管理员可以新建一级部门"],
    [sub, "PUT", `${M}/depts/ops`, { name: "y" }, 403, "不在你的管理范围内"],
    [sub, "PUT", `${M}/depts/eng`, { parent_id: "ops" }, 403, "不能移动"],
    [sub, "DELETE", `${M}/depts/eng`, {}, 403, "不能删除"],
    [sup, "POST", `${M}/depts`, { name: "长".repeat(51), parent_id: null }, 400, "50"],
  ] as const) {
    const r = await who.gateway<{ error: string; errcode: string }>(method, path, body);
    expect([r.status, r.body.error], `${method} ${path}`).toEqual([status, expect.stringContaining(text)]);
    expect(r.body.errcode).toBeTruthy();
  }
  // Inside the scope a sub-admin builds below their department and moves within it.
  const sub2 = await sub.gateway<{ dept: { id: string } }>("POST", `${M}/depts`, { name: "后端", parent_id: "eng" });
  expect(sub2.status).toBe(200);
  expect((await sub.gateway("PUT", `${M}/depts/fe`, { parent_id: sub2.body.dept.id, index: 0 })).status).toBe(200);
  expect((await byId()).get("fe")!.parent_id).toBe(sub2.body.dept.id);
  expect((await sup.gateway("DELETE", `${M}/depts/${id}`, {})).status).toBe(200);

  const audit = await sup.gateway<{ items: Array<{ action_label: string }> }>("GET", `${M}/audit?limit=20`);
  expect(audit.body.items.map((i) => i.action_label)).toEqual(expect.arrayContaining(["新建部门", "调整部门顺序", "编辑部门", "删除部门"]));
});

test("members: filters, a profile saved, batches counted, and people outside the scope refused", async () => {
  const { sup, sub, a, b, c, out } = await seed();
  type List = { members: Array<{ user_id: string; manager_name: string; depts: Array<{ path: string }> }>; total: number; counts: { all: number; unassigned: number } };
  const list = async (u: MatrixUser, q: string) => (await u.gateway<List>("GET", `${M}/members${q}`)).body;
  const ids = (l: List) => l.members.map((m) => m.user_id);
  expect(ids(await list(sup, "?dept=eng"))).toEqual(expect.arrayContaining([a.userId, b.userId]));
  expect(ids(await list(sup, "?dept=eng&direct=1"))).toEqual([a.userId]);
  expect((await list(sup, `?user=${enc(b.userId)}&limit=1`)).members[0]).toMatchObject({ manager_name: "甲", depts: [{ path: "总部/研发/前端" }] });
  expect(ids(await list(sup, "?unassigned=1"))).toContain(c.userId);
  // Names are found by their pinyin too, whole or by initials.
  expect([ids(await list(sup, "?dept=eng&q=jia")), ids(await list(sup, "?dept=eng&q=Y"))]).toEqual([[a.userId], [b.userId]]);
  // A sub-admin sees their departments and the people without one, not other departments.
  const seen = ids(await list(sub, "?limit=500"));
  expect(seen).toEqual(expect.arrayContaining([a.userId, b.userId, c.userId]));
  expect(seen).not.toContain(out.userId);

  const put = await sub.gateway("PUT", `${M}/members/${enc(c.userId)}`, { title: "工程师", depts: ["fe"], manager: a.userId, employee_no: "", hire_date: "2024-02-29", location: "", phone: "", email: "c@example.com" });
  expect(put.status).toBe(200);
  for (const [body, status] of [[{ depts: ["ops"] }, 403], [{ email: "nope" }, 400], [{ hire_date: "2023-02-29" }, 400], [{ title: "x".repeat(41) }, 400]] as const) {
    expect((await sub.gateway("PUT", `${M}/members/${enc(c.userId)}`, body)).status, JSON.stringify(body)).toBe(status);
  }
  expect((await sub.gateway("PUT", `${M}/members/${enc(out.userId)}`, { title: "x" })).status).toBe(403);

  const batch = await sub.gateway<{ total: number; changed: number }>("POST", `${M}/members/batch`, { users: [a.userId, b.userId], op: "move", dept_id: "fe" });
  expect(batch.body).toEqual({ total: 2, changed: 1 });
  const refused = await sub.gateway<{ error: string }>("POST", `${M}/members/batch`, { users: [a.userId, out.userId], op: "set_title", title: "x" });
  expect([refused.status, refused.body.error]).toEqual([403, expect.stringContaining("外人")]);
  expect((await list(sup, `?user=${enc(a.userId)}`)).members[0]).not.toMatchObject({ title: "x" });
});

test("offboarding: the inventory from real state, ownership to the joined successor, the account locked, then restored", async () => {
  const { sup, a, b } = await seed();
  // Groups are made the way the app makes them.
  const { room_id: room } = await b.api<{ room_id: string }>("POST", "/_matrix/client/v3/createRoom", { name: "前端群", preset: "private_chat", room_version: "11" });
  await b.createRoom({ direct: true, invite: [a] });
  const inv = await sup.gateway<{ devices: unknown[]; devices_known: boolean; groups: Array<{ name: string; members: number }>; default_successor: { user_id: string } }>("GET", `${M}/members/${enc(b.userId)}/handover`);
  expect(inv.body).toMatchObject({ devices_known: true, groups: [{ name: "前端群", members: 1 }], default_successor: { user_id: a.userId } });
  expect(inv.body.devices.length).toBeGreaterThan(0);

  // Groups to give and no successor: refused, and the account stays open.
  const refused = await sup.gateway<{ error: string }>("POST", `${M}/members/${enc(b.userId)}/disable`, { handover: { sessions: true, ai: true, groups: true, drive: false, sites: false } });
  expect([refused.status, refused.body.error]).toEqual([400, expect.stringContaining("请先选接手人")]);
  expect((await b.call("GET", "/_matrix/client/v3/account/whoami")).status).toBe(200);

  const done = await sup.gateway<{ handover: { results: Record<string, { ok: boolean; count?: number }> } }>("POST", `${M}/members/${enc(b.userId)}/disable`, { reason: "离职", handover: { successor: a.userId, sessions: true, ai: true, groups: true, drive: false, sites: false } });
  expect(done.status).toBe(200);
  expect(done.body.handover.results.groups).toMatchObject({ ok: true, count: 1 });
  const power = await a.api<{ users: Record<string, number> }>("GET", `/_matrix/client/v3/rooms/${enc(room)}/state/m.room.power_levels/`);
  expect(power.users[a.userId]).toBe(100);
  expect(power.users[b.userId]).toBeUndefined();
  expect((await b.call("GET", "/_matrix/client/v3/account/whoami")).status).toBe(401);
  const login = () => MatrixUser.login(b.homeserver, { type: "m.login.password", identifier: { type: "m.id.user", user: b.userId }, password: b.password });
  await expect(login()).rejects.toThrow();
  const people = await a.gateway<{ disabled: string[] }>("GET", "/directory/people");
  expect(people.body.disabled).toContain(b.userId);

  expect((await sup.gateway("POST", `${M}/members/${enc(b.userId)}/enable`, {})).status).toBe(200);
  const back = await login();
  expect((await back.call("GET", "/_matrix/client/v3/account/whoami")).status).toBe(200);
  // Signing out everywhere leaves the account open.
  expect((await sup.gateway("POST", `${M}/members/${enc(b.userId)}/reset-login`, {})).status).toBe(200);
  expect((await back.call("GET", "/_matrix/client/v3/account/whoami")).status).toBe(401);
  await login();
  // Handing over alone is for someone already deactivated; with nothing to hand over no successor is needed.
  const choice = { sessions: false, ai: true, groups: false, drive: false, sites: false };
  const active = await sup.gateway<{ error: string }>("POST", `${M}/members/${enc(a.userId)}/handover`, choice);
  expect([active.status, active.body.error]).toEqual([409, expect.stringContaining("还在职")]);
  expect((await sup.gateway("POST", `${M}/members/${enc(a.userId)}/disable`, {})).status).toBe(200);
  const bare = await sup.gateway<{ handover: { results: Record<string, { ok: boolean }> } }>("POST", `${M}/members/${enc(a.userId)}/handover`, choice);
  expect(bare.status).toBe(200);
  expect(bare.body.handover.results.ai!.ok).toBe(true);
});

test("accounts: a sub-admin reaches only people placed in their departments and never another admin; top-level order is for super admins", async () => {
  const { sup, sub, a, b, c, out } = await seed();
  const [peer, top] = await Promise.all(["同级管理员", "一级管理员"].map((n) => MatrixUser.create("beta", { displayname: n })));
  await testApi("POST", "/orgs/beta/directory", {
    depts: [{ id: "hq", name: "总部" }, { id: "eng", name: "研发", parent_id: "hq" }, { id: "fe", name: "前端", parent_id: "eng" }, { id: "ops", name: "运维" }],
    people: [{ mxid: a.userId, depts: ["eng"] }, { mxid: b.userId, depts: ["fe"], manager: a.userId }, { mxid: out.userId, depts: ["ops"] }, { mxid: c.userId, depts: [] }, { mxid: peer.userId, depts: ["fe"] }],
  });
  await testApi("POST", "/orgs/beta/admins", {
    admins: [
      { user_id: sup.userId, role: "super" },
      { user_id: sub.userId, role: "sub", scope: ["eng"], perms: ["dept", "member", "status"] },
      { user_id: peer.userId, role: "sub", scope: ["fe"], perms: ["member"] },
      { user_id: top.userId, role: "sub", scope: ["ops"], perms: ["dept"] },
    ],
  });
  const act = (who: MatrixUser, method: string, path: string, body: unknown = {}) => who.gateway<{ error: string }>(method, `${M}${path}`, body);
  // Each refusal with what the same caller (or a super admin) may do beside it.
  for (const [who, method, path, body, status, text] of [
    [sub, "POST", `/members/${enc(c.userId)}/reset-login`, {}, 403, "还没有部门"],
    [sub, "POST", `/members/${enc(c.userId)}/disable`, {}, 403, "还没有部门"],
    [sub, "GET", `/members/${enc(c.userId)}/handover`, undefined, 403, "还没有部门"],
    [sup, "POST", `/members/${enc(c.userId)}/reset-login`, {}, 200, ""],
    [sub, "POST", `/members/${enc(peer.userId)}/reset-login`, {}, 403, "是管理员"],
    [sub, "POST", `/members/${enc(peer.userId)}/disable`, { handover: { sessions: true, ai: true, groups: false, drive: false, sites: false } }, 403, "是管理员"],
    [sup, "POST", `/members/${enc(peer.userId)}/reset-login`, {}, 200, ""],
    [sub, "POST", `/members/${enc(out.userId)}/reset-login`, {}, 403, "不在你的管理范围内"],
    [sub, "POST", `/members/${enc(b.userId)}/reset-login`, {}, 200, ""],
    [sub, "POST", `/members/${enc(b.userId)}/handover`, { sessions: true, ai: false, groups: false, drive: false, sites: false }, 409, "还在职"],
    [sub, "GET", `/members/${enc(b.userId)}/handover`, undefined, 200, ""],
    [top, "PUT", "/depts/ops", { index: 0 }, 403, "只有超级管理员可以调整一级部门的顺序"],
    [top, "POST", "/depts/reorder", { parent_id: null, ids: ["ops", "hq"] }, 403, "只有超级管理员可以调整一级部门的顺序"],
    [top, "PUT", "/depts/ops", { name: "运维部" }, 200, ""],
    [sup, "PUT", "/depts/ops", { index: 0 }, 200, ""],
  ] as const) {
    const r = await act(who, method, path, body);
    expect([r.status, r.status === 200 ? "" : r.body.error], `${method} ${path}`).toEqual([status, expect.stringContaining(text)]);
  }
  expect((await tree(sup)).filter((d) => d.parent_id === "").sort((x, y) => x.sort - y.sort).map((d) => d.id)).toEqual(["ops", "hq"]);
  // Once brought into the scope, the person is within reach.
  expect((await act(sub, "PUT", `/members/${enc(c.userId)}`, { depts: ["fe"] })).status).toBe(200);
  expect((await act(sub, "POST", `/members/${enc(c.userId)}/reset-login`)).status).toBe(200);
});

test("deactivating a manager and head clears them from their reports and departments, and the record says so", async () => {
  const { sup, a, b } = await seed();
  await sup.gateway("PUT", `${M}/depts/eng`, { leaders: [a.userId] });
  const done = await sup.gateway("POST", `${M}/members/${enc(a.userId)}/disable`, {});
  expect(done.status).toBe(200);
  const row = (await sup.gateway<{ members: Array<{ manager: string | null }> }>("GET", `${M}/members?user=${enc(b.userId)}`)).body.members[0]!;
  expect(row.manager).toBeNull();
  const eng = (await sup.gateway<{ depts: Array<{ id: string; leaders: string[] }> }>("GET", "/directory/tree")).body.depts.find((d) => d.id === "eng")!;
  expect(eng.leaders).toEqual([]);
  const log = (await sup.gateway<{ items: Array<{ action_label: string; summary: string }> }>("GET", `${M}/audit?limit=1`)).body.items[0]!;
  expect(log).toMatchObject({ action_label: "停用账号", summary: expect.stringMatching(/1 人的直属上级已清空.*「总部\/研发」的负责人/) });
  // Someone with nobody reporting to them leaves the structure as it was.
  expect((await sup.gateway("POST", `${M}/members/${enc(b.userId)}/disable`, {})).status).toBe(200);
  expect((await sup.gateway<{ items: Array<{ summary: string }> }>("GET", `${M}/audit?limit=1`)).body.items[0]!.summary).not.toContain("清空");
});
