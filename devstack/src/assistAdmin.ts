// The built-in assistant's administration ("/_dovrask/assist/admin..."): models and vendors, where
// chat content may go, masking, quota, vendor keys and endpoints. Keys stay on the server,
// encrypted; only their last four characters ever leave it.
import { createCipheriv, createDecipheriv, randomBytes } from "node:crypto";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import type { AssistUse } from "./assist";
import { refusal } from "./assistRefusals";
import type { Caller } from "./calls";
import { HttpError, Router, type Ctx } from "./http";
import { records } from "./persist";

type Region = "cn" | "global" | "local";
type Feature = "translate" | "summarize" | "triage" | "minutes";

interface Provider {
  id: string;
  label: string;
  kind: "mock" | "openai" | "anthropic" | "qwen" | "deepseek";
  region: Region;
  vendor: string;
  base: string;
  note: string;
  models: Array<{ id: string; label: string; in: number; out: number }>;
}

const PROVIDERS: Provider[] = [
  { id: "mock", label: "模拟模型", kind: "mock", region: "local", vendor: "", base: "", note: "不出网，按固定规则生成结果，适合试用。", models: [{ id: "mock", label: "模拟模型", in: 0, out: 0 }] },
  { id: "qwen", label: "通义千问", kind: "qwen", region: "cn", vendor: "阿里云百炼", base: "https://dashscope.aliyuncs.com/compatible-mode/v1", note: "", models: [{ id: "qwen-plus", label: "Qwen Plus", in: 0.4, out: 1.2 }, { id: "qwen-turbo", label: "Qwen Turbo", in: 0.05, out: 0.2 }] },
  { id: "deepseek", label: "DeepSeek", kind: "deepseek", region: "cn", vendor: "DeepSeek", base: "https://api.deepseek.com/v1", note: "", models: [{ id: "deepseek-chat", label: "DeepSeek V3", in: 0.27, out: 1.1 }] },
  { id: "openai", label: "OpenAI", kind: "openai", region: "global", vendor: "OpenAI", base: "https://api.openai.com/v1", note: "", models: [{ id: "gpt-4o-mini", label: "GPT-4o mini", in: 0.15, out: 0.6 }] },
  { id: "anthropic", label: "Anthropic", kind: "anthropic", region: "global", vendor: "Anthropic", base: "https://api.anthropic.com/v1", note: "", models: [{ id: "claude-haiku", label: "Claude Haiku", in: 0.8, out: 4 }] },
];

const FEATURES: Record<Feature, string> = { translate: "消息翻译", summarize: "聊天摘要", triage: "未读分拣", minutes: "会议纪要" };
const ENGINES = { local: { label: "本地识别" }, whisper: { label: "Whisper" }, paraformer: { label: "阿里 Paraformer" } };
const USD_PER_POINT = 0.001;

interface Settings {
  enabled: boolean;
  default_model: string;
  features: Record<Feature, { model: string; enabled: boolean }>;
  residency: { mode: "any" | "cn" | "global" | "custom"; providers: string[] };
  redact: boolean;
  pseudonymize: boolean;
  monthly_points_cap: number;
  over_cap: "downgrade" | "block";
  downgrade_model: string;
  stt_engine: string;
  provider_base: Record<string, string>;
}

interface AuditItem {
  id: number;
  ts: number;
  user: string;
  feature: string;
  status: string;
  provider: string;
  model: string;
  region: string;
  rooms: string[];
  items: number;
  chars: number;
  pseudonymized: boolean;
  ms: number;
  error: string;
}

interface Usage {
  ts: number;
  user: string;
  feature: string;
  provider: string;
  model: string;
  byok: boolean;
  points: number;
  cost: number;
  in_tok: number;
  out_tok: number;
}

interface OrgState {
  usage: Usage[];
  settings: Settings;
  keys: Map<string, { sealed: Buffer; iv: Buffer; tag: Buffer; last4: string }>;
  monthPoints: number;
  audit: AuditItem[];
}

