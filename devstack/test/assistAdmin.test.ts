// The assistant's administration: only administrators, residency narrowing the models, keys that
// never come back whole, and custom endpoints that need https, an own key and a confirmation.
import { beforeAll, describe, expect, test } from "vitest";
import { CloudUser, type MatrixUser, uniqueEmail } from "../src/testkit";

let admin: MatrixUser;
let member: MatrixUser;

interface AdminView {
  settings: { default_model: string; residency: { mode: string }; monthly_points_cap: number; provider_base: Record<string, string> };
  providers: Array<{ id: string; allowed: boolean; byok: { last4: string } | null }>;
  features: Record<string, { error?: string; effective: { has_key: boolean } }>;
}

beforeAll(async () => {
  const owner = await CloudUser.signIn(uniqueEmail("ai", "ai.example"), "AI 管理员");
  const slug = await owner.createWorkspace("AI 测试");
  admin = await owner.enter(slug);
  const other = await CloudUser.signIn(uniqueEmail("aim", "ai.example"), "AI 成员");
  const { url } = await owner.api<{ url: string }>("POST", `/orgs/${slug}/invites`, { kind: "link", expires_in_days: 1, max_uses: 1 });
  await other.api("POST", `/invites/${url.split("/").pop()}/accept`);
  member = await other.enter(slug);
}, 120_000);

const post = (op: string, body: unknown) => admin.gateway<AdminView & { error?: string; errcode?: string }>("POST", `/assist/${op}`, body);

