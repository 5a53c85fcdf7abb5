// The console's structure import ("/directory/manage/import/…" and "/directory/manage/imports"): a
// roster checked against the directory (the preview), applied over the people as they are now (those
// changed since the preview are conflicts, skipped or overwritten as the admin picks), undone, and
// the history of applied imports. The template's columns are here too; the service serves the
// template itself.
import type { Caller } from "./caller";
import type { DirectoryService, PersonRecord, Structure } from "./directoryService";
import { HttpError, Router, bool, str, type Ctx } from "./http";
import type { Identity, ManageAccess } from "./manageTypes";

export const COLUMNS = [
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

export interface ImportJob {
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

export class ManageImport {
  // `jobs` is the service's own map, kept with its records.
  constructor(
    private readonly manage: ManageAccess,
    private readonly directory: DirectoryService,
    private readonly jobs: Map<string, ImportJob[]>,
  ) {}

  private async preview(c: Caller, me: Identity, table: string[][], filename: string): Promise<{ job: ImportJob; shown: PreviewRow[] }> {
    const s = this.directory.structureOf(c.org.slug);
    const header = table[0] ?? [];
    const cols = header.map((h) => HEADERS[normalise(h)] ?? null);
    const unknown = header.filter((h, i) => h.trim() !== "" && cols[i] === null);
    const users = await this.manage.known(c);
    const scope = me.role === "sub" ? this.directory.subtree(s, me.scope) : null;
    const byPath = this.byPath(s);
    const resolve = (account: string) => {
      const a = account.trim();
      const id = a.startsWith("@") ? a : `@${a}:${c.hs.serverName}`;
      return users.has(id) ? id : null;
    };
    const newDepts = new Set<string>();
    const seenAt = new Map<string, number>();
    const job: ImportJob = {
      id: newId("imp"), slug: c.org.slug, filename, actor: c.userId, actor_name: await this.manage.nameOf(c, c.userId), at: Date.now(), status: "preview", rows: [], new_depts: [],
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
      const dirName = user ? await this.manage.nameOf(c, user) : "";
      if (user && name && name !== dirName) warnings.push(`姓名和通讯录里的「${dirName}」不一致`);
      const changes: Array<{ label: string; from: string; to: string }> = [];
      const fields: Array<keyof PersonRecord> = [];
      let wasLead = false;
      if (user) {
        const show = (k: keyof PersonRecord, v: PersonRecord[keyof PersonRecord]) =>
          k === "depts" ? ((v as string[] | undefined) ?? []).map((d) => (d.startsWith("new:") ? d.slice(4) : this.manage.pathText(s, d))).join("; ") : String(v ?? "");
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
  // Each department's id under its path as the sheet writes it.
  private byPath(s: Structure): Map<string, string> {
    return new Map(s.depts.map((d) => [this.manage.pathText(s, d.id), d.id]));
  }

  private jobWithin(s: Structure, job: ImportJob, me: Identity): boolean {
    if (me.role === "super") return true;
    const scope = this.directory.subtree(s, me.scope);
    const byPath = this.byPath(s);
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
    const byPath = this.byPath(s);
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
    const newDepts = created.map((id) => this.manage.pathText(s, id));
    job.summary.applied = { changed, new_depts: newDepts };
    return { changed, new_depts: newDepts, errors: skipErrors ? job.summary.errors : 0, ...(skip.size ? { skipped: skip.size } : {}) };
  }

  // The departments an import's record names, for who may read it.
  private jobDepts(s: Structure, job: ImportJob): string[] {
    const out = new Set<string>();
    const byPath = this.byPath(s);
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

  routes(r: Router, auth: (ctx: Ctx) => Promise<Caller>): void {
    const M = "/directory/manage";
    r.on("POST", `${M}/import/preview`, async (ctx) => {
      const c = await auth(ctx);
      const me = this.manage.need(c, "import");
      const b = await ctx.json(IMPORT_BODY);
      const table = b.table;
      if (!Array.isArray(table) || table.length > 20_001 || table.some((row) => !Array.isArray(row) || row.length > 200 || row.some((x: unknown) => typeof x !== "string" || x.length > 2000))) {
        throw new HttpError(400, "BAD_REQUEST", "table 格式不对：每行是一组文字，最多 20,000 行");
      }
      const filename = str(b, "filename", { optional: true, max: 255 });
      const { job, shown } = await this.preview(c, me, table as string[][], filename);
      // Previews nobody applied go after a day, and each admin keeps only their latest few.
      const now = Date.now();
      const mine = (this.jobs.get(c.org.slug) ?? []).filter((j) => j.status === "preview" && j.actor === c.userId);
      const stale = new Set(mine.slice(0, Math.max(0, mine.length - (PREVIEWS_PER_ADMIN - 1))));
      const list = (this.jobs.get(c.org.slug) ?? []).filter((j) => j.status !== "preview" || (now - j.at < PREVIEW_TTL && !stale.has(j)));
      list.push(job);
      this.jobs.set(c.org.slug, list);
      return { id: job.id, summary: job.summary, rows: shown };
    });

    const jobOf = (c: Caller, id: string) => {
      const job = (this.jobs.get(c.org.slug) ?? []).find((j) => j.id === id);
      if (!job) throw new HttpError(404, "M_NOT_FOUND", "找不到这次导入");
      return job;
    };

    r.on("POST", `${M}/import/:id/apply`, async (ctx) => {
      const c = await auth(ctx);
      const me = this.manage.need(c, "import");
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
      this.manage.audit(c.org.slug, {
        actor: c.userId, actor_name: await this.manage.nameOf(c, c.userId), source: "org", action_label: "批量导入", depts: this.jobDepts(s, job),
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
      const me = this.manage.need(c, "import");
      const job = jobOf(c, ctx.params.id!);
      const s = this.directory.structureOf(c.org.slug);
      if (!this.jobWithin(s, job, me)) throw new HttpError(403, "M_FORBIDDEN", "这次导入有不在你管理范围内的改动，只有超级管理员可以撤销");
      if (job.status !== "applied") throw new HttpError(409, "M_CONFLICT", "只有已执行的导入可以撤销");
      const depts = this.jobDepts(s, job);
      const out = this.rollback(c, job);
      this.manage.audit(c.org.slug, { actor: c.userId, actor_name: await this.manage.nameOf(c, c.userId), source: "org", action_label: "撤销导入", depts, summary: `撤销导入「${job.filename || job.id}」：恢复 ${out.restored} 人` });
      return out;
    });

    r.on("GET", `${M}/imports`, async (ctx) => {
      const c = await auth(ctx);
      const me = this.manage.need(c, "import");
      const s = this.directory.structureOf(c.org.slug);
      const list = (this.jobs.get(c.org.slug) ?? []).filter((j) => j.status !== "preview" && this.jobWithin(s, j, me));
      return {
        imports: list
          .slice()
          .reverse()
          .map((j) => ({ id: j.id, filename: j.filename, status: j.status, actor_name: j.actor_name, applied_at: j.applied_at, at: j.at, summary: { changed: j.summary.changed, new_depts: j.summary.new_depts, applied: j.summary.applied } })),
      };
    });
  }
}