const fresh = (): Settings => ({
  enabled: true,
  default_model: "mock:mock",
  features: { translate: { model: "", enabled: true }, summarize: { model: "", enabled: true }, triage: { model: "", enabled: true }, minutes: { model: "", enabled: true } },
  residency: { mode: "any", providers: [] },
  redact: true,
  pseudonymize: false,
  monthly_points_cap: 0,
  over_cap: "downgrade",
  downgrade_model: "",
  stt_engine: "",
  provider_base: {},
});

export class AssistAdmin {
  private readonly orgs = new Map<string, OrgState>();
  // The stand-in's own sealing key: a file of its own (mode 0600) beside the records, which hold
  // only sealed keys, so saved keys open again after a restart.
  private readonly secret: Buffer;
  private nextAudit = 1;
  /** The local speech recogniser as far as it is known yet (set by the process). */
  localStt: () => { stt: string; langs: string[] } | null | undefined = () => null;

  constructor(
    private readonly auth: (ctx: Ctx) => Promise<Caller>,
    private readonly isAdmin: (c: Caller) => boolean,
    keyFile: string,
  ) {
    if (!existsSync(keyFile)) writeFileSync(keyFile, randomBytes(32), { mode: 0o600 });
    this.secret = readFileSync(keyFile);
    records.keepFields("assistAdmin", this, ["orgs"]);
    records.keep("assistAdminAudit", () => this.nextAudit, (n: number) => (this.nextAudit = n));
  }

  private state(slug: string): OrgState {
    let s = this.orgs.get(slug);
    if (!s) this.orgs.set(slug, (s = { settings: fresh(), keys: new Map(), monthPoints: 0, audit: [], usage: [] }));
    return s;
  }

  private allowed(s: Settings, p: Provider): boolean {
    if (p.region === "local") return true;
    const { mode, providers } = s.residency;
    return mode === "any" || (mode === "custom" ? providers.includes(p.id) : p.region === mode);
  }

  private model(value: string): { provider: Provider; model: Provider["models"][number] } | null {
    const [pid, mid] = value.split(":");
    const provider = PROVIDERS.find((p) => p.id === pid);
    const model = provider?.models.find((m) => m.id === mid);
    return provider && model ? { provider, model } : null;
  }

  /** The model a call of one feature would use under the workspace's settings now, or why none may run. */
  effective(slug: string, f: Feature): { chosen: ReturnType<AssistAdmin["model"]>; downgraded: boolean; refusal?: HttpError } {
    const st = this.state(slug);
    const s = st.settings;
    const over = s.monthly_points_cap > 0 && st.monthPoints >= s.monthly_points_cap;
    const downgraded = over && s.over_cap === "downgrade" && Boolean(s.downgrade_model);
    const chosen = this.model(downgraded ? s.downgrade_model : s.features[f].model || s.default_model);
    const refuse = (status: number, code: string, text: string) => ({ chosen, downgraded, refusal: new HttpError(status, code, text) });
    if (!s.enabled || !s.features[f].enabled) return refuse(403, "DOVRASK_ASSIST_OFF", f === "minutes" ? "管理员没有开启 AI 会议纪要" : "管理员没有开启这项 AI 功能");
    if (!chosen) return { chosen, downgraded, refusal: refusal(503, "DOVRASK_ASSIST_MODEL", "no_model") };
    if (!this.allowed(s, chosen.provider)) return refuse(403, "DOVRASK_ASSIST_RESIDENCY", "所选模型不在数据去向允许的范围内");
    if (over && !downgraded) return refuse(429, "DOVRASK_ASSIST_QUOTA", "本月额度已用完");
    if (chosen.provider.kind !== "mock" && !st.keys.has(chosen.provider.id)) return refuse(503, "DOVRASK_ASSIST_NOKEY", "AI 服务还没有配置密钥，请联系管理员");
    return { chosen, downgraded };
  }

