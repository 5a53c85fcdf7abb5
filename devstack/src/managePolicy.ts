// The organisation console's policy records ("/directory/manage/"): group rules, storage limits,
// member visibility and the watermark; the AI policy and the AI audit are in manageAi.ts. Each
// record lives where the members' side reads it (group rules and the watermark in OrgPolicy, the AI
// policy in the ai service's controls, usage in the drive), so a console write is what members get next.
import type { AiService } from "./aiService";
import type { DirectoryService, Structure } from "./directoryService";
import { LIMIT, type DriveService } from "./driveService";
import type { Caller } from "./caller";
import { HttpError, type Ctx, type Router } from "./http";
import { ManageAi } from "./manageAi";
import type { ManageService } from "./manageService";
import { ids, oneOf, same, type Identity, type PolicyAccess } from "./manageTypes";
import type { OrgPolicy } from "./orgPolicy";
import type { Org } from "./orgs";
import { records } from "./persist";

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

const sizeText = (n: number | null) => (!n ? "不限" : n >= 1024 ** 3 ? `${+(n / 1024 ** 3).toFixed(1)} GB` : `${+(n / MIB).toFixed(1)} MB`);
const minutesText = (n: number) => (n === 0 ? "不限" : n % 1440 === 0 ? `${n / 1440} 天` : n % 60 === 0 ? `${n / 60} 小时` : `${n} 分钟`);

export class ManagePolicy implements PolicyAccess {
  private readonly visibility = new Map<string, VisibilitySettings>();
  private readonly storage = new Map<string, StorageSettings>();
  // bumped on every change of a slug's rules or visibility, so a save over an older copy is refused
  private readonly versions = new Map<string, number>();
  private readonly aiPages: ManageAi;

  constructor(
    private readonly manage: ManageService,
    private readonly policy: OrgPolicy,
    private readonly directory: DirectoryService,
    private readonly drive: DriveService,
    ai: AiService,
  ) {
    this.aiPages = new ManageAi(manage, directory, ai, this);
    records.keepFields("managePolicy", this, ["visibility", "storage", "versions"]);
    policy.markText = async (c) => `${await manage.nameOf(c, c.userId)} ${c.userId.slice(1).split(":")[0]!.slice(-4)}`;
    directory.policyView = (org, viewer, s, search) => this.view(org, viewer, s, search);
    directory.hiddenFields = (org, viewer, person, s) => this.hiddenFields(org, viewer, person, s);
    drive.admit = (c, size) => this.admit(c, size);
    policy.directRefusal = (org, user, token, body) => this.directRefusal(org, user, token, body);
    ai.controls.access = {
      // The ai service's callers are the gateway's, so the console's checks apply to them as they are.
      canEdit: (c) => manage.identity(c as Caller).perms.includes("ai_policy"),
      wrote: (c, before) => this.aiPages.aiWritten(c as Caller, before),
      inScope: (slug, user) => this.aiPages.inAiScope(slug, user),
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
  async record(c: Caller, action: string, changes: string[], about: { org?: boolean; users?: string[] } = { org: true }): Promise<void> {
    this.manage.audit(c.org.slug, { actor: c.userId, actor_name: await this.manage.nameOf(c, c.userId), source: "org", action_label: action, summary: changes.join("；") || "保存（没有变化）", ...about });
  }

  inScopeOf(s: Structure, me: Identity): Set<string> | null {
    return me.role === "sub" ? this.directory.subtree(s, me.scope) : null;
  }

  personIn(s: Structure, depts: Set<string> | null, user: string): boolean {
    return !depts || (s.people.get(user)?.depts ?? []).some((d) => depts.has(d));
  }

  editor(c: Caller, perm: string): { me: Identity; can_edit: boolean } {
    const me = this.manage.identity(c);
    if (!me.role) throw new HttpError(403, "M_FORBIDDEN", "只有组织管理员可以这样做");
    return { me, can_edit: me.perms.includes(perm) };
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

  routes(r: Router, auth: (ctx: Ctx) => Promise<Caller>): void {
    const M = "/directory/manage";

    r.on("GET", `${M}/rules`, async (ctx) => {
      const c = await auth(ctx);
      const { can_edit } = this.editor(c, "rules");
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
      const { can_edit } = this.editor(c, "visibility");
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
      const { can_edit } = this.editor(c, "security");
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

    this.aiPages.routes(r, auth);
  }
}
