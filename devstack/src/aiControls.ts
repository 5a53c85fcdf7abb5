// The controls around the user's AIs at the gateway's "ai" service: grants (made by test switches,
// as an AI client's OAuth flow would), the organisation's AI settings, what each AI read lately,
// and OAuth clients for platforms without MCP. The AI-actor switch asks `gate` before it acts.
import { randomBytes } from "node:crypto";
import { HttpError, str, type Ctx, type Router } from "./http";
import { isOrgAdmin, type Org } from "./orgs";
import { records } from "./persist";
import { AI_RULE_DEFAULTS, type AiLevel } from "../../web/ai/aiRuleTable";

export type Level = AiLevel;

export interface ControlsCaller {
  org: Org;
  hs: { userId(localpart: string): string };
  userId: string;
}

export interface Grant {
  id: string;
  kind: string;
  client_kind: string;
  client_kind_label: string;
  client_name: string;
  agent_label: string;
  device_id: string;
  scopes: string[];
  status: "active" | "suspended" | "revoked";
  status_reason?: string;
  created?: number;
  last_used?: number;
  revoked?: number;
  via_broker: boolean;
  verified: boolean;
}

export interface Pause {
  by_name: string;
  at: number;
  reason: string;
}

// The organisation's one AI policy record: the console's /manage/ai-policy and this service's /org
// both read and write it, and every AI action is checked against it.
export interface OrgSettings {
  ai_enabled: boolean;
  allowed_clients: string[];
  max_scopes: string[];
  min_levels: Record<string, "ask" | "deny">;
  limits: Record<string, number>;
  trusted_domains: string[];
  ai_users: { mode: "all" | "some" | "none"; depts: string[]; users: string[] };
  external: "ask" | "deny";
  flow: { allow_raw: boolean; approval_fields: string[]; site_fields: string[]; drive_folders: string[]; sites: string[] };
  paused_all: Pause | null;
  paused_users: Record<string, Pause>;
}

// What the organisation console lends this service: who may edit the record, the record of each
// write, and whether a person is inside the "who can use AI" scope.
export interface OrgAccess {
  canEdit(c: ControlsCaller): boolean;
  wrote(c: ControlsCaller, before: OrgSettings): Promise<string[]>;
  inScope(slug: string, userId: string): boolean;
}

export const ALL_SCOPES: Record<string, string> = {
  "messages.read": "读消息",
  "messages.send": "发消息",
  "conversations.manage": "整理会话",
  "contacts.read": "查通讯录",
  "drive.read": "读网盘",
  "drive.write": "写网盘",
  tasks: "AI 待办",
  "groups.manage": "群管理",
  meetings: "会议",
  "work.approval": "审批",
  "work.review": "复盘",
  "sites.read": "读站点",
  "sites.write": "写站点",
  "org.manage": "组织管理",
};
export const CLIENT_KINDS: Record<string, string> = { claude: "Claude", chatgpt: "ChatGPT", cursor: "Cursor", vscode: "VS Code（Copilot）", local: "本机令牌" };
const LOOPBACK = /^(localhost|127(\.\d{1,3}){3}|\[::1\])$/i;
const newId = (p: string) => p + randomBytes(6).toString("hex");

function defaults(): OrgSettings {
  return {
    ai_enabled: true,
    allowed_clients: [],
    max_scopes: Object.keys(ALL_SCOPES),
    min_levels: {},
    limits: { send_per_min: 10, send_per_day: 500, read_msgs_per_day: 5000, bulk_read_msgs: 200, bulk_read_rooms: 20, window_min: 30 },
    trusted_domains: [],
    ai_users: { mode: "all", depts: [], users: [] },
    external: "ask",
    flow: { allow_raw: true, approval_fields: [], site_fields: [], drive_folders: [], sites: [] },
    paused_all: null,
    paused_users: {},
  };
}

const strings = (v: unknown, what: string): string[] => {
  if (!Array.isArray(v) || v.length > 200 || v.some((x) => typeof x !== "string" || x.length > 255)) throw new HttpError(400, "BAD_REQUEST", `${what} 格式不对`);
  return v as string[];
};

export class AiControls {
  private readonly grants = new Map<string, Grant[]>();
  private readonly orgs = new Map<string, OrgSettings>();
  private readonly reads = new Map<string, Map<string, Array<{ at: number; what: string }>>>();
  private readonly behalf = new Map<string, Map<string, string>>();
  access: OrgAccess | null = null;

