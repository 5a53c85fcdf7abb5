// The directory's management calls ("/directory/manage/"): who administers the organisation and
// with which permissions (departments and members are in manageStructure.ts, the structure import
// in manageImport.ts), the import's template and the admin audit log, over the structure the
// directory service serves through /tree and /people.
import type { Caller } from "./caller";
import type { DirectoryService, Structure } from "./directoryService";
import { HttpError, Router, str, type Ctx } from "./http";
import { COLUMNS, ManageImport, type ImportJob } from "./manageImport";
import type { AuditEntry, Identity } from "./manageTypes";
import { ManageStructure } from "./manageStructure";
import { records } from "./persist";

export const PERMS: Record<string, string> = {
  dept: "管理部门",
  member: "编辑成员资料",
  status: "停用与恢复账号",
  import: "批量导入",
  audit: "查看审计日志",
  ai_audit: "查看 AI 审计",
  ai_policy: "AI 策略",
  visibility: "成员可见性",
  security: "数据安全",
  rules: "群管控",
  storage: "存储容量",
};

// What a permission reaches: "org" settings apply to the whole organisation whatever the scope.
const PERMS_SCOPE: Record<string, "org" | "scope" | "mixed"> = {
  dept: "scope", member: "scope", status: "scope", import: "scope", audit: "mixed", ai_audit: "org",
  ai_policy: "org", visibility: "org", security: "org", rules: "org", storage: "mixed",
};

const PERMS_NOTE: Record<string, string> = {
  audit: "范围内成员的操作记录；组织级设置的改动也能看到",
  storage: "看全组织用量，也能改每人上限",
  ai_policy: "允许哪些 AI、谁能用、紧急停用",
};

export interface AdminEntry {
  user_id: string;
  role: "super" | "sub";
  // department ids; a sub-admin manages these and everything below them
  scope: string[];
  perms: string[];
}

// A cell a spreadsheet program would run as a formula is written as text.
const csvCell = (v: unknown) => {
  let s = v === undefined || v === null ? "" : String(v);
  if (/^[=+\-@\t\r]/.test(s)) s = "'" + s;
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
};
export const csvLine = (cells: unknown[]) => cells.map(csvCell).join(",") + "\r\n";

export const csvReply = (text: string, name: string) => ({
  status: 200,
  raw: Buffer.from("\uFEFF" + text, "utf8"),
  headers: { "content-type": "text/csv; charset=utf-8", "content-disposition": `attachment; filename*=UTF-8''${encodeURIComponent(name)}` },
});

export class ManageService {
  private readonly admins = new Map<string, AdminEntry[]>();
  private readonly audits = new Map<string, AuditEntry[]>();
  private readonly imports = new Map<string, ImportJob[]>();
  // bumped on every change of an organisation's admin list, so a save over an older list is refused
  private readonly adminVersions = new Map<string, number>();
  private auditSeq = 0;
  readonly structure: ManageStructure;
  private readonly importer: ManageImport;

  constructor(private readonly directory: DirectoryService) {
    this.structure = new ManageStructure(this, directory);
    this.importer = new ManageImport(this, directory, this.imports);
    records.keepFields("manage", this, ["admins", "audits", "imports", "adminVersions"]);
    records.keep("manageAuditSeq", () => this.auditSeq, (n: number) => (this.auditSeq = n));
  }

  adminEntries(slug: string): AdminEntry[] {
    return this.admins.get(slug) ?? [];
  }

  setAdmins(slug: string, admins: AdminEntry[]): void {
    this.admins.set(slug, admins);
    this.adminVersions.set(slug, (this.adminVersions.get(slug) ?? 0) + 1);
  }

  private adminVersion(slug: string): string {
    return String(this.adminVersions.get(slug) ?? 0);
  }

  // Owners and admins of the workspace: listed, never stored or changed through the list.
  builtins(c: Caller): string[] {
    return [...c.org.members.values()].filter((m) => m.status === "active" && (m.role === "owner" || m.role === "admin")).map((m) => c.hs.userId(m.localpart));
  }

