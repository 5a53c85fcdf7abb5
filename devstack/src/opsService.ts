// The platform operators' API ("/_cloud/platform/..."): who is an operator (the PLATFORM_OWNERS
// setting names the owners, who add the others), the second factor (opsSecondFactor.ts), the
// actions that change the workspaces, each written to the platform action log, and the settings
// operators write. The read-only pages are in opsReads.ts.
import { randomBytes } from "node:crypto";
import type { Cloud } from "./cloud";
import { HttpError, bearer, str, type Ctx, type Router } from "./http";
import { DEFAULT_POLICY, OpsData, emptyMeta, type OrgMeta, type Override, type Policy } from "./opsData";
import { announce, endCutShort, type Announcement } from "./opsNotices";
import { OpsReads } from "./opsReads";
import type { AuditRecord, Decision, Operator, Pending } from "./opsTypes";
import { SecondFactor, hash, type CodeFailures, type TwoFactor } from "./opsSecondFactor";
import type { CloudUser, Org } from "./orgs";
import { records } from "./persist";

const MODULES: Array<[string, string, string]> = [
  ["read", "看数据", "总览、企业、审批等只读页面"],
  ["watch", "监控", "报错、反馈、告警"],
  ["users", "账户", "查账户、强制下线"],
  ["requests", "审批", "审批企业的申请、新企业审核开关"],
  ["announce", "公告", "发平台公告、企业周报开关"],
  ["operators", "运营人员管理", "添加、移除运营人员，分配模块"],
  ["orgs", "企业", "改套餐、席位、标签、收费特批"],
  ["pricing", "收费规则", "修改收费规则"],
  ["provision", "开通", "重新开通失败的企业"],
  ["suspend", "暂停", "暂停、恢复企业"],
];
const ALL = MODULES.map((m) => m[0]);
const MODULE_LIST = MODULES.map(([id, name, desc]) => ({ id, name, desc }));
// The module an action needs.
const NEEDS: Record<string, string> = {
  ack_alert: "watch",
  set_error_status: "watch",
  handle_feedback: "watch",
  signout_user: "users",
  announce: "announce",
  set_pricing_policy: "pricing",
  set_operator: "operators",
  update_org: "orgs",
  suspend_org: "suspend",
  resume_org: "suspend",
  retry_provision: "provision",
  decide_request: "requests",
  set_org_review: "requests",
};

interface OperatorRecord {
  modules: string[];
  super: boolean;
}

export class Platform {
  /** Workspace owners of the platform by e-mail (the devstack setting PLATFORM_OWNERS). */
  owners: string[];
  private readonly staff = new Map<string, OperatorRecord>(); // cloud user id → record
  private readonly twofa = new Map<string, TwoFactor>(); // cloud user id → second factor
  private readonly trusted = new Map<string, number>(); // session token hash → trusted until
  private readonly otpFails = new Map<string, CodeFailures>(); // "user:<id>" or "session:<hash>" → wrong codes in a row
  private readonly acks = new Map<string, { by: string; at: string }>(); // alert id → who acknowledged it
  private readonly meta = new Map<string, OrgMeta>();
  private readonly audit: AuditRecord[] = [];
  private readonly decisions = new Map<number, Decision>();
  private readonly errorStatus = new Map<string, string>();
  private readonly feedbackNotes = new Map<number, { by: string; note: string }>();
  private readonly tokens: Array<{ id: string; name: string; hash: string; user: string; created_at: string; last_used_at: string | null }> = [];
  private readonly prefs = new Map<string, Record<string, unknown>>();
  private readonly pending: Pending[] = [];
  readonly announcements: Announcement[] = [];
  private state = { policy: DEFAULT_POLICY, policyAt: null as string | null, policyBy: "", orgReview: false, weekly: false, next: 1 };
  /** Test switch: the address the MCP command is built from (null: the stand-in's own). */
  mcpUrl: string | null = null;
  readonly data: OpsData;
  private readonly secondFactor: SecondFactor;
  private readonly reads: OpsReads;