  constructor(private readonly now: () => number = Date.now) {
    records.keepFields("aiControls", this, ["grants", "orgs", "reads", "behalf"]);
  }

  settings(slug: string): OrgSettings {
    let s = this.orgs.get(slug);
    if (!s) this.orgs.set(slug, (s = defaults()));
    // Records kept by an older run lack the newer fields.
    else for (const [k, v] of Object.entries(defaults())) if ((s as unknown as Record<string, unknown>)[k] === undefined) (s as unknown as Record<string, unknown>)[k] = v;
    return s;
  }

  private effective(g: Grant, slug: string): string[] {
    const max = this.settings(slug).max_scopes;
    return g.scopes.filter((s) => max.includes(s));
  }

  private grantsOf(userId: string): Grant[] {
    let list = this.grants.get(userId);
    if (!list) this.grants.set(userId, (list = []));
    return list;
  }

  /** The person's AIs that still hold an authorization, for an offboarding's inventory. */
  liveGrants(userId: string): Array<{ name: string }> {
    return this.grantsOf(userId)
      .filter((g) => g.status !== "revoked")
      .map((g) => ({ name: g.client_name }));
  }

  revokeAll(userId: string): number {
    const live = this.grantsOf(userId).filter((g) => g.status !== "revoked");
    for (const g of live) Object.assign(g, { status: "revoked", revoked: this.now() });
    return live.length;
  }

  private grant(userId: string, id: string): Grant {
    const g = this.grantsOf(userId).find((x) => x.id === id);
    if (!g) throw new HttpError(404, "M_NOT_FOUND", "没有这个授权");
    return g;
  }

  private isAdmin(c: ControlsCaller): boolean {
    return this.access ? this.access.canEdit(c) : isOrgAdmin(c.org, c.hs, c.userId);
  }

  /** Why the organisation refuses every AI of this person right now, if it does. */
  orgRefusal(slug: string, userId: string): string | undefined {
    const s = this.settings(slug);
    if (!s.ai_enabled) return "组织已关闭 AI";
    const pause = s.paused_all ?? s.paused_users[userId];
    if (pause) return "组织已暂停 AI" + (pause.reason ? `：${pause.reason}` : "");
    if (s.ai_users.mode === "none" || (s.ai_users.mode === "some" && !(this.access?.inScope(slug, userId) ?? false))) return "你不在组织允许使用 AI 的范围内";
    return undefined;
  }

  /** The client kind of a person's AI device, when a grant names it. */
  clientOf(userId: string, device: string | undefined): string | undefined {
    return device ? this.grantsOf(userId).find((g) => g.device_id === device)?.client_kind : undefined;
  }

  /** How many of these people have an active grant of each client kind. */
  peopleByKind(users: Iterable<string>): Record<string, number> {
    const out: Record<string, number> = {};
    for (const u of users) for (const kind of new Set(this.grantsOf(u).filter((g) => g.status === "active").map((g) => g.client_kind))) out[kind] = (out[kind] ?? 0) + 1;
    return out;
  }

  /** The organisation's view of one AI send: refused outright, or the minimum level of each rule. */
  gate(slug: string, userId: string, device: string | undefined): { blocked?: string; minLevels: Record<string, Level>; trusted: string[]; limits: Record<string, number> } {
    const s = this.settings(slug);
    const out = { minLevels: s.min_levels, trusted: s.trusted_domains, limits: s.limits };
    const refused = this.orgRefusal(slug, userId);
    if (refused) return { ...out, blocked: refused };
    if (device) {
      const g = this.grantsOf(userId).find((x) => x.device_id === device);
      if (!g || g.status !== "active") return { ...out, blocked: g?.status === "suspended" ? "这个 AI 已暂停" : "没有有效授权" };
      if (this.refusedByOrg(g, slug)) return { ...out, blocked: "组织不允许这种 AI 客户端" };
      if (!this.effective(g, slug).includes("messages.send")) return { ...out, blocked: "没有发消息的权限" };
      g.last_used = this.now();
    }
    return out;
  }

  private refusedByOrg(g: Grant, slug: string): boolean {
    const allowed = this.settings(slug).allowed_clients;
    return allowed.length > 0 && !allowed.includes(g.client_kind);
  }

