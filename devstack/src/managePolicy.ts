// The organisation console's policy records ("/directory/manage/"): group rules, storage limits,
// member visibility, the watermark, the AI policy and the AI audit. Each record lives where the
// members' side reads it (group rules and the watermark in OrgPolicy, the AI policy in the ai
// service's controls, usage in the drive), so a console write is what members get next.
import type { AiService } from "./aiService";
import { RULE_LABELS } from "./aiService";
import { CLIENT_KINDS, type OrgSettings, type Pause } from "./aiControls";
import type { DirectoryService, Structure } from "./directoryService";
import { LIMIT, type DriveService } from "./driveService";
import type { Caller } from "./caller";
import { HttpError, type Ctx, type Router } from "./http";
import { csvLine, csvReply, type ManageService } from "./manageService";
import type { Identity } from "./manageTypes";
import type { OrgPolicy } from "./orgPolicy";
import type { Org } from "./orgs";
import { records } from "./persist";
import { AI_RULE_DEFAULTS, AI_SYSTEM_MINIMUMS } from "../../web/ai/aiRuleTable";

export interface VisibilitySettings {
  tree: "all" | "dept" | "custom";
  tree_depts: string[];
  fields: Record<string, string>;
  search: "same" | "all";
  dm_invisible: "allow" | "deny";
}

interface StorageSettings {
  per_user_bytes: number | null;
  overrides: Record<string, number>;
}

const FIELDS: Record<string, string> = { phone: "手机号", email: "邮箱", employee_no: "工号", hire_date: "入职日期", location: "办公地点" };
const LEVELS: Record<string, string> = { all: "全员可见", dept: "本部门及上下级", admins: "仅管理员" };
const DEFAULT_VISIBILITY: VisibilitySettings = { tree: "all", tree_depts: [], fields: { phone: "dept", email: "all", employee_no: "admins", hire_date: "admins", location: "all" }, search: "same", dm_invisible: "allow" };
const MAX_GROUP = 100_000;
const MIB = 1_048_576;

const RULE_TEXT = {
  create_group: { all: "所有成员", admins: "仅组织管理员" },
  mention_all: { group: "按各群设置", group_admins: "仅群主和群管理员", org_admins: "仅组织管理员" },
} as const;

const AUDIT_CATEGORIES: Record<string, string> = {
  read: "读取", send: "发出 / 执行", blocked: "被拦", flow_ask: "越级待确认", ask: "待本人确认",
  flow_release: "本人知情放行", approved: "本人批准 / 拒绝", injection: "提示注入告警", grant: "授权 / 暂停",
};
const DECISIONS: Record<string, string> = { auto: "自动发出", ask: "待本人确认", deny: "已拦截", approved: "本人批准", edited: "本人改后批准", failed: "发送失败" };

const oneOf = <T extends string>(v: unknown, allowed: readonly T[], what: string): T => {
  if (typeof v !== "string" || !allowed.includes(v as T)) throw new HttpError(400, "BAD_REQUEST", `${what} 格式不对`);
  return v as T;
};
const ids = (v: unknown, what: string, max = 500): string[] => {
  if (!Array.isArray(v) || v.length > max || v.some((x) => typeof x !== "string" || x.length > 255)) throw new HttpError(400, "BAD_REQUEST", `${what} 格式不对`);
  return [...new Set(v as string[])];
};
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
const sizeText = (n: number | null) => (!n ? "不限" : n >= 1024 ** 3 ? `${+(n / 1024 ** 3).toFixed(1)} GB` : `${+(n / MIB).toFixed(1)} MB`);
const minutesText = (n: number) => (n === 0 ? "不限" : n % 1440 === 0 ? `${n / 1440} 天` : n % 60 === 0 ? `${n / 60} 小时` : `${n} 分钟`);
const levelText = (v: string | undefined) => (v === "deny" ? "禁止" : v === "ask" ? "最多先问我" : "不设上限");

