// The cloud's sign-in and membership roads: e-mail codes, the stand-in OAuth provider's PKCE check,
// invitation links and join requests, each ending in a homeserver login.
import { describe, expect, test } from "vitest";
import { createHash, randomBytes } from "node:crypto";
import { CloudUser, WEB, http, testApi, uniqueEmail } from "../src/testkit";

describe("cloud", () => {
  test("feedback is validated, takes the account's address over a typed one, and is listed", async () => {
    const post = (body: unknown, token?: string) => http("POST", `${WEB}/_cloud/feedback`, { body, token });
    expect(await post({ text: " x " })).toMatchObject({ status: 400, body: { error: "TEXT_TOO_SHORT" } });
    expect((await post({ text: "x".repeat(4001) })).status).toBe(400);
    const email = uniqueEmail("fb");
    const user = await CloudUser.signIn(email);
    const text = `反馈 ${email}`;
    expect((await post({ text, email: "typed@example.com", version: "1.2.0", route: "#/me/about", platform: "web" }, user.session)).status).toBe(200);
    const { feedback } = await testApi<{ feedback: Array<Record<string, unknown>> }>("GET", "/feedback");
    expect(feedback.find((f) => f.text === text)).toMatchObject({ email, status: "open", meta: { version: "1.2.0", route: "#/me/about", platform: "web" } });
  });

  test("a wrong e-mail code says how many tries are left, then locks the code", async () => {
    const email = uniqueEmail("code");
    await http("POST", `${WEB}/_cloud/auth/email/start`, { body: { email } });
    const verify = (code: string) => http("POST", `${WEB}/_cloud/auth/email/verify`, { body: { email, code } });
    const messages = [];
    for (let i = 0; i < 5; i++) messages.push((await verify("000000x")).body.message);
    expect(messages).toEqual(["验证码不对，还可以试 4 次", "验证码不对，还可以试 3 次", "验证码不对，还可以试 2 次", "验证码不对，还可以试 1 次", "错误次数太多，请重新获取验证码"]);
    const { code } = await testApi<{ code: string }>("GET", `/email-code?email=${encodeURIComponent(email)}`);
    expect((await verify(code)).body).toMatchObject({ error: "CODE_LOCKED" });
    expect((await http("POST", `${WEB}/_cloud/auth/email/start`, { body: { email } })).body).toEqual({ error: "CODE_TOO_SOON", message: "验证码已发送，请 1 分钟后再试" });
  });

  test("the OAuth stand-in signs in only the holder of the PKCE verifier", async () => {
    const verifier = randomBytes(32).toString("base64url");
    const challenge = createHash("sha256").update(verifier).digest("base64url");
    const start = await http<{ redirect: string }>("GET", `${WEB}/_cloud/auth/oauth/google/start?json=1&csh=${challenge}&return=${encodeURIComponent("#/o/acme")}`, { headers: { origin: "dovrask://localhost" } });
    const redirect = new URL(start.body.redirect);
    expect((await http("GET", redirect.href)).body.text).toContain("使用 Google 账号登录");

    const email = uniqueEmail("oauth");
    const form = new URLSearchParams({ req: redirect.searchParams.get("req")!, email, name: "授权用户" }).toString();
    const submit = await http("POST", redirect.href, { body: form, headers: { "content-type": "application/x-www-form-urlencoded" } });
    const back = String(submit.headers.location);
    const m = /^dovrask:\/\/localhost\/#\/auth\/done\/([^/]+)\/(.+)$/.exec(back);
    expect(m && decodeURIComponent(m[2]!)).toBe("#/o/acme");
    const exchange = (state: string) => http("POST", `${WEB}/_cloud/auth/oauth/exchange`, { body: { code: decodeURIComponent(m![1]!), state } });

    expect((await exchange(randomBytes(32).toString("base64url"))).body).toEqual({ error: "BAD_STATE", message: "登录已失效，请重新登录" });
    const ok = await exchange(verifier);
    expect(ok.body).toMatchObject({ session: expect.any(String), user: { email, name: "授权用户" }, is_new: true });
    expect((await exchange(verifier)).status).toBe(400);
    expect((await http("GET", `${WEB}/_cloud/auth/oauth/github/start?json=1&csh=${challenge}`)).body).toMatchObject({ message: "尚未开通该登录方式" });
  });

  test("a desktop client's OAuth returns to its loopback port, never to another address", async () => {
    const verifier = randomBytes(32).toString("base64url");
    const challenge = createHash("sha256").update(verifier).digest("base64url");
    const state = randomBytes(32).toString("base64url");
    const finish = async (loopback: string) => {
      const start = await http<{ redirect: string }>("GET", `${WEB}/_cloud/auth/oauth/microsoft/start?json=1&csh=${challenge}&return=${encodeURIComponent("#/signin")}&loopback=${loopback}&loopback_state=${state}`, { headers: { origin: "dovrask://localhost" } });
      const redirect = new URL(start.body.redirect);
      const form = new URLSearchParams({ req: redirect.searchParams.get("req")!, email: uniqueEmail("desk"), name: "" }).toString();
      return String((await http("POST", redirect.href, { body: form, headers: { "content-type": "application/x-www-form-urlencoded" } })).headers.location);
    };
    const back = new URL(await finish("43210"));
    expect([back.origin, back.pathname, back.searchParams.get("state"), back.searchParams.get("return")]).toEqual(["http://127.0.0.1:43210", "/done", state, "#/signin"]);
    const exchange = await http("POST", `${WEB}/_cloud/auth/oauth/exchange`, { body: { code: back.searchParams.get("code"), state: verifier } });
    expect(exchange.body).toMatchObject({ session: expect.any(String) });
    // A port that is not one a program could listen on falls back to the page's own origin.
    for (const bad of ["80", "70000", "evil.example"]) expect(await finish(bad)).toMatch(/^dovrask:\/\/localhost\/#\/auth\/done\//);
  });

  test("an invitation link lets an outsider in; a join request waits for a decision", async () => {
    const member = await CloudUser.signIn(uniqueEmail("member", "beta.example"));
    await member.enter("beta");
    await testApi("POST", "/orgs/beta/settings", { join_domains: [] });
    try {
      // A member may not invite; the workspace's owner can.
      expect((await member.call("POST", "/orgs/beta/invites", { kind: "link", expires_in_days: 7, max_uses: null })).body).toMatchObject({ message: "需要管理员权限" });
      const owner = await CloudUser.as("admin@beta.example");
      const link = await owner.api<{ url: string; code: string }>("POST", "/orgs/beta/invites", { kind: "link", expires_in_days: 7, max_uses: 1 });
      expect(link.url).toMatch(/#\/join\/[\w-]+$/);

      const guest = await CloudUser.signIn(uniqueEmail("guest", "elsewhere.example"), "外部访客");
      expect((await guest.call("POST", "/orgs/beta/join")).body).toEqual({ error: "INVITE_REQUIRED", message: "需要管理员邀请才能加入" });
      expect(await guest.api("GET", `/invites/${link.code}`)).toMatchObject({ org: { slug: "beta" }, inviter: "管理员", email_hint: null });
      await guest.api("POST", `/invites/${link.code}/accept`);
      expect((await guest.enter("beta")).userId).toMatch(/^@guest\..*:beta\.qevo\.localhost$/);
      expect(await guest.api("GET", `/invites/${link.code}`)).toMatchObject({ problem: "邀请链接已达使用次数上限" });

      const asker = await CloudUser.signIn(uniqueEmail("asker", "elsewhere.example"));
      await asker.api("POST", "/orgs/beta/join-request", { note: "设计部的新同事" });
      expect(await asker.api("GET", "/orgs/beta/join-request")).toMatchObject({ member: false, can_apply: false, request: { status: "pending", note: "设计部的新同事" } });
      expect((await asker.call("POST", "/orgs/beta/login")).body).toMatchObject({ message: "你还不是这个组织的成员" });
      await testApi("POST", "/orgs/beta/join-requests/decide", { email: asker.email, approve: true });
      expect(await asker.api("GET", "/orgs/beta/join-request")).toMatchObject({ member: true });
      expect((await asker.enter("beta")).userId).toMatch(/:beta\.qevo\.localhost$/);
    } finally {
      await testApi("POST", "/orgs/beta/settings", { join_domains: ["beta.example"] });
    }
  });
});