describe("assist administration", () => {
  test("residency narrows the models everywhere and refuses a disallowed choice; members may not look", async () => {
    expect((await member.gateway("GET", "/assist/admin")).status).toBe(403);
    await post("admin", { default_model: "openai:gpt-4o-mini" });
    const cn = (await post("admin", { residency: { mode: "cn", providers: [] } })).body;
    expect(Object.fromEntries(cn.providers.map((p) => [p.id, p.allowed]))).toEqual({ mock: true, qwen: true, deepseek: true, openai: false, anthropic: false });
    expect(cn.features.translate!.error).toBe("所选模型不在数据去向允许的范围内");
    expect((await post("admin", { features: { summarize: { model: "anthropic:claude-haiku" } } })).body.errcode).toBe("DOVRASK_ASSIST_RESIDENCY");
    const qwen = (await post("admin", { default_model: "qwen:qwen-plus" })).body;
    expect([qwen.features.translate!.error, qwen.features.translate!.effective.has_key]).toEqual([undefined, false]);
    await post("admin", { residency: { mode: "any", providers: [] }, default_model: "mock:mock" });
  });

  test("a key is kept whole only on the server; an endpoint needs https, the own key and a confirmation", async () => {
    const key = "sk-test-0123456789abcdefWXYZ";
    const saved = await post("admin/key", { provider: "openai", key });
    expect(saved.body.providers.find((p) => p.id === "openai")!.byok).toEqual({ last4: "WXYZ" });
    for (const reply of [saved, await admin.gateway("GET", "/assist/admin"), await post("admin", { redact: false })]) expect(JSON.stringify(reply.body)).not.toContain(key.slice(0, -4));

    expect((await post("admin", { provider_base: { qwen: "https://proxy.example/v1" } })).body.errcode).toBe("DOVRASK_ASSIST_NOKEY");
    expect((await post("admin", { provider_base: { openai: "http://proxy.example/v1" } })).status).toBe(400);
    const ask = await post("admin", { provider_base: { openai: "https://proxy.example/v1" } });
    expect([ask.status, ask.body.errcode, ask.body.error]).toEqual([409, "DOVRASK_ASSIST_CONFIRM_BASE", expect.stringContaining("proxy.example")]);
    const ok = await post("admin", { provider_base: { openai: "https://proxy.example/v1" }, confirm_base: true });
    expect(ok.body.settings.provider_base).toEqual({ openai: "https://proxy.example/v1" });

    const removed = await post("admin/key", { provider: "openai", key: null });
    expect([removed.body.providers.find((p) => p.id === "openai")!.byok, removed.body.settings.provider_base]).toEqual([null, {}]);
    expect((await post("admin/test", { model: "mock:mock" })).body).toMatchObject({ ok: true, sample: expect.any(String) });
    expect((await post("admin/test", { model: "openai:gpt-4o-mini" })).body).toMatchObject({ ok: false });
  });

  test("usage and audit come from the real calls of the workspace's people", async () => {
    const room = await member.createRoom({ name: "用量" });
    const items = [{ event_id: "$a", text: "Good morning" }, { event_id: "$b", text: "Thank you" }];
    expect((await member.gateway("POST", "/assist/translate", { room_id: room, items, target: "zh" })).status).toBe(200);
    const usage = (await admin.gateway<{ total: { calls: number; points: number }; by_day: unknown[]; by_feature: Array<{ feature: string; calls: number }>; by_user: Array<{ user: string }> }>("GET", "/assist/admin/usage?days=7")).body;
    expect([usage.total.calls, usage.by_day.length, usage.by_feature, usage.by_user.map((u) => u.user)]).toEqual([1, 7, [expect.objectContaining({ feature: "translate", calls: 1 })], [member.userId]]);
    const audit = (await admin.gateway<{ items: Array<Record<string, unknown>> }>("GET", "/assist/admin/audit?limit=200")).body.items;
    expect(audit[0]).toMatchObject({ user: member.userId, feature: "translate", status: "ok", rooms: [room], items: 2, chars: 21 });
    expect(audit.some((i) => i.status === "key_set" && i.provider === "openai")).toBe(true);
    expect((await member.gateway("GET", "/assist/admin/audit")).status).toBe(403);
  });

  test("the workspace's settings decide what the members' assistant calls may do", async () => {
    const room = await member.createRoom({ name: "设置生效" });
    const translate = async () => {
      const r = await member.gateway<{ errcode?: string }>("POST", "/assist/translate", { room_id: room, items: [{ event_id: "$x", text: "Thank you" }], target: "zh" });
      return r.status === 200 ? "ok" : r.body.errcode;
    };
    const config = async () => (await member.gateway<{ enabled: boolean; features: Record<string, { enabled: boolean }> }>("GET", "/assist/config")).body;
    const cases: Array<[string, Record<string, unknown>, string | undefined]> = [
      ["built-in AI off", { enabled: false }, "DOVRASK_ASSIST_OFF"],
      ["translation off", { enabled: true, features: { translate: { enabled: false } } }, "DOVRASK_ASSIST_OFF"],
      ["a vendor model without a key", { features: { translate: { enabled: true } }, default_model: "openai:gpt-4o-mini" }, "DOVRASK_ASSIST_NOKEY"],
      ["a vendor outside the residency", { residency: { mode: "cn", providers: [] } }, "DOVRASK_ASSIST_RESIDENCY"],
      ["back on the built-in model", { residency: { mode: "any", providers: [] }, default_model: "mock:mock" }, "ok"],
      ["the cap reached, with blocking", { monthly_points_cap: 1, over_cap: "block" }, "DOVRASK_ASSIST_QUOTA"],
      ["the cap reached, with a fallback", { over_cap: "downgrade", downgrade_model: "mock:mock" }, "ok"],
    ];
    for (const [label, change, outcome] of cases) {
      expect((await post("admin", change)).status, label).toBe(200);
      expect(await translate(), label).toBe(outcome);
    }
    await post("admin", { monthly_points_cap: 0, features: { summarize: { enabled: false } } });
    const c = await config();
    expect([c.enabled, c.features.translate!.enabled, c.features.summarize!.enabled]).toEqual([true, true, false]);
    // With a key, the vendor really is asked; the stand-in cannot reach one, and says so: by a reason
    // and the vendor for clients that word it themselves, in Chinese for those that show it as it is.
    await post("admin/key", { provider: "openai", key: "sk-test-abcdefgh1234" });
    await post("admin", { default_model: "openai:gpt-4o-mini", features: { summarize: { enabled: true } } });
    const upstream = await member.gateway("POST", "/assist/translate", { room_id: room, items: [{ event_id: "$x", text: "Thank you" }], target: "zh" });
    expect([upstream.status, upstream.body]).toEqual([502, { errcode: "DOVRASK_ASSIST_UPSTREAM", reason: "upstream", vendor: "OpenAI", error: "连不上 OpenAI：测试环境不能连接外部模型" }]);
    // Refused either way: no route out here, or the vendor turning down the made-up key.
    expect((await post("admin/test", { model: "openai:gpt-4o-mini" })).body).toMatchObject({ ok: false, error: expect.any(String) });
    await post("admin/key", { provider: "openai", key: null });
    await post("admin", { default_model: "mock:mock" });
  });
});