/** The texts naming what changed between two AI policy records. */
export function aiChanges(before: OrgSettings, after: OrgSettings, names: ReadonlyMap<string, string> = new Map()): string[] {
  const out: string[] = [];
  if (before.ai_enabled !== after.ai_enabled) out.push(`允许员工接入 AI：${after.ai_enabled ? "允许" : "关闭"}`);
  if (!same(before.allowed_clients, after.allowed_clients)) out.push(`允许接入的 AI 客户端：${after.allowed_clients.map((k) => CLIENT_KINDS[k] ?? k).join("、") || "全部允许"}`);
  if (!same(before.ai_users, after.ai_users)) out.push(`谁能用 AI：${{ all: "全员", some: "指定部门或人", none: "关闭" }[after.ai_users.mode]}`);
  for (const k of new Set([...Object.keys(before.min_levels), ...Object.keys(after.min_levels)]))
    if (before.min_levels[k] !== after.min_levels[k]) out.push(`「${RULE_LABELS[k] ?? k}」的上限：${levelText(after.min_levels[k])}`);
  if (before.external !== after.external) out.push(`外部与跨组织：${levelText(after.external)}`);
  if (!same(before.flow, after.flow)) out.push("信息保护");
  if (!same(before.max_scopes, after.max_scopes)) out.push("员工最多能授权的权限");
  if (!same(before.limits, after.limits)) out.push("额度与异常");
  if (!same(before.trusted_domains, after.trusted_domains)) out.push("信任的域名");
  if (Boolean(before.paused_all) !== Boolean(after.paused_all)) out.push(after.paused_all ? "暂停全员 AI" : "恢复全员 AI");
  for (const u of new Set([...Object.keys(before.paused_users), ...Object.keys(after.paused_users)]))
    if (Boolean(before.paused_users[u]) !== Boolean(after.paused_users[u])) out.push(`${after.paused_users[u] ? "暂停" : "恢复"} ${names.get(u) ?? u} 的 AI`);
  return out;
}

export class ManagePolicy {
  private readonly visibility = new Map<string, VisibilitySettings>();
  private readonly storage = new Map<string, StorageSettings>();
  // bumped on every change of a slug's rules or visibility, so a save over an older copy is refused
  private readonly versions = new Map<string, number>();

  constructor(
    private readonly manage: ManageService,
    private readonly policy: OrgPolicy,
    private readonly directory: DirectoryService,
    private readonly drive: DriveService,
    private readonly ai: AiService,
  ) {
    records.keepFields("managePolicy", this, ["visibility", "storage", "versions"]);
    policy.markText = async (c) => `${await manage.nameOf(c, c.userId)} ${c.userId.slice(1).split(":")[0]!.slice(-4)}`;
    directory.policyView = (org, viewer, s, search) => this.view(org, viewer, s, search);
    directory.hiddenFields = (org, viewer, person, s) => this.hiddenFields(org, viewer, person, s);
    drive.admit = (c, size) => this.admit(c, size);
    policy.directRefusal = (org, user, token, body) => this.directRefusal(org, user, token, body);
    ai.controls.access = {
      // The ai service's callers are the gateway's, so the console's checks apply to them as they are.
      canEdit: (c) => manage.identity(c as Caller).perms.includes("ai_policy"),
      wrote: (c, before) => this.aiWritten(c as Caller, before),
      inScope: (slug, user) => this.inAiScope(slug, user),
    };
  }

  private version(slug: string, what: string): string {
    return String(this.versions.get(`${slug}:${what}`) ?? 0);
  }

  private checkVersion(slug: string, what: string, given: unknown, text: string): void {
    if (given !== this.version(slug, what)) throw new HttpError(409, "M_CONFLICT", text);
  }

  private bump(slug: string, what: string): void {
    this.versions.set(`${slug}:${what}`, (this.versions.get(`${slug}:${what}`) ?? 0) + 1);
  }

  // Settings of the whole organisation: every admin with the audit permission sees the record.
  private async record(c: Caller, action: string, changes: string[], about: { org?: boolean; users?: string[] } = { org: true }): Promise<void> {
    this.manage.audit(c.org.slug, { actor: c.userId, actor_name: await this.manage.nameOf(c, c.userId), source: "org", action_label: action, summary: changes.join("；") || "保存（没有变化）", ...about });
  }

  private inScopeOf(s: Structure, me: Identity): Set<string> | null {
    return me.role === "sub" ? this.directory.subtree(s, me.scope) : null;
  }

  private personIn(s: Structure, depts: Set<string> | null, user: string): boolean {
    return !depts || (s.people.get(user)?.depts ?? []).some((d) => depts.has(d));
  }

  // ---- visibility ----

  visibilityOf(slug: string): VisibilitySettings {
    return this.visibility.get(slug) ?? structuredClone(DEFAULT_VISIBILITY);
  }

