// The cloud service stand-in ("/_cloud/..."): workspaces with provisioning, invitations, join
// requests, entering a workspace, the QR relay and client error reports, on top of the accounts and
// sign-in of the module beside it. Every call but the public ones checks the cloud session.
import { randomBytes } from "node:crypto";
import { Accounts, EMAIL_RE, PROVIDERS, userJson } from "./accounts";
import { HttpError, Router, bearer, str, type Reply } from "./http";
import { OrgAdmin } from "./orgAdmin";
import { BRAND_DOMAIN, Orgs, publicBase, type CloudUser, type Invite, type Member, type Org, type Role } from "./orgs";
import { Partners } from "./partners";
import { records, refill } from "./persist";
import { QrCodes, checkPubkey } from "./qr";

const SLUG_RE = /^[a-z][a-z0-9-]*$/;
const RESERVED = new Set(["app", "www", "api", "admin", "cloud", "mail", "help", "status", "support", "matrix", "qevo", "dovrask", "localhost", "static"]);
const ORGS_PER_DAY = 5;
const DAY = 86_400_000;

export interface ErrorReport {
  message: string;
  stack: string;
  source: string;
  version: string;
  platform: string;
  org: string;
  route: string;
  at: number;
}

export interface Feedback {
  id: number;
  text: string;
  email: string | null;
  org: string | null;
  meta: { version: string; route: string; platform: string; ua: string };
  created_at: string;
  status: "open" | "done";
}

export interface McpConnection {
  id: string;
  user: string; // cloud user id
  org: string;
  client_kind: string;
  client_name: string;
  status: "active" | "revoked";
  created_at: number;
}

export class Cloud extends Accounts {
  readonly reports: ErrorReport[] = [];
  readonly feedback: Feedback[] = [];
  /** Cloud user id → platform operator role; set by tests and by the operators' console. */
  readonly operators = new Map<string, string>();
  /** The platform role /me reports; the operator service answers for every operator it knows. */
  platformRole: (user: CloudUser) => string | null = (user) => this.operators.get(user.id) ?? null;
  private readonly inviteSends = new Map<string, number[]>();
  /** The unified MCP entry: its address in /config, and the connections made through it per user. */
  readonly mcp: { mcp_url: string | null; brand_domain: string; connections: McpConnection[] } = { mcp_url: null, brand_domain: BRAND_DOMAIN, connections: [] };
  readonly orgs: Orgs;
  readonly partners: Partners;
  readonly admin: OrgAdmin;

  constructor(
    stateDir: string,
    python: string,
    readonly qr: QrCodes,
  ) {
    super();
    records.keep(
      "accounts",
      () => ({ users: this.users, sessions: this.sessions, next: this.nextUserNumber, reports: this.reports, feedback: this.feedback, mcp: this.mcp.connections }),
      (d) => {
        refill(this.users, d.users);
        refill(this.sessions, d.sessions);
        this.nextUserNumber = d.next;
        refill(this.reports, d.reports);
        refill(this.feedback, d.feedback);
        refill(this.mcp.connections, d.mcp);
      },
    );
    this.orgs = new Orgs(stateDir, python, (id) => this.users.get(id));
    this.partners = new Partners(this.orgs);
    this.admin = new OrgAdmin(this.orgs, this, (to, subject, text) => this.mail(to, subject, text));
  }

  cloudOrg(org: Org, m: Member | undefined): Record<string, unknown> {
    return {
      slug: org.slug,
      name: org.name,
      status: org.status,
      member_status: m?.status ?? null,
      role: m?.role ?? null,
      user_id: m && org.hs ? org.hs.userId(m.localpart) : null,
      host: `${org.slug}.${BRAND_DOMAIN}`,
      avatar: this.admin.avatarPath(org),
    };
  }

  publicOrg(org: Org): Record<string, unknown> {
    return { slug: org.slug, name: org.name, host: `${org.slug}.${BRAND_DOMAIN}`, avatar: this.admin.avatarPath(org) };
  }

