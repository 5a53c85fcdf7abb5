// The AI services: tasks mirrored into account data and worked by the AI switch; the AI's messages
// decided from the user's policy (sent, parked as a draft, blocked); drafts approved with edits or
// decided elsewhere; the feed with its statistics and cursor.
import { describe, expect, test } from "vitest";
import { CloudUser, MatrixUser, testApi, timelineOf, uniqueEmail, WEB, http } from "../src/testkit";

const data = async <T>(u: MatrixUser, type: string) => u.api<T>("GET", `/_matrix/client/v3/user/${encodeURIComponent(u.userId)}/account_data/${type}`);
type Task = { id: string; status: string; note: string; excerpt: string; sender_name: string; room_label: string; question?: string; claimed_by?: string; feedback?: string; result?: string };
type Draft = { id: string; status: string; member_count: number; rules: Array<{ rule: string }>; agent: string };

// The workspace's admin, and a person with a direct chat open to a colleague.
async function adminAndDm() {
  const admin = await (await CloudUser.as("admin@acme.example")).enter("acme");
  const me = await MatrixUser.create("acme");
  const other = await MatrixUser.create("acme");
  const dm = await me.createRoom({ invite: [other], direct: true });
  await other.join(dm);
  return { admin, me, dm };
}

describe("ai services", () => {
  test("a task handed to the AI: mirrored, claimed, asked, answered, done; cancel refuses finished tasks", async () => {
    const me = await MatrixUser.create("acme", { displayname: "甲" });
    const other = await MatrixUser.create("acme", { displayname: "乙" });
    const room = await me.createRoom({ name: "项目组", invite: [other] });
    await other.join(room);
    const ev = await other.send(room, "帮我查下上季度数据");
    const made = await me.gateway<{ task: Task }>("POST", "/aitasks", { room_id: room, event_id: ev, note: "  查完回复她 ", due: null });
    expect(made.status).toBe(200);
    expect((await data<{ items: Task[] }>(me, "com.dovrask.ai_tasks")).items).toMatchObject([{ status: "pending", note: "查完回复她", excerpt: "帮我查下上季度数据", sender_name: "乙", room_label: "项目组" }]);
    const id = made.body.task.id;
    await testApi("POST", "/orgs/acme/ai/task", { user_id: me.userId, id, step: "claim", agent: "Claude" });
    await testApi("POST", "/orgs/acme/ai/task", { user_id: me.userId, id, step: "question", question: "要按月还是按周？" });
    expect((await data<{ items: Task[] }>(me, "com.dovrask.ai_tasks")).items[0]).toMatchObject({ status: "needs_you", question: "要按月还是按周？", claimed_by: "Claude" });
    expect((await me.gateway("POST", `/aitasks/${id}/answer`, { text: "按月" })).status).toBe(200);
    expect((await data<{ items: Task[] }>(me, "com.dovrask.ai_tasks")).items[0]).toMatchObject({ status: "processing", feedback: "按月" });
    await testApi("POST", "/orgs/acme/ai/task", { user_id: me.userId, id, step: "result", result: "已回复" });
    const cancel = await me.gateway("POST", `/aitasks/${id}/cancel`, {});
    expect(cancel.status).toBe(409);
    expect((await other.gateway("POST", `/aitasks/${id}/cancel`, {})).status).toBe(404);
    expect((await me.gateway("POST", "/aitasks", { room_id: room, event_id: "$nope", note: "" })).status).toBe(404);
  });

  test("the AI's messages follow the policy; drafts are approved with edits, or were decided elsewhere", async () => {
    const me = await MatrixUser.create("acme");
    const b = await MatrixUser.create("acme");
    const c = await MatrixUser.create("acme");
    const dm = await me.createRoom({ invite: [b] });
    const group = await me.createRoom({ name: "大群", invite: [b, c] });
    await b.join(dm);
    await b.join(group);
    await c.join(group);
    expect(await testApi("POST", "/orgs/acme/ai/act", { user_id: me.userId, room_id: dm, body: "你好" })).toMatchObject({ outcome: "sent" });
    await me.api("PUT", `/_matrix/client/v3/user/${encodeURIComponent(me.userId)}/account_data/com.dovrask.ai_policy`, { group_threshold: 2, levels: { dm: "deny" } });
    expect(await testApi("POST", "/orgs/acme/ai/act", { user_id: me.userId, room_id: dm, body: "再发一次" })).toMatchObject({ outcome: "blocked" });
    const parked = await testApi<{ outcome: string; draft: Draft }>("POST", "/orgs/acme/ai/act", { user_id: me.userId, room_id: group, body: "周五聚餐", agent: "Claude" });
    expect(parked.draft).toMatchObject({ status: "pending", member_count: 3, rules: [{ rule: "large_group" }] });
    expect((await data<{ pending: Draft[] }>(me, "com.dovrask.ai_inbox")).pending.map((d) => d.id)).toEqual([parked.draft.id]);

    const ok = await me.gateway<{ draft: { status: string; edited: boolean } }>("POST", `/ai/drafts/${parked.draft.id}/approve`, { content: "周五聚餐，六点" });
    expect(ok.body.draft).toMatchObject({ status: "sent", edited: true });
    const got = await b.syncUntil((s) => timelineOf(s, group).find((e) => e.sender === me.userId && e.type === "m.room.message"));
    expect(got.content.body).toBe("周五聚餐，六点");
    expect((await data<{ pending: Draft[] }>(me, "com.dovrask.ai_inbox")).pending).toEqual([]);

    const second = await testApi<{ draft: Draft }>("POST", "/orgs/acme/ai/act", { user_id: me.userId, room_id: group, body: "第二条" });
    await testApi("POST", "/orgs/acme/ai/decide", { user_id: me.userId, id: second.draft.id, status: "rejected" });
    const late = await me.gateway<{ draft: { status: string } }>("POST", `/ai/drafts/${second.draft.id}/approve`, {});
    expect(late.status).toBe(409);
    expect(late.body.draft.status).toBe("rejected");
    const history = await me.gateway<{ drafts: Draft[] }>("GET", "/ai/drafts?status=all&limit=20");
    expect(history.body.drafts.map((d) => d.status).sort()).toEqual(["rejected", "sent"]);

    const feed = await me.gateway<{ stats: { today: number; blocked: number }; ais: Array<{ key: string }>; items: Array<{ category: string }>; next: unknown }>("GET", "/aifeed?today=0&limit=2");
    expect(feed.body.stats).toMatchObject({ blocked: 1 });
    expect(feed.body.ais.map((a) => a.key)).toEqual(["claude"]);
    expect(feed.body.items).toHaveLength(2);
    expect(feed.body.next).not.toBeNull();
    const rest = await me.gateway<{ items: unknown[] }>("GET", `/aifeed?today=0&limit=60&before=${feed.body.next}`);
    expect(rest.body.items.length).toBeGreaterThan(0);
    expect((await me.gateway<{ items: unknown[] }>("GET", "/aifeed?cat=blocked")).body.items).toHaveLength(1);
    const audit = await me.gateway<{ items: Array<{ decision: string; agent: string }> }>("GET", "/ai/audit?limit=50");
    expect(audit.body.items.map((i) => i.decision)).toEqual(expect.arrayContaining(["deny", "ask", "edited"]));
  });

  test("the organisation's controls: admins only, minimums and the off switch hold for the AI's sends", async () => {
    const admin = await (await CloudUser.as("admin@acme.example")).enter("acme");
    const me = await MatrixUser.create("acme", { displayname: "丙" });
    const other = await MatrixUser.create("acme", { displayname: "丁" });
    const dm = await me.createRoom({ invite: [other], direct: true });
    await other.join(dm);
    const act = async () => (await testApi<{ outcome: string }>("POST", "/orgs/acme/ai/act", { user_id: me.userId, room_id: dm, body: "你好" })).outcome;
    expect((await me.gateway("PUT", "/ai/org", { ai_enabled: false })).status).toBe(403);
    expect((await me.gateway<{ is_org_admin: boolean }>("GET", "/ai/org")).body.is_org_admin).toBe(false);
    try {
      expect((await admin.gateway("PUT", "/ai/org", { min_levels: { dm: "ask" } })).status).toBe(200);
      expect((await me.gateway<{ policy: { org_min: Record<string, string> } }>("GET", "/ai/policy")).body.policy.org_min).toEqual({ dm: "ask" });
      expect(await act()).toBe("draft");
      expect((await admin.gateway("PUT", "/ai/org", { ai_enabled: false })).status).toBe(200);
      expect(await act()).toBe("blocked");
      expect((await me.gateway<{ org_ai_enabled: boolean }>("GET", "/ai/grants")).body.org_ai_enabled).toBe(false);
    } finally {
      await admin.gateway("PUT", "/ai/org", { ai_enabled: true, min_levels: {} });
    }
  });

  test("every send rule the settings show is decided here, and auto on a rule with a system minimum still asks", async () => {
    const admin = await (await CloudUser.as("admin@acme.example")).enter("acme");
    const me = await MatrixUser.create("acme", { displayname: "庚" });
    const [b, c] = [await MatrixUser.create("acme"), await MatrixUser.create("acme")];
    const outside = await MatrixUser.create("beta");
    const dm = await me.createRoom({ invite: [b], direct: true });
    const trio = await me.createRoom({ name: "三人", invite: [b, c] });
    const mixed = await me.createRoom({ name: "跨公司", invite: [outside] });
    await b.join(dm);
    for (const u of [b, c]) await u.join(trio);
    await outside.join(mixed);
    const auto = Object.fromEntries(["dm", "group", "large_group", "external", "external_link", "file", "mention_all"].map((k) => [k, "auto"]));
    await me.api("PUT", `/_matrix/client/v3/user/${encodeURIComponent(me.userId)}/account_data/com.dovrask.ai_policy`, { group_threshold: 2, levels: auto });
    await admin.gateway("PUT", "/ai/org", { trusted_domains: ["docs.example.com"] });
    try {
      const cases: Array<[string, string, Record<string, unknown>, string, string[]]> = [
        ["plain", dm, { body: "你好" }, "sent", []],
        ["outside link", dm, { body: "看 https://evil.example/x?q=secret" }, "draft", ["external_link"]],
        ["trusted link", dm, { body: "看 https://wiki.docs.example.com/a" }, "sent", []],
        ["own link", dm, { body: "看 http://acme.qevo.localhost:8008/#/chat" }, "sent", []],
        ["@everyone", dm, { body: "@所有人 开会" }, "sent", []],
        ["file", dm, { body: "a.pdf", msgtype: "m.file", url: "mxc://acme.qevo.localhost/abc" }, "sent", []],
        ["large group", trio, { body: "大家好" }, "draft", ["large_group"]],
        ["external contact", mixed, { body: "你好" }, "draft", ["external"]],
      ];
      for (const [what, room, extra, outcome, rules] of cases) {
        const r = await testApi<{ outcome: string; draft?: Draft }>("POST", "/orgs/acme/ai/act", { user_id: me.userId, room_id: room, ...extra });
        expect([what, r.outcome, (r.draft?.rules ?? []).map((x) => x.rule)]).toEqual([what, outcome, rules]);
      }
      // Rules left at their defaults ask first.
      await me.api("PUT", `/_matrix/client/v3/user/${encodeURIComponent(me.userId)}/account_data/com.dovrask.ai_policy`, {});
      for (const [what, extra, rule] of [["@everyone", { body: "@所有人 开会" }, "mention_all"], ["file", { body: "a.pdf", msgtype: "m.file", url: "mxc://acme.qevo.localhost/abc" }, "file"]] as const) {
        const r = await testApi<{ outcome: string; draft?: Draft }>("POST", "/orgs/acme/ai/act", { user_id: me.userId, room_id: dm, ...extra });
        expect([what, r.outcome, r.draft?.rules.map((x) => x.rule)]).toEqual([what, "draft", [rule]]);
      }
    } finally {
      await admin.gateway("PUT", "/ai/org", { trusted_domains: [] });
    }
  });

  test("after the AI read a chat, a send to someone outside that chat asks first; to those in it, it goes", async () => {
    const me = await MatrixUser.create("acme");
    const [inside, outsider] = [await MatrixUser.create("acme"), await MatrixUser.create("acme")];
    const secret = await me.createRoom({ name: "机密群", invite: [inside] });
    await inside.join(secret);
    const toInside = await me.createRoom({ invite: [inside], direct: true });
    const toOutsider = await me.createRoom({ invite: [outsider], direct: true });
    await inside.join(toInside);
    await outsider.join(toOutsider);
    const g = await testApi<{ device_id: string }>("POST", "/orgs/acme/ai/grant", { user_id: me.userId, scopes: ["messages.read", "messages.send"] });
    const act = (room: string) => testApi<{ outcome: string; draft?: Draft }>("POST", "/orgs/acme/ai/act", { user_id: me.userId, room_id: room, body: "转告一下", device: g.device_id });
    expect((await act(toOutsider)).outcome).toBe("sent");
    await testApi("POST", "/orgs/acme/ai/read", { user_id: me.userId, device: g.device_id, rooms: [secret] });
    expect((await act(toInside)).outcome).toBe("sent");
    const held = await act(toOutsider);
    expect([held.outcome, held.draft?.rules.map((r) => r.rule)]).toEqual(["draft", ["flow_leak"]]);
  });

  test("the organisation's allowed clients hold at the gateway, not only in the grants list", async () => {
    const { admin, me, dm } = await adminAndDm();
    const g = await testApi<{ id: string; device_id: string }>("POST", "/orgs/acme/ai/grant", { user_id: me.userId, scopes: ["messages.send"], client_kind: "claude" });
    const act = async () => (await testApi<{ outcome: string }>("POST", "/orgs/acme/ai/act", { user_id: me.userId, room_id: dm, body: "嗨", device: g.device_id })).outcome;
    try {
      expect((await admin.gateway("PUT", "/ai/org", { allowed_clients: ["chatgpt"] })).status).toBe(200);
      const listed = (await me.gateway<{ grants: Array<{ id: string; blocked_by_org?: string }> }>("GET", "/ai/grants")).body.grants.find((x) => x.id === g.id);
      expect(listed?.blocked_by_org).toBe("组织不允许这种 AI 客户端");
      expect(await act()).toBe("blocked");
      await admin.gateway("PUT", "/ai/org", { allowed_clients: ["chatgpt", "claude"] });
      expect(await act()).toBe("sent");
    } finally {
      await admin.gateway("PUT", "/ai/org", { allowed_clients: [] });
    }
  });

  test("the organisation's write quota holds for each AI on its own", async () => {
    const { admin, me, dm } = await adminAndDm();
    const limits = (await admin.gateway<{ settings: { limits: Record<string, number> } }>("GET", "/ai/org")).body.settings.limits;
    const act = async (agent: string) => (await testApi<{ outcome: string }>("POST", "/orgs/acme/ai/act", { user_id: me.userId, room_id: dm, body: "嗨", agent })).outcome;
    try {
      expect((await admin.gateway("PUT", "/ai/org", { limits: { ...limits, send_per_min: 2 } })).status).toBe(200);
      expect([await act("Claude"), await act("Claude"), await act("Claude"), await act("ChatGPT")]).toEqual(["sent", "sent", "blocked", "sent"]);
      const feed = await me.gateway<{ items: Array<{ category: string; decision_label: string }> }>("GET", "/aifeed?cat=blocked");
      expect(feed.body.items.map((i) => i.decision_label)).toEqual(["超出组织设的 AI 写操作额度"]);
    } finally {
      await admin.gateway("PUT", "/ai/org", { limits });
    }
  });

  test("grants: a paused grant's AI is blocked, scopes only narrow; OAuth clients need a safe callback", async () => {
    const me = await MatrixUser.create("acme", { displayname: "戊" });
    const other = await MatrixUser.create("acme", { displayname: "己" });
    const dm = await me.createRoom({ invite: [other], direct: true });
    await other.join(dm);
    const g = await testApi<{ id: string; device_id: string }>("POST", "/orgs/acme/ai/grant", { user_id: me.userId, scopes: ["messages.read", "messages.send"] });
    const act = async () => (await testApi<{ outcome: string }>("POST", "/orgs/acme/ai/act", { user_id: me.userId, room_id: dm, body: "嗨", device: g.device_id })).outcome;
    expect(await act()).toBe("sent");
    await me.gateway("POST", `/ai/grants/${g.id}/pause`, {});
    expect(await act()).toBe("blocked");
    await me.gateway("POST", `/ai/grants/${g.id}/resume`, {});
    expect((await me.gateway("POST", `/ai/grants/${g.id}/scopes`, { scopes: ["messages.read", "drive.read"] })).status).toBe(400);
    expect((await me.gateway("POST", `/ai/grants/${g.id}/scopes`, { scopes: [] })).status).toBe(400);
    expect((await me.gateway("POST", `/ai/grants/${g.id}/scopes`, { scopes: ["messages.read"] })).status).toBe(200);
    expect(await act()).toBe("blocked");
    const audit = await me.gateway<{ items: Array<{ decision: string }> }>("GET", `/ai/audit?limit=10&device=${encodeURIComponent(g.device_id)}`);
    expect(audit.body.items.map((i) => i.decision)).toEqual(["deny", "deny", "auto"]);

    for (const [url, status] of [["https://chat.openai.com/cb", 200], ["http://127.0.0.1:9/cb", 200], ["http://evil.example/cb", 400], ["javascript:alert(1)", 400]] as const) {
      expect((await me.gateway("POST", "/ai/oauth-clients", { name: "", redirect_uris: [url] })).status).toBe(status);
    }
  });

  test("unified-entry connections are listed and revoked per cloud user only", async () => {
    const a = await CloudUser.signIn(uniqueEmail("mcp"));
    const b = await CloudUser.signIn(uniqueEmail("mcp"));
    const c = await testApi<{ id: string }>("POST", "/mcp/connections", { email: a.email, org: "acme", created_at: 1000 });
    expect((await a.api<{ connections: Array<{ id: string; created_at: number }> }>("GET", "/mcp/connections")).connections).toMatchObject([{ id: c.id, created_at: 1000, status: "active" }]);
    expect((await b.api<{ connections: unknown[] }>("GET", "/mcp/connections")).connections).toEqual([]);
    expect((await b.call("POST", `/mcp/connections/${c.id}/revoke`, {})).status).toBe(404);
    expect((await a.call("POST", `/mcp/connections/${c.id}/revoke`, {})).status).toBe(200);
    expect((await http<{ mcp_url: unknown }>("GET", `${WEB}/_cloud/config`)).body.mcp_url).toBeNull();
  });
});