  // Own departments and those below, members of the departments above, the manager and direct
  // reports, plus the departments everyone may see. Admins see everyone.
  // Search may reach everyone even where the chart does not.
  private view(org: Org, viewer: string, s: Structure, search: boolean): Set<string> | null {
    const v = this.visibilityOf(org.slug);
    if (v.tree === "all" || (search && v.search === "all") || !org.hs || this.manage.identity({ org, hs: org.hs, token: "", userId: viewer }).role) return null;
    const own = s.people.get(viewer)?.depts ?? [];
    const below = this.directory.subtree(s, [...own, ...(v.tree === "custom" ? v.tree_depts : [])]);
    const above = new Set(own.flatMap((d) => this.directory.pathOf(s, d).map((x) => x.id)));
    const manager = s.people.get(viewer)?.manager;
    const seen = new Set<string>([viewer]);
    for (const [u, p] of s.people) {
      if ((p.depts ?? []).some((d) => below.has(d) || above.has(d)) || u === manager || p.manager === viewer) seen.add(u);
    }
    return seen;
  }

  // Each field's level: everyone, the person's own department with those above and below, or
  // admins only. People always see their own; admins see everything.
  private hiddenFields(org: Org, viewer: string, person: string, s: Structure): Set<string> {
    const out = new Set<string>();
    if (viewer === person || !org.hs || this.manage.identity({ org, hs: org.hs, token: "", userId: viewer }).role) return out;
    const v = this.visibilityOf(org.slug);
    let near: boolean | undefined;
    for (const k of Object.keys(FIELDS)) {
      const level = v.fields[k] ?? "all";
      if (level === "all") continue;
      if (level === "dept" && (near ??= this.near(s, viewer, person))) continue;
      out.add(k);
    }
    return out;
  }

  // One shares a department with the other, or sits in a department above the other's.
  private near(s: Structure, a: string, b: string): boolean {
    const own = (u: string) => s.people.get(u)?.depts ?? [];
    const upFrom = (u: string) => new Set(own(u).flatMap((d) => this.directory.pathOf(s, d).map((x) => x.id)));
    const upA = upFrom(a);
    const upB = upFrom(b);
    return own(b).some((d) => upA.has(d)) || own(a).some((d) => upB.has(d));
  }

