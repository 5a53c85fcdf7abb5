// The organisation console's AI pages ("/directory/manage/ai-policy", "/directory/manage/ai-audit"):
// the AI policy, kept in the ai service's controls where the members' AI reads it, and the audit of
// what the members' AI read and sent. The policy records' scope checks and audit entries are theirs.
import type { AiService } from "./aiService";
import { RULE_LABELS } from "./aiService";
import { CLIENT_KINDS, type OrgSettings, type Pause } from "./aiControls";
import type { DirectoryService } from "./directoryService";
import type { Caller } from "./caller";
import { HttpError, type Ctx, type Router } from "./http";
import { csvLine, csvReply, type ManageService } from "./manageService";
import { ids, oneOf, same, type Identity, type PolicyAccess } from "./manageTypes";
import { AI_RULE_DEFAULTS, AI_SYSTEM_MINIMUMS } from "../../web/ai/aiRuleTable";

const AUDIT_CATEGORIES: Record<string, string> = {
  read: "读取", send: "发出 / 执行", blocked: "被拦", flow_ask: "越级待确认", ask: "待本人确认",
  flow_release: "本人知情放行", approved: "本人批准 / 拒绝", injection: "提示注入告警", grant: "授权 / 暂停",
};
const DECISIONS: Record<string, string> = { auto: "自动发出", ask: "待本人确认", deny: "已拦截", approved: "本人批准", edited: "本人改后批准", failed: "发送失败" };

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

export class ManageAi {
  constructor(
    private readonly manage: ManageService,
    private readonly directory: DirectoryService,
    private readonly ai: AiService,
    private readonly policies: PolicyAccess,
  ) {}

  // ---- AI policy ----

  inAiScope(slug: string, user: string): boolean {
    const { ai_users } = this.ai.controls.settings(slug);
    if (ai_users.users.includes(user)) return true;
    const s = this.directory.structureOf(slug);
    return this.policies.personIn(s, this.directory.subtree(s, ai_users.depts), user) && ai_users.depts.length > 0;
  }

  async aiWritten(c: Caller, before: OrgSettings): Promise<string[]> {
    const after = this.ai.controls.settings(c.org.slug);
    const names = new Map<string, string>();
    for (const u of new Set([...Object.keys(before.paused_users), ...Object.keys(after.paused_users)])) names.set(u, await this.manage.nameOf(c, u));
    const changes = aiChanges(before, after, names);
    await this.policies.record(c, "修改 AI 策略", changes);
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
    const scope = this.policies.inScopeOf(s, me);
    return this.ai
      .orgFeed(c.org.slug)
      .filter((f) => this.policies.personIn(s, scope, f.user_id))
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

    r.on("GET", `${M}/ai-policy`, async (ctx) => {
      const c = await auth(ctx);
      return this.aiPolicyReply(c, this.policies.editor(c, "ai_policy").me);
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