  /**
   * Lets a call of the assistant through only as the workspace's settings allow. The stand-in can
   * answer only with its own rules, so a vendor's model is refused rather than imitated.
   */
  gate(c: Caller, f: Feature): void {
    const { chosen, refusal: refused } = this.effective(c.org.slug, f);
    if (refused) throw refused;
    if (chosen!.provider.kind !== "mock") throw refusal(502, "DOVRASK_ASSIST_UPSTREAM", "upstream", { vendor: chosen!.provider.vendor });
  }

  /** What the members' clients are told: which features run, and on what. */
  features(slug: string): { enabled: boolean; features: Record<Feature, { enabled: boolean; model: string }> } {
    const out = {} as Record<Feature, { enabled: boolean; model: string }>;
    for (const f of Object.keys(FEATURES) as Feature[]) {
      const { chosen, refusal } = this.effective(slug, f);
      out[f] = { enabled: refusal?.code !== "DOVRASK_ASSIST_OFF", model: chosen?.provider.kind === "mock" ? "" : (chosen?.model.label ?? "") };
    }
    return { enabled: this.state(slug).settings.enabled, features: out };
  }

  private view(slug: string): Record<string, unknown> {
    const st = this.state(slug);
    const s = st.settings;
    const features: Record<string, unknown> = {};
    for (const f of Object.keys(FEATURES) as Feature[]) {
      const { chosen, downgraded, refusal } = this.effective(slug, f);
      features[f] = {
        label: FEATURES[f],
        ...(refusal && refusal.code !== "DOVRASK_ASSIST_OFF" && refusal.code !== "DOVRASK_ASSIST_NOKEY" ? { error: refusal.message } : {}),
        effective: chosen
          ? { label: `${chosen.provider.label} · ${chosen.model.label}`, mock: chosen.provider.kind === "mock", has_key: chosen.provider.kind === "mock" || st.keys.has(chosen.provider.id), downgraded }
          : { label: "", mock: false, has_key: false, downgraded },
      };
    }
    return {
      settings: s,
      providers: PROVIDERS.map((p) => ({
        id: p.id, label: p.label, kind: p.kind, region: p.region, allowed: this.allowed(s, p),
        byok: st.keys.has(p.id) ? { last4: st.keys.get(p.id)!.last4 } : null,
        platform_key: false, vendor: p.vendor, base: p.base, note: p.note, models: p.models,
      })),
      features,
      month_points: st.monthPoints,
      usd_per_point: USD_PER_POINT,
      stt: { engine: "local", engines: ENGINES, local: this.localStt() ?? null },
    };
  }

  /** One call of the assistant that went through: counted in usage and written to the audit. */
  used(c: Caller, use: AssistUse): void {
    const st = this.state(c.org.slug);
    const s = st.settings;
    const chosen = this.effective(c.org.slug, use.feature).chosen ?? this.model("mock:mock")!;
    const byok = st.keys.has(chosen.provider.id);
    const inTok = Math.ceil(use.chars / 2);
    const outTok = Math.ceil(inTok / 3);
    const cost = (inTok * chosen.model.in + outTok * chosen.model.out) / 1e6;
    st.usage.push({ ts: Date.now(), user: c.userId, feature: use.feature, provider: chosen.provider.id, model: chosen.model.id, byok, points: byok ? 0 : use.points, cost, in_tok: inTok, out_tok: outTok });
    if (!byok) st.monthPoints += use.points;
    st.audit.push({
      id: this.nextAudit++, ts: Date.now(), user: c.userId, feature: use.feature, status: "ok", provider: chosen.provider.id, model: chosen.model.id, region: chosen.provider.region,
      rooms: use.rooms, items: use.items, chars: use.chars, pseudonymized: s.pseudonymize, ms: use.ms, error: "",
    });
    if (st.usage.length > 10_000) st.usage.shift();
    if (st.audit.length > 1000) st.audit.shift();
  }