  routes(r: Router, auth: (ctx: Ctx) => Promise<ControlsCaller>): void {
    r.on("GET", "/ai/grants", async (ctx) => {
      const c = await auth(ctx);
      const s = this.settings(c.org.slug);
      const grants = this.grantsOf(c.userId).map((g) => ({ ...g, effective_scopes: this.effective(g, c.org.slug), ...(this.refusedByOrg(g, c.org.slug) ? { blocked_by_org: "组织不允许这种 AI 客户端" } : {}) }));
      const refused = this.orgRefusal(c.org.slug, c.userId);
      return { grants, org_ai_enabled: s.ai_enabled, ...(refused ? { org_block: { error: refused } } : {}) };
    });
    const step = (to: Grant["status"]) => async (ctx: Ctx) => {
      const c = await auth(ctx);
      const g = this.grant(c.userId, ctx.params.id!);
      if (g.status === "revoked") throw new HttpError(409, "DOVRASK_GRANT_REVOKED", "这个授权已经撤销了");
      g.status = to;
      if (to === "revoked") g.revoked = this.now();
      if (to !== "suspended") delete g.status_reason;
      return {};
    };
    r.on("POST", "/ai/grants/:id/pause", step("suspended"));
    r.on("POST", "/ai/grants/:id/resume", step("active"));
    r.on("POST", "/ai/grants/:id/revoke", step("revoked"));
    r.on("POST", "/ai/grants/:id/scopes", async (ctx) => {
      const c = await auth(ctx);
      const g = this.grant(c.userId, ctx.params.id!);
      const scopes = strings((await ctx.json()).scopes, "scopes");
      // Scopes are only ever narrowed here; widening needs a new authorization in the AI.
      if (!scopes.length || scopes.some((s) => !g.scopes.includes(s))) throw new HttpError(400, "BAD_REQUEST", "只能收回已授权的权限，且至少保留一项");
      g.scopes = g.scopes.filter((s) => scopes.includes(s));
      return {};
    });

    r.on("GET", "/ai/policy", async (ctx) => {
      const c = await auth(ctx);
      const s = this.settings(c.org.slug);
      const refused = this.orgRefusal(c.org.slug, c.userId);
      return { policy: { org_min: s.min_levels, ...(refused ? { org_block: { error: s.ai_enabled ? refused : "组织管理员已关闭 AI" } } : {}) } };
    });

    r.on("GET", "/ai/flow", async (ctx) => {
      const c = await auth(ctx);
      const windowMin = this.settings(c.org.slug).limits.window_min ?? 30;
      const since = this.now() - windowMin * 60_000;
      const mine = this.reads.get(c.userId) ?? new Map();
      const behalf = this.behalf.get(c.userId) ?? new Map();
      const devices = [...new Set([...mine.keys(), ...behalf.keys()])].map((d) => ({ device: d, reads: (mine.get(d) ?? []).filter((x: { at: number }) => x.at >= since), behalf: behalf.has(d) ? { label: behalf.get(d) } : null }));
      return { window_min: windowMin, devices };
    });
    r.on("POST", "/ai/flow/clear", async (ctx) => {
      const c = await auth(ctx);
      const device = str(await ctx.json(), "device", { optional: true, max: 255 });
      if (device) this.reads.get(c.userId)?.delete(device);
      else this.reads.delete(c.userId);
      return {};
    });

    r.on("GET", "/ai/org", async (ctx) => {
      const c = await auth(ctx);
      const scopes = Object.fromEntries(Object.entries(ALL_SCOPES).map(([k, label]) => [k, { label }]));
      return { settings: this.settings(c.org.slug), client_kinds: CLIENT_KINDS, scopes, is_org_admin: this.isAdmin(c) };
    });
    r.on("PUT", "/ai/org", async (ctx) => {
      const c = await auth(ctx);
      if (!this.isAdmin(c)) throw new HttpError(403, "M_FORBIDDEN", "只有组织管理员可以修改");
      const b = await ctx.json();
      const s = this.settings(c.org.slug);
      const before = structuredClone(s);
      if (b.ai_enabled !== undefined) {
        if (typeof b.ai_enabled !== "boolean") throw new HttpError(400, "BAD_REQUEST", "ai_enabled 格式不对");
        s.ai_enabled = b.ai_enabled;
      }
      if (b.allowed_clients !== undefined) s.allowed_clients = strings(b.allowed_clients, "allowed_clients");
      if (b.max_scopes !== undefined) s.max_scopes = strings(b.max_scopes, "max_scopes").filter((x) => x in ALL_SCOPES);
      if (b.trusted_domains !== undefined) s.trusted_domains = strings(b.trusted_domains, "trusted_domains");
      if (b.min_levels !== undefined) {
        const m = b.min_levels as Record<string, unknown>;
        if (!m || typeof m !== "object" || Object.entries(m).some(([k, v]) => !(k in AI_RULE_DEFAULTS) || (v !== "ask" && v !== "deny"))) throw new HttpError(400, "BAD_REQUEST", "min_levels 格式不对");
        s.min_levels = m as Record<string, "ask" | "deny">;
      }
      if (b.limits !== undefined) {
        const l = b.limits as Record<string, unknown>;
        if (!l || typeof l !== "object" || Object.values(l).some((v) => typeof v !== "number" || !Number.isInteger(v) || v < 1)) throw new HttpError(400, "BAD_REQUEST", "limits 格式不对");
        s.limits = l as Record<string, number>;
      }
      const changes = (await this.access?.wrote(c, before)) ?? [];
      return { settings: s, changes };
    });

    r.on("POST", "/ai/oauth-clients", async (ctx) => {
      await auth(ctx);
      const b = await ctx.json();
      const name = str(b, "name", { max: 100 }).trim() || "OpenAPI 客户端";
      const [url] = strings(b.redirect_uris, "redirect_uris");
      let u: URL;
      try {
        u = new URL(url ?? "");
      } catch {
        throw new HttpError(400, "BAD_REQUEST", "回调地址不是有效的网址");
      }
      if (!(u.protocol === "https:" || (u.protocol === "http:" && LOOPBACK.test(u.hostname)))) throw new HttpError(400, "BAD_REQUEST", "回调地址必须是 https");
      const base = `http://${ctx.req.headers.host ?? "localhost:8010"}`;
      return { name, client_id: newId("oc_"), client_secret: randomBytes(24).toString("base64url"), authorization_url: `${base}/_dovrask/ai/oauth/authorize`, token_url: `${base}/_dovrask/ai/oauth/token`, scope: Object.keys(ALL_SCOPES).join(" ") };
    });
  }