  // With "不允许", a direct chat may only go to someone the member sees, or already shares a room with.
  private async directRefusal(org: Org, user: string, token: string, body: Record<string, unknown>): Promise<string | null> {
    const v = this.visibilityOf(org.slug);
    if (body.is_direct !== true || v.dm_invisible !== "deny" || !org.hs) return null;
    const seen = this.view(org, user, this.directory.structureOf(org.slug), false);
    const hidden = (Array.isArray(body.invite) ? body.invite : []).filter((u): u is string => typeof u === "string" && !!seen && !seen.has(u));
    if (!hidden.length) return null;
    const hs = org.hs;
    const rooms = (await hs.call<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms", token)).joined_rooms;
    for (const room of rooms) {
      const joined = await hs.call<{ joined: Record<string, unknown> }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/joined_members`, token).catch(() => ({ joined: {} }));
      for (const u of [...hidden]) if (u in joined.joined) hidden.splice(hidden.indexOf(u), 1);
      if (!hidden.length) return null;
    }
    return "组织设置了不能主动私聊架构上看不到的人";
  }

  private parseVisibility(s: Structure, b: Record<string, unknown>): VisibilitySettings {
    const fields = (b.fields ?? {}) as Record<string, unknown>;
    if (typeof fields !== "object" || Object.entries(fields).some(([k, v]) => !(k in FIELDS) || typeof v !== "string" || !(v in LEVELS))) throw new HttpError(400, "BAD_REQUEST", "fields 格式不对");
    const depts = ids(b.tree_depts ?? [], "tree_depts");
    if (depts.some((id) => !s.depts.some((d) => d.id === id))) throw new HttpError(400, "M_INVALID_PARAM", "指定的部门里有不存在的部门");
    return {
      tree: oneOf(b.tree, ["all", "dept", "custom"], "tree"),
      tree_depts: depts,
      fields: { ...DEFAULT_VISIBILITY.fields, ...(fields as Record<string, string>) },
      search: oneOf(b.search ?? "same", ["same", "all"], "search"),
      dm_invisible: oneOf(b.dm_invisible ?? "allow", ["allow", "deny"], "dm_invisible"),
    };
  }

  // ---- storage ----

  private storageOf(slug: string): StorageSettings {
    let s = this.storage.get(slug);
    if (!s) this.storage.set(slug, (s = { per_user_bytes: null, overrides: {} }));
    return s;
  }

  private limitOf(slug: string, user: string): number | null {
    const s = this.storageOf(slug);
    const limit = s.overrides[user] ?? s.per_user_bytes;
    return limit ? limit : null;
  }

  private admit(c: Caller, size: number): void {
    const limit = this.limitOf(c.org.slug, c.userId);
    if (limit === null) return;
    const { people, pending } = this.drive.usageBy(c.org.slug);
    if ((people.get(c.userId) ?? 0) + (pending.get(c.userId) ?? 0) + size > limit) throw new HttpError(507, "DOVRASK_USER_QUOTA", `超过你的存储上限（${sizeText(limit)}），新文件传不上去；已有文件不受影响，可以清理网盘或找管理员调高`);
  }

  private async storageReport(c: Caller, me: Identity, max: number) {
    const slug = c.org.slug;
    const st = this.storageOf(slug);
    const s = this.directory.structureOf(slug);
    const scope = this.inScopeOf(s, me);
    const { people: usage, pending } = this.drive.usageBy(slug);
    const used = this.drive.used(slug);
    const active = new Set([...c.org.members.values()].filter((m) => m.status === "active").map((m) => c.hs.userId(m.localpart)));
    const ranked = [...usage].filter(([u, bytes]) => bytes > 0 && this.personIn(s, scope, u)).sort((a, b) => b[1] - a[1]);
    const people = [];
    for (const [user_id, bytes] of ranked.slice(0, max)) {
      const limit = this.limitOf(slug, user_id);
      people.push({ user_id, name: await this.manage.nameOf(c, user_id), bytes, limit, override: user_id in st.overrides, active: active.has(user_id) && !s.disabled.has(user_id), over: limit !== null && bytes > limit, by_ns: { drive: bytes } });
    }
    const overrides = [];
    for (const [u, limit] of Object.entries(st.overrides)) if (this.personIn(s, scope, u)) overrides.push({ name: await this.manage.nameOf(c, u), limit: limit || null });
    return {
      org: { used, pending: [...pending.values()].reduce((a, b) => a + b, 0), limit: LIMIT, plan: "标准版", seats: active.size, by_ns: used > 0 ? { drive: used } : {} },
      per_user_bytes: st.per_user_bytes,
      overrides,
      people,
      people_total: ranked.length,
      can_edit: me.perms.includes("storage"),
    };
  }

  // ---- AI policy ----

  private inAiScope(slug: string, user: string): boolean {
    const { ai_users } = this.ai.controls.settings(slug);
    if (ai_users.users.includes(user)) return true;
    const s = this.directory.structureOf(slug);
    return this.personIn(s, this.directory.subtree(s, ai_users.depts), user) && ai_users.depts.length > 0;
  }

  private async aiWritten(c: Caller, before: OrgSettings): Promise<string[]> {
    const after = this.ai.controls.settings(c.org.slug);
    const names = new Map<string, string>();
    for (const u of new Set([...Object.keys(before.paused_users), ...Object.keys(after.paused_users)])) names.set(u, await this.manage.nameOf(c, u));
    const changes = aiChanges(before, after, names);
    await this.record(c, "修改 AI 策略", changes);
    return changes;
  }

  private async aiPolicyReply(c: Caller, me: Identity) {
    const slug = c.org.slug;
    const p = this.ai.controls.settings(slug);
    const s = this.directory.structureOf(slug);
    const name = (u: string) => this.manage.nameOf(c, u);
    const pausedUsers = [];
    for (const [user_id, pause] of Object.entries(p.paused_users)) pausedUsers.push({ user_id, name: await name(user_id), ...pause });
    const members = [...c.org.members.values()].filter((m) => m.status === "active").map((m) => c.hs.userId(m.localpart));
    const counts = this.ai.controls.peopleByKind(members);
    return {
      settings: {
        ai_enabled: p.ai_enabled,
        allowed_clients: p.allowed_clients,
        ai_users: {
          mode: p.ai_users.mode,
          depts: p.ai_users.depts.map((id) => ({ id, name: s.depts.find((d) => d.id === id)?.name ?? id })),
          users: await Promise.all(p.ai_users.users.map(async (user_id) => ({ user_id, name: await name(user_id) }))),
        },
        min_levels: p.min_levels,
        external: p.external,
        flow: p.flow,
        paused_all: p.paused_all,
        paused_users: pausedUsers,
      },
      can_edit: me.perms.includes("ai_policy"),
      client_kinds: CLIENT_KINDS,
      grants: Object.keys(CLIENT_KINDS).map((kind) => ({ kind, people: counts[kind] ?? 0 })),
      rules: Object.keys(RULE_LABELS)
        .filter((k) => k in AI_RULE_DEFAULTS)
        .map((key) => ({ key, label: RULE_LABELS[key]!, ...(AI_SYSTEM_MINIMUMS[key] ? { floor: AI_SYSTEM_MINIMUMS[key] } : {}) })),
    };
  }

  // Merges a partial write into the record; pauses keep who paused, when and why.
  private async mergeAi(c: Caller, b: Record<string, unknown>): Promise<void> {
    const p = this.ai.controls.settings(c.org.slug);
    const byName = await this.manage.nameOf(c, c.userId);
    const pause = (v: unknown): Pause | null => {
      const o = (v ?? {}) as Record<string, unknown>;
      if (typeof o.on !== "boolean") throw new HttpError(400, "BAD_REQUEST", "on 格式不对");
      const reason = typeof o.reason === "string" ? o.reason.trim().slice(0, 200) : "";
      return o.on ? { by_name: byName, at: Date.now(), reason } : null;
    };
    if (b.pause_all !== undefined) p.paused_all = pause(b.pause_all);
    if (b.pause_users !== undefined) {
      const list = b.pause_users as Record<string, unknown>;
      if (!list || typeof list !== "object") throw new HttpError(400, "BAD_REQUEST", "pause_users 格式不对");
      for (const [u, v] of Object.entries(list)) {
        const on = pause(v);
        if (on) p.paused_users[u] = on;
        else delete p.paused_users[u];
      }
    }
    if (b.ai_enabled !== undefined) {
      if (typeof b.ai_enabled !== "boolean") throw new HttpError(400, "BAD_REQUEST", "ai_enabled 格式不对");
      p.ai_enabled = b.ai_enabled;
    }
    if (b.allowed_clients !== undefined) p.allowed_clients = ids(b.allowed_clients, "allowed_clients").filter((k) => k in CLIENT_KINDS);
    if (b.ai_users !== undefined) {
      const u = (b.ai_users ?? {}) as Record<string, unknown>;
      const next = { mode: oneOf(u.mode, ["all", "some", "none"], "ai_users.mode"), depts: ids(u.depts ?? [], "ai_users.depts"), users: ids(u.users ?? [], "ai_users.users") };
      if (next.mode === "some" && !next.depts.length && !next.users.length) throw new HttpError(400, "M_INVALID_PARAM", "指定范围时至少选一个部门或一个人");
      p.ai_users = next;
    }
    if (b.min_levels !== undefined) {
      const m = b.min_levels as Record<string, unknown>;
      if (!m || typeof m !== "object" || Object.entries(m).some(([k, v]) => !(k in AI_RULE_DEFAULTS) || (v !== "" && v !== "ask" && v !== "deny"))) throw new HttpError(400, "BAD_REQUEST", "min_levels 格式不对");
      const next = { ...p.min_levels };
      for (const [k, v] of Object.entries(m)) {
        if (v === "") delete next[k];
        else next[k] = v as "ask" | "deny";
      }
      p.min_levels = next;
    }
    if (b.external !== undefined) p.external = oneOf(b.external, ["ask", "deny"], "external");
    if (b.flow !== undefined) {
      const f = (b.flow ?? {}) as Record<string, unknown>;
      const next = { ...p.flow };
      if (f.allow_raw !== undefined) {
        if (typeof f.allow_raw !== "boolean") throw new HttpError(400, "BAD_REQUEST", "allow_raw 格式不对");
        next.allow_raw = f.allow_raw;
      }
      for (const k of ["approval_fields", "site_fields", "drive_folders", "sites"] as const) if (f[k] !== undefined) next[k] = ids(f[k], k, 200);
      p.flow = next;
    }
  }

  // ---- AI audit ----

  private auditRows(c: Caller, me: Identity) {
    const s = this.directory.structureOf(c.org.slug);
    const scope = this.inScopeOf(s, me);
    return this.ai
      .orgFeed(c.org.slug)
      .filter((f) => this.personIn(s, scope, f.user_id))
      .map((f) => {
        const category =
          f.category === "done" ? (f.decision && f.decision !== "auto" ? "approved" : "send") : f.category === "ask" && f.ruleKeys?.some((r) => r.rule === "flow_leak") ? "flow_ask" : f.category;
        const client = this.ai.controls.clientOf(f.user_id, f.device) ?? f.ai;
        return { f, category, client, client_label: CLIENT_KINDS[client] ?? f.ai_label };
      })
      .sort((a, b) => b.f.at - a.f.at || (a.f.id < b.f.id ? 1 : -1));
  }

  private async aiAudit(c: Caller, me: Identity, q: URLSearchParams, max: number) {
    const user = q.get("user") ?? "";
    const client = q.get("client") ?? "";
    const category = q.get("category") ?? "";
    const from = Number(q.get("from")) || 0;
    const statsFrom = Number(q.get("stats_from")) || from;
    // The cursor is the last row's time and id ("at:id"), the order the rows are sorted in, so rows
    // sharing a millisecond at a page edge are neither skipped nor repeated. A bare time still works.
    const cursor = q.get("before") ?? "";
    const cut = cursor.indexOf(":");
    const beforeAt = Number(cut < 0 ? cursor : cursor.slice(0, cut)) || Infinity;
    const beforeId = cut < 0 ? null : cursor.slice(cut + 1);
    const earlier = (f: { at: number; id: string }) => f.at < beforeAt || (beforeId !== null && f.at === beforeAt && f.id < beforeId);
    const limit = Math.min(max, Math.max(1, Number(q.get("limit")) || 100));
    const rows = this.auditRows(c, me).filter((r) => !user || r.f.user_id === user);
    const names = new Map<string, string>();
    const name = async (u: string) => names.get(u) ?? (names.set(u, await this.manage.nameOf(c, u)), names.get(u)!);
    const picked = rows.filter((r) => r.f.at >= from && earlier(r.f) && (!client || r.client === client) && (!category || r.category === category));
    const items = [];
    for (const r of picked.slice(0, limit)) {
      items.push({
        id: r.f.id, user_id: r.f.user_id, name: await name(r.f.user_id), agent: r.f.ai_label, category: r.category, category_label: AUDIT_CATEGORIES[r.category] ?? r.category,
        action_label: r.f.action_label, at: r.f.at, target: r.f.target, rooms: r.f.rooms.length,
        decision_label: r.f.decision_label || DECISIONS[r.f.decision ?? ""] || (r.category === "read" ? "已读取" : "完成"), rules: r.f.rules, client_label: r.client_label,
      });
    }
    const counted = rows.filter((r) => r.f.at >= statsFrom);
    const byClient = new Map<string, { client: string; label: string; people: Set<string>; total: number; reads: number; sends: number; blocked: number; flow_ask: number }>();
    for (const r of counted) {
      let b = byClient.get(r.client);
      if (!b) byClient.set(r.client, (b = { client: r.client, label: r.client_label, people: new Set(), total: 0, reads: 0, sends: 0, blocked: 0, flow_ask: 0 }));
      b.people.add(r.f.user_id);
      b.total++;
      if (r.category === "read") b.reads++;
      if (r.category === "send" || r.category === "approved") b.sends++;
      if (r.category === "blocked") b.blocked++;
      if (r.category === "flow_ask") b.flow_ask++;
    }
    const stats = {
      people: new Set(counted.map((r) => r.f.user_id)).size,
      total: counted.length,
      blocked: counted.filter((r) => r.category === "blocked").length,
      flow_ask: counted.filter((r) => r.category === "flow_ask").length,
      injection: counted.filter((r) => r.category === "injection").length,
      by_client: [...byClient.values()].map((b) => ({ ...b, people: b.people.size })),
    };
    const last = picked[limit - 1]?.f;
    return { items, stats, ...(picked.length > limit && last ? { next: `${last.at}:${last.id}` } : {}) };
  }

  routes(r: Router, auth: (ctx: Ctx) => Promise<Caller>): void {
    const M = "/directory/manage";
    const editor = (c: Caller, perm: string) => {
      const me = this.manage.identity(c);
      if (!me.role) throw new HttpError(403, "M_FORBIDDEN", "只有组织管理员可以这样做");
      return { me, can_edit: me.perms.includes(perm) };
    };

    r.on("GET", `${M}/rules`, async (ctx) => {
      const c = await auth(ctx);
      const { can_edit } = editor(c, "rules");
      return { rules: this.policy.rulesOf(c.org.slug), can_edit, version: this.version(c.org.slug, "rules") };
    });
    r.on("PUT", `${M}/rules`, async (ctx) => {
      const c = await auth(ctx);
      this.manage.need(c, "rules");
      const b = await ctx.json();
      this.checkVersion(c.org.slug, "rules", b.version, "群管控在你打开之后被别人改过，请刷新看看最新的设置再改");
      const max = b.max_members;
      if (typeof max !== "number" || !Number.isInteger(max) || (max !== 0 && (max < 3 || max > MAX_GROUP))) throw new HttpError(400, "M_INVALID_PARAM", `人数上限要在 3 到 ${MAX_GROUP} 之间，或不限`);
      const next = {
        create_group: oneOf(b.create_group, ["all", "admins"], "create_group"),
        max_members: max,
        mention_all: oneOf(b.mention_all, ["group", "group_admins", "org_admins"], "mention_all"),
        recall_minutes: b.recall_minutes,
      };
      if (typeof next.recall_minutes !== "number" || !Number.isInteger(next.recall_minutes) || next.recall_minutes < 0) throw new HttpError(400, "BAD_REQUEST", "recall_minutes 格式不对");
      const was = this.policy.rulesOf(c.org.slug);
      const changes: string[] = [];
      if (was.create_group !== next.create_group) changes.push(`谁能建群：${RULE_TEXT.create_group[next.create_group]}`);
      if (was.max_members !== next.max_members) changes.push(`普通群人数上限：${next.max_members || "不限"}${next.max_members ? " 人" : ""}`);
      if (was.mention_all !== next.mention_all) changes.push(`谁能 @所有人：${RULE_TEXT.mention_all[next.mention_all]}`);
      if (was.recall_minutes !== next.recall_minutes) changes.push(`撤回时限：${minutesText(next.recall_minutes)}`);
      if (changes.length) {
        this.policy.setRules(c.org.slug, next);
        this.bump(c.org.slug, "rules");
      }
      await this.record(c, "修改群管控", changes);
      return { changes, version: this.version(c.org.slug, "rules") };
    });

    r.on("GET", `${M}/storage`, async (ctx) => {
      const c = await auth(ctx);
      const me = this.manage.need(c, "storage");
      return this.storageReport(c, me, Math.min(500, Math.max(1, Number(ctx.url.searchParams.get("limit")) || 500)));
    });
    r.on("PUT", `${M}/storage`, async (ctx) => {
      const c = await auth(ctx);
      const me = this.manage.need(c, "storage");
      const b = await ctx.json();
      const st = this.storageOf(c.org.slug);
      const bytes = (v: unknown, what: string) => {
        if (v === null) return null;
        if (typeof v !== "number" || !Number.isSafeInteger(v) || v < 0) throw new HttpError(400, "BAD_REQUEST", `${what} 格式不对`);
        if (v > 0 && v < MIB) throw new HttpError(400, "M_INVALID_PARAM", "上限最小 1 MB");
        return v;
      };
      // Everything is checked before anything is written: a refused save changes nothing.
      const perUser = b.per_user_bytes === undefined ? undefined : bytes(b.per_user_bytes, "per_user_bytes");
      const picked: Array<[string, number | null]> = [];
      if (b.overrides !== undefined) {
        const o = b.overrides as Record<string, unknown>;
        if (!o || typeof o !== "object" || Array.isArray(o)) throw new HttpError(400, "BAD_REQUEST", "overrides 格式不对");
        const s = this.directory.structureOf(c.org.slug);
        const scope = this.inScopeOf(s, me);
        for (const [u, raw] of Object.entries(o)) {
          if (!this.personIn(s, scope, u)) throw new HttpError(403, "M_FORBIDDEN", "这个人不在你的管理范围内");
          picked.push([u, bytes(raw, "overrides")]);
        }
      }
      const names = new Map<string, string>();
      for (const [u] of picked) names.set(u, await this.manage.nameOf(c, u));
      const changes: string[] = [];
      if (perUser !== undefined) {
        if ((perUser || null) !== (st.per_user_bytes || null)) changes.push(`每人上限：${sizeText(perUser)}`);
        st.per_user_bytes = perUser;
      }
      for (const [u, v] of picked) {
        if (v === null) {
          if (u in st.overrides) changes.push(`${names.get(u)} 的上限：跟随默认`);
          delete st.overrides[u];
        } else {
          if (st.overrides[u] !== v) changes.push(`${names.get(u)} 的上限：${sizeText(v)}`);
          st.overrides[u] = v;
        }
      }
      await this.record(c, "修改存储上限", changes, { ...(perUser !== undefined ? { org: true } : {}), ...(picked.length ? { users: picked.map(([u]) => u) } : {}) });
      return { changes };
    });

    r.on("GET", `${M}/visibility`, async (ctx) => {
      const c = await auth(ctx);
      const { can_edit } = editor(c, "visibility");
      return { settings: this.visibilityOf(c.org.slug), fields: FIELDS, levels: LEVELS, can_edit, version: this.version(c.org.slug, "visibility") };
    });
    r.on("PUT", `${M}/visibility`, async (ctx) => {
      const c = await auth(ctx);
      this.manage.need(c, "visibility");
      const b = await ctx.json();
      this.checkVersion(c.org.slug, "visibility", b.version, "成员可见性在你打开之后被别人改过，请刷新看看最新的设置再改");
      const next = this.parseVisibility(this.directory.structureOf(c.org.slug), b);
      const was = this.visibilityOf(c.org.slug);
      const changes: string[] = [];
      if (was.tree !== next.tree || !same(was.tree_depts, next.tree_depts)) changes.push(`组织架构可见范围：${{ all: "全员可见", dept: "只看本部门及上下级", custom: "本部门及上下级 + 指定部门" }[next.tree]}`);
      for (const k of Object.keys(FIELDS)) if (was.fields[k] !== next.fields[k]) changes.push(`${FIELDS[k]}：${LEVELS[next.fields[k]!]}`);
      if (was.search !== next.search) changes.push(`搜人范围：${next.search === "all" ? "全员都能搜到" : "与架构可见范围一致"}`);
      if (was.dm_invisible !== next.dm_invisible) changes.push(`主动发起会话：${next.dm_invisible === "allow" ? "允许" : "不允许"}`);
      if (changes.length) {
        this.visibility.set(c.org.slug, next);
        this.bump(c.org.slug, "visibility");
      }
      await this.record(c, "修改成员可见性", changes);
      return { changes, version: this.version(c.org.slug, "visibility") };
    });

    r.on("GET", `${M}/security`, async (ctx) => {
      const c = await auth(ctx);
      const { can_edit } = editor(c, "security");
      return { settings: { watermark: this.policy.securityOf(c.org.slug).watermark === true }, can_edit, sample: await this.policy.markText(c) };
    });
    r.on("PUT", `${M}/security`, async (ctx) => {
      const c = await auth(ctx);
      this.manage.need(c, "security");
      const b = await ctx.json();
      if (typeof b.watermark !== "boolean") throw new HttpError(400, "BAD_REQUEST", "watermark 格式不对");
      const was = this.policy.securityOf(c.org.slug);
      const changes = (was.watermark === true) === b.watermark ? [] : [b.watermark ? "开启全局水印" : "关闭全局水印"];
      this.policy.setSecurity(c.org.slug, { watermark: b.watermark, text: was.text });
      await this.record(c, "修改数据安全", changes);
      return { changes };
    });

    r.on("GET", `${M}/ai-policy`, async (ctx) => {
      const c = await auth(ctx);
      return this.aiPolicyReply(c, editor(c, "ai_policy").me);
    });
    r.on("PUT", `${M}/ai-policy`, async (ctx) => {
      const c = await auth(ctx);
      this.manage.need(c, "ai_policy");
      const b = await ctx.json();
      const p = this.ai.controls.settings(c.org.slug);
      const before = structuredClone(p);
      // A refused part leaves the record as it was.
      try {
        await this.mergeAi(c, b);
      } catch (e) {
        Object.assign(p, before);
        throw e;
      }
      return { changes: await this.aiWritten(c, before) };
    });

    r.on("GET", `${M}/ai-audit`, async (ctx) => {
      const c = await auth(ctx);
      const me = this.manage.identity(c);
      if (!me.perms.includes("audit") && !me.perms.includes("ai_audit")) throw new HttpError(403, "M_FORBIDDEN", "你没有「查看审计日志」权限");
      const q = ctx.url.searchParams;
      if (q.get("format") !== "csv") return this.aiAudit(c, me, q, 200);
      const { items } = await this.aiAudit(c, me, q, 10_000);
      const head = csvLine(["时间 (UTC)", "成员", "账号", "AI", "AI 客户端", "动作", "操作", "对象", "读取会话数", "结果", "命中规则"]);
      const body = items.map((e) => csvLine([new Date(e.at).toISOString().replace("T", " ").slice(0, 19), e.name, e.user_id, e.agent, e.client_label, e.category_label, e.action_label, e.target, e.rooms, e.decision_label, e.rules.join("、")]));
      return csvReply(head + body.join(""), `ai-audit-${new Date().toISOString().slice(0, 10)}.csv`);
    });
  }
}