  private usage(slug: string, days: number): Record<string, unknown> {
    const since = Date.now() - days * 86_400_000;
    const rows = this.state(slug).usage.filter((u) => u.ts >= since);
    const group = <K extends string>(key: (u: Usage) => K) => {
      const m = new Map<K, { calls: number; points: number; cost: number; in_tok: number; out_tok: number; first: Usage }>();
      for (const u of rows) {
        const g = m.get(key(u)) ?? { calls: 0, points: 0, cost: 0, in_tok: 0, out_tok: 0, first: u };
        g.calls++;
        g.points += u.points;
        g.cost += u.cost;
        g.in_tok += u.in_tok;
        g.out_tok += u.out_tok;
        m.set(key(u), g);
      }
      return [...m.entries()];
    };
    const total = group(() => "all")[0]?.[1] ?? { calls: 0, points: 0, cost: 0, in_tok: 0, out_tok: 0 };
    const byDay = new Map(group((u) => new Date(u.ts).toISOString().slice(0, 10)).map(([day, g]) => [day, g.points]));
    const by_day = [];
    for (let i = days - 1; i >= 0; i--) {
      const day = new Date(Date.now() - i * 86_400_000).toISOString().slice(0, 10);
      by_day.push({ day, points: byDay.get(day) ?? 0 });
    }
    return {
      total: { calls: total.calls, points: total.points, cost: total.cost, in_tok: total.in_tok, out_tok: total.out_tok },
      by_day,
      by_feature: group((u) => u.feature).map(([feature, g]) => ({ feature, calls: g.calls, points: g.points, cost: g.cost })),
      by_user: group((u) => u.user).map(([user, g]) => ({ user, calls: g.calls, points: g.points, cost: g.cost })),
      by_model: group((u) => `${u.provider}:${u.model}:${u.byok}`).map(([, g]) => ({ provider: g.first.provider, model: g.first.model, byok: g.first.byok, calls: g.calls, in_tok: g.in_tok, out_tok: g.out_tok, cost: g.cost })),
    };
  }

  private record(st: OrgState, c: Caller, status: string, provider = ""): void {
    st.audit.push({ id: this.nextAudit++, ts: Date.now(), user: c.userId, feature: "admin", status, provider, model: "", region: "", rooms: [], items: 0, chars: 0, pseudonymized: false, ms: 0, error: "" });
    if (st.audit.length > 1000) st.audit.shift();
  }

  private async admin(ctx: Ctx): Promise<Caller> {
    const c = await this.auth(ctx);
    if (!this.isAdmin(c)) throw new HttpError(403, "M_FORBIDDEN", "需要组织管理员权限");
    return c;
  }

  private modelValue(s: Settings, v: unknown, optional: boolean): string {
    if (typeof v !== "string") throw new HttpError(400, "M_BAD_JSON", "模型不对");
    if (!v && optional) return "";
    const m = this.model(v);
    if (!m) throw new HttpError(400, "M_BAD_JSON", "没有这个模型");
    if (!this.allowed(s, m.provider)) throw new HttpError(400, "DOVRASK_ASSIST_RESIDENCY", "这个模型不在数据去向允许的范围内");
    return v;
  }