  private needSuper(c: Caller): void {
    if (this.identity(c).role !== "super") throw new HttpError(403, "M_FORBIDDEN", "只有超级管理员可以管理管理员");
  }

  private async adminList(c: Caller) {
    const s = this.directory.structureOf(c.org.slug);
    const builtin = this.builtins(c);
    const all = Object.keys(PERMS);
    const rows = [];
    for (const u of builtin) rows.push({ user_id: u, name: await this.nameOf(c, u), role: "super", scope: [], perms: all, builtin: true });
    for (const a of this.admins.get(c.org.slug) ?? []) {
      if (builtin.includes(a.user_id)) continue;
      const scope = a.scope.filter((id) => s.depts.some((d) => d.id === id)).map((id) => ({ id, path: this.pathText(s, id) }));
      rows.push({ user_id: a.user_id, name: await this.nameOf(c, a.user_id), role: a.role, scope, perms: a.perms.filter((p) => p in PERMS), builtin: false });
    }
    return { admins: rows, perms_all: PERMS, perms_scope: PERMS_SCOPE, perms_note: PERMS_NOTE, version: this.adminVersion(c.org.slug) };
  }

  private async checkAdmins(c: Caller, body: Record<string, unknown>): Promise<AdminEntry[]> {
    const list = parseAdmins(body);
    const s = this.directory.structureOf(c.org.slug);
    const builtin = this.builtins(c);
    const users = await this.known(c);
    const seen = new Set<string>();
    for (const a of list) {
      const name = await this.nameOf(c, a.user_id);
      if (builtin.includes(a.user_id)) throw new HttpError(400, "M_INVALID_PARAM", `${name}是内置管理员，不能在这里修改`);
      if (!users.has(a.user_id) && !(a.user_id.endsWith(`:${c.hs.serverName}`) && (await this.hasAccount(c, a.user_id)))) throw new HttpError(400, "M_INVALID_PARAM", `${name}不是组织的成员`);
      if (seen.has(a.user_id)) throw new HttpError(400, "M_INVALID_PARAM", `${name}在名单里出现了两次`);
      seen.add(a.user_id);
      if (a.scope.some((id) => !s.depts.some((d) => d.id === id))) throw new HttpError(400, "M_INVALID_PARAM", `${name}的管理范围里有不存在的部门`);
      if (a.perms.some((p) => !(p in PERMS))) throw new HttpError(400, "M_INVALID_PARAM", `${name}的权限里有不认识的项`);
      if (a.role === "sub" && (!a.scope.length || !a.perms.length)) throw new HttpError(400, "M_INVALID_PARAM", `子管理员${name}需要管理范围和至少一项权限`);
    }
    return list;
  }

  // Owners and admins of the workspace are built-in super admins; the rest come from the admin list.
  identity(c: Caller): Identity {
    const member = [...c.org.members.values()].find((m) => c.hs.userId(m.localpart) === c.userId);
    if (member?.status === "active" && (member.role === "owner" || member.role === "admin")) return { role: "super", scope: [], perms: Object.keys(PERMS) };
    const entry = (this.admins.get(c.org.slug) ?? []).find((a) => a.user_id === c.userId);
    if (!entry) return { role: null, scope: [], perms: [] };
    if (entry.role === "super") return { role: "super", scope: [], perms: Object.keys(PERMS) };
    return { role: "sub", scope: entry.scope, perms: entry.perms.filter((p) => p in PERMS) };
  }

  need(c: Caller, perm: string): Identity {
    const me = this.identity(c);
    if (!me.role) throw new HttpError(403, "M_FORBIDDEN", "只有组织管理员可以这样做");
    if (!me.perms.includes(perm)) throw new HttpError(403, "M_FORBIDDEN", `你没有「${PERMS[perm]}」权限`);
    return me;
  }

