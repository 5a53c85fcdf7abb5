// Cloud accounts and sign-in: people known by e-mail, their cloud sessions, e-mail codes (with their
// resend and attempt limits) and the stand-in OAuth provider with its consent page, including the
// desktop's return to a loopback port. The cloud service builds its workspaces on top of these.
import { createHash, randomBytes, randomInt } from "node:crypto";
import { HttpError, allowedOrigin, bearer, readBody, str, type Ctx, type Router } from "./http";
import type { CloudUser } from "./orgs";

export const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[a-z]{2,}$/i;
const CODE_TTL = 10 * 60_000;
const CODE_ATTEMPTS = 5;
export const PROVIDERS = ["google", "microsoft"];

interface EmailCode {
  code: string;
  expiresAt: number;
  attemptsLeft: number;
  sent: number[];
}

interface OAuthRequest {
  provider: string;
  challenge: string;
  returnTo: string;
  origin: string;
  // Desktop clients: the one-shot port on 127.0.0.1 where the program waits for the return.
  loopback?: number;
  loopbackState?: string;
  email?: string;
  name?: string;
  created: number;
}

export interface Mail {
  to: string;
  subject: string;
  text: string;
  at: number;
}

const uid = () => randomBytes(24).toString("base64url");
const tokenHash = (token: string) => createHash("sha256").update(token).digest("base64url");

export class Accounts {
  readonly users = new Map<string, CloudUser>();
  // Keyed by the token's hash, so the kept records never hold a usable session.
  readonly sessions = new Map<string, string>(); // sha-256 of the token -> user id
  readonly codes = new Map<string, EmailCode>();
  readonly outbox: Mail[] = [];
  private readonly oauthRequests = new Map<string, OAuthRequest>();
  private readonly oauthCodes = new Map<string, OAuthRequest>();
  protected nextUserNumber = 1;
  // Demo deployments return the e-mail code in the reply (there is no mail delivery).
  devCodes = false;
  // Off: the deployment has no mail service, so invitations come back as personal links.
  mailDelivery = true;

  userByEmail(email: string): CloudUser | undefined {
    for (const u of this.users.values()) if (u.email === email) return u;
    return undefined;
  }

  ensureUser(email: string, name = ""): { user: CloudUser; isNew: boolean } {
    const existing = this.userByEmail(email);
    if (existing) return { user: existing, isNew: false };
    const user: CloudUser = { id: `u${this.nextUserNumber++}`, email, name: name.trim().slice(0, 40), created: Date.now() };
    this.users.set(user.id, user);
    return { user, isNew: true };
  }

  newSession(user: CloudUser): string {
    const token = uid();
    this.sessions.set(tokenHash(token), user.id);
    return token;
  }

  sessionUser(token: string | undefined): CloudUser | undefined {
    return token ? this.users.get(this.sessions.get(tokenHash(token)) ?? "") : undefined;
  }

  protected auth(ctx: Ctx): CloudUser {
    const user = this.sessionUser(bearer(ctx.req));
    if (!user) throw new HttpError(401, "UNAUTHORIZED", "登录已失效，请重新登录");
    return user;
  }

  protected mail(to: string, subject: string, text: string): void {
    this.outbox.push({ to, subject, text, at: Date.now() });
    if (this.outbox.length > 500) this.outbox.shift();
  }

  issueCode(email: string): string {
    const now = Date.now();
    const prev = this.codes.get(email);
    const sent = (prev?.sent ?? []).filter((t) => now - t < 3_600_000);
    if (sent.length && now - sent[sent.length - 1]! < 60_000) throw new HttpError(429, "CODE_TOO_SOON", "验证码已发送，请 1 分钟后再试");
    if (sent.length >= 10) throw new HttpError(429, "CODE_TOO_MANY", "这个邮箱获取验证码次数太多，请 1 小时后再试");
    const code = String(randomInt(0, 1_000_000)).padStart(6, "0");
    this.codes.set(email, { code, expiresAt: now + CODE_TTL, attemptsLeft: CODE_ATTEMPTS, sent: [...sent, now] });
    this.mail(email, "验证码", `你的验证码是 ${code}，10 分钟内有效。`);
    return code;
  }