  constructor(private readonly cloud: Cloud, owners = process.env.PLATFORM_OWNERS ?? "") {
    this.owners = owners.split(/[\s,]+/).map((e) => e.trim().toLowerCase()).filter(Boolean);
    this.data = new OpsData(cloud, (slug) => this.metaOf(slug), () => this.state.policy);
    this.secondFactor = new SecondFactor(this.twofa, this.trusted, this.otpFails, (op, action, detail) => this.log(op, action, op.user.email, detail));
    this.reads = new OpsReads(cloud, this.data, {
      audit: this.audit, decisions: this.decisions, errorStatus: this.errorStatus, feedbackNotes: this.feedbackNotes, acks: this.acks,
      pending: this.pending, tokens: this.tokens, announcements: this.announcements, modules: MODULE_LIST,
      state: () => this.state, mcpUrl: () => this.mcpUrl, need: (op, module) => this.need(op, module), operator: (user) => this.operator(user),
      prefsOf: (op) => this.prefsOf(op), targets: (audience, slugs) => this.targets(audience, slugs),
    });
    records.keepFields("platform", this, ["staff", "twofa", "trusted", "otpFails", "acks", "meta", "audit", "decisions", "errorStatus", "feedbackNotes", "tokens", "prefs", "pending", "announcements"]);
    records.keep("platformState", () => this.state, (d: typeof this.state) => (this.state = d));
    // The workspace sees the charge the operators see, and the free tier's cap holds when people join.
    cloud.admin.chargeOf = (org) => this.data.charge(org);
    cloud.admin.freeSeatCap = (org) => {
      const cap = this.state.policy.free_seat_cap;
      return cap !== null && this.data.charge(org).state === "free" ? cap : null;
    };
  }

  /** Runs once the kept records are read back: sends a restart cut short end. */
  afterRestart(): void {
    endCutShort(this.announcements);
  }

  metaOf(slug: string): OrgMeta {
    let m = this.meta.get(slug);
    if (!m) this.meta.set(slug, (m = emptyMeta()));
    return m;
  }

  operator(user: CloudUser): Operator | null {
    if (this.owners.includes(user.email)) return { user, role: "owner", modules: ALL, bootstrap: true };
    const role = this.cloud.operators.get(user.id);
    const rec = this.staff.get(user.id);
    if (!role && !rec) return null;
    if (role === "owner") return { user, role: "owner", modules: ALL, bootstrap: false };
    if (rec?.super || role === "super") return { user, role: "super", modules: ALL, bootstrap: false };
    return { user, role: "ops", modules: ["read", ...(rec?.modules ?? []).filter((m) => m !== "read")], bootstrap: false };
  }

  private caller(ctx: Ctx, opts: { otp?: boolean } = {}): Operator {
    const user = this.cloud.sessionUser(bearer(ctx.req));
    if (!user) throw new HttpError(401, "UNAUTHORIZED", "登录已失效，请重新登录");
    const op = this.operator(user);
    if (!op) throw new HttpError(403, "NOT_OPERATOR", "你不是平台运营人员");
    if (opts.otp !== false && this.secondFactor.required(op, ctx)) throw new HttpError(403, "OTP_REQUIRED", "请先输入二次验证动态码");
    return op;
  }

  private need(op: Operator, module: string): void {
    if (!op.modules.includes(module)) throw new HttpError(403, "NO_PERMISSION", "你没有这项管理权限");
  }

  private log(op: Operator | string, action: string, target: string, detail: Record<string, unknown>, via: "ai" | "console" = "console"): void {
    this.audit.push({ id: this.state.next++, at: new Date().toISOString(), via, action, target, detail, actor: typeof op === "string" ? op : op.user.email });
    if (this.audit.length > 2000) this.audit.shift();
    records.changed();
  }

  private prefsOf(op: Operator): Record<string, unknown> {
    return { alerts: true, delivery: "「平台公告」私聊", email: false, address: op.user.email, channels: { mail: this.cloud.mailDelivery, voice: false }, phone_on: false, phone: "", digest: false, ...this.prefs.get(op.user.id) };
  }