  audit(slug: string, e: Omit<AuditEntry, "seq" | "id" | "at" | "confirmed"> & { confirmed?: boolean }): void {
    let list = this.audits.get(slug);
    if (!list) this.audits.set(slug, (list = []));
    const seq = ++this.auditSeq;
    const entry: AuditEntry = { confirmed: false, ...e, seq, id: `a${seq}`, at: Date.now() };
    if (entry.target && !entry.users?.includes(entry.target)) entry.users = [...(entry.users ?? []), entry.target];
    list.push(entry);
    if (list.length > 50_000) list.shift();
  }

  async nameOf(c: Caller, user: string): Promise<string> {
    const p = this.directory.structureOf(c.org.slug).people.get(user);
    if (p?.name) return p.name;
    try {
      const prof = await c.hs.call<{ displayname?: string }>("GET", `/_matrix/client/v3/profile/${encodeURIComponent(user)}`, c.token);
      if (prof.displayname) return prof.displayname;
    } catch {
      // no profile: the local part will do
    }
    return user.slice(1).split(":")[0]!;
  }

  // Accounts of the organisation's own homeserver count even before the directory lists them.
  private async hasAccount(c: Caller, user: string): Promise<boolean> {
    try {
      await c.hs.call("GET", `/_matrix/client/v3/profile/${encodeURIComponent(user)}`, c.token);
      return true;
    } catch {
      return false;
    }
  }

  pathText(s: Structure, id: string): string {
    return this.directory.pathOf(s, id).map((d) => d.name).join("/");
  }

  async known(c: Caller): Promise<Set<string>> {
    const users = new Set<string>(this.directory.structureOf(c.org.slug).people.keys());
    for (const m of c.org.members.values()) if (m.matrixReady && m.status === "active") users.add(c.hs.userId(m.localpart));
    return users;
  }


  // A sub-admin reads their own records, settings of the whole organisation, and records whose
  // every person is placed in their departments and every department is inside them.
  private auditWithin(c: Caller, me: Identity): (e: AuditEntry) => boolean {
    if (me.role === "super") return () => true;
    const s = this.directory.structureOf(c.org.slug);
    const scope = this.directory.subtree(s, me.scope);
    const placed = (u: string) => (s.people.get(u)?.depts ?? []).some((d) => scope.has(d));
    return (e) => e.actor === c.userId || ((e.org || !!e.users?.length || !!e.depts?.length) && (e.users ?? []).every(placed) && (e.depts ?? []).every((d) => scope.has(d)));
  }

  private auditQuery(c: Caller, me: Identity, q: URLSearchParams, max: number): { items: AuditEntry[]; next?: string } {
    const from = Number(q.get("from")) || 0;
    const actor = q.get("actor") ?? "";
    // Sub-admins see the organisation's management records only.
    const source = me.role === "super" ? (q.get("source") ?? "") : "org";
    const aiOnly = q.get("ai_only") === "true";
    const text = (q.get("q") ?? "").trim().toLowerCase();
    const before = Number(q.get("before")) || Infinity;
    const limit = Math.min(max, Math.max(1, Number(q.get("limit")) || 100));
    const items: AuditEntry[] = [];
    const list = this.audits.get(c.org.slug) ?? [];
    const within = this.auditWithin(c, me);
    let more = false;
    for (let i = list.length - 1; i >= 0; i--) {
      const e = list[i]!;
      if (e.seq >= before || e.at < from || (actor && e.actor !== actor) || (source && e.source !== source) || (aiOnly && !e.ai) || !within(e)) continue;
      if (text && ![e.summary, e.action_label, e.actor_name, e.target ?? "", e.decision ?? ""].some((x) => x.toLowerCase().includes(text))) continue;
      if (items.length === limit) {
        more = true;
        break;
      }
      items.push(e);
    }
    return more ? { items, next: String(items.at(-1)!.seq) } : { items };
  }

