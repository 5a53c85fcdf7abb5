// The operator API of the cloud stand-in: who may call it, the second factor, the actions that
// change workspaces, AI items waiting for approval, and what the kept records hold.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { CloudUser, restartDevstack, stateDir, testApi, uniqueEmail } from "../src/testkit";
import { totp, unbase32 } from "../src/totp";

const ownerEmail = uniqueEmail("owner", "platform.example");
let owner: CloudUser;
let staff: CloudUser;

beforeAll(async () => {
  owner = await CloudUser.signIn(ownerEmail);
  staff = await CloudUser.signIn(uniqueEmail("staff", "platform.example"));
  await testApi("POST", "/platform", { owners: ownerEmail });
  await owner.api("POST", "/platform/actions/set_operator", { email: staff.email, modules: ["read"] });
});
afterAll(() => testApi("POST", "/platform", { owners: "" }));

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

  test("operators, billing rules and the action log are kept across a restart that keeps the records", async () => {
    const policy = { currency: "SGD", prices: { team: 12.5, business: 20, enterprise: null }, default_plan: "business", free_seats: 3, promo_until: null, early_bird: null, free_seat_cap: 40 };
    await owner.api("POST", "/platform/actions/set_pricing_policy", policy);
    await testApi("POST", "/platform", { owners: "" });
    restartDevstack({ keep: true });
    await testApi("POST", "/platform", { owners: ownerEmail });
    expect((await owner.api<{ policy: unknown }>("GET", "/platform/pricing")).policy).toEqual(policy);
    expect((await staff.api<{ perms: string[] }>("GET", "/platform/me")).perms).toEqual(["read"]);
    const audit = await owner.api<{ audit: Array<{ action: string }> }>("GET", "/platform/audit");
    expect(audit.audit[0]?.action).toBe("set_pricing_policy");
  }, 180_000);
});