  /** Runs one operator action; the console and approved AI items both come here. */
  async act(op: Operator, name: string, b: Record<string, unknown>, via: "ai" | "console" = "console"): Promise<Record<string, unknown>> {
    const module = NEEDS[name];
    if (!module) throw new HttpError(404, "NO_ACTION", "没有这个操作");
    this.need(op, module);
    const orgOf = () => this.cloud.orgs.mustGet(str(b, "slug", { max: 100 }));
    switch (name) {
      case "update_org": {
        const org = orgOf();
        const s = this.cloud.admin.stateOf(org);
        const m = this.metaOf(org.slug);
        const detail: Record<string, unknown> = { slug: org.slug };
        if (b.plan !== undefined) {
          const plan = str(b, "plan", { max: 20 });
          if (!["free", "team", "business", "enterprise"].includes(plan)) throw new HttpError(400, "BAD_REQUEST", "套餐不对");
          s.plan = detail.plan = plan;
        }
        if (b.seat_limit !== undefined) {
          if (b.seat_limit !== null && (typeof b.seat_limit !== "number" || !Number.isInteger(b.seat_limit) || b.seat_limit < 1 || b.seat_limit > 100_000)) throw new HttpError(400, "BAD_REQUEST", "席位上限不对");
          s.seatLimit = detail.seat_limit = b.seat_limit;
        }
        if (b.trial_days !== undefined) {
          if (typeof b.trial_days !== "number" || !Number.isInteger(b.trial_days) || b.trial_days < 0 || b.trial_days > 3650) throw new HttpError(400, "BAD_REQUEST", "试用天数不对");
          m.trialEnds = b.trial_days ? Date.now() + b.trial_days * 86_400_000 : null;
          detail.trial_days = b.trial_days;
        }
        if (b.tags !== undefined) {
          if (!Array.isArray(b.tags) || b.tags.length > 20 || b.tags.some((t) => typeof t !== "string" || !t || t.length > 40)) throw new HttpError(400, "BAD_REQUEST", "标签不对");
          m.tags = detail.tags = b.tags as string[];
        }
        if (b.note !== undefined) m.note = detail.note = str(b, "note", { max: 2000 });
        if (b.billing_override !== undefined) m.override = detail.billing_override = parseOverride(b.billing_override);
        this.log(op, name, org.name, detail, via);
        return {};
      }
      case "suspend_org": {
        const org = orgOf();
        const reason = str(b, "reason", { max: 500 }).trim();
        if (!reason) throw new HttpError(400, "REASON_REQUIRED", "请填写暂停原因");
        if (org.status !== "active") throw new HttpError(409, "NOT_ACTIVE", "只能暂停正常运营的企业");
        const m = this.metaOf(org.slug);
        m.suspendedAt = Date.now();
        m.suspendReason = reason;
        await this.cloud.orgs.suspend(org);
        this.data.forget(org.slug);
        this.log(op, name, org.name, { slug: org.slug, reason }, via);
        return {};
      }
      case "resume_org": {
        const org = orgOf();
        if (org.status !== "suspended") throw new HttpError(409, "NOT_SUSPENDED", "这家企业没有暂停");
        const m = this.metaOf(org.slug);
        m.suspendedAt = null;
        m.suspendReason = "";
        // Starting the homeserver takes a while; restore records its own failure on the workspace.
        void this.cloud.orgs.restore(org).then(() => records.changed());
        this.data.forget(org.slug);
        this.log(op, name, org.name, { slug: org.slug }, via);
        return {};
      }
      case "retry_provision": {
        const org = orgOf();
        if (org.status !== "failed") throw new HttpError(409, "NOT_FAILED", "这家企业没有开通失败");
        for (const s of org.steps) if (s.status === "failed") s.status = "pending";
        void this.cloud.orgs.provision(org);
        this.log(op, name, org.name, { slug: org.slug }, via);
        return {};
      }
      case "decide_request":
        return this.decide(op, b, via);
      case "set_org_review": {
        if (typeof b.enabled !== "boolean") throw new HttpError(400, "BAD_REQUEST", "请求格式不对");
        this.state.orgReview = this.cloud.orgs.holdForReview = b.enabled;
        this.log(op, name, "", { enabled: b.enabled }, via);
        return { pending: this.reads.requests().filter((q) => q.kind === "org_signup" && q.status === "pending").length };
      }
      case "signout_user": {
        const user = this.cloud.userByEmail(str(b, "email", { max: 254 }).trim().toLowerCase());
        if (!user) throw new HttpError(404, "NO_USER", "找不到这个账户");
        let removed = 0;
        for (const [k, id] of this.cloud.sessions) {
          if (id !== user.id) continue;
          this.cloud.sessions.delete(k);
          removed++;
        }
        this.log(op, name, user.email, { email: user.email, sessions_removed: removed }, via);
        return { sessions_removed: removed };
      }
      case "set_error_status": {
        const status = str(b, "status", { max: 10 });
        if (!["open", "fixed", "ignored"].includes(status)) throw new HttpError(400, "BAD_REQUEST", "状态不对");
        const fp = str(b, "fp", { max: 64 });
        this.errorStatus.set(fp, status);
        this.log(op, name, fp, { status }, via);
        return {};
      }
      case "handle_feedback": {
        const id = Number(b.id);
        const fb = this.cloud.feedback.find((f) => f.id === id);
        if (!fb) throw new HttpError(404, "NOT_FOUND", "找不到这条反馈");
        fb.status = "done";
        this.feedbackNotes.set(id, { by: op.user.email, note: str(b, "note", { optional: true, max: 500 }).trim() });
        this.log(op, name, `#${id}`, { id, note: this.feedbackNotes.get(id)!.note }, via);
        return {};
      }
      case "ack_alert": {
        const id = str(b, "id", { max: 200 });
        const alert = this.reads.alerts().find((a) => a.id === id);
        if (!alert) throw new HttpError(404, "NOT_FOUND", "这条告警已经恢复或不存在");
        if (!this.acks.has(id)) this.acks.set(id, { by: op.user.email, at: new Date().toISOString() });
        this.log(op, name, alert.title, { id, slug: alert.target }, via);
        return {};
      }
      case "announce": {
        const reply = await announce(this, op.user.email, b);
        this.log(op, name, str(b, "title", { max: 80 }), { audience: b.audience, orgs: b.orgs ?? null, recipients: reply.recipients }, via);
        return reply;
      }
      case "set_pricing_policy": {
        this.state.policy = parsePolicy(b);
        this.state.policyAt = new Date().toISOString();
        this.state.policyBy = op.user.email;
        this.log(op, name, "收费规则", { ...this.state.policy }, via);
        return {};
      }
      case "set_operator":
        return this.setOperator(op, b, via);
    }
    return {};
  }