  routes(r: Router, auth: (ctx: Ctx) => Promise<Caller>): void {
    const M = "/directory/manage";
    r.on("GET", `${M}/me`, async (ctx) => {
      const c = await auth(ctx);
      const me = this.identity(c);
      const s = this.directory.structureOf(c.org.slug);
      return { role: me.role, scope: me.scope.map((id) => ({ id, path: this.pathText(s, id) })), perms: me.perms };
    });
    this.structure.routes(r, auth);

    r.on("GET", `${M}/admins`, async (ctx) => {
      const c = await auth(ctx);
      this.needSuper(c);
      return this.adminList(c);
    });

    r.on("PUT", `${M}/admins`, async (ctx) => {
      const c = await auth(ctx);
      this.needSuper(c);
      const b = await ctx.json();
      if (str(b, "version", { optional: true, max: 32 }) !== this.adminVersion(c.org.slug)) throw new HttpError(409, "M_CONFLICT", "管理员名单在你打开之后被别人改过，请在最新的名单上确认后再保存一次");
      const list = await this.checkAdmins(c, b);
      const was = new Map((this.admins.get(c.org.slug) ?? []).map((a) => [a.user_id, a]));
      const added: string[] = [];
      const changed: string[] = [];
      for (const a of list) {
        const old = was.get(a.user_id);
        if (!old) added.push(a.user_id);
        else if (JSON.stringify([old.role, old.scope, old.perms]) !== JSON.stringify([a.role, a.scope, a.perms])) changed.push(a.user_id);
        was.delete(a.user_id);
      }
      this.setAdmins(c.org.slug, list);
      const names = async (ids: readonly string[]) => (await Promise.all(ids.map((u) => this.nameOf(c, u)))).join("、");
      const parts = [[added, "添加"], [changed, "修改"], [[...was.keys()], "移除"]] as const;
      const summary = (await Promise.all(parts.filter(([ids]) => ids.length).map(async ([ids, verb]) => `${verb} ${await names(ids)}`))).join("；");
      this.audit(c.org.slug, { actor: c.userId, actor_name: await this.nameOf(c, c.userId), source: "org", action_label: "修改管理员", summary: summary || "保存管理员名单（没有变化）" });
      return { version: this.adminVersion(c.org.slug) };
    });

    r.on("GET", `${M}/template`, async (ctx) => {
      this.need(await auth(ctx), "import");
      return { columns: COLUMNS };
    });

    r.on("GET", `${M}/template.csv`, async (ctx) => {
      this.need(await auth(ctx), "import");
      return csvReply(csvLine(COLUMNS.map((col) => col.label + (col.required ? "*" : ""))), "组织架构导入模板.csv");
    });

    this.importer.routes(r, auth);

    r.on("GET", `${M}/audit`, async (ctx) => {
      const c = await auth(ctx);
      const me = this.need(c, "audit");
      const q = ctx.url.searchParams;
      if (q.get("format") === "csv") {
        const { items } = this.auditQuery(c, me, q, 10_000);
        const head = csvLine(["时间 (UTC)", "操作人", "账号", "经 AI", "本人已确认", "操作", "结果", "内容", "对象", "类别"]);
        const body = items.map((e) => csvLine([new Date(e.at).toISOString().replace("T", " ").slice(0, 19), e.actor_name, e.actor, e.ai ?? "", e.confirmed ? "是" : "", e.action_label, e.decision ?? "", e.summary, e.target ?? "", e.source]));
        return csvReply(head + body.join(""), `audit-log-${new Date().toISOString().slice(0, 10)}.csv`);
      }
      return this.auditQuery(c, me, q, 200);
    });
  }
}

// The test switch's body: {admins: [{user_id, role, scope, perms}]}.
export function parseAdmins(b: Record<string, unknown>): AdminEntry[] {
  if (!Array.isArray(b.admins) || b.admins.length > 500) throw new HttpError(400, "BAD_REQUEST", "bad admins");
  const ids = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  return b.admins.map((raw: unknown) => {
    const a = (raw ?? {}) as Record<string, unknown>;
    const role = a.role === "super" ? "super" : "sub";
    return { user_id: str(a, "user_id", { max: 255 }), role, scope: ids(a.scope), perms: ids(a.perms) };
  });
}