  private async save(c: Caller, b: Record<string, unknown>): Promise<Record<string, unknown>> {
    const st = this.state(c.org.slug);
    // Changes apply to a copy, so a refused field leaves everything as it was.
    const s: Settings = structuredClone(st.settings);
    const bool = (k: "enabled" | "redact" | "pseudonymize") => {
      if (b[k] === undefined) return;
      if (typeof b[k] !== "boolean") throw new HttpError(400, "M_BAD_JSON", "请求格式不对");
      s[k] = b[k] as boolean;
    };
    bool("enabled");
    bool("redact");
    bool("pseudonymize");
    if (b.residency !== undefined) {
      const r = (b.residency ?? {}) as Record<string, unknown>;
      if (!["any", "cn", "global", "custom"].includes(r.mode as string)) throw new HttpError(400, "M_BAD_JSON", "数据去向不对");
      const list = Array.isArray(r.providers) ? r.providers.filter((p): p is string => typeof p === "string" && PROVIDERS.some((x) => x.id === p && x.kind !== "mock")) : [];
      s.residency = { mode: r.mode as Settings["residency"]["mode"], providers: [...new Set(list)] };
    }
    if (b.default_model !== undefined) s.default_model = this.modelValue(s, b.default_model, false);
    if (b.downgrade_model !== undefined) s.downgrade_model = this.modelValue(s, b.downgrade_model, true);
    if (b.features !== undefined) {
      for (const [f, v] of Object.entries((b.features ?? {}) as Record<string, Record<string, unknown>>)) {
        if (!(f in FEATURES) || !v || typeof v !== "object") throw new HttpError(400, "M_BAD_JSON", "没有这个功能");
        const feat = s.features[f as Feature];
        if (v.model !== undefined) feat.model = this.modelValue(s, v.model, true);
        if (v.enabled !== undefined) feat.enabled = v.enabled === true;
      }
    }
    if (b.monthly_points_cap !== undefined) {
      const n = b.monthly_points_cap;
      if (typeof n !== "number" || !Number.isInteger(n) || n < 0 || n > 1e9) throw new HttpError(400, "M_BAD_JSON", "额度不对");
      s.monthly_points_cap = n;
    }
    if (b.over_cap !== undefined) {
      if (b.over_cap !== "downgrade" && b.over_cap !== "block") throw new HttpError(400, "M_BAD_JSON", "请求格式不对");
      s.over_cap = b.over_cap;
    }
    if (b.stt_engine !== undefined) {
      if (typeof b.stt_engine !== "string" || (b.stt_engine && !(b.stt_engine in ENGINES))) throw new HttpError(400, "M_BAD_JSON", "没有这个引擎");
      s.stt_engine = b.stt_engine;
    }
    let baseChanged = "";
    if (b.provider_base !== undefined) {
      for (const [pid, raw] of Object.entries((b.provider_base ?? {}) as Record<string, unknown>)) {
        const p = PROVIDERS.find((x) => x.id === pid && x.kind !== "mock");
        if (!p || typeof raw !== "string") throw new HttpError(400, "M_BAD_JSON", "没有这个厂商");
        const url = raw.trim();
        if (!url) {
          delete s.provider_base[pid];
          continue;
        }
        let parsed: URL;
        try {
          parsed = new URL(url);
        } catch {
          throw new HttpError(400, "M_BAD_JSON", "接口地址不对");
        }
        // The organisation's own key is what a custom endpoint would receive: never the platform's.
        if (parsed.protocol !== "https:") throw new HttpError(400, "M_BAD_JSON", "接口地址必须是 https");
        if (!st.keys.has(pid)) throw new HttpError(400, "DOVRASK_ASSIST_NOKEY", "先填这个厂商的自带密钥，再改接口地址");
        if (url !== p.base && b.confirm_base !== true) {
          throw new HttpError(409, "DOVRASK_ASSIST_CONFIRM_BASE", `聊天内容和密钥会发到 ${parsed.host}，它不是 ${p.label} 的官方地址。请确认这是你们信任的服务。`);
        }
        s.provider_base[pid] = url;
        baseChanged = pid;
      }
    }
    st.settings = s;
    this.record(st, c, baseChanged ? "base_set" : "settings", baseChanged);
    return this.view(c.org.slug);
  }

  private setKey(c: Caller, b: Record<string, unknown>): Record<string, unknown> {
    const st = this.state(c.org.slug);
    const p = PROVIDERS.find((x) => x.id === b.provider && x.kind !== "mock");
    if (!p) throw new HttpError(400, "M_BAD_JSON", "没有这个厂商");
    if (b.key === null) {
      st.keys.delete(p.id);
      delete st.settings.provider_base[p.id];
      this.record(st, c, "key_removed", p.id);
      return this.view(c.org.slug);
    }
    const key = typeof b.key === "string" ? b.key.trim() : "";
    if (key.length < 8 || key.length > 500 || /\s/.test(key)) throw new HttpError(400, "M_BAD_JSON", "密钥格式不对");
    const iv = randomBytes(12);
    const cipher = createCipheriv("aes-256-gcm", this.secret, iv);
    const sealed = Buffer.concat([cipher.update(key, "utf8"), cipher.final()]);
    st.keys.set(p.id, { sealed, iv, tag: cipher.getAuthTag(), last4: key.slice(-4) });
    this.record(st, c, "key_set", p.id);
    return this.view(c.org.slug);
  }