  private async decide(op: Operator, b: Record<string, unknown>, via: "ai" | "console"): Promise<Record<string, unknown>> {
    if (typeof b.approve !== "boolean") throw new HttpError(400, "BAD_REQUEST", "请求格式不对");
    const note = str(b, "note", { optional: true, max: 500 }).trim();
    if (typeof b.id === "string" && b.id.startsWith("org:")) {
      const org = this.cloud.orgs.mustGet(b.id.slice(4));
      if (org.status !== "pending_review") throw new HttpError(409, "DECIDED", "这个申请已经处理过了");
      const owner = this.cloud.users.get(org.ownerId);
      if (b.approve) void this.cloud.orgs.provision(org);
      else org.status = "rejected";
      if (owner) this.cloud.outbox.push({ to: owner.email, subject: b.approve ? `「${org.name}」已通过审核` : `「${org.name}」没有通过审核`, text: note, at: Date.now() });
      this.log(op, "decide_request", org.name, { slug: org.slug, kind: "org_signup", approve: b.approve, note }, via);
      return {};
    }
    for (const org of this.cloud.orgs.bySlug.values()) {
      const s = this.cloud.admin.stateOf(org);
      const q = s.requests.find((x) => x.id === b.id);
      if (!q) continue;
      if (q.status !== "pending") throw new HttpError(409, "DECIDED", "这个申请已经处理过了");
      const detail: Record<string, unknown> = { slug: org.slug, kind: q.kind, approve: b.approve, note };
      if (b.approve && q.kind === "seat_increase") {
        const seats = b.seats === undefined ? q.payload.seats : b.seats;
        if (typeof seats !== "number" || !Number.isInteger(seats) || seats < 1 || seats > 100_000) throw new HttpError(400, "SEATS_INVALID", "席位数不对");
        s.seatLimit = detail.seats = seats;
      }
      if (b.approve && q.kind === "verification") {
        const m = this.metaOf(org.slug);
        m.verifiedName = String(q.payload.company_name ?? "");
        m.verifiedAt = Date.now();
      }
      q.status = b.approve ? "approved" : "rejected";
      q.decisionNote = note;
      this.decisions.set(q.id, { at: Date.now(), by: op.user.email });
      this.log(op, "decide_request", org.name, detail, via);
      return {};
    }
    throw new HttpError(404, "NOT_FOUND", "找不到这个申请");
  }