  // ---- test switches ----

  addGrant(userId: string, b: Record<string, unknown>): Grant {
    const kind = str(b, "client_kind", { optional: true, max: 40 }) || "claude";
    const num = (k: string) => (typeof b[k] === "number" ? (b[k] as number) : undefined);
    const g: Grant = {
      id: newId("g"),
      kind: str(b, "kind", { optional: true, max: 20 }) || "oauth",
      client_kind: kind,
      client_kind_label: CLIENT_KINDS[kind] ?? kind,
      client_name: str(b, "client_name", { optional: true, max: 100 }) || CLIENT_KINDS[kind] || kind,
      agent_label: str(b, "agent_label", { optional: true, max: 100 }) || CLIENT_KINDS[kind] || kind,
      device_id: str(b, "device_id", { optional: true, max: 100 }) || newId("AI"),
      scopes: Array.isArray(b.scopes) ? strings(b.scopes, "scopes") : ["messages.read", "messages.send"],
      status: b.status === "suspended" || b.status === "revoked" ? b.status : "active",
      status_reason: str(b, "status_reason", { optional: true, max: 200 }) || undefined,
      created: num("created") ?? this.now(),
      last_used: num("last_used"),
      revoked: num("revoked"),
      via_broker: b.via_broker === true,
      verified: b.verified === true,
    };
    this.grantsOf(userId).push(g);
    return g;
  }

  /** The rooms an AI device read within the organisation's window. */
  roomsRead(slug: string, userId: string, device: string): string[] {
    const since = this.now() - (this.settings(slug).limits.window_min ?? 30) * 60_000;
    return [...new Set((this.reads.get(userId)?.get(device) ?? []).filter((r) => r.at >= since).map((r) => r.what))];
  }

  addRead(userId: string, device: string, what: string, at: number): void {
    let mine = this.reads.get(userId);
    if (!mine) this.reads.set(userId, (mine = new Map()));
    mine.set(device, [...(mine.get(device) ?? []), { at, what }]);
  }
}
