// The directory's management calls ("/directory/manage/"): who administers the organisation and
// with which permissions (departments and members are in manageStructure.ts), the structure import (template, preview, apply, undo, history) and the
// admin audit log, over the structure the directory service serves through /tree and /people.
import type { Caller } from "./caller";
import type { DirectoryService, PersonRecord, Structure } from "./directoryService";
import { HttpError, Router, bool, str, type Ctx } from "./http";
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

export interface Identity {
  role: "super" | "sub" | null;
  scope: string[];
  perms: string[];
}

export interface AuditEntry {
  seq: number;
  id: string;
  at: number;
  actor: string;
  actor_name: string;
  ai?: string;
  confirmed: boolean;
  action_label: string;
  decision?: string;
  summary: string;
  target?: string;
  source: "org" | "ai";
  // What the record is about, for sub-admins: every person and department named must be in their
  // scope; "org" marks a setting of the whole organisation. A record naming nothing is for super admins.
  users?: string[];
  depts?: string[];
  org?: boolean;
}

const COLUMNS = [
  { key: "account", label: "账号", required: true, hint: "用户名或完整账号，如 zhangsan 或 @zhangsan:服务器；没有账号时用邮箱找人" },
  { key: "email", label: "邮箱", required: false, hint: "写进成员资料" },
  { key: "name", label: "姓名", required: false, hint: "只用来核对，不会改名" },
  { key: "depts", label: "部门", required: false, hint: "层级用 /，多个部门用 ;，第一个为主部门；不存在的部门会新建" },
  { key: "title", label: "职位", required: false, hint: "" },
  { key: "manager", label: "直属上级", required: false, hint: "上级的账号" },
  { key: "head", label: "部门负责人", required: false, hint: "是 / 否：是否为主部门的负责人" },
  { key: "employee_no", label: "工号", required: false, hint: "" },
  { key: "hire_date", label: "入职日期", required: false, hint: "YYYY-MM-DD" },
  { key: "location", label: "办公地点", required: false, hint: "" },
] as const;

type Key = (typeof COLUMNS)[number]["key"] | "phone";

// Header texts (as the client's normaliseHeader leaves them) and the column each one means.
const HEADERS: Record<string, Key> = {};
for (const [key, words] of Object.entries({
  account: ["账号", "用户名", "账户", "account", "user", "userid", "user_id", "id"],
  email: ["邮箱", "邮件", "email", "e-mail", "mail"],
  name: ["姓名", "name"],
  depts: ["部门", "departments", "department", "dept"],
  title: ["职位", "title"],
  manager: ["直属上级", "上级", "manager"],
  head: ["部门负责人", "负责人", "head", "departmenthead"],
  employee_no: ["工号", "employeeid", "employee_no"],
  hire_date: ["入职日期", "startdate", "hire_date"],
  location: ["办公地点", "地点", "worklocation", "location"],
  phone: ["手机", "手机号", "电话", "phone", "mobile"],
}))
  for (const w of words) HEADERS[w] = key as Key;

const normalise = (text: string) =>
  text
    .replace(/[\s*＊(（][\s\S]*?[)）]/g, "")
    .replace(/[\s*＊]/g, "")
    .toLowerCase();

const FIELD_LABELS: Record<string, string> = { title: "职位", depts: "部门", manager: "直属上级", employee_no: "工号", hire_date: "入职日期", location: "办公地点", phone: "手机", email: "邮箱", head: "部门负责人" };

interface Planned {
  user: string;
  account?: string;
  name?: string;
  after: PersonRecord;
  head?: boolean;
  // the person as the preview saw them, and the fields the import writes
  was?: PersonRecord;
  wasLead?: boolean;
  fields?: Array<keyof PersonRecord>;
}

type OnConflict = "skip" | "overwrite";

// Unapplied previews kept per admin, and for how long.
const PREVIEWS_PER_ADMIN = 5;
const PREVIEW_TTL = 24 * 3600_000;
// A roster at the preview's own limit: 20,000 rows of the template's columns, generously filled.
const IMPORT_BODY = 16 << 20;

interface PreviewRow {
  line: number;
  account: string;
  name: string;
  errors: string[];
  warnings: string[];
  changes: Array<{ label: string; from: string; to: string }>;
}