  private joinableVia(org: Org, user: CloudUser): "email_invite" | "domain" | null {
    if (org.status !== "active" || org.members.has(user.id)) return null;
    const now = Date.now();
    for (const inv of org.invites.values()) {
      if (inv.kind === "email" && inv.email === user.email && !inv.revoked && inv.expiresAt > now) return "email_invite";
    }
    return org.joinDomains.includes(user.email.split("@")[1] ?? "") ? "domain" : null;
  }

  private me(user: CloudUser): Record<string, unknown> {
    const orgs = [];
    const joinable = [];
    const requested = [];
    for (const org of this.orgs.bySlug.values()) {
      const m = org.members.get(user.id);
      if (m) {
        orgs.push(this.cloudOrg(org, m));
        continue;
      }
      const via = this.joinableVia(org, user);
      if (via) joinable.push({ ...this.publicOrg(org), via });
      const req = org.joinRequests.get(user.id);
      if (req?.status === "pending") requested.push({ ...this.publicOrg(org), status: "pending", created: new Date(req.created).toISOString() });
    }
    return { user: userJson(user), orgs, joinable, requested, platform_role: this.platformRole(user) };
  }

  slugProblem(slug: string): string | null {
    if (!slug) return "请填写组织地址";
    if (slug.length < 3) return "至少 3 个字符";
    if (slug.length > 30) return "最多 30 个字符";
    if (!SLUG_RE.test(slug)) return "只能用小写字母、数字和连字符，以字母开头";
    if (RESERVED.has(slug)) return "这个地址是保留字，换一个吧";
    if (this.orgs.taken(slug)) return "这个地址已被占用";
    return null;
  }

  private suggestSlug(name: string): string {
    let base = name.toLowerCase().normalize("NFKD").replace(/[^a-z0-9]+/g, "-").replace(/^[^a-z]+/, "").replace(/-+$/, "").slice(0, 26);
    if (base.length < 3) return "";
    if (RESERVED.has(base)) base = `${base}-team`;
    let s = base;
    for (let i = 2; this.orgs.taken(s); i++) s = `${base}-${i}`;
    return s;
  }

  private memberOf(org: Org, user: CloudUser): Member {
    const m = org.members.get(user.id);
    if (!m) throw new HttpError(403, "NOT_MEMBER", "你还不是这个组织的成员");
    return m;
  }

  private ownerOf(org: Org, user: CloudUser, message: string): void {
    if (org.ownerId !== user.id) throw new HttpError(403, "NOT_OWNER", message);
  }

  private adminOf(org: Org, user: CloudUser): Member {
    const m = this.memberOf(org, user);
    if (m.status !== "active" || m.role === "member") throw new HttpError(403, "FORBIDDEN", "需要管理员权限");
    return m;
  }

  private inviteProblem(inv: Invite): string | null {
    if (inv.revoked) return "邀请链接已被管理员撤销";
    if (Date.now() > inv.expiresAt) return "邀请链接已过期，请让管理员重新发一个";
    if (inv.maxUses !== null && inv.uses >= inv.maxUses) return "邀请链接已达使用次数上限";
    return null;
  }

  findInvite(code: string): { org: Org; inv: Invite } {
    for (const org of this.orgs.bySlug.values()) {
      const inv = org.invites.get(code);
      if (inv) return { org, inv };
    }
    throw new HttpError(404, "INVITE_INVALID", "邀请链接无效");
  }

  createInvite(org: Org, inviter: CloudUser, kind: Invite["kind"], opts: { email?: string; role?: Role; days?: number | null; maxUses?: number | null }): Invite {
    const inv: Invite = {
      code: randomBytes(12).toString("base64url"),
      kind,
      email: opts.email,
      role: opts.role ?? "member",
      inviterId: inviter.id,
      created: Date.now(),
      // null: a link that never expires
      expiresAt: opts.days === null ? Infinity : Date.now() + (opts.days ?? 7) * DAY,
      maxUses: kind === "email" ? 1 : (opts.maxUses ?? null),
      uses: 0,
      revoked: false,
    };
    org.invites.set(inv.code, inv);
    return inv;
  }