  private setOperator(op: Operator, b: Record<string, unknown>, via: "ai" | "console"): Record<string, unknown> {
    const email = str(b, "email", { max: 254 }).trim().toLowerCase();
    const user = this.cloud.userByEmail(email);
    if (!user) throw new HttpError(404, "NO_USER", "对方需要先用这个邮箱在平台登录过一次");
    if (user.id === op.user.id) throw new HttpError(403, "SELF", "不能修改自己");
    const target = this.operator(user);
    if (target?.bootstrap) throw new HttpError(403, "BOOTSTRAP", "服务器配置的运营人员不能在这里修改");
    if (target?.role === "owner") throw new HttpError(403, "OWNER", "不能修改所有者");
    if (b.role === null) {
      if (target?.role === "super" && op.role !== "owner") throw new HttpError(403, "OWNER_ONLY", "只有所有者能移除超级运营");
      this.staff.delete(user.id);
      this.cloud.operators.delete(user.id);
    } else if (b.super === true) {
      if (op.role !== "owner") throw new HttpError(403, "OWNER_ONLY", "只有所有者能设超级运营");
      this.staff.set(user.id, { modules: ALL, super: true });
    } else {
      const modules = b.modules;
      if (!Array.isArray(modules) || modules.some((m) => typeof m !== "string" || !ALL.includes(m))) throw new HttpError(400, "BAD_REQUEST", "模块不对");
      const next = [...new Set(["read", ...(modules as string[])])];
      const had = target?.modules ?? [];
      if (op.role !== "owner" && next.includes("operators") !== had.includes("operators")) throw new HttpError(403, "OWNER_ONLY", "只有所有者能分配「运营人员管理」");
      if (target?.role === "super" && op.role !== "owner") throw new HttpError(403, "OWNER_ONLY", "只有所有者能取消超级运营");
      this.staff.set(user.id, { modules: next, super: false });
      if (this.cloud.operators.get(user.id) === "super") this.cloud.operators.delete(user.id);
    }
    this.log(op, "set_operator", email, { email, modules: b.modules ?? null, super: b.super ?? null, role: b.role === null ? null : undefined }, via);
    return {};
  }

  private identity(op: Operator, ctx: Ctx): Record<string, unknown> {
    return {
      user: { email: op.user.email },
      role: op.role,
      role_name: { owner: "所有者", super: "超级运营", ops: "运营" }[op.role],
      perms: op.modules,
      modules: MODULE_LIST,
      otp_required: this.secondFactor.required(op, ctx),
      twofa: this.secondFactor.on(op),
      brand: "Qevo",
    };
  }

