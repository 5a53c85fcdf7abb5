// The console's policy records against the running stand-in: versions and conflicts, partial AI
// policy writes shared with the ai service's /org, the AI actor refused by pause and scope,
// visibility narrowing /people, an audit entry per write, and all of it kept across a restart.
import { afterAll, expect, test } from "vitest";
import { MatrixUser, restartDevstack, testApi } from "../src/testkit";

afterAll(() => restartDevstack());

const M = "/directory/manage";

async function people() {
  const [admin, inside, outside, peer] = await Promise.all(["策略甲", "范围内", "范围外", "同事"].map((displayname) => MatrixUser.create("beta", { displayname })));
  await testApi("POST", "/orgs/beta/directory", {
    depts: [{ id: "p-a", name: "甲部" }, { id: "p-b", name: "乙部" }],
    people: [{ mxid: inside!.userId, depts: ["p-a"] }, { mxid: outside!.userId, depts: ["p-b"] }, { mxid: peer!.userId, depts: ["p-a"] }],
  });
  await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: admin!.userId, role: "super" }] });
  return { admin: admin!, inside: inside!, outside: outside!, peer: peer! };
}

test("rules and visibility refuse stale versions and bad sizes; visibility narrows /people; each write is audited", async () => {
  const { admin, inside, outside, peer } = await people();
  const got = (await admin.gateway<{ rules: Record<string, unknown>; version: string; can_edit: boolean }>("GET", `${M}/rules`)).body;
  expect(got.can_edit).toBe(true);
  const rules = { create_group: "all", max_members: 100, mention_all: "group", recall_minutes: 10 };
  for (const [body, status] of [[{ ...rules, max_members: 100_001, version: got.version }, 400], [{ ...rules, max_members: 2, version: got.version }, 400], [{ ...rules, version: "stale" }, 409]] as const) {
    expect((await admin.gateway("PUT", `${M}/rules`, body)).status).toBe(status);
  }
  const saved = await admin.gateway<{ changes: string[]; version: string }>("PUT", `${M}/rules`, { ...rules, version: got.version });
  expect(saved.body.changes.length).toBeGreaterThan(0);
  expect((await admin.gateway("PUT", `${M}/rules`, { ...rules, version: got.version })).status).toBe(409);
  expect((await admin.gateway<{ changes: string[] }>("PUT", `${M}/rules`, { ...rules, version: saved.body.version })).body.changes).toEqual([]);
  expect((await inside.gateway<{ rules: { max_members: number } }>("GET", "/directory/rules")).body.rules.max_members).toBe(100);
  expect((await inside.gateway("GET", `${M}/rules`)).status).toBe(403);

  const vis = (await admin.gateway<{ settings: Record<string, unknown>; version: string }>("GET", `${M}/visibility`)).body;
  expect((await admin.gateway("PUT", `${M}/visibility`, { ...vis.settings, tree: "dept", version: vis.version })).status).toBe(200);
  const seen = async (u: MatrixUser) => (await u.gateway<{ people: Array<{ u: string }> }>("GET", "/directory/people")).body.people.map((p) => p.u);
  const insideSees = await seen(inside);
  expect(insideSees).toContain(peer.userId);
  expect(insideSees).not.toContain(outside.userId);
  expect(await seen(admin)).toContain(outside.userId);
  const found = async (u: MatrixUser) => (await u.gateway<{ people: Array<{ user_id: string }> }>("GET", "/directory/find?q=%E8%8C%83%E5%9B%B4%E5%A4%96")).body.people.map((p) => p.user_id);
  expect(await found(inside)).toEqual([]);
  const narrowed = (await admin.gateway<{ version: string }>("GET", `${M}/visibility`)).body.version;
  const wide = await admin.gateway("PUT", `${M}/visibility`, { ...vis.settings, tree: "dept", search: "all", version: narrowed });
  expect([wide.status, wide.body]).toEqual([200, expect.anything()]);
  expect(await found(inside)).toEqual([outside.userId]);
  expect(await seen(inside)).not.toContain(outside.userId);
  expect((await admin.gateway("PUT", `${M}/visibility`, { ...vis.settings, tree: "all", version: vis.version })).status).toBe(409);

  const dmOff = (await admin.gateway<{ version: string }>("GET", `${M}/visibility`)).body.version;
  await admin.gateway("PUT", `${M}/visibility`, { ...vis.settings, tree: "dept", dm_invisible: "deny", version: dmOff });
  const direct = (to: MatrixUser) => inside.call("POST", "/_matrix/client/v3/createRoom", { preset: "trusted_private_chat", is_direct: true, invite: [to.userId] });
  const refused = await direct(outside);
  expect([refused.status, JSON.stringify(refused.body)]).toEqual([403, expect.stringContaining("不能主动私聊")]);
  expect((await direct(peer)).status).toBe(200);
  // Someone who already shares a room is not affected.
  const shared = await outside.createRoom({ invite: [inside] });
  await inside.join(shared);
  expect((await direct(outside)).status).toBe(200);

  const audit = (await admin.gateway<{ items: Array<{ action_label: string }> }>("GET", `${M}/audit?limit=20`)).body.items.map((i) => i.action_label);
  expect(audit.filter((a) => a === "修改群管控").length).toBe(2);
  expect(audit).toContain("修改成员可见性");
  const fresh = (await admin.gateway<{ version: string; settings: Record<string, unknown> }>("GET", `${M}/visibility`)).body;
  await admin.gateway("PUT", `${M}/visibility`, { ...fresh.settings, tree: "all", version: fresh.version });
});