  /** The organisation's key for a vendor, opened only where a call would use it. */
  keyOf(slug: string, provider: string): string | null {
    const k = this.orgs.get(slug)?.keys.get(provider);
    if (!k) return null;
    const d = createDecipheriv("aes-256-gcm", this.secret, k.iv);
    d.setAuthTag(k.tag);
    return Buffer.concat([d.update(k.sealed), d.final()]).toString("utf8");
  }

  private async test(c: Caller, b: Record<string, unknown>): Promise<Record<string, unknown>> {
    const st = this.state(c.org.slug);
    const m = typeof b.model === "string" ? this.model(b.model) : null;
    if (!m) throw new HttpError(400, "M_BAD_JSON", "没有这个模型");
    if (!this.allowed(st.settings, m.provider)) return { ok: false, error: "区域限制不可用" };
    if (m.provider.kind === "mock") return { ok: true, ms: 1, sample: "你好，我是模拟模型。" };
    const key = this.keyOf(c.org.slug, m.provider.id);
    if (!key) return { ok: false, error: "没有配置密钥" };
    // A real request to the vendor's model list: it proves the address, the network path and the key.
    const base = (st.settings.provider_base[m.provider.id] ?? m.provider.base).replace(/\/+$/, "");
    const headers: Record<string, string> = m.provider.kind === "anthropic" ? { "x-api-key": key, "anthropic-version": "2023-06-01" } : { authorization: `Bearer ${key}` };
    const started = Date.now();
    try {
      const res = await fetch(`${base}/models`, { headers, signal: AbortSignal.timeout(8_000) });
      if (!res.ok) return { ok: false, error: res.status === 401 || res.status === 403 ? "密钥被拒绝" : `${m.provider.vendor} 答复 ${res.status}` };
      const list = ((await res.json().catch(() => ({}))) as { data?: Array<{ id?: unknown }> }).data ?? [];
      const ids = list.map((x) => x.id).filter((x): x is string => typeof x === "string");
      return { ok: true, ms: Date.now() - started, sample: ids.includes(m.model.id) ? m.model.id : ids.slice(0, 3).join(", ") || m.model.id };
    } catch (e) {
      const cause = (e as { cause?: { code?: unknown } }).cause?.code;
      return { ok: false, error: `连不上 ${new URL(base).host}${typeof cause === "string" ? `（${cause}）` : (e as Error).name === "TimeoutError" ? "（超时）" : ""}` };
    }
  }

  routes(): Router {
    const r = new Router("/_dovrask/assist");
    r.on("GET", "/admin", async (ctx) => this.view((await this.admin(ctx)).org.slug));
    r.on("POST", "/admin", async (ctx) => {
      const c = await this.admin(ctx);
      return this.save(c, await ctx.json());
    });
    r.on("POST", "/admin/key", async (ctx) => {
      const c = await this.admin(ctx);
      return this.setKey(c, await ctx.json());
    });
    r.on("GET", "/admin/usage", async (ctx) => {
      const c = await this.admin(ctx);
      const days = Number(ctx.url.searchParams.get("days"));
      return this.usage(c.org.slug, [7, 30, 90].includes(days) ? days : 30);
    });
    r.on("GET", "/admin/audit", async (ctx) => {
      const c = await this.admin(ctx);
      const limit = Math.max(1, Math.min(1000, Number(ctx.url.searchParams.get("limit")) || 200));
      return { items: this.state(c.org.slug).audit.slice(-limit).reverse() };
    });
    r.on("POST", "/admin/test", async (ctx) => {
      const c = await this.admin(ctx);
      return await this.test(c, await ctx.json());
    });
    return r;
  }
}