  /** Turns an approved AI item into its action. */
  private async runPending(op: Operator, p: Pending): Promise<void> {
    try {
      p.result = await this.act(op, p.action, p.body, "ai");
      p.status = "done";
    } catch (e) {
      p.status = "failed";
      p.result = { error: e instanceof Error ? e.message : String(e) };
    }
  }

  /** Test switch: an AI item waiting for an operator, as the platform MCP would file it. */
  addPending(by: string, action: string, body: Record<string, unknown>, summary: string): Pending {
    const p: Pending = { id: this.state.next++, action, body, created_at: new Date().toISOString(), status: "pending", summary, result: null, by };
    this.pending.push(p);
    this.log(by, "pending.create", action, { id: p.id, summary }, "ai");
    return p;
  }

  routes(r: Router): void {
    const get = (path: string, h: (op: Operator, ctx: Ctx) => unknown) => r.on("GET", `/platform${path}`, (ctx) => h(this.caller(ctx), ctx));
    const post = (method: string, path: string, h: (op: Operator, b: Record<string, unknown>, ctx: Ctx) => unknown) =>
      r.on(method, `/platform${path}`, async (ctx) => {
        const op = this.caller(ctx);
        const out = await h(op, await ctx.json(), ctx);
        records.changed();
        return out;
      });

    r.on("GET", "/platform/me", (ctx) => {
      const op = this.caller(ctx, { otp: false });
      return this.identity(op, ctx);
    });
    this.secondFactor.routes(r, (ctx) => this.caller(ctx, { otp: false }), post);
    this.reads.routes(get);

    post("POST", "/actions/:name", (op, b, ctx) => this.act(op, ctx.params.name!, b));
    post("POST", "/pending/:id", async (op, b, ctx) => {
      const p = this.pending.find((x) => x.id === Number(ctx.params.id));
      if (!p) throw new HttpError(404, "NOT_FOUND", "找不到这个待确认操作");
      if (p.status !== "pending") throw new HttpError(409, "DECIDED", "这个操作已经处理过了");
      if (typeof b.approve !== "boolean") throw new HttpError(400, "BAD_REQUEST", "请求格式不对");
      // Declining is a decision about the action too: it takes the same module as running it.
      if (NEEDS[p.action]) this.need(op, NEEDS[p.action]!);
      if (b.approve) await this.runPending(op, p);
      else {
        p.status = "rejected";
        this.log(op, "pending.reject", p.action, { id: p.id });
      }
      return { status: p.status };
    });
    post("PUT", "/prefs", (op, b) => {
      const mine = { ...this.prefs.get(op.user.id) };
      for (const k of ["alerts", "email", "phone_on", "digest"]) if (typeof b[k] === "boolean") mine[k] = b[k];
      if (b.phone !== undefined) {
        const phone = str(b, "phone", { max: 30 }).replace(/[\s-]/g, "");
        if (phone && !/^\+?\d{6,20}$/.test(phone)) throw new HttpError(400, "PHONE_INVALID", "电话号码格式不对");
        mine.phone = phone;
      }
      this.prefs.set(op.user.id, mine);
      return this.prefsOf(op);
    });
    post("POST", "/alerts/test", (op) => ({ im: "ok", email: this.cloud.mailDelivery ? (this.cloud.outbox.push({ to: op.user.email, subject: "测试告警", text: "这是一条测试告警", at: Date.now() }), "ok") : "skipped：平台还没配发信服务", phone: "skipped：平台还没配电话服务" }));
    post("POST", "/digest/send", (op) => {
      this.log(op, "digest.send", op.user.email, {});
      return {};
    });
    post("PUT", "/org-weekly", (op, b) => {
      this.need(op, "announce");
      if (typeof b.enabled !== "boolean") throw new HttpError(400, "BAD_REQUEST", "请求格式不对");
      this.state.weekly = b.enabled;
      this.log(op, "org_weekly.set", "", { enabled: b.enabled });
      return {};
    });
    post("POST", "/pricing/preview", (_op, b) => ({ impact: this.data.impact(parsePolicy(b)) }));
    post("POST", "/tokens", (op, b) => {
      const token = `qpo_${randomBytes(24).toString("base64url")}`;
      const name = str(b, "name", { optional: true, max: 60 }).trim() || "AI";
      this.tokens.push({ id: randomBytes(6).toString("hex"), name, hash: hash(token), user: op.user.id, created_at: new Date().toISOString(), last_used_at: null });
      this.log(op, "token.create", name, {});
      return { token };
    });
    post("DELETE", "/tokens/:id", (op, _b, ctx) => {
      const i = this.tokens.findIndex((t) => t.id === ctx.params.id && t.user === op.user.id);
      if (i < 0) throw new HttpError(404, "NOT_FOUND", "找不到这个令牌");
      const [gone] = this.tokens.splice(i, 1);
      this.log(op, "token.revoke", gone!.name, {});
      return {};
    });
  }