test("the AI policy merges partial writes, is the record /ai/org reads and writes, and refuses the AI actor while paused or out of scope", async () => {
  const { admin, inside, outside, peer } = await people();
  const room = await inside.createRoom({ invite: [peer] });
  await peer.join(room);
  const outRoom = await outside.createRoom({ invite: [peer] });
  await peer.join(outRoom);
  const act = (u: MatrixUser, r: string) => testApi<{ outcome: string }>("POST", "/orgs/beta/ai/act", { user_id: u.userId, room_id: r, body: "你好", agent: "Claude" });
  const policy = async () => (await admin.gateway<{ settings: { min_levels: Record<string, string>; paused_users: Array<Record<string, unknown>>; ai_enabled: boolean } }>("GET", `${M}/ai-policy`)).body.settings;
  try {
    await admin.gateway("PUT", `${M}/ai-policy`, { min_levels: { vip: "deny" } });
    await admin.gateway("PUT", `${M}/ai-policy`, { min_levels: { file: "ask" } });
    expect((await policy()).min_levels).toEqual({ vip: "deny", file: "ask" });
    await admin.gateway("PUT", `${M}/ai-policy`, { min_levels: { vip: "" } });
    expect((await policy()).min_levels).toEqual({ file: "ask" });
    // The AI settings page's organisation section writes the same record.
    const org = (await admin.gateway<{ settings: { min_levels: Record<string, string> }; is_org_admin: boolean }>("GET", "/ai/org")).body;
    expect([org.is_org_admin, org.settings.min_levels]).toEqual([true, { file: "ask" }]);
    expect((await inside.gateway<{ is_org_admin: boolean }>("GET", "/ai/org")).body.is_org_admin).toBe(false);
    const off = await admin.gateway<{ changes: string[] }>("PUT", "/ai/org", { ai_enabled: false });
    expect(off.body.changes).toEqual(["允许员工接入 AI：关闭"]);
    expect((await policy()).ai_enabled).toBe(false);
    expect((await act(inside, room)).outcome).toBe("blocked");
    await admin.gateway("PUT", `${M}/ai-policy`, { ai_enabled: true });

    await admin.gateway("PUT", `${M}/ai-policy`, { pause_users: { [inside.userId]: { on: true, reason: "排查" } } });
    expect((await policy()).paused_users).toEqual([expect.objectContaining({ user_id: inside.userId, by_name: "策略甲", reason: "排查", at: expect.any(Number) })]);
    expect((await act(inside, room)).outcome).toBe("blocked");
    expect((await inside.gateway<{ policy: { org_block?: { error: string } } }>("GET", "/ai/policy")).body.policy.org_block?.error).toBe("组织已暂停 AI：排查");
    await admin.gateway("PUT", `${M}/ai-policy`, { pause_users: { [inside.userId]: { on: false } } });
    expect((await act(inside, room)).outcome).toBe("sent");

    expect((await admin.gateway("PUT", `${M}/ai-policy`, { ai_users: { mode: "some", depts: [], users: [] } })).status).toBe(400);
    await admin.gateway("PUT", `${M}/ai-policy`, { ai_users: { mode: "some", depts: ["p-a"], users: [] } });
    expect([(await act(inside, room)).outcome, (await act(outside, outRoom)).outcome]).toEqual(["sent", "blocked"]);

    const audit = (await admin.gateway<{ items: Array<{ user_id: string; category: string; decision_label: string }>; stats: { blocked: number } }>("GET", `${M}/ai-audit?from=${Date.now() - 600_000}&user=${encodeURIComponent(outside.userId)}`)).body;
    expect(audit.items).toEqual([expect.objectContaining({ user_id: outside.userId, category: "blocked", decision_label: "你不在组织允许使用 AI 的范围内" })]);
    expect(audit.stats.blocked).toBe(1);
  } finally {
    await admin.gateway("PUT", `${M}/ai-policy`, { ai_users: { mode: "all", depts: [], users: [] }, min_levels: { file: "" }, ai_enabled: true });
  }
});

