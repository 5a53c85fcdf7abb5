// The platform operators' second factor: a TOTP secret each, a 12-hour trust for the session that
// proved a code, and the lock after wrong codes in a row. Nothing here ever logs a one-time code or
// a secret.
import { createHash } from "node:crypto";
import { HttpError, bearer, str, type Ctx, type Router } from "./http";
import type { Operator } from "./opsTypes";
import { records } from "./persist";
import { newSecret, totpStep } from "./totp";

const TRUST_MS = 12 * 3_600_000;
// Wrong one-time codes in a row before a lock, and the first lock; every further wrong code
// after a lock doubles the wait, up to a day.
const OTP_TRIES = 5;
const OTP_LOCK_MS = 60_000;
const OTP_LOCK_MAX_MS = 86_400_000;

export const hash = (text: string) => createHash("sha256").update(text).digest("base64url");
// Sessions are known by their token's hash only.
const sessionKey = (ctx: Ctx) => hash(bearer(ctx.req) ?? "");

export interface TwoFactor {
  secret: string;
  on: boolean;
  lastStep: number;
}

export interface CodeFailures {
  count: number;
  until: number;
}

type Post = (method: string, path: string, h: (op: Operator, b: Record<string, unknown>, ctx: Ctx) => unknown) => void;

export class SecondFactor {
  // The maps are the platform's own, kept with its records; `log` writes to its action log.
  constructor(
    private readonly twofa: Map<string, TwoFactor>, // cloud user id → second factor
    private readonly trusted: Map<string, number>, // session token hash → trusted until
    private readonly otpFails: Map<string, CodeFailures>, // "user:<id>" or "session:<hash>" → wrong codes in a row
    private readonly log: (op: Operator, action: string, detail: Record<string, unknown>) => void,
  ) {}

  on(op: Operator): boolean {
    return !!this.twofa.get(op.user.id)?.on;
  }

  // Whether this session still has to prove a code.
  required(op: Operator, ctx: Ctx): boolean {
    if (!this.on(op)) return false;
    return (this.trusted.get(sessionKey(ctx)) ?? 0) < Date.now();
  }

  // Wrong codes count per operator and per session: many sessions get no more tries than one, and
  // a right code in one session does not clear another's count. While locked even the right code
  // is refused.
  private check(op: Operator, ctx: Ctx, code: string, secret: string): void {
    const keys = [`user:${op.user.id}`, `session:${sessionKey(ctx)}`];
    const now = Date.now();
    const until = Math.max(0, ...keys.map((k) => this.otpFails.get(k)?.until ?? 0));
    if (until > now) throw this.locked(until);
    const f = this.twofa.get(op.user.id)!;
    const step = totpStep(secret, code);
    if (step !== null && step > f.lastStep) {
      f.lastStep = step;
      for (const k of keys) this.otpFails.delete(k);
      return;
    }
    let lockedUntil = 0;
    let count = 0;
    for (const k of keys) {
      const fails = this.otpFails.get(k) ?? { count: 0, until: 0 };
      fails.count++;
      if (fails.count >= OTP_TRIES) fails.until = now + Math.min(OTP_LOCK_MAX_MS, OTP_LOCK_MS * 2 ** (fails.count - OTP_TRIES));
      this.otpFails.set(k, fails);
      lockedUntil = Math.max(lockedUntil, fails.until);
      count = Math.max(count, fails.count);
    }
    records.changed();
    if (lockedUntil > now) {
      this.log(op, "2fa.locked", { failures: count, until: new Date(lockedUntil).toISOString() });
      throw this.locked(lockedUntil);
    }
    throw new HttpError(400, "OTP_WRONG", "动态码不对，请看验证器 App 上最新的 6 位数", { tries_left: OTP_TRIES - count });
  }

  private locked(until: number): HttpError {
    return new HttpError(429, "OTP_LOCKED", "动态码错误次数太多，请稍后再试", { locked_until: new Date(until).toISOString(), retry_after: Math.ceil((until - Date.now()) / 1000) });
  }

  // `caller` is the operator of a request that needs no code yet; `post` the platform's own
  // route for operators past it.
  routes(r: Router, caller: (ctx: Ctx) => Operator, post: Post): void {
    r.on("POST", "/platform/2fa/verify", async (ctx) => {
      const op = caller(ctx);
      const f = this.twofa.get(op.user.id);
      if (!f?.on) throw new HttpError(400, "OTP_OFF", "二次验证没有开启");
      this.check(op, ctx, str(await ctx.json(), "code", { max: 12 }).trim(), f.secret);
      this.trusted.set(sessionKey(ctx), Date.now() + TRUST_MS);
      records.changed();
      return {};
    });
    post("POST", "/2fa/setup", (op) => {
      const f = this.twofa.get(op.user.id);
      if (f?.on) throw new HttpError(409, "OTP_ON", "二次验证已经开启");
      const secret = newSecret();
      // Steps used with an earlier secret say nothing about this one.
      this.twofa.set(op.user.id, { secret, on: false, lastStep: 0 });
      const label = encodeURIComponent(`Qevo 平台运营:${op.user.email}`);
      return { secret, otpauth: `otpauth://totp/${label}?secret=${secret}&issuer=${encodeURIComponent("Qevo 平台运营")}&algorithm=SHA1&digits=6&period=30` };
    });
    post("POST", "/2fa/enable", (op, b, ctx) => {
      const f = this.twofa.get(op.user.id);
      if (!f || f.on) throw new HttpError(400, "OTP_NO_SETUP", "请先点「开启二次验证」");
      this.check(op, ctx, str(b, "code", { max: 12 }).trim(), f.secret);
      f.on = true;
      // The session that proved the code needs no second prompt.
      this.trusted.set(sessionKey(ctx), Date.now() + TRUST_MS);
      this.log(op, "2fa.enable", {});
      return {};
    });
    post("POST", "/2fa/disable", (op, b, ctx) => {
      const f = this.twofa.get(op.user.id);
      if (!f?.on) throw new HttpError(400, "OTP_OFF", "二次验证没有开启");
      this.check(op, ctx, str(b, "code", { max: 12 }).trim(), f.secret);
      this.twofa.set(op.user.id, { secret: "", on: false, lastStep: f.lastStep });
      this.log(op, "2fa.disable", {});
      return {};
    });
  }
}