  /** The workspaces and people an announcement reaches: named ones, else every active one not tagged test / internal. */
  targets(audience: "admins" | "all", slugs: string[]): { orgs: Org[]; people: number } {
    const orgs = slugs.length
      ? slugs.map((s) => this.cloud.orgs.get(s)).filter((o): o is Org => o?.status === "active")
      : [...this.cloud.orgs.bySlug.values()].filter((o) => o.status === "active" && !this.metaOf(o.slug).tags.some((t) => t === "test" || t === "internal"));
    const people = orgs.reduce((n, o) => n + [...o.members.values()].filter((m) => m.status === "active" && m.matrixReady && (audience === "all" || m.role !== "member")).length, 0);
    return { orgs, people };
  }

  nextId(): number {
    return this.state.next++;
  }
}

function parseOverride(v: unknown): Override | null {
  if (v === null) return null;
  const o = v as Record<string, unknown>;
  if (!o || typeof o !== "object") throw new HttpError(400, "BAD_REQUEST", "收费特批不对");
  if (o.type === "free_forever") return { type: "free_forever", note: str(o, "note", { optional: true, max: 200 }) };
  if (o.type === "free_until") {
    const until = str(o, "until", { optional: true, max: 10 });
    if (!/^\d{4}-\d{2}-\d{2}$/.test(until)) throw new HttpError(400, "UNTIL_REQUIRED", "请选择免费到哪天");
    return { type: "free_until", until };
  }
  if (o.type === "discount" && typeof o.pct === "number" && Number.isInteger(o.pct) && o.pct >= 0 && o.pct <= 99) return { type: "discount", pct: o.pct };
  throw new HttpError(400, "BAD_REQUEST", "收费特批不对");
}

function parsePolicy(b: Record<string, unknown>): Policy {
  const num = (v: unknown, nullable: boolean): number | null => {
    if (v === null && nullable) return null;
    if (typeof v !== "number" || !Number.isFinite(v) || v < 0 || v > 1_000_000) throw new HttpError(400, "BAD_REQUEST", "价格或人数不对");
    return v;
  };
  const date = (v: unknown): string | null => {
    if (v === null || v === undefined || v === "") return null;
    if (typeof v !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(v)) throw new HttpError(400, "BAD_REQUEST", "日期不对");
    return v;
  };
  const prices = (b.prices ?? {}) as Record<string, unknown>;
  const currency = b.currency === "USD" || b.currency === "SGD" ? b.currency : "CNY";
  const eb = b.early_bird as Record<string, unknown> | null | undefined;
  const before = eb ? date(eb.registered_before) : null;
  const until = eb ? date(eb.free_until) : null;
  return {
    currency,
    prices: { team: num(prices.team, false)!, business: num(prices.business, false)!, enterprise: num(prices.enterprise ?? null, true) },
    default_plan: b.default_plan === "business" ? "business" : "team",
    free_seats: num(b.free_seats ?? null, true),
    promo_until: date(b.promo_until),
    early_bird: before && until ? { registered_before: before, free_until: until } : null,
    free_seat_cap: num(b.free_seat_cap ?? null, true),
  };
}