  checkCode(email: string, code: string): void {
    const entry = this.codes.get(email);
    if (!entry || Date.now() > entry.expiresAt) throw new HttpError(400, "CODE_EXPIRED", "验证码已过期，请重新获取");
    if (entry.attemptsLeft <= 0) throw new HttpError(400, "CODE_LOCKED", "错误次数太多，请重新获取验证码");
    if (entry.code !== code) {
      entry.attemptsLeft--;
      if (entry.attemptsLeft <= 0) throw new HttpError(400, "CODE_LOCKED", "错误次数太多，请重新获取验证码");
      throw new HttpError(400, "CODE_WRONG", `验证码不对，还可以试 ${entry.attemptsLeft} 次`);
    }
    this.codes.delete(email);
  }

  // Origin the browser came from, so links and the OAuth return land on the same web build.
  protected webOrigin(ctx: Ctx): string {
    // Only the client's own origins: the OAuth return must never become an open redirect.
    const o = ctx.req.headers.origin;
    return allowedOrigin(o) ? o : this.ownOrigin(ctx);
  }

  // This server as the request named it, when that is one of the loopback names.
  private ownOrigin(ctx: Ctx): string {
    const fromHost = `http://${(ctx.req.headers.host ?? "").toLowerCase()}`;
    return allowedOrigin(fromHost) ? fromHost : "http://localhost:8008";
  }