interface ImportJob {
  id: string;
  slug: string;
  filename: string;
  actor: string;
  actor_name: string;
  at: number;
  status: "preview" | "applied" | "rolled_back";
  applied_at?: number;
  rows: Array<{ line: number; errors: string[]; plan?: Planned }>;
  new_depts: string[];
  summary: { total: number; changed: number; unchanged: number; errors: number; warnings: number; new_depts: string[]; unknown_columns: string[]; applied?: { changed: number; new_depts: string[] } };
  // what apply replaced, for undo
  before?: Map<string, { record: PersonRecord | undefined; leads: string[] }>;
  created?: string[];
}

let nextId = 1;
const newId = (prefix: string) => `${prefix}${Date.now().toString(36)}${(nextId++).toString(36)}`;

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

  constructor(private readonly directory: DirectoryService) {
    this.structure = new ManageStructure(this, directory);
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

  private pathText(s: Structure, id: string): string {
    return this.directory.pathOf(s, id).map((d) => d.name).join("/");
  }

  private async known(c: Caller): Promise<Set<string>> {
    const users = new Set<string>(this.directory.structureOf(c.org.slug).people.keys());
    for (const m of c.org.members.values()) if (m.matrixReady && m.status === "active") users.add(c.hs.userId(m.localpart));
    return users;
  }

  private async preview(c: Caller, me: Identity, table: string[][], filename: string): Promise<{ job: ImportJob; shown: PreviewRow[] }> {
    const s = this.directory.structureOf(c.org.slug);
    const header = table[0] ?? [];
    const cols = header.map((h) => HEADERS[normalise(h)] ?? null);
    const unknown = header.filter((h, i) => h.trim() !== "" && cols[i] === null);
    const users = await this.known(c);
    const scope = me.role === "sub" ? this.directory.subtree(s, me.scope) : null;
    const byPath = new Map(s.depts.map((d) => [this.pathText(s, d.id), d.id]));
    const resolve = (account: string) => {
      const a = account.trim();
      const id = a.startsWith("@") ? a : `@${a}:${c.hs.serverName}`;
      return users.has(id) ? id : null;
    };
    const newDepts = new Set<string>();
    const seenAt = new Map<string, number>();
    const job: ImportJob = {
      id: newId("imp"), slug: c.org.slug, filename, actor: c.userId, actor_name: await this.nameOf(c, c.userId), at: Date.now(), status: "preview", rows: [], new_depts: [],
      summary: { total: 0, changed: 0, unchanged: 0, errors: 0, warnings: 0, new_depts: [], unknown_columns: unknown },
    };
    const shown: PreviewRow[] = [];
    for (let r = 1; r < table.length; r++) {
      const cells = table[r]!;
      if (cells.every((x) => String(x ?? "").trim() === "")) continue;
      const line = r + 1;
      const get = (k: Key) => {
        const i = cols.indexOf(k);
        return i < 0 ? "" : String(cells[i] ?? "").trim();
      };
      const errors: string[] = [];
      const warnings: string[] = [];
      const account = get("account");
      const user = account ? resolve(account) : null;
      if (!account) errors.push("没有账号，也没找到这个邮箱的成员");
      else if (!user) errors.push(`找不到账号「${account}」`);
      else if (seenAt.has(user)) errors.push(`这个人在第 ${seenAt.get(user)} 行已经出现过`);
      if (user && !seenAt.has(user)) seenAt.set(user, line);
      const old: PersonRecord = (user && s.people.get(user)) || {};
      const after: PersonRecord = { ...old };
      const text = (k: "title" | "employee_no" | "location" | "phone" | "email") => {
        const v = get(k);
        if (v === "-") delete after[k];
        else if (v) after[k] = v;
      };
      for (const k of ["title", "employee_no", "location", "phone", "email"] as const) text(k);
      const hire = get("hire_date");
      if (hire === "-") delete after.hire_date;
      else if (hire) {
        const d = new Date(`${hire}T00:00:00Z`);
        if (!/^\d{4}-\d{2}-\d{2}$/.test(hire) || Number.isNaN(d.getTime()) || d.toISOString().slice(0, 10) !== hire) errors.push(`入职日期「${hire}」不是 YYYY-MM-DD`);
        else after.hire_date = hire;
      }
      const email = get("email");
      if (email && email !== "-" && !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) errors.push(`邮箱「${email}」格式不对`);
      const manager = get("manager");
      if (manager === "-") delete after.manager;
      else if (manager) {
        const m = resolve(manager);
        if (!m) errors.push(`找不到上级「${manager}」`);
        else if (m === user) errors.push("上级不能是本人");
        else after.manager = m;
      }
      const depts = get("depts");
      const rowNew: string[] = [];
      if (depts === "-") after.depts = [];
      else if (depts) {
        const ids: string[] = [];
        for (const raw of depts.split(/[;；]/).map((p) => p.trim()).filter(Boolean)) {
          const parts = raw.split("/").map((p) => p.trim());
          if (parts.some((p) => !p) || parts.some((p) => p.length > 50)) {
            errors.push(`部门「${raw}」写得不对：每一级都要有名字（不超过 50 字）`);
            continue;
          }
          const path = parts.join("/");
          const id = byPath.get(path);
          if (id) ids.push(id);
          else {
            ids.push(`new:${path}`);
            rowNew.push(path);
          }
        }
        if (scope) {
          const outside = ids.some((id) => (id.startsWith("new:") ? !this.newUnderScope(s, id.slice(4), byPath, scope) : !scope.has(id)));
          if (outside) errors.push("部门不在你的管理范围内");
        }
        after.depts = ids;
      }
      if (scope && user && (old.depts ?? []).length > 0 && !(old.depts ?? []).some((d) => scope.has(d))) errors.push("这个人不在你的管理范围内");
      const head = get("head");
      let isHead: boolean | undefined;
      if (head) {
        if (["是", "yes", "y", "true", "1"].includes(head.toLowerCase())) isHead = true;
        else if (["否", "no", "n", "false", "0", "-"].includes(head.toLowerCase())) isHead = false;
        else errors.push(`部门负责人只能填「是」或「否」，不是「${head}」`);
      }
      // The head cell changes the primary department, whether or not the row names it.
      const headDept = (after.depts ?? [])[0];
      if (scope && isHead !== undefined && headDept && !headDept.startsWith("new:") && !scope.has(headDept) && !errors.includes("部门不在你的管理范围内")) errors.push("部门不在你的管理范围内");
      const name = get("name");
      const dirName = user ? await this.nameOf(c, user) : "";
      if (user && name && name !== dirName) warnings.push(`姓名和通讯录里的「${dirName}」不一致`);
      const changes: Array<{ label: string; from: string; to: string }> = [];
      const fields: Array<keyof PersonRecord> = [];
      let wasLead = false;
      if (user) {
        const show = (k: keyof PersonRecord, v: PersonRecord[keyof PersonRecord]) =>
          k === "depts" ? ((v as string[] | undefined) ?? []).map((d) => (d.startsWith("new:") ? d.slice(4) : this.pathText(s, d))).join("; ") : String(v ?? "");
        for (const k of ["depts", "title", "manager", "employee_no", "hire_date", "location", "phone", "email"] as const) {
          const from = show(k, old[k]);
          const to = show(k, after[k]);
          if (from !== to) changes.push({ label: FIELD_LABELS[k]!, from: from || "—", to: to || "—" });
          if (JSON.stringify(old[k] ?? null) !== JSON.stringify(after[k] ?? null)) fields.push(k);
        }
        const primary = (after.depts ?? [])[0];
        if (isHead !== undefined && primary) {
          const leads = !primary.startsWith("new:") && s.depts.find((d) => d.id === primary)?.leaders.includes(user);
          wasLead = Boolean(leads);
          if (Boolean(leads) !== isHead) changes.push({ label: FIELD_LABELS.head!, from: leads ? "是" : "否", to: isHead ? "是" : "否" });
        }
      }
      job.summary.total++;
      if (errors.length) job.summary.errors++;
      else if (changes.length) job.summary.changed++;
      else job.summary.unchanged++;
      if (warnings.length) job.summary.warnings++;
      if (!errors.length) for (const p of rowNew) newDepts.add(p);
      job.rows.push({ line, errors, plan: !errors.length && changes.length ? { user: user!, account, name: name || dirName, after, head: isHead, was: { ...old }, wasLead, fields } : undefined });
      shown.push({ line, account, name: name || dirName, errors, warnings, changes: errors.length ? [] : changes });
    }
    job.new_depts = [...newDepts];
    job.summary.new_depts = job.new_depts;
    return { job, shown };
  }

  // A new department path lies in scope when its deepest existing ancestor does.
  private newUnderScope(s: Structure, path: string, byPath: Map<string, string>, scope: Set<string>): boolean {
    const parts = path.split("/");
    for (let n = parts.length - 1; n > 0; n--) {
      const id = byPath.get(parts.slice(0, n).join("/"));
      if (id) return scope.has(id);
    }
    return false;
  }

  // Each change of an import lies in a sub-admin's scope: the person was placed there (or nowhere)
  // and every department the row writes, the head's included, is inside it.
  private jobWithin(s: Structure, job: ImportJob, me: Identity): boolean {
    if (me.role === "super") return true;
    const scope = this.directory.subtree(s, me.scope);
    const byPath = new Map(s.depts.map((d) => [this.pathText(s, d.id), d.id]));
    const inside = (id: string) => (id.startsWith("new:") ? (byPath.has(id.slice(4)) ? scope.has(byPath.get(id.slice(4))!) : this.newUnderScope(s, id.slice(4), byPath, scope)) : scope.has(id));
    for (const row of job.rows) {
      const plan = row.plan;
      if (!plan) continue;
      // Records kept from before the preview remembered the person belong to super admins.
      if (!plan.was || !plan.fields) return false;
      const had = plan.was.depts ?? [];
      if (had.length && !had.some((d) => scope.has(d))) return false;
      if (plan.fields.includes("depts") && !(plan.after.depts ?? []).every(inside)) return false;
      const primary = (plan.after.depts ?? [])[0];
      if (plan.head !== undefined && primary && !inside(primary)) return false;
    }
    return true;
  }

  // People whose fields this import writes were changed by someone since the preview.
  private conflicts(s: Structure, job: ImportJob): Array<{ line: number; user: string; account: string; name: string; fields: string[] }> {
    const out = [];
    for (const row of job.rows) {
      const plan = row.plan;
      if (!plan?.was || !plan.fields) continue;
      const now = s.people.get(plan.user) ?? {};
      const moved = plan.fields.filter((k) => JSON.stringify(now[k] ?? null) !== JSON.stringify(plan.was![k] ?? null)).map((k) => FIELD_LABELS[k] ?? k);
      if (plan.fields.includes("depts") && (plan.after.depts ?? []).some((d) => !d.startsWith("new:") && !s.depts.some((x) => x.id === d)) && !moved.includes(FIELD_LABELS.depts!)) moved.push(FIELD_LABELS.depts!);
      const primary = (plan.after.depts ?? [])[0];
      if (plan.head !== undefined && primary && !primary.startsWith("new:")) {
        const leads = Boolean(s.depts.find((d) => d.id === primary)?.leaders.includes(plan.user));
        if (leads !== Boolean(plan.wasLead)) moved.push(FIELD_LABELS.head!);
      }
      if (moved.length) out.push({ line: row.line, user: plan.user, account: plan.account ?? plan.user, name: plan.name ?? "", fields: moved });
    }
    return out;
  }

  // Writes only the fields each row changes, over the person as they are now: edits made since the
  // preview to other fields stay. People changed in those very fields are skipped or overwritten as chosen.
  private apply(c: Caller, job: ImportJob, skipErrors: boolean, onConflict: OnConflict | undefined): { changed: number; new_depts: string[]; errors: number; skipped?: number } {
    if (job.summary.errors > 0 && !skipErrors) throw new HttpError(400, "M_INVALID_PARAM", `有 ${job.summary.errors} 行错误，请改好或选择跳过`);
    const s = this.directory.structureOf(c.org.slug);
    const conflicts = this.conflicts(s, job);
    if (conflicts.length && !onConflict) {
      throw new HttpError(409, "M_CONFLICT", `有 ${conflicts.length} 人在预览之后被改过，请选择跳过他们或用表格覆盖`, {
        conflicts: conflicts.map(({ line, account, name, fields }) => ({ line, account, name, fields })),
      });
    }
    const skip = new Set(onConflict === "skip" ? conflicts.map((x) => x.user) : []);
    const byPath = new Map(s.depts.map((d) => [this.pathText(s, d.id), d.id]));
    const created: string[] = [];
    const deptFor = (path: string): string => {
      const have = byPath.get(path);
      if (have) return have;
      const cut = path.lastIndexOf("/");
      const parent = cut < 0 ? "" : deptFor(path.slice(0, cut));
      const id = newId("d");
      s.depts.push({ id, name: path.slice(cut + 1), parent_id: parent, sort: s.depts.filter((d) => d.parent_id === parent).length + 1, leaders: [] });
      byPath.set(path, id);
      created.push(id);
      return id;
    };
    const before = new Map<string, { record: PersonRecord | undefined; leads: string[] }>();
    let changed = 0;
    for (const row of job.rows) {
      if (!row.plan || skip.has(row.plan.user)) continue;
      const { user, after, head } = row.plan;
      const now = s.people.get(user);
      if (!before.has(user)) before.set(user, { record: now && { ...now }, leads: s.depts.filter((d) => d.leaders.includes(user)).map((d) => d.id) });
      const next: PersonRecord = { ...(now ?? {}) };
      // Previews kept from before fields were remembered write the whole row, as they always did.
      for (const k of row.plan.fields ?? (Object.keys({ ...now, ...after }) as Array<keyof PersonRecord>)) {
        if (after[k] === undefined) delete next[k];
        else (next as Record<string, unknown>)[k] = after[k];
      }
      // Departments deleted since the preview are left out.
      if (next.depts) next.depts = next.depts.map((d) => (d.startsWith("new:") ? deptFor(d.slice(4)) : d)).filter((d) => s.depts.some((x) => x.id === d));
      s.people.set(user, next);
      const primary = s.depts.find((d) => d.id === (next.depts ?? [])[0]);
      if (primary && head === true && !primary.leaders.includes(user)) primary.leaders.push(user);
      if (primary && head === false) primary.leaders = primary.leaders.filter((u) => u !== user);
      changed++;
    }
    job.status = "applied";
    job.applied_at = Date.now();
    job.before = before;
    job.created = created;
    const newDepts = created.map((id) => this.pathText(s, id));
    job.summary.applied = { changed, new_depts: newDepts };
    return { changed, new_depts: newDepts, errors: skipErrors ? job.summary.errors : 0, ...(skip.size ? { skipped: skip.size } : {}) };
  }

  // The departments an import's record names, for who may read it.
  private jobDepts(s: Structure, job: ImportJob): string[] {
    const out = new Set<string>();
    const byPath = new Map(s.depts.map((d) => [this.pathText(s, d.id), d.id]));
    for (const row of job.rows) {
      for (const d of [...(row.plan?.was?.depts ?? []), ...(row.plan?.after.depts ?? [])]) {
        const id = d.startsWith("new:") ? byPath.get(d.slice(4)) : d;
        if (id) out.add(id);
      }
    }
    return [...out];
  }

  private rollback(c: Caller, job: ImportJob): { restored: number; kept_depts: string[] } {
    const s = this.directory.structureOf(c.org.slug);
    for (const [user, was] of job.before ?? []) {
      if (was.record) s.people.set(user, was.record);
      else s.people.delete(user);
      for (const d of s.depts) {
        const lead = was.leads.includes(d.id);
        if (lead && !d.leaders.includes(user)) d.leaders.push(user);
        if (!lead) d.leaders = d.leaders.filter((u) => u !== user);
      }
    }
    // Departments this import made go again unless someone is in them (or below them) now.
    const kept: string[] = [];
    for (const id of [...(job.created ?? [])].reverse()) {
      const used = [...s.people.values()].some((p) => (p.depts ?? []).includes(id)) || s.depts.some((d) => d.parent_id === id);
      if (used) kept.push(s.depts.find((d) => d.id === id)!.name);
      else s.depts = s.depts.filter((d) => d.id !== id);
    }
    job.status = "rolled_back";
    return { restored: job.before?.size ?? 0, kept_depts: kept.reverse() };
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

    r.on("POST", `${M}/import/preview`, async (ctx) => {
      const c = await auth(ctx);
      const me = this.need(c, "import");
      const b = await ctx.json(IMPORT_BODY);
      const table = b.table;
      if (!Array.isArray(table) || table.length > 20_001 || table.some((row) => !Array.isArray(row) || row.length > 200 || row.some((x: unknown) => typeof x !== "string" || x.length > 2000))) {
        throw new HttpError(400, "BAD_REQUEST", "table 格式不对：每行是一组文字，最多 20,000 行");
      }
      const filename = str(b, "filename", { optional: true, max: 255 });
      const { job, shown } = await this.preview(c, me, table as string[][], filename);
      // Previews nobody applied go after a day, and each admin keeps only their latest few.
      const now = Date.now();
      const mine = (this.imports.get(c.org.slug) ?? []).filter((j) => j.status === "preview" && j.actor === c.userId);
      const stale = new Set(mine.slice(0, Math.max(0, mine.length - (PREVIEWS_PER_ADMIN - 1))));
      const list = (this.imports.get(c.org.slug) ?? []).filter((j) => j.status !== "preview" || (now - j.at < PREVIEW_TTL && !stale.has(j)));
      list.push(job);
      this.imports.set(c.org.slug, list);
      return { id: job.id, summary: job.summary, rows: shown };
    });

    const jobOf = (c: Caller, id: string) => {
      const job = (this.imports.get(c.org.slug) ?? []).find((j) => j.id === id);
      if (!job) throw new HttpError(404, "M_NOT_FOUND", "找不到这次导入");
      return job;
    };

    r.on("POST", `${M}/import/:id/apply`, async (ctx) => {
      const c = await auth(ctx);
      const me = this.need(c, "import");
      const job = jobOf(c, ctx.params.id!);
      if (job.actor !== c.userId) throw new HttpError(403, "M_FORBIDDEN", "这份预览是别人做的，请自己上传一次再导入");
      if (job.status !== "preview") throw new HttpError(409, "M_CONFLICT", "这次导入已经执行过");
      if (Date.now() - job.at >= PREVIEW_TTL) throw new HttpError(409, "M_CONFLICT", "预览已过期，请重新上传");
      const s = this.directory.structureOf(c.org.slug);
      if (!this.jobWithin(s, job, me)) throw new HttpError(403, "M_FORBIDDEN", "这次导入有不在你管理范围内的改动");
      const b = await ctx.json();
      const onConflict = b.conflicts === undefined || b.conflicts === null ? undefined : b.conflicts === "skip" || b.conflicts === "overwrite" ? b.conflicts : null;
      if (onConflict === null) throw new HttpError(400, "M_INVALID_PARAM", "conflicts 只能是 skip 或 overwrite");
      const summary = this.apply(c, job, b.skip_errors === undefined ? false : bool(b, "skip_errors"), onConflict);
      this.audit(c.org.slug, {
        actor: c.userId, actor_name: await this.nameOf(c, c.userId), source: "org", action_label: "批量导入", depts: this.jobDepts(s, job),
        summary:
          `导入「${job.filename || job.id}」：更新 ${summary.changed} 人` +
          (summary.new_depts.length ? `，新建部门 ${summary.new_depts.join("、")}` : "") +
          (summary.errors ? `，跳过 ${summary.errors} 行错误` : "") +
          (summary.skipped ? `，跳过 ${summary.skipped} 个预览后被改过的人` : ""),
      });
      return { summary };
    });

    r.on("POST", `${M}/import/:id/rollback`, async (ctx) => {
      const c = await auth(ctx);
      const me = this.need(c, "import");
      const job = jobOf(c, ctx.params.id!);
      const s = this.directory.structureOf(c.org.slug);
      if (!this.jobWithin(s, job, me)) throw new HttpError(403, "M_FORBIDDEN", "这次导入有不在你管理范围内的改动，只有超级管理员可以撤销");
      if (job.status !== "applied") throw new HttpError(409, "M_CONFLICT", "只有已执行的导入可以撤销");
      const depts = this.jobDepts(s, job);
      const out = this.rollback(c, job);
      this.audit(c.org.slug, { actor: c.userId, actor_name: await this.nameOf(c, c.userId), source: "org", action_label: "撤销导入", depts, summary: `撤销导入「${job.filename || job.id}」：恢复 ${out.restored} 人` });
      return out;
    });

    r.on("GET", `${M}/imports`, async (ctx) => {
      const c = await auth(ctx);
      const me = this.need(c, "import");
      const s = this.directory.structureOf(c.org.slug);
      const list = (this.imports.get(c.org.slug) ?? []).filter((j) => j.status !== "preview" && this.jobWithin(s, j, me));
      return {
        imports: list
          .slice()
          .reverse()
          .map((j) => ({ id: j.id, filename: j.filename, status: j.status, actor_name: j.actor_name, applied_at: j.applied_at, at: j.at, summary: { changed: j.summary.changed, new_depts: j.summary.new_depts, applied: j.summary.applied } })),
      };
    });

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