  private joinRequestState(org: Org, user: CloudUser): Record<string, unknown> {
    const member = org.members.get(user.id)?.status === "active";
    const req = org.joinRequests.get(user.id);
    if (req?.status === "pending" && Date.now() - req.created > 30 * DAY) req.status = "expired";
    const request = req && req.status !== "approved"
      ? { status: req.status, note: req.note, decision_note: req.decisionNote, retry_at: req.retryAt ? new Date(req.retryAt).toISOString() : null }
      : null;
    let blocked: { code: string; message: string } | null = null;
    if (!member && req?.status === "rejected" && req.retryAt && req.retryAt > Date.now()) {
      blocked = { code: "COOLDOWN", message: `申请没有通过，${new Date(req.retryAt).toISOString().slice(0, 10)} 之后可以再申请` };
    } else if (!member && !org.acceptsRequests) {
      blocked = { code: "REQUESTS_OFF", message: "这个企业只接受管理员邀请，请联系管理员邀请你" };
    }
    const canApply = !member && !blocked && req?.status !== "pending" && org.status === "active";
    return { member, request, can_apply: canApply, blocked };
  }

  routes(): Router {
    const r = new Router("/_cloud");

    r.on("GET", "/config", () => ({ providers: PROVIDERS, brand_domain: this.mcp.brand_domain, mcp_url: this.mcp.mcp_url }));

    r.on("GET", "/mcp/connections", (ctx) => {
      const user = this.auth(ctx);
      return { connections: this.mcp.connections.filter((c) => c.user === user.id).map(({ user: _user, ...c }) => c) };
    });
    r.on("POST", "/mcp/connections/:id/revoke", (ctx) => {
      const user = this.auth(ctx);
      const c = this.mcp.connections.find((x) => x.id === ctx.params.id && x.user === user.id);
      if (!c) throw new HttpError(404, "NOT_FOUND", "找不到这个连接");
      c.status = "revoked";
      return {};
    });

    r.on("POST", "/telemetry/error", async (ctx) => {
      const b = await ctx.json();
      const report: ErrorReport = {
        message: str(b, "message", { max: 500 }),
        stack: str(b, "stack", { optional: true, max: 4000 }),
        source: str(b, "source", { optional: true, max: 20 }),
        version: str(b, "version", { optional: true, max: 100 }),
        platform: str(b, "platform", { optional: true, max: 20 }),
        org: str(b, "org", { optional: true, max: 100 }),
        route: str(b, "route", { optional: true, max: 120 }),
        at: Date.now(),
      };
      this.reports.push(report);
      if (this.reports.length > 1000) this.reports.shift();
      return { status: 204 } satisfies Reply;
    });

    r.on("POST", "/feedback", async (ctx) => {
      const b = await ctx.json();
      const text = str(b, "text", { max: 4000 });
      if (text.replace(/\s/g, "").length < 2) throw new HttpError(400, "TEXT_TOO_SHORT", "反馈内容至少 2 个字");
      const user = this.sessionUser(bearer(ctx.req));
      this.feedback.push({
        id: this.feedback.length + 1,
        text,
        email: user ? user.email : str(b, "email", { optional: true, max: 254 }) || null,
        org: str(b, "org", { optional: true, max: 100 }) || null,
        meta: {
          version: str(b, "version", { optional: true, max: 100 }),
          route: str(b, "route", { optional: true, max: 500 }),
          platform: str(b, "platform", { optional: true, max: 20 }),
          ua: str(b, "ua", { optional: true, max: 500 }),
        },
        created_at: new Date().toISOString(),
        status: "open",
      });
      return { ok: true };
    });

    this.signInRoutes(r);

    r.on("POST", "/auth/find", async (ctx) => {
      const email = str(await ctx.json(), "email", { max: 254 }).trim().toLowerCase();
      if (!EMAIL_RE.test(email)) throw new HttpError(400, "EMAIL_INVALID", "邮箱格式不对");
      const user = this.userByEmail(email);
      const names = user ? [...this.orgs.bySlug.values()].filter((o) => o.members.get(user.id)?.status === "active").map((o) => `${o.name}（${publicBase(o.slug)}）`) : [];
      if (names.length) this.mail(email, "你的企业空间", names.join("\n"));
      return { ok: true };
    });

    r.on("GET", "/me", (ctx) => this.me(this.auth(ctx)));

    r.on("PATCH", "/me", async (ctx) => {
      const user = this.auth(ctx);
      const name = str(await ctx.json(), "name", { max: 200 }).trim();
      if (!name || name.length > 40) throw new HttpError(400, "NAME_INVALID", "名字 1–40 个字");
      user.name = name;
      // Colleagues see the new name on every workspace's homeserver too.
      for (const org of this.orgs.bySlug.values()) {
        const m = org.members.get(user.id);
        if (m?.matrixReady && org.hs) {
          await org.hs.call("PUT", `/_synapse/admin/v2/users/${encodeURIComponent(org.hs.userId(m.localpart))}`, org.hs.adminToken, { displayname: name });
        }
      }
      return userJson(user);
    });

    r.on("GET", "/orgs/check", (ctx) => {
      this.auth(ctx);
      const slug = ctx.url.searchParams.get("slug") ?? "";
      const name = ctx.url.searchParams.get("name") ?? "";
      if (!slug) {
        const suggestion = this.suggestSlug(name);
        return { ok: !!suggestion, suggestion };
      }
      const problem = this.slugProblem(slug);
      if (!problem) return { ok: true };
      const suggestion = problem === "这个地址已被占用" ? this.suggestSlug(slug) : undefined;
      return { ok: false, problem, ...(suggestion ? { suggestion } : {}) };
    });

    r.on("POST", "/orgs", async (ctx) => {
      const user = this.auth(ctx);
      const b = await ctx.json();
      const name = str(b, "name", { max: 200 }).trim();
      const slug = str(b, "slug", { max: 200 });
      const myName = str(b, "my_name", { optional: true, max: 200 }).trim();
      if (name.length < 2 || name.length > 40) throw new HttpError(400, "NAME_INVALID", "组织名称 2–40 个字");
      const problem = this.slugProblem(slug);
      if (problem) throw new HttpError(problem === "这个地址已被占用" ? 409 : 400, "SLUG_INVALID", problem === "这个地址已被占用" ? "这个地址刚刚被占用了，换一个吧" : problem);
      const today = [...this.orgs.bySlug.values()].filter((o) => o.ownerId === user.id && Date.now() - o.created < DAY).length;
      if (today >= ORGS_PER_DAY) throw new HttpError(429, "ORG_LIMIT", `每个账户每天最多创建 ${ORGS_PER_DAY} 个组织`);
      if (myName && !user.name) user.name = myName.slice(0, 40);
      const org = this.orgs.create(name, slug, user);
      return { org: this.cloudOrg(org, org.members.get(user.id)), steps: org.steps };
    });

    r.on("GET", "/orgs/:slug/status", (ctx) => {
      const user = this.auth(ctx);
      const org = this.orgs.mustGet(ctx.params.slug!);
      this.memberOf(org, user);
      return {
        status: org.status,
        steps: org.steps,
        error: org.error,
        elapsed_ms: (org.readyAt ?? Date.now()) - org.created,
        review: org.review,
      };
    });

    r.on("POST", "/orgs/:slug/retry", (ctx) => {
      const user = this.auth(ctx);
      const org = this.orgs.mustGet(ctx.params.slug!);
      this.ownerOf(org, user, "只有创建者可以重试");
      if (org.status !== "failed") throw new HttpError(409, "NOT_FAILED", "组织正在开通中");
      for (const s of org.steps) if (s.status === "failed") s.status = "pending";
      void this.orgs.provision(org);
      return { ok: true };
    });

    r.on("DELETE", "/orgs/:slug", async (ctx) => {
      const user = this.auth(ctx);
      const org = this.orgs.mustGet(ctx.params.slug!);
      this.ownerOf(org, user, "只有创建者可以删除组织");
      // An active workspace with its people in it goes only when the owner types its address.
      if (org.status === "active" && org.members.size > 1 && str(await ctx.json(), "confirm", { optional: true, max: 100 }) !== org.slug) {
        throw new HttpError(400, "CONFIRM_REQUIRED", "请输入组织地址确认删除");
      }
      await this.orgs.remove(org);
      return { ok: true };
    });

    r.on("GET", "/orgs/:slug/public", (ctx) => ({ org: this.publicOrg(this.orgs.mustGet(ctx.params.slug!)) }));

    r.on("POST", "/orgs/:slug/join", async (ctx) => {
      const user = this.auth(ctx);
      const org = this.orgs.mustGet(ctx.params.slug!);
      if (org.members.get(user.id)?.status === "active") return { ok: true };
      const via = this.joinableVia(org, user);
      if (!via) throw new HttpError(403, "INVITE_REQUIRED", "需要管理员邀请才能加入");
      this.admin.checkSeat(org);
      let role: Role = "member";
      if (via === "email_invite") {
        for (const inv of org.invites.values()) {
          if (inv.kind === "email" && inv.email === user.email && !this.inviteProblem(inv)) {
            inv.uses++;
            role = inv.role;
          }
        }
      }
      await this.orgs.addMember(org, user, role);
      return { ok: true };
    });

    r.on("GET", "/orgs/:slug/join-request", (ctx) => this.joinRequestState(this.orgs.mustGet(ctx.params.slug!), this.auth(ctx)));

    r.on("POST", "/orgs/:slug/join-request", async (ctx) => {
      const user = this.auth(ctx);
      const org = this.orgs.mustGet(ctx.params.slug!);
      const note = str(await ctx.json(), "note", { optional: true, max: 200 }).trim();
      const state = this.joinRequestState(org, user);
      if (state.member) throw new HttpError(409, "ALREADY_MEMBER", "你已经是这个企业的成员");
      const blocked = state.blocked as { code: string; message: string } | null;
      if (blocked) throw new HttpError(403, blocked.code, blocked.message);
      if (!state.can_apply) throw new HttpError(409, "ALREADY_PENDING", "已经发过了，请查收邮件");
      const pending = [...org.joinRequests.values()].filter((q) => q.status === "pending").length;
      if (pending >= 50) throw new HttpError(429, "TOO_MANY_REQUESTS", "这个企业待处理的申请太多了，请直接联系管理员邀请你");
      org.joinRequests.set(user.id, { userId: user.id, note, status: "pending", decisionNote: "", created: Date.now(), retryAt: null });
      return { ok: true };
    });

    r.on("DELETE", "/orgs/:slug/join-request", (ctx) => {
      const user = this.auth(ctx);
      const org = this.orgs.mustGet(ctx.params.slug!);
      if (org.joinRequests.get(user.id)?.status !== "pending") throw new HttpError(404, "NO_REQUEST", "没有待审批的申请");
      org.joinRequests.delete(user.id);
      return { ok: true };
    });

    r.on("POST", "/orgs/:slug/login", (ctx) => {
      const user = this.auth(ctx);
      const org = this.orgs.mustGet(ctx.params.slug!);
      const m = this.memberOf(org, user);
      if (m.status !== "active") throw new HttpError(403, "MEMBER_DISABLED", "你在该组织的账号已被管理员停用，请联系管理员");
      if (org.status === "provisioning" || org.status === "pending_review") throw new HttpError(409, "ORG_PROVISIONING", "组织正在开通中");
      if (org.status !== "active" || !org.hs || !m.matrixReady) throw new HttpError(409, "ORG_UNAVAILABLE", "组织当前不可用");
      return { homeserver: publicBase(org.slug), jwt: org.hs.jwt(m.localpart), org: { slug: org.slug, name: org.name, avatar: null } };
    });

    r.on("POST", "/orgs/:slug/invites", async (ctx) => {
      const user = this.auth(ctx);
      const org = this.orgs.mustGet(ctx.params.slug!);
      this.adminOf(org, user);
      // An invitation into a full workspace could not be used: the admin hears it now.
      if (this.admin.seatsLeft(org) === 0) throw new HttpError(409, "SEATS_FULL", `「${org.name}」的席位已满，请先升级套餐`);
      const b = await ctx.json();
      const kind = str(b, "kind", { max: 10 });
      if (kind === "link") {
        const days = b.expires_in_days === undefined ? 7 : b.expires_in_days;
        const maxUses = b.max_uses ?? null;
        if (days !== null && (typeof days !== "number" || !Number.isInteger(days) || days < 1 || days > 365)) throw new HttpError(400, "BAD_REQUEST", "有效期不对");
        if (maxUses !== null && (typeof maxUses !== "number" || !Number.isInteger(maxUses) || maxUses < 1)) throw new HttpError(400, "BAD_REQUEST", "使用次数不对");
        const role = str(b, "role", { optional: true, max: 10 }) || "member";
        if (role !== "member" && role !== "admin") throw new HttpError(400, "BAD_REQUEST", "角色不对");
        // A link that makes administrators must not travel: one use, a week at most.
        if (role === "admin" && (maxUses !== 1 || days === null || days > 7)) throw new HttpError(400, "ADMIN_LINK_LIMIT", "管理员邀请链接只能用 1 次，最长 7 天有效");
        const inv = this.createInvite(org, user, "link", { days: days as number | null, maxUses: maxUses as number | null, role });
        const expires = Number.isFinite(inv.expiresAt) ? new Date(inv.expiresAt).toISOString() : null;
        return { url: `${this.webOrigin(ctx)}/#/join/${inv.code}`, code: inv.code, expires_at: expires, max_uses: inv.maxUses };
      }
      if (kind !== "email") throw new HttpError(400, "BAD_REQUEST", "邀请类型不对");
      const emails = b.emails;
      if (!Array.isArray(emails) || emails.length > 200 || emails.some((e) => typeof e !== "string")) throw new HttpError(400, "BAD_REQUEST", "请求格式不对");
      if (emails.length === 0) throw new HttpError(400, "EMAIL_REQUIRED", "请填写邮箱");
      const role = str(b, "role", { optional: true, max: 10 }) || "member";
      // Administrators may make administrators (as they may promote a member), so they may invite one.
      if (!["member", "admin"].includes(role)) throw new HttpError(400, "BAD_REQUEST", "角色不对");
      const list = (emails as string[]).map((e) => e.trim().toLowerCase());
      const bad = list.find((e) => !EMAIL_RE.test(e));
      if (bad) throw new HttpError(400, "EMAIL_INVALID", `邮箱格式不对：${bad}`);
      const now = Date.now();
      const sends = (this.inviteSends.get(user.id) ?? []).filter((t) => now - t < 60_000);
      if (sends.length + list.length > 100) throw new HttpError(429, "INVITE_TOO_FAST", "邀请发得太快了，请稍后再试");
      this.inviteSends.set(user.id, [...sends, ...list.map(() => now)]);
      const results = list.map((email) => {
        const existing = this.userByEmail(email);
        if (existing && org.members.get(existing.id)?.status === "active") return { email, status: "already_member" };
        const inv = this.createInvite(org, user, "email", { email, role: role as Role });
        const url = `${this.webOrigin(ctx)}/#/join/${inv.code}`;
        if (!this.mailDelivery) return { email, status: "link", url };
        this.mail(email, `${user.name || user.email} 邀请你加入「${org.name}」`, url);
        return { email, status: "sent" };
      });
      return { results };
    });

    r.on("GET", "/invites/:code", (ctx) => {
      const { org, inv } = this.findInvite(ctx.params.code!);
      const problem = this.inviteProblem(inv) ?? this.admin.fullProblem(org);
      return {
        org: this.publicOrg(org),
        inviter: this.users.get(inv.inviterId)?.name || null,
        members: [...org.members.values()].filter((m) => m.status === "active").length,
        email_hint: inv.email ?? null,
        ...(problem ? { problem } : {}),
      };
    });

    r.on("POST", "/invites/:code/accept", async (ctx) => {
      const user = this.auth(ctx);
      const { org, inv } = this.findInvite(ctx.params.code!);
      if (org.members.get(user.id)?.status === "active") return { ok: true, slug: org.slug };
      const problem = this.inviteProblem(inv);
      if (problem) throw new HttpError(410, "INVITE_UNUSABLE", problem);
      if (inv.email && inv.email !== user.email) throw new HttpError(403, "INVITE_OTHER_EMAIL", "这个邀请是发给另一个邮箱的，请用被邀请的邮箱登录");
      if (org.status !== "active") throw new HttpError(409, "ORG_UNAVAILABLE", "组织当前不可用");
      this.admin.checkSeat(org);
      inv.uses++;
      await this.orgs.addMember(org, user, inv.role);
      return { ok: true, slug: org.slug };
    });

    // QR relay, new-device side: no session, the code's id and secret are the credentials.
    r.on("POST", "/qr/start", async (ctx) => {
      const b = await ctx.json();
      const kind = str(b, "kind", { optional: true, max: 10 }) || "web";
      if (kind !== "desktop" && kind !== "web") throw new HttpError(400, "BAD_REQUEST", "请求格式不对");
      const code = this.qr.start({
        mode: "cloud",
        slug: "",
        pubkey: checkPubkey(b.pubkey),
        deviceName: str(b, "device_name", { max: 200 }),
        kind,
        userAgent: String(ctx.req.headers["user-agent"] ?? "").slice(0, 400),
        ip: ctx.ip,
      });
      return { id: code.id, secret: code.secret, expires_in: code.expiresAt - Date.now() };
    });

    r.on("POST", "/qr/poll", async (ctx) => {
      const b = await ctx.json();
      const code = this.qr.owned(b.id, b.secret, "cloud");
      if (!code) throw new HttpError(404, "QR_NOT_FOUND", "二维码已失效");
      await this.qr.poll(code, str(b, "state", { optional: true, max: 20 }) || "pending", ctx.gone);
      const reply = {
        state: code.state,
        user: code.scanner ? { displayname: code.scanner.displayname, avatar: code.scanner.avatar || null } : null,
        org: code.state === "confirmed" ? code.org : null,
        sealed: code.state === "confirmed" ? code.sealed : null,
      };
      this.qr.claim(code);
      return reply;
    });

    r.on("POST", "/qr/abandon", async (ctx) => {
      const b = await ctx.json();
      const code = this.qr.owned(b.id, b.secret, "cloud");
      if (code && code.state !== "confirmed" && code.state !== "claimed") this.qr.abandon(code);
      return { ok: true };
    });

    this.partners.routes(r, (ctx) => this.auth(ctx), (org, user) => this.memberOf(org, user));
    this.admin.routes(r, (ctx) => this.auth(ctx));

    // Links other workspaces asked for wait for a workspace's administrators.
    r.on("GET", "/orgs/:slug/links", (ctx) => {
      const org = this.orgs.mustGet(ctx.params.slug!);
      this.adminOf(org, this.auth(ctx));
      return { links: this.partners.linksOf(org.slug) };
    });

    return r;
  }

  // Test-only: decides a pending join request as an administrator would.
  async decideJoinRequest(org: Org, email: string, approve: boolean, note: string): Promise<void> {
    const user = this.userByEmail(email);
    const req = user && org.joinRequests.get(user.id);
    if (!user || !req || req.status !== "pending") throw new HttpError(404, "NO_REQUEST", "没有待审批的申请");
    req.decisionNote = note;
    if (approve) {
      req.status = "approved";
      await this.orgs.addMember(org, user, "member");
    } else {
      req.status = "rejected";
      req.retryAt = Date.now() + 7 * DAY;
    }
  }
}