test("the AI audit pages by time and id, so rows of one millisecond at a page edge are neither skipped nor repeated", async () => {
  const { admin, inside } = await people();
  const at = Date.now() - 1000;
  for (let i = 0; i < 5; i++) await testApi("POST", "/orgs/beta/ai/read", { user_id: inside.userId, at, rooms: [] });
  type Page = { items: Array<{ id: string; at: number }>; next?: string };
  const page = async (before?: string) => (await admin.gateway<Page>("GET", `${M}/ai-audit?user=${encodeURIComponent(inside.userId)}&from=${at}&limit=2${before ? `&before=${encodeURIComponent(before)}` : ""}`)).body;
  const ids: string[] = [];
  let next: string | undefined;
  do {
    const p = await page(next);
    ids.push(...p.items.map((i) => i.id));
    next = p.next;
  } while (next);
  expect([ids.length, new Set(ids).size]).toEqual([5, 5]);
  // A bare time, as older pages sent it, still means everything before that millisecond.
  expect((await page(String(at))).items).toEqual([]);
});

test("a storage save refused for one person writes nothing of it", async () => {
  const { admin, inside, outside } = await people();
  const sub = await MatrixUser.create("beta", { displayname: "存储子管" });
  await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: admin.userId, role: "super" }, { user_id: sub.userId, role: "sub", scope: ["p-a"], perms: ["storage"] }] });
  const read = async () => (await admin.gateway<{ per_user_bytes: number | null; overrides: Array<{ name: string; limit: number }> }>("GET", `${M}/storage`)).body;
  const was = await read();
  const refused = await sub.gateway("PUT", `${M}/storage`, { per_user_bytes: 7 * 1_048_576, overrides: { [inside.userId]: 3 * 1_048_576, [outside.userId]: 3 * 1_048_576 } });
  expect(refused.status).toBe(403);
  expect(await read()).toMatchObject({ per_user_bytes: was.per_user_bytes, overrides: was.overrides });
  expect((await sub.gateway("PUT", `${M}/storage`, { overrides: { [inside.userId]: 3 * 1_048_576 } })).status).toBe(200);
  expect((await read()).overrides).toContainEqual({ name: "范围内", limit: 3 * 1_048_576 });
  await admin.gateway("PUT", `${M}/storage`, { overrides: { [inside.userId]: null } });
});

test("storage limits, rules, pauses and their versions are kept across a restart", async () => {
  const { admin, inside } = await people();
  await admin.gateway("PUT", `${M}/storage`, { overrides: { [inside.userId]: 2 * 1_048_576 } });
  await admin.gateway("PUT", `${M}/ai-policy`, { pause_users: { [inside.userId]: { on: true, reason: "留存" } } });
  const { version } = (await admin.gateway<{ version: string }>("GET", `${M}/rules`)).body;
  restartDevstack({ keep: true });
  expect((await admin.gateway<{ overrides: Array<{ limit: number }> }>("GET", `${M}/storage`)).body.overrides).toEqual([{ name: "范围内", limit: 2 * 1_048_576 }]);
  expect((await admin.gateway<{ settings: { paused_users: Array<{ reason: string }> } }>("GET", `${M}/ai-policy`)).body.settings.paused_users.map((p) => p.reason)).toEqual(["留存"]);
  expect((await admin.gateway<{ version: string }>("GET", `${M}/rules`)).body.version).toBe(version);
});