  protected signInRoutes(r: Router): void {
    r.on("POST", "/auth/email/start", async (ctx) => {
      const email = str(await ctx.json(), "email", { max: 254 }).trim().toLowerCase();
      if (!EMAIL_RE.test(email)) throw new HttpError(400, "EMAIL_INVALID", "邮箱格式不对");
      const code = this.issueCode(email);
      return this.devCodes ? { ok: true, dev_code: code } : { ok: true };
    });

    r.on("POST", "/auth/email/verify", async (ctx) => {
      const b = await ctx.json();
      const email = str(b, "email", { max: 254 }).trim().toLowerCase();
      const code = str(b, "code", { max: 12 });
      const name = str(b, "name", { optional: true, max: 40 });
      this.checkCode(email, code);
      const { user, isNew } = this.ensureUser(email, name);
      return { session: this.newSession(user), user: userJson(user), is_new: isNew };
    });

    r.on("GET", "/auth/oauth/:provider/start", (ctx) => {
      const provider = ctx.params.provider!;
      if (!PROVIDERS.includes(provider)) throw new HttpError(400, "PROVIDER_OFF", "尚未开通该登录方式");
      const challenge = ctx.url.searchParams.get("csh") ?? "";
      if (!/^[A-Za-z0-9_-]{43}$/.test(challenge)) throw new HttpError(400, "STATE_MISSING", "登录请求缺少 state，请刷新页面重试");
      const id = uid();
      const port = Number(ctx.url.searchParams.get("loopback") ?? "");
      const loopback = Number.isInteger(port) && port >= 1024 && port <= 65535 ? port : undefined;
      // The desktop's port accepts only the return that carries its sign-in's own state.
      const loopbackState = (ctx.url.searchParams.get("loopback_state") ?? "").slice(0, 128);
      this.oauthRequests.set(id, { provider, challenge, returnTo: ctx.url.searchParams.get("return") ?? "", origin: this.webOrigin(ctx), loopback, loopbackState, created: Date.now() });
      const redirect = `${this.ownOrigin(ctx)}/_cloud/auth/oauth/${provider}/authorize?req=${id}`;
      return ctx.url.searchParams.get("json") === "1" ? { redirect } : { status: 302, headers: { location: redirect } };
    });

    // The stand-in provider's consent page: the person types the account the provider would vouch for.
    r.on("GET", "/auth/oauth/:provider/authorize", (ctx) => {
      const id = ctx.url.searchParams.get("req") ?? "";
      const req = this.oauthRequests.get(id);
      if (!req || req.provider !== ctx.params.provider) return { status: 400, html: page("登录已过期，请重新登录", "") };
      const provider = req.provider === "google" ? "Google" : "Microsoft";
      return {
        status: 200,
        html: page(
          `使用 ${provider} 账号登录（测试环境）`,
          `<form method="post"><input type="hidden" name="req" value="${id}">` +
            `<label>邮箱 <input name="email" type="email" required autofocus></label>` +
            `<label>名字 <input name="name" maxlength="40"></label>` +
            `<button type="submit">继续</button></form>`,
        ),
      };
    });

    r.on("POST", "/auth/oauth/:provider/authorize", async (ctx) => {
      const form = new URLSearchParams((await readText(ctx)).slice(0, 4096));
      const req = this.oauthRequests.get(form.get("req") ?? "");
      if (!req || req.provider !== ctx.params.provider) return { status: 400, html: page("登录已过期，请重新登录", "") };
      const email = (form.get("email") ?? "").trim().toLowerCase();
      if (!EMAIL_RE.test(email)) return { status: 400, html: page("邮箱格式不对", "") };
      this.oauthRequests.delete(form.get("req")!);
      const code = uid();
      this.oauthCodes.set(code, { ...req, email, name: (form.get("name") ?? "").trim().slice(0, 40) });
      if (req.loopback) {
        const q = new URLSearchParams({ code, ...(req.loopbackState ? { state: req.loopbackState } : {}), ...(req.returnTo ? { return: req.returnTo } : {}) });
        return { status: 302, headers: { location: `http://127.0.0.1:${req.loopback}/done?${q}` } };
      }
      const ret = req.returnTo ? `/${encodeURIComponent(req.returnTo)}` : "";
      return { status: 302, headers: { location: `${req.origin}/#/auth/done/${encodeURIComponent(code)}${ret}` } };
    });

    r.on("POST", "/auth/oauth/exchange", async (ctx) => {
      const b = await ctx.json();
      const code = str(b, "code", { max: 200 });
      const verifier = str(b, "state", { optional: true, max: 200 });
      if (!verifier) throw new HttpError(400, "STATE_MISSING", "登录请求缺少 state，请刷新页面重试");
      const req = this.oauthCodes.get(code);
      if (!req || Date.now() - req.created > CODE_TTL) throw new HttpError(400, "OAUTH_EXPIRED", "登录已过期，请重新登录");
      const challenge = createHash("sha256").update(verifier, "utf8").digest("base64url");
      if (challenge !== req.challenge) throw new HttpError(400, "BAD_STATE", "登录已失效，请重新登录");
      this.oauthCodes.delete(code);
      const { user, isNew } = this.ensureUser(req.email!, req.name);
      return { session: this.newSession(user), user: userJson(user), is_new: isNew };
    });

    r.on("POST", "/auth/logout", (ctx) => {
      const token = bearer(ctx.req);
      if (token) this.sessions.delete(tokenHash(token));
      return { ok: true };
    });
  }
}

export function userJson(u: CloudUser): Record<string, unknown> {
  return { id: u.id, email: u.email, name: u.name };
}

async function readText(ctx: Ctx): Promise<string> {
  return (await readBody(ctx.req, 16_384)).toString("utf8");
}

function page(title: string, body: string): string {
  const esc = title.replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`);
  return `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>${esc}</title>` +
    `<style>body{font-family:sans-serif;max-width:360px;margin:60px auto}label{display:block;margin:12px 0}input{width:100%}</style>` +
    `</head><body><h1>${esc}</h1>${body}</body></html>`;
}
