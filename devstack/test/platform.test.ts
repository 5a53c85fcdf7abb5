// The operator API of the cloud stand-in: who may call it and read what, the second factor and its
// lock, the actions that change workspaces, alerts, AI items waiting for approval, the charge a
// workspace sees, and what the kept records hold.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { CloudUser, restartDevstack, stateDir, testApi, uniqueEmail } from "../src/testkit";
import { totp, unbase32 } from "../src/totp";

const ownerEmail = uniqueEmail("owner", "platform.example");
let owner: CloudUser;
let staff: CloudUser;
let watcher: CloudUser;
let suspender: CloudUser;
let defaultPolicy: Record<string, unknown>;

// An operator with just these modules (every operator reads).
async function operator(name: string, modules: string[]): Promise<CloudUser> {
  const who = await CloudUser.signIn(uniqueEmail(name, "platform.example"));
  await owner.api("POST", "/platform/actions/set_operator", { email: who.email, modules });
  return who;
}

// Codes of the steps beside the current one stay valid only within it: start early in a step.
async function freshStep(): Promise<void> {
  const into = Date.now() % 30_000;
  if (into > 20_000) await new Promise((r) => setTimeout(r, 30_000 - into + 50));
}

async function orgUntil(slug: string, status: string): Promise<{ status: string; steps: Array<{ step: string; status: string }>; health: { state: string } }> {
  for (let i = 0; i < 900; i++) {
    const org = await owner.api<{ status: string; steps: Array<{ step: string; status: string }>; health: { state: string } }>("GET", `/platform/orgs/${slug}`);
    if (org.status === status) return org;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${slug} never became ${status}`);
}

beforeAll(async () => {
  owner = await CloudUser.signIn(ownerEmail);
  await testApi("POST", "/platform", { owners: ownerEmail });
  staff = await operator("staff", ["read"]);
  watcher = await operator("watcher", ["watch"]);
  suspender = await operator("suspender", ["suspend"]);
  defaultPolicy = (await owner.api<{ policy: Record<string, unknown> }>("GET", "/platform/pricing")).policy;
});
afterAll(async () => {
  await owner.api("POST", "/platform/actions/set_pricing_policy", defaultPolicy);
  await testApi("POST", "/platform", { owners: "" });
});

describe("operator API", () => {
  test("callers are told apart: no session, no operator, a module missing, the owner", async () => {
    const stranger = await CloudUser.signIn(uniqueEmail("x", "platform.example"));
    const signedOut = await CloudUser.signIn(uniqueEmail("y", "platform.example"));
    await signedOut.api("POST", "/auth/logout");
    expect(await signedOut.call("GET", "/platform/me")).toMatchObject({ status: 401 });
    expect(await stranger.call("GET", "/platform/me")).toMatchObject({ status: 403, body: { error: "NOT_OPERATOR" } });
    expect((await staff.api<{ perms: string[] }>("GET", "/platform/me")).perms).toEqual(["read"]);
    expect(await staff.call("POST", "/platform/actions/update_org", { slug: "acme", note: "x" })).toMatchObject({ status: 403 });
    expect(await staff.call("POST", "/platform/actions/set_operator", { email: owner.email, super: true })).toMatchObject({ status: 403 });
    const me = await owner.api<{ role: string; perms: string[] }>("GET", "/platform/me");
    expect(me.role).toBe("owner");
    expect(me.perms).toContain("suspend");
  });

  test("the second factor: a wrong code is 400, a new session must verify, the secret and codes stay out of the log", async () => {
    const { secret } = await owner.api<{ secret: string }>("POST", "/platform/2fa/setup", {});
    const key = unbase32(secret);
    expect(await owner.call("POST", "/platform/2fa/enable", { code: totp(key, Date.now() + 10 * 60_000) })).toMatchObject({ status: 400 });
    const code = totp(key, Date.now());
    await owner.api("POST", "/platform/2fa/enable", { code });

    const again = await CloudUser.signIn(ownerEmail);
    expect((await again.api<{ otp_required: boolean }>("GET", "/platform/me")).otp_required).toBe(true);
    expect(await again.call("GET", "/platform/orgs")).toMatchObject({ status: 403, body: { error: "OTP_REQUIRED" } });
    // A code already used does not open a second session.
    expect(await again.call("POST", "/platform/2fa/verify", { code })).toMatchObject({ status: 400 });
    await again.api("POST", "/platform/2fa/verify", { code: totp(key, Date.now() + 30_000) });
    expect((await again.call("GET", "/platform/orgs")).status).toBe(200);
    expect((await owner.api<{ otp_required: boolean }>("GET", "/platform/me")).otp_required).toBe(false);

    const log = readFileSync(join(stateDir(), "standin.log"), "utf8");
    expect(log).not.toContain(secret);
    expect(log).not.toContain(code);
  });

  test("an AI item runs its action only once approved; a declined one changes nothing; tokens are kept hashed", async () => {
    const ok = await testApi<{ id: number }>("POST", "/platform", { pending: { by: ownerEmail, action: "update_org", body: { slug: "beta", tags: ["vip"] }, summary: "给 beta 标 vip" } });
    const no = await testApi<{ id: number }>("POST", "/platform", { pending: { by: ownerEmail, action: "update_org", body: { slug: "beta", note: "不该写上" }, summary: "改备注" } });
    expect((await owner.api<{ tags: string[] }>("GET", "/platform/orgs/beta")).tags).not.toContain("vip");
    expect(await owner.api("POST", `/platform/pending/${ok.id}`, { approve: true })).toEqual({ status: "done" });
    expect(await owner.api("POST", `/platform/pending/${no.id}`, { approve: false })).toEqual({ status: "rejected" });
    expect(await owner.call("POST", `/platform/pending/${ok.id}`, { approve: true })).toMatchObject({ status: 409 });
    const beta = await owner.api<{ tags: string[]; note: string }>("GET", "/platform/orgs/beta");
    expect(beta.tags).toContain("vip");
    expect(beta.note).not.toBe("不该写上");
    const audit = await owner.api<{ audit: Array<{ action: string; via: string }> }>("GET", "/platform/audit?limit=20");
    expect(audit.audit.find((a) => a.action === "update_org")?.via).toBe("ai");
    await owner.api("POST", "/platform/actions/update_org", { slug: "beta", tags: [] });

    const { token } = await owner.api<{ token: string }>("POST", "/platform/tokens", { name: "" });
    const list = await owner.api<{ tokens: Array<{ name: string }> }>("GET", "/platform/tokens");
    expect(list.tokens.at(-1)?.name).toBe("AI");
    expect(JSON.stringify(list)).not.toContain(token);
  });

  test("reads are checked by module as actions are: accounts need users, errors and feedback need watch", async () => {
    const looker = await operator("looker", ["users"]);
    const cases: Array<[string, CloudUser, string, number]> = [
      ["read only: accounts", staff, "/users?q=platform", 403],
      ["read only: errors", staff, "/errors", 403],
      ["read only: feedback", staff, "/feedback?status=open", 403],
      ["read only: companies", staff, "/orgs", 200],
      ["read only: alerts", staff, "/alerts", 200],
      ["read only: action log", staff, "/audit", 200],
      ["watch: errors", watcher, "/errors", 200],
      ["watch: feedback", watcher, "/feedback", 200],
      ["watch: accounts", watcher, "/users?q=platform", 403],
      ["users: accounts", looker, "/users?q=platform", 200],
      ["users: errors", looker, "/errors", 403],
    ];
    for (const [name, who, path, status] of cases) expect([name, (await who.call("GET", `/platform${path}`)).status]).toEqual([name, status]);
    expect((await looker.api<{ users: Array<{ email: string }> }>("GET", "/platform/users?q=watcher")).users.map((u) => u.email)).toContain(watcher.email);
  });

  test("wrong one-time codes: five in a row lock a session, five across sessions lock the operator, even against the right code", async () => {
    const email = uniqueEmail("locker", "platform.example");
    const first = await CloudUser.signIn(email);
    await owner.api("POST", "/platform/actions/set_operator", { email, modules: ["read"] });
    await freshStep();
    const at = Date.now();
    const { secret } = await first.api<{ secret: string }>("POST", "/platform/2fa/setup", {});
    const key = unbase32(secret);
    const code = (step: number) => totp(key, at + step * 30_000);
    const wrong = String((Number(code(0)) + 500_000) % 1_000_000).padStart(6, "0");
    await first.api("POST", "/platform/2fa/enable", { code: code(-1) });
    const verify = (who: CloudUser, c: string) => who.call<{ error: string; locked_until?: string; retry_after?: number }>("POST", "/platform/2fa/verify", { code: c });

    const a = await CloudUser.signIn(email);
    const b = await CloudUser.signIn(email);
    for (let i = 0; i < 4; i++) expect((await verify(a, wrong)).body.error).toBe("OTP_WRONG");
    // The right code in another session opens that one and starts the operator's count again, not this session's.
    expect((await verify(b, code(0))).status).toBe(200);
    const locked = await verify(a, wrong);
    expect(locked).toMatchObject({ status: 429, body: { error: "OTP_LOCKED", retry_after: 60 } });
    const until = Date.parse(locked.body.locked_until!);
    expect(until > Date.now() + 50_000 && until <= Date.now() + 60_000).toBe(true);
    expect((await verify(a, code(1))).body.error).toBe("OTP_LOCKED");
    expect((await a.call("GET", "/platform/orgs")).body.error).toBe("OTP_REQUIRED");
    expect((await b.call("GET", "/platform/orgs")).status).toBe(200);

    // One wrong code from each of four more sessions reaches five for the operator: every session is locked.
    const replies = [];
    for (let i = 0; i < 4; i++) replies.push((await verify(await CloudUser.signIn(email), wrong)).body.error);
    expect(replies).toEqual(["OTP_WRONG", "OTP_WRONG", "OTP_WRONG", "OTP_LOCKED"]);
    expect((await verify(await CloudUser.signIn(email), code(1))).body.error).toBe("OTP_LOCKED");

    const audit = await owner.api<{ audit: Array<{ action: string; target: string; detail: { failures: number } }> }>("GET", "/platform/audit?limit=100");
    expect(audit.audit.filter((x) => x.action === "2fa.locked" && x.target === email).map((x) => x.detail.failures).sort()).toEqual([5, 5]);
  });

  test("a new secret after turning the second factor off starts with no used step", async () => {
    const who = await operator("again", ["read"]);
    await freshStep();
    const at = Date.now();
    const setup = async () => unbase32((await who.api<{ secret: string }>("POST", "/platform/2fa/setup", {})).secret);
    const old = await setup();
    await who.api("POST", "/platform/2fa/enable", { code: totp(old, at) });
    await who.api("POST", "/platform/2fa/disable", { code: totp(old, at + 30_000) });
    const renewed = await setup();
    expect((await who.call("POST", "/platform/2fa/enable", { code: totp(renewed, at) })).status).toBe(200);
    // The step it just used is spent for the new secret as well.
    expect((await who.call("POST", "/platform/2fa/disable", { code: totp(renewed, at) })).body.error).toBe("OTP_WRONG");
  });

  test("deciding an AI item, either way, takes the module its action needs", async () => {
    const { id } = await testApi<{ id: number }>("POST", "/platform", { pending: { by: ownerEmail, action: "suspend_org", body: { slug: "beta", reason: "AI 觉得可疑" }, summary: "暂停 beta" } });
    const cases: Array<[string, CloudUser, boolean]> = [
      ["read only declines", staff, false],
      ["read only approves", staff, true],
      ["watch declines", watcher, false],
    ];
    for (const [name, who, approve] of cases) expect([name, (await who.call("POST", `/platform/pending/${id}`, { approve })).status]).toEqual([name, 403]);
    expect((await owner.api<{ pending: Array<{ id: number; status: string }> }>("GET", "/platform/pending")).pending.find((p) => p.id === id)?.status).toBe("pending");
    expect(await suspender.api("POST", `/platform/pending/${id}`, { approve: false })).toEqual({ status: "rejected" });
    expect((await owner.api<{ status: string }>("GET", "/platform/orgs/beta")).status).toBe("active");
  });

  test("an acknowledged alert keeps who acknowledged it and when, until it clears", async () => {
    const boss = await CloudUser.signIn(uniqueEmail("boss", "platform.example"));
    const slug = `alert-${Date.now().toString(36)}`;
    await testApi("POST", "/provisioning", { fail_step: "start" });
    await boss.api("POST", "/orgs", { name: "告警测试", slug });
    await orgUntil(slug, "failed");
    const id = `failed:${slug}`;
    const alertOf = async () => (await staff.api<{ alerts: Array<{ id: string; ack_by: string | null; ack_at: string | null }> }>("GET", "/platform/alerts")).alerts.find((a) => a.id === id);
    expect(await alertOf()).toMatchObject({ ack_by: null, ack_at: null });
    expect((await staff.call("POST", "/platform/actions/ack_alert", { id })).status).toBe(403);
    expect((await watcher.call("POST", "/platform/actions/ack_alert", { id: "failed:nowhere" })).status).toBe(404);
    await watcher.api("POST", "/platform/actions/ack_alert", { id });
    await owner.api("POST", "/platform/actions/ack_alert", { id });
    expect(await alertOf()).toMatchObject({ ack_by: watcher.email, ack_at: expect.any(String) });
    await boss.api("DELETE", `/orgs/${slug}`);
    expect(await alertOf()).toBeUndefined();
  });

  test("a restore that fails leaves its steps undone: a retry runs them, and the workspace is active once its homeserver answers", async () => {
    const boss = await CloudUser.signIn(uniqueEmail("boss", "platform.example"));
    const slug = await boss.createWorkspace("恢复测试");
    await owner.api("POST", "/platform/actions/suspend_org", { slug, reason: "测试暂停" });
    await testApi("POST", "/provisioning", { fail_step: "start" });
    await owner.api("POST", "/platform/actions/resume_org", { slug });
    const failed = await orgUntil(slug, "failed");
    expect(failed.steps.filter((s) => s.status !== "done").map((s) => [s.step, s.status])).toEqual([["start", "failed"], ["ready", "running"]]);
    expect((await boss.call("POST", `/orgs/${slug}/login`)).body.error).toBe("ORG_UNAVAILABLE");

    await owner.api("POST", "/platform/actions/retry_provision", { slug });
    const back = await orgUntil(slug, "active");
    expect([back.health.state, back.steps.every((s) => s.status === "done")]).toEqual(["ok", true]);
    const matrix = await boss.enter(slug);
    expect((await matrix.call("GET", "/_matrix/client/v3/account/whoami")).status).toBe(200);
    await boss.api("DELETE", `/orgs/${slug}`, { confirm: slug });
  }, 180_000);

  test("a workspace's billing line is the platform's own charge for it: plan price, discount, free until", async () => {
    const admin = await CloudUser.as("admin@beta.example");
    const both = async () => [(await admin.api<{ charge: unknown }>("GET", "/orgs/beta/billing")).charge, (await owner.api<{ charge: unknown }>("GET", "/platform/orgs/beta")).charge];
    const [seen, charged] = await both();
    expect(seen).toEqual(charged);
    const policy = defaultPolicy as { currency: string; prices: { team: number; business: number }; default_plan: string };
    const seats = (await admin.api<{ seats_used: number }>("GET", "/orgs/beta/billing")).seats_used;
    const business = policy.default_plan === "business";
    const price = business ? policy.prices.business : policy.prices.team;
    const plan = `${business ? "商业版" : "团队版"} ${price} ${policy.currency}/人/月`;
    try {
      await owner.api("POST", "/platform/actions/set_pricing_policy", { ...defaultPolicy, free_seats: null, promo_until: null, early_bird: null });
      const cases: Array<[unknown, Record<string, unknown>]> = [
        [null, { state: "paid", monthly: price * seats, reason: plan }],
        [{ type: "discount", pct: 10 }, { state: "paid", monthly: Math.round(price * seats * 90) / 100, reason: `${plan}，打 9 折` }],
        [{ type: "discount", pct: 15 }, { state: "paid", reason: `${plan}，打 8.5 折` }],
        [{ type: "free_until", until: "2999-12-31" }, { state: "free", monthly: 0, reason: "平台特批免费到 2999-12-31" }],
        [{ type: "free_forever", note: "种子客户" }, { state: "free", reason: "种子客户" }],
      ];
      for (const [override, want] of cases) {
        await owner.api("POST", "/platform/actions/update_org", { slug: "beta", billing_override: override });
        const [shown, own] = await both();
        expect([override, shown]).toEqual([override, own]);
        expect([override, shown]).toMatchObject([override, want]);
      }
    } finally {
      await owner.api("POST", "/platform/actions/set_pricing_policy", defaultPolicy);
      await owner.api("POST", "/platform/actions/update_org", { slug: "beta", billing_override: null });
    }
  });

  test("rejecting a new company gives its address back", async () => {
    await testApi("POST", "/review", { hold: true });
    try {
      const applicant = await CloudUser.signIn(uniqueEmail("applicant", "platform.example"));
      const other = await CloudUser.signIn(uniqueEmail("other", "platform.example"));
      const slug = `held-${Date.now().toString(36)}`;
      await applicant.api("POST", "/orgs", { name: "被拒企业", slug });
      expect(await other.api("GET", `/orgs/check?slug=${slug}`)).toMatchObject({ ok: false, problem: "这个地址已被占用" });
      expect((await staff.call("POST", "/platform/actions/decide_request", { id: `org:${slug}`, approve: false })).status).toBe(403);
      await owner.api("POST", "/platform/actions/decide_request", { id: `org:${slug}`, approve: false, note: "信息不全" });
      expect(await other.api("GET", `/orgs/check?slug=${slug}`)).toEqual({ ok: true });
      // Still held for review, so no homeserver starts for it.
      await other.api("POST", "/orgs", { name: "接手的企业", slug });
      expect((await other.api<{ orgs: Array<{ slug: string; status: string }> }>("GET", "/me")).orgs.find((o) => o.slug === slug)?.status).toBe("pending_review");
      await other.api("DELETE", `/orgs/${slug}`);
    } finally {
      await testApi("POST", "/review", { hold: false });
    }
  });

  test("operators, billing rules and the action log are kept across a restart that keeps the records", async () => {
    const policy = { currency: "SGD", prices: { team: 12.5, business: 20, enterprise: null }, default_plan: "business", free_seats: 3, promo_until: null, early_bird: null, free_seat_cap: 40 };
    await owner.api("POST", "/platform/actions/set_pricing_policy", policy);
    // Sends the restart cuts short: one that reached someone, one that reached nobody yet.
    const partly = await testApi<{ id: number }>("POST", "/platform", { sending: { title: "半路", targets: 3, sent: 1 } });
    const none = await testApi<{ id: number }>("POST", "/platform", { sending: { title: "没开始", targets: 2 } });
    await testApi("POST", "/platform", { owners: "" });
    restartDevstack({ keep: true });
    await testApi("POST", "/platform", { owners: ownerEmail });
    expect((await owner.api<{ policy: unknown }>("GET", "/platform/pricing")).policy).toEqual(policy);
    expect((await staff.api<{ perms: string[] }>("GET", "/platform/me")).perms).toEqual(["read"]);
    const audit = await owner.api<{ audit: Array<{ action: string }> }>("GET", "/platform/audit");
    expect(audit.audit[0]?.action).toBe("set_pricing_policy");
    const sends = (await owner.api<{ announcements: Array<{ id: number; status: string; sent: number; failed: number; errors: string[] }> }>("GET", "/platform/announcements")).announcements;
    expect(sends.find((a) => a.id === partly.id)).toMatchObject({ status: "done", sent: 1, failed: 2, errors: ["发送途中服务重启，还有 2 人没有发出"] });
    expect(sends.find((a) => a.id === none.id)).toMatchObject({ status: "failed", sent: 0, failed: 2 });
  }, 180_000);
});
