// The console's structure calls under "/directory/manage/": departments (create, edit, move,
// reorder, delete), members (list with filters, profile, batch), account status and offboarding
// with a handover of what the person holds. A sub-admin acts only inside the subtrees of their
// scope (and brings in people without a department); everything else is refused with 403.
import type { Caller } from "./caller";
import type { DirectoryService, PersonRecord, Structure } from "./directoryService";
import type { DriveService, Item } from "./driveService";
import { pinyin } from "pinyin-pro";
import { HttpError, Router, str, type Ctx } from "./http";

interface Identity {
  role: "super" | "sub" | null;
  scope: string[];
  perms: string[];
}

// What the structure calls use of the console's service (kept as an interface, so the service can
// hold this module without the two importing each other).
export interface ManageAccess {
  identity(c: Caller): Identity;
  need(c: Caller, perm: string): Identity;
  builtins(c: Caller): string[];
  nameOf(c: Caller, user: string): Promise<string>;
  audit(slug: string, e: { actor: string; actor_name: string; source: "org" | "ai"; action_label: string; summary: string; target?: string; users?: string[]; depts?: string[] }): void;
  adminEntries(slug: string): Array<{ user_id: string }>;
}

/** What the handover reaches beyond the directory; the gateway wires the services in. */
export interface HandoverHosts {
  drive?: DriveService;
  sites?: { ownedBy(org: string, user: string): Array<{ name: string }>; giveTo(org: string, from: string, to: string, toName: string): number };
  ai?: { liveGrants(user: string): Array<{ name: string }>; revokeAll(user: string): number };
}

interface Row {
  user_id: string;
  name: string;
  title: string;
  depts: Array<{ id: string; path: string }>;
  manager: string | null;
  manager_name: string;
  employee_no: string;
  hire_date: string;
  location: string;
  phone: string;
  email: string;
  status: "active" | "disabled";
}

const FIELDS = { title: 40, employee_no: 32, location: 40, phone: 32, email: 120 } as const;
const ITEM_KEYS = ["sessions", "ai", "groups", "drive", "sites"] as const;
type ItemKey = (typeof ITEM_KEYS)[number];

let seq = 1;

// A Chinese name as its pinyin, whole and by initials ("张伟" → "zhangwei", "zw"), for the search box.
function spelled(name: string): string[] {
  if (!/[\u3400-\u9fff]/.test(name)) return [];
  const syllables = pinyin(name, { toneType: "none", type: "array" });
  return [syllables.join(""), syllables.map((x) => x.charAt(0)).join("")];
}
const newDeptId = () => `d${Date.now().toString(36)}${(seq++).toString(36)}`;
const forbidden = (text: string) => new HttpError(403, "M_FORBIDDEN", text);
const bad = (text: string) => new HttpError(400, "M_INVALID_PARAM", text);

export class ManageStructure {
  hosts: HandoverHosts = {};

  constructor(
    private readonly manage: ManageAccess,
    private readonly directory: DirectoryService,
  ) {}

  // ---- scope ---------------------------------------------------------------------------------

  private scopeOf(s: Structure, me: Identity): Set<string> | null {
    return me.role === "super" ? null : this.directory.subtree(s, me.scope);
  }

  private deptIn(s: Structure, me: Identity, id: string): boolean {
    const scope = this.scopeOf(s, me);
    return !scope || scope.has(id);
  }

  // A sub-admin reaches people in their departments and people without one (to bring them in).
  private personIn(s: Structure, me: Identity, user: string): boolean {
    const scope = this.scopeOf(s, me);
    if (!scope) return true;
    const depts = (s.people.get(user)?.depts ?? []).filter((d) => s.depts.some((x) => x.id === d));
    return depts.length === 0 || depts.some((d) => scope.has(d));
  }

  private needDept(s: Structure, me: Identity, id: string): void {
    if (!s.depts.some((d) => d.id === id)) throw new HttpError(404, "M_NOT_FOUND", "找不到这个部门");
    if (!this.deptIn(s, me, id)) throw forbidden("这个部门不在你的管理范围内");
  }

  private async needPerson(c: Caller, s: Structure, me: Identity, user: string): Promise<{ name: string; deactivated: boolean }> {
    const who = (await this.directory.everyone(c.org)).get(user);
    if (!who) throw new HttpError(404, "M_NOT_FOUND", "找不到这个成员");
    if (!this.personIn(s, me, user)) throw forbidden(`${who.name}不在你的管理范围内`);
    return who;
  }

  // Accounts are stricter than profiles: a sub-admin reaches only people placed in their departments,
  // and never another admin.
  private async needAccount(c: Caller, s: Structure, me: Identity, user: string): Promise<{ name: string; deactivated: boolean }> {
    const who = await this.needPerson(c, s, me, user);
    const scope = this.scopeOf(s, me);
    if (!scope) return who;
    if (!(s.people.get(user)?.depts ?? []).some((d) => scope.has(d))) throw forbidden(`${who.name}还没有部门，只有超级管理员可以停用、重置或交接`);
    if (this.manage.adminEntries(c.org.slug).some((a) => a.user_id === user)) throw forbidden(`${who.name}是管理员，只有超级管理员可以停用、重置或交接`);
    return who;
  }

  private async audit(c: Caller, action: string, summary: string, about: { target?: string; users?: string[]; depts?: string[] } = {}): Promise<void> {
    this.manage.audit(c.org.slug, { actor: c.userId, actor_name: await this.manage.nameOf(c, c.userId), source: "org", action_label: action, summary, ...about });
  }

  private path(s: Structure, id: string): string {
    return this.directory
      .pathOf(s, id)
      .map((d) => d.name)
      .join("/");
  }

  private children(s: Structure, parent: string) {
    return s.depts.filter((d) => d.parent_id === parent).sort((a, b) => a.sort - b.sort);
  }

  // Puts `id` at `index` among the children of `parent` and numbers them again.
  private place(s: Structure, id: string, parent: string, index?: number): void {
    const d = s.depts.find((x) => x.id === id)!;
    d.parent_id = parent;
    const siblings = this.children(s, parent).filter((x) => x.id !== id);
    const at = index === undefined ? siblings.length : Math.max(0, Math.min(siblings.length, Math.floor(index)));
    siblings.splice(at, 0, d);
    siblings.forEach((x, i) => (x.sort = i + 1));
  }

  private leadersOf(b: Record<string, unknown>): string[] | undefined {
    if (b.leaders === undefined) return undefined;
    if (!Array.isArray(b.leaders) || b.leaders.length > 50 || b.leaders.some((x) => typeof x !== "string" || !/^@[^:]+:.+$/.test(x))) throw bad("负责人格式不对");
    return [...new Set(b.leaders as string[])];
  }

  private deptName(b: Record<string, unknown>): string {
    const name = str(b, "name", { max: 200 }).trim();
    if (!name) throw bad("部门名称不能为空");
    if ([...name].length > 50) throw bad("部门名称最多 50 个字");
    return name;
  }

  // ---- members -------------------------------------------------------------------------------

  private async rows(c: Caller): Promise<Row[]> {
    const s = this.directory.structureOf(c.org.slug);
    const everyone = await this.directory.everyone(c.org);
    const known = new Set(s.depts.map((d) => d.id));
    const out: Row[] = [];
    for (const [u, who] of everyone) {
      const p = s.people.get(u) ?? {};
      const manager = p.manager ?? null;
      out.push({
        user_id: u,
        name: who.name,
        title: p.title ?? "",
        depts: (p.depts ?? []).filter((d) => known.has(d)).map((id) => ({ id, path: this.path(s, id) })),
        manager,
        manager_name: manager ? (everyone.get(manager)?.name ?? manager.slice(1).split(":")[0]!) : "",
        employee_no: p.employee_no ?? "",
        hire_date: p.hire_date ?? "",
        location: p.location ?? "",
        phone: p.phone ?? "",
        email: p.email ?? "",
        status: s.disabled.has(u) || who.deactivated ? "disabled" : "active",
      });
    }
    return out.sort((a, b) => a.name.localeCompare(b.name, "zh-Hans-CN") || a.user_id.localeCompare(b.user_id));
  }

  private async members(c: Caller, me: Identity, q: URLSearchParams) {
    const s = this.directory.structureOf(c.org.slug);
    const mine = (await this.rows(c)).filter((r) => this.personIn(s, me, r.user_id));
    const counts = { all: mine.length, unassigned: mine.filter((r) => r.depts.length === 0).length, disabled: mine.filter((r) => r.status === "disabled").length };
    // An absent status means every status, as the empty text does.
    const status = q.get("status") ?? "";
    const text = (q.get("q") ?? "").trim().toLowerCase();
    const dept = q.get("dept") ?? "";
    const within = dept ? (q.get("direct") === "1" ? new Set([dept]) : this.directory.subtree(s, [dept])) : null;
    const user = q.get("user") ?? "";
    const limit = Math.min(5000, Math.max(1, Number(q.get("limit")) || 200));
    const hits = mine.filter(
      (r) =>
        (!status || r.status === status) &&
        (!user || r.user_id === user) &&
        (!within || r.depts.some((d) => within.has(d.id))) &&
        (q.get("unassigned") !== "1" || r.depts.length === 0) &&
        (q.get("no_manager") !== "true" || !r.manager) &&
        (!text || [r.name, ...spelled(r.name), r.title, r.user_id, ...r.depts.map((d) => d.path)].some((x) => x.toLowerCase().includes(text))),
    );
    return { members: hits.slice(0, limit), total: hits.length, counts };
  }

  private checkDepts(s: Structure, me: Identity, raw: unknown, had: string[]): string[] {
    if (!Array.isArray(raw) || raw.length > 50 || raw.some((x) => typeof x !== "string")) throw bad("部门格式不对");
    const ids = [...new Set((raw as string[]).filter(Boolean))];
    for (const id of ids) {
      if (!s.depts.some((d) => d.id === id)) throw bad("部门不存在，可能已被删除");
      // Departments outside the scope that the person already had may stay.
      if (!had.includes(id) && !this.deptIn(s, me, id)) throw forbidden(`「${this.path(s, id)}」不在你的管理范围内`);
    }
    return ids;
  }

  private async putMember(c: Caller, me: Identity, user: string, b: Record<string, unknown>): Promise<void> {
    const s = this.directory.structureOf(c.org.slug);
    const who = await this.needPerson(c, s, me, user);
    const old = s.people.get(user) ?? {};
    const next: PersonRecord = { ...old };
    for (const [k, max] of Object.entries(FIELDS) as Array<[keyof typeof FIELDS, number]>) {
      if (b[k] === undefined) continue;
      const v = b[k] === null ? "" : str(b, k, { max: 1000 }).trim();
      if ([...v].length > max) throw bad(`${{ title: "职位", employee_no: "工号", location: "工作地点", phone: "手机号", email: "邮箱" }[k]}最多 ${max} 个字`);
      if (k === "email" && v && !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(v)) throw bad(`邮箱「${v}」格式不对`);
      if (v) next[k] = v;
      else delete next[k];
    }
    if (b.hire_date !== undefined) {
      const v = b.hire_date === null ? "" : str(b, "hire_date", { max: 20 });
      if (v && (!/^\d{4}-\d{2}-\d{2}$/.test(v) || new Date(`${v}T00:00:00Z`).toISOString().slice(0, 10) !== v)) throw bad(`入职日期「${v}」不是 YYYY-MM-DD`);
      if (v) next.hire_date = v;
      else delete next.hire_date;
    }
    if (b.depts !== undefined) next.depts = this.checkDepts(s, me, b.depts, old.depts ?? []);
    if (b.manager !== undefined) {
      const m = b.manager === null ? "" : str(b, "manager", { max: 255 });
      if (m === user) throw bad("直属上级不能是本人");
      if (m && !(await this.directory.everyone(c.org)).has(m)) throw bad("找不到这个直属上级");
      if (m) next.manager = m;
      else delete next.manager;
    }
    s.people.set(user, next);
    await this.audit(c, "编辑成员资料", `编辑 ${who.name} 的资料`, { target: user });
  }

  private async batch(c: Caller, me: Identity, b: Record<string, unknown>): Promise<{ total: number; changed: number }> {
    const s = this.directory.structureOf(c.org.slug);
    if (!Array.isArray(b.users) || b.users.length === 0 || b.users.length > 1000 || b.users.some((x) => typeof x !== "string")) throw bad("users 格式不对");
    const users = [...new Set(b.users as string[])];
    const op = str(b, "op", { max: 20 });
    if (!["move", "add_dept", "remove_dept", "set_manager", "set_title"].includes(op)) throw bad("不认识的批量操作");
    const everyone = await this.directory.everyone(c.org);
    // Nothing is applied when anyone named is out of reach: a half-done batch is harder to undo.
    const outside = users.filter((u) => !everyone.has(u) || !this.personIn(s, me, u));
    if (outside.length) throw forbidden(`${outside.map((u) => everyone.get(u)?.name ?? u).join("、")}不在你的管理范围内`);
    let dept = "";
    if (op === "move" || op === "add_dept" || op === "remove_dept") {
      dept = str(b, "dept_id", { max: 64 });
      this.needDept(s, me, dept);
    }
    let manager: string | null = null;
    if (op === "set_manager" && b.manager !== null && b.manager !== undefined) {
      manager = str(b, "manager", { max: 255 });
      if (!everyone.has(manager)) throw bad("找不到这个直属上级");
    }
    let title: string | null = null;
    if (op === "set_title" && b.title !== null && b.title !== undefined) {
      title = str(b, "title", { max: 1000 }).trim() || null;
      if (title && [...title].length > FIELDS.title) throw bad(`职位最多 ${FIELDS.title} 个字`);
    }
    let changed = 0;
    for (const u of users) {
      const p: PersonRecord = { ...(s.people.get(u) ?? {}) };
      const before = JSON.stringify(p);
      const depts = p.depts ?? [];
      if (op === "move") p.depts = [dept];
      else if (op === "add_dept") p.depts = depts.includes(dept) ? depts : [...depts, dept];
      else if (op === "remove_dept") p.depts = depts.filter((d) => d !== dept);
      else if (op === "set_manager") {
        if (manager && manager !== u) p.manager = manager;
        else delete p.manager;
      } else if (title) p.title = title;
      else delete p.title;
      if (JSON.stringify(p) === before) continue;
      s.people.set(u, p);
      changed++;
    }
    const label = { move: "调整部门", add_dept: "加入部门", remove_dept: "移出部门", set_manager: "设直属上级", set_title: "设职位" }[op]!;
    const where = dept ? `「${this.path(s, dept)}」` : manager ? `为 ${everyone.get(manager)?.name}` : title ? `为「${title}」` : "（清空）";
    await this.audit(c, "批量" + label, `${label}${where}：${users.length} 人，${changed} 人有变化`, { users, ...(dept ? { depts: [dept] } : {}) });
    return { total: users.length, changed };
  }

  // ---- accounts ------------------------------------------------------------------------------

  private guardTarget(c: Caller, user: string): void {
    if (user === c.userId) throw bad("不能对自己这样做");
    if (this.manage.builtins(c).includes(user)) throw forbidden("不能停用或重置工作区的所有者和管理员");
    if (!user.endsWith(`:${c.hs.serverName}`)) throw bad("只能管理本组织服务器上的账号");
  }

  private async devices(c: Caller, user: string): Promise<Array<{ device_id: string; display_name?: string }> | null> {
    try {
      const r = await c.hs.call<{ devices?: Array<{ device_id: string; display_name?: string }> }>("GET", `/_synapse/admin/v2/users/${encodeURIComponent(user)}/devices`, c.hs.adminToken);
      return r.devices ?? [];
    } catch {
      return null;
    }
  }

  private async signOut(c: Caller, user: string): Promise<number> {
    const list = (await this.devices(c, user)) ?? [];
    if (list.length) await c.hs.call("POST", `/_synapse/admin/v2/users/${encodeURIComponent(user)}/delete_devices`, c.hs.adminToken, { devices: list.map((d) => d.device_id) });
    return list.length;
  }

  private lock(c: Caller, user: string, locked: boolean) {
    return c.hs.call("PUT", `/_synapse/admin/v2/users/${encodeURIComponent(user)}`, c.hs.adminToken, { locked });
  }

  // A deactivated person manages nobody: their reports lose them as manager and the departments
  // they led lose them as leader (approvals then go to whoever comes next).
  private unlink(s: Structure, user: string): string {
    let reports = 0;
    for (const [u, p] of s.people) {
      if (p.manager !== user) continue;
      const next = { ...p };
      delete next.manager;
      s.people.set(u, next);
      reports++;
    }
    const led = s.depts.filter((d) => d.leaders.includes(user));
    for (const d of led) d.leaders = d.leaders.filter((u) => u !== user);
    return [reports ? `，${reports} 人的直属上级已清空` : "", led.length ? `，不再是 ${led.map((d) => `「${this.path(s, d.id)}」`).join("、")}的负责人` : ""].join("");
  }

  private async status(c: Caller, me: Identity, user: string, op: string, reason: string): Promise<void> {
    const s = this.directory.structureOf(c.org.slug);
    const who = await this.needAccount(c, s, me, user);
    this.guardTarget(c, user);
    const why = reason ? `（原因：${reason}）` : "";
    if (op === "disable") {
      await this.lock(c, user, true);
      s.disabled.add(user);
      const links = this.unlink(s, user);
      // Locked is what matters; a sign-out that fails is said in the record, not lost.
      const out = await this.signOut(c, user).then(
        () => "",
        (e: unknown) => `，登出设备失败：${e instanceof Error ? e.message : String(e)}`,
      );
      await this.audit(c, "停用账号", `停用 ${who.name}${links}${out}${why}`, { target: user });
    } else if (op === "enable") {
      await this.lock(c, user, false);
      s.disabled.delete(user);
      await this.audit(c, "恢复账号", `恢复 ${who.name}${why}`, { target: user });
    } else {
      // Authorized AIs count as devices: they have to be authorized again too.
      const n = await this.signOut(c, user);
      const ai = this.hosts.ai?.revokeAll(user) ?? 0;
      await this.audit(c, "重置登录", `重置 ${who.name} 的登录：登出 ${n} 台设备，吊销 ${ai} 个 AI 授权${why}`, { target: user });
    }
  }

  // ---- handover ------------------------------------------------------------------------------

  // Groups (not direct chats) where the person holds the top power.
  private async ownedGroups(c: Caller, user: string): Promise<Array<{ room_id: string; name: string; members: number; other_owners: string[] }>> {
    const enc = encodeURIComponent;
    const tok = c.hs.adminToken;
    let rooms: string[] = [];
    try {
      rooms = (await c.hs.call<{ joined_rooms?: string[] }>("GET", `/_synapse/admin/v1/users/${enc(user)}/joined_rooms`, tok)).joined_rooms ?? [];
    } catch {
      return [];
    }
    const direct = new Set<string>();
    try {
      const data = await c.hs.call<{ account_data?: { global?: Record<string, Record<string, string[]>> } }>("GET", `/_synapse/admin/v1/users/${enc(user)}/accountdata`, tok);
      for (const ids of Object.values(data.account_data?.global?.["m.direct"] ?? {})) for (const id of ids) direct.add(id);
    } catch {
      // no account data: every room counts
    }
    const out = [];
    for (const room of rooms) {
      if (direct.has(room)) continue;
      try {
        const state = (await c.hs.call<{ state: Array<{ type: string; state_key: string; sender: string; content: Record<string, unknown> }> }>("GET", `/_synapse/admin/v1/rooms/${enc(room)}/state`, tok)).state;
        const create = state.find((e) => e.type === "m.room.create");
        if (create?.content.type === "m.space") continue;
        // From room version 12 the creators stand above every power level.
        const creators = new Set<string>();
        if (create && !/^([1-9]|10|11)$/.test(String(create.content.room_version ?? "1"))) {
          creators.add(create.sender);
          for (const id of Array.isArray(create.content.additional_creators) ? create.content.additional_creators : []) if (typeof id === "string") creators.add(id);
        }
        const levels = (state.find((e) => e.type === "m.room.power_levels")?.content.users ?? {}) as Record<string, number>;
        const power = Object.fromEntries([...Object.entries(levels), ...[...creators].map((u) => [u, Infinity] as const)]);
        if ((power[user] ?? 0) < 100) continue;
        const joined = state.filter((e) => e.type === "m.room.member" && e.content.membership === "join").map((e) => e.state_key);
        if (joined.length <= 2 && !state.some((e) => e.type === "m.room.name" && e.content.name)) continue;
        const name = String(state.find((e) => e.type === "m.room.name")?.content.name ?? "") || "未命名群";
        out.push({ room_id: room, name, members: joined.length, other_owners: joined.filter((u) => u !== user && (power[u] ?? 0) >= 100) });
      } catch {
        // a room the server no longer reads is left out
      }
    }
    return out;
  }

  private personalItems(slug: string, user: string): { root: Item | null; items: Item[]; trash: number } {
    const drive = this.hosts.drive;
    const rootId = drive?.roots.get(`${slug}|personal:${user}`);
    const root = rootId ? (drive!.items.get(rootId) ?? null) : null;
    if (!drive || !root) return { root: null, items: [], trash: 0 };
    const items: Item[] = [];
    let trash = 0;
    const walk = (parent: string) => {
      for (const i of drive.items.values()) {
        if (i.parent !== parent) continue;
        if (i.trashedAt !== undefined) {
          trash++;
          continue;
        }
        items.push(i);
        if (i.kind === "folder") walk(i.id);
      }
    };
    walk(root.id);
    return { root, items, trash };
  }

  private async defaultSuccessor(c: Caller, user: string): Promise<{ user_id: string; name: string } | undefined> {
    const s = this.directory.structureOf(c.org.slug);
    const everyone = await this.directory.everyone(c.org);
    const usable = (u: string | undefined) => !!u && u !== user && everyone.has(u) && !s.disabled.has(u) && !everyone.get(u)!.deactivated;
    const p = s.people.get(user) ?? {};
    let pick = usable(p.manager) ? p.manager : undefined;
    const primary = s.depts.find((d) => d.id === p.depts?.[0]);
    if (!pick && primary) pick = primary.leaders.find(usable);
    return pick ? { user_id: pick, name: everyone.get(pick)!.name } : undefined;
  }

  private async inventory(c: Caller, user: string) {
    const devices = await this.devices(c, user);
    const { items, trash } = this.personalItems(c.org.slug, user);
    const files = items.filter((i) => i.kind === "file");
    const successor = await this.defaultSuccessor(c, user);
    return {
      devices: (devices ?? []).map((d) => ({ device_id: d.device_id, name: d.display_name ?? "" })),
      devices_known: devices !== null,
      ai: this.hosts.ai?.liveGrants(user) ?? [],
      groups: await this.ownedGroups(c, user),
      drive: { files: files.length, folders: items.length - files.length, bytes: files.reduce((n, f) => n + (f.versions.at(-1)?.size ?? 0), 0), trash_items: trash },
      sites: this.hosts.sites?.ownedBy(c.org.slug, user) ?? [],
      ...(successor ? { default_successor: successor } : {}),
    };
  }

  // A short-lived token acting as `user`, for steps only the person themselves may take in a room.
  private async actAs<T>(c: Caller, user: string, run: (token: string) => Promise<T>): Promise<T> {
    const { access_token } = await c.hs.call<{ access_token: string }>("POST", `/_synapse/admin/v1/users/${encodeURIComponent(user)}/login`, c.hs.adminToken, { valid_until_ms: Date.now() + 10 * 60_000 });
    try {
      return await run(access_token);
    } finally {
      await c.hs.call("POST", "/_matrix/client/v3/logout", access_token, {}).catch(() => undefined);
    }
  }

  private async giveGroups(c: Caller, user: string, successor: string) {
    const enc = encodeURIComponent;
    const groups = await this.ownedGroups(c, user);
    const failed: Array<{ name: string; error: string }> = [];
    let moved = 0;
    await this.actAs(c, user, (mine) =>
      this.actAs(c, successor, async (theirs) => {
        for (const g of groups) {
          try {
            const joined = (await c.hs.call<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms", theirs)).joined_rooms;
            if (!joined.includes(g.room_id)) {
              await c.hs.call("POST", `/_matrix/client/v3/rooms/${enc(g.room_id)}/invite`, mine, { user_id: successor }).catch((e: unknown) => {
                // already invited is fine
                if (!(e instanceof HttpError) || e.status !== 403) throw e;
              });
              await c.hs.call("POST", `/_matrix/client/v3/rooms/${enc(g.room_id)}/join`, theirs, {});
            }
            const path = `/_matrix/client/v3/rooms/${enc(g.room_id)}/state/m.room.power_levels/`;
            const pl = await c.hs.call<{ users?: Record<string, number> }>("GET", path, mine);
            const users = { ...(pl.users ?? {}), [successor]: 100 };
            delete users[user];
            await c.hs.call("PUT", path, mine, { ...pl, users });
            moved++;
          } catch (e) {
            failed.push({ name: g.name, error: e instanceof Error ? e.message : String(e) });
          }
        }
      }),
    );
    return { ok: failed.length === 0, count: moved, ...(failed.length ? { failed, error: `${failed.length} 个群没有转成` } : {}) };
  }

  private async giveDrive(c: Caller, user: string, name: string, successor: string) {
    const drive = this.hosts.drive!;
    const { root, items } = this.personalItems(c.org.slug, user);
    if (!root || !items.length) return { ok: true, count: 0, files: 0 };
    const theirs = drive.rootOf(c.org.slug, `personal:${successor}`, successor, "我的网盘");
    const folderName = `交接自 ${name}`;
    const now = Date.now();
    const folder: Item = { id: `d${now.toString(36)}${(seq++).toString(36)}`, slug: c.org.slug, space: theirs.space, kind: "folder", name: folderName, parent: theirs.id, mime: "", owner: successor, created: now, updated: now, updatedBy: successor, versions: [], shares: new Map(), comments: [] };
    drive.items.set(folder.id, folder);
    for (const i of items) {
      if (i.parent === root.id) i.parent = folder.id;
      i.space = theirs.space;
      if (i.owner === user) i.owner = successor;
    }
    return { ok: true, count: items.length, files: items.filter((i) => i.kind === "file").length, folder: `我的网盘/${folderName}` };
  }

  private async runHandover(c: Caller, user: string, name: string, b: Record<string, unknown>) {
    const pick = (k: ItemKey) => b[k] === true;
    const successor = b.successor === undefined || b.successor === null || b.successor === "" ? "" : str(b, "successor", { max: 255 });
    const everyone = await this.directory.everyone(c.org);
    const s = this.directory.structureOf(c.org.slug);
    if (successor) {
      if (successor === user) throw bad("接手人不能是本人");
      if (!everyone.has(successor) || s.disabled.has(successor) || everyone.get(successor)!.deactivated) throw bad("接手人不是组织里在职的成员");
    }
    const inv = await this.inventory(c, user);
    const needs = (pick("groups") && inv.groups.length > 0) || (pick("drive") && inv.drive.files + inv.drive.folders > 0) || (pick("sites") && inv.sites.length > 0);
    if (needs && !successor) throw bad("有群 / 文件 / 站点要转，请先选接手人");
    const results: Partial<Record<ItemKey, Record<string, unknown>>> = {};
    const step = async (k: ItemKey, run: () => Promise<Record<string, unknown>>) => {
      if (!pick(k)) return;
      try {
        results[k] = await run();
      } catch (e) {
        results[k] = { ok: false, error: e instanceof Error ? e.message : String(e) };
      }
    };
    const toName = successor ? everyone.get(successor)!.name : "";
    // Room steps act as the person, so they run before the devices are signed out.
    await step("groups", () => (inv.groups.length ? this.giveGroups(c, user, successor) : Promise.resolve({ ok: true, count: 0 })));
    await step("drive", () => this.giveDrive(c, user, name, successor));
    await step("sites", async () => ({ ok: true, count: inv.sites.length ? (this.hosts.sites?.giveTo(c.org.slug, user, successor, toName) ?? 0) : 0 }));
    await step("ai", async () => ({ ok: true, count: this.hosts.ai?.revokeAll(user) ?? 0 }));
    await step("sessions", async () => ({ ok: true, count: await this.signOut(c, user) }));
    const failed = Object.values(results).filter((r) => !r!.ok).length;
    const summary = failed ? `交接完成，${failed} 项没有成功` : successor ? `交接完成，接手人 ${toName}` : "交接完成";
    return { summary, results, successor, toName };
  }

  private async handover(c: Caller, me: Identity, user: string, b: Record<string, unknown>, reason: string, disable: boolean) {
    const s = this.directory.structureOf(c.org.slug);
    const who = await this.needAccount(c, s, me, user);
    this.guardTarget(c, user);
    // Handing over alone is for someone already gone; an active member is deactivated with it.
    if (!disable && !s.disabled.has(user) && !who.deactivated) throw new HttpError(409, "M_CONFLICT", `${who.name}还在职，请用「停用并交接」`);
    const wasLocked = s.disabled.has(user);
    // Acting in rooms as the person needs the account open for a moment.
    if (wasLocked) await this.lock(c, user, false);
    let out;
    let failure: unknown = null;
    try {
      out = await this.runHandover(c, user, who.name, b);
    } finally {
      if (wasLocked) await this.lock(c, user, true).catch((e: unknown) => (failure = e));
    }
    const done = out;
    const why = reason ? `（原因：${reason}）` : "";
    const lines = ITEM_KEYS.filter((k) => done.results[k]).map((k) => `${{ sessions: "登出设备", ai: "吊销 AI", groups: "群主", drive: "网盘", sites: "站点" }[k]}${done.results[k]!.ok ? "✓" : "✗"}`);
    const record = (tail: string) => this.audit(c, disable ? "停用并交接" : "交接", `${disable ? "停用" : "交接"} ${who.name}${done.successor ? `，接手人 ${done.toName}` : ""}：${lines.join("、") || "无"}${tail}${why}`, { target: user });
    const said = (e: unknown) => (e instanceof Error ? e.message : String(e));
    // What was handed over stays handed over; a step after it that fails is written down with it.
    if (failure) {
      await record(`；账号没能重新锁定：${said(failure)}`);
      throw failure;
    }
    // Locked only once the handover went through: a refused one leaves the account as it was.
    let links = "";
    if (disable) {
      try {
        await this.lock(c, user, true);
        s.disabled.add(user);
        links = this.unlink(s, user);
        await this.signOut(c, user);
      } catch (e) {
        await record(`${links}；${s.disabled.has(user) ? "已停用，登出设备失败" : "停用失败"}：${said(e)}`);
        throw e;
      }
    }
    await record(links);
    return { handover: { summary: done.summary, results: done.results } };
  }

  // ---- routes --------------------------------------------------------------------------------

  routes(r: Router, auth: (ctx: Ctx) => Promise<Caller>): void {
    const M = "/directory/manage";
    const withPerm = async (ctx: Ctx, perm: string) => {
      const c = await auth(ctx);
      return { c, me: this.manage.need(c, perm), s: this.directory.structureOf(c.org.slug) };
    };

    r.on("GET", `${M}/members`, async (ctx) => {
      const c = await auth(ctx);
      const me = this.manage.identity(c);
      if (!me.role) throw forbidden("只有组织管理员可以这样做");
      return this.members(c, me, ctx.url.searchParams);
    });

    r.on("POST", `${M}/depts`, async (ctx) => {
      const { c, me, s } = await withPerm(ctx, "dept");
      const b = await ctx.json();
      const name = this.deptName(b);
      const parent = b.parent_id === null || b.parent_id === undefined || b.parent_id === "" ? "" : str(b, "parent_id", { max: 64 });
      if (parent) this.needDept(s, me, parent);
      else if (me.role !== "super") throw forbidden("只有超级管理员可以新建一级部门");
      const id = newDeptId();
      s.depts.push({ id, name, parent_id: parent, sort: 0, leaders: this.leadersOf(b) ?? [] });
      this.place(s, id, parent);
      await this.audit(c, "新建部门", `新建部门「${this.path(s, id)}」`, { depts: [id] });
      return { dept: { id } };
    });

    r.on("POST", `${M}/depts/reorder`, async (ctx) => {
      const { c, me, s } = await withPerm(ctx, "dept");
      const b = await ctx.json();
      const parent = b.parent_id === null || b.parent_id === undefined || b.parent_id === "" ? "" : str(b, "parent_id", { max: 64 });
      if (parent) this.needDept(s, me, parent);
      else if (me.role !== "super") throw forbidden("只有超级管理员可以调整一级部门的顺序");
      const ids = Array.isArray(b.ids) ? b.ids : [];
      const now = this.children(s, parent).map((d) => d.id);
      if (ids.length !== now.length || new Set(ids).size !== ids.length || ids.some((x: unknown) => typeof x !== "string" || !now.includes(x))) throw new HttpError(409, "M_CONFLICT", "部门列表已经变了，请刷新后再排");
      (ids as string[]).forEach((id, i) => (s.depts.find((d) => d.id === id)!.sort = i + 1));
      await this.audit(c, "调整部门顺序", `调整「${parent ? this.path(s, parent) : "一级部门"}」下的顺序`, parent ? { depts: [parent] } : {});
      return {};
    });

    r.on("PUT", `${M}/depts/:id`, async (ctx) => {
      const { c, me, s } = await withPerm(ctx, "dept");
      const id = ctx.params.id!;
      this.needDept(s, me, id);
      const d = s.depts.find((x) => x.id === id)!;
      const b = await ctx.json();
      const changes: string[] = [];
      if (b.name !== undefined) {
        const name = this.deptName(b);
        if (name !== d.name) changes.push(`改名为「${name}」`);
        d.name = name;
      }
      const leaders = this.leadersOf(b);
      if (leaders && JSON.stringify(leaders) !== JSON.stringify(d.leaders)) {
        d.leaders = leaders;
        changes.push("更新负责人");
      }
      if (b.parent_id !== undefined || b.index !== undefined) {
        const parent = b.parent_id === undefined ? d.parent_id : b.parent_id === null || b.parent_id === "" ? "" : str(b, "parent_id", { max: 64 });
        if (parent !== d.parent_id && me.role !== "super" && me.scope.includes(id)) throw forbidden("你管理范围的最上级部门不能移动");
        if (parent && this.directory.subtree(s, [id]).has(parent)) throw bad("不能移到自己的下级部门里");
        if (parent) this.needDept(s, me, parent);
        else if (me.role !== "super" && parent !== d.parent_id) throw forbidden("只有超级管理员可以把部门移到一级");
        else if (me.role !== "super" && b.index !== undefined) throw forbidden("只有超级管理员可以调整一级部门的顺序");
        const index = b.index === undefined ? undefined : Number(b.index);
        if (index !== undefined && !Number.isFinite(index)) throw bad("index 格式不对");
        if (parent !== d.parent_id) changes.push(`移到「${parent ? this.path(s, parent) : "一级部门"}」下`);
        this.place(s, id, parent, index);
      }
      await this.audit(c, "编辑部门", `部门「${this.path(s, id)}」：${changes.join("，") || "没有变化"}`, { depts: [id] });
      return {};
    });

    r.on("DELETE", `${M}/depts/:id`, async (ctx) => {
      const { c, me, s } = await withPerm(ctx, "dept");
      const id = ctx.params.id!;
      this.needDept(s, me, id);
      if (me.role !== "super" && me.scope.includes(id)) throw forbidden("你管理范围的最上级部门不能删除");
      const subs = s.depts.filter((d) => d.parent_id === id).length;
      const people = [...s.people.values()].filter((p) => (p.depts ?? []).includes(id)).length;
      if (subs || people) throw new HttpError(409, "M_CONFLICT", `部门下还有 ${[subs ? `${subs} 个子部门` : "", people ? `${people} 名成员` : ""].filter(Boolean).join("、")}，不能删除`);
      const path = this.path(s, id);
      const parentId = s.depts.find((d) => d.id === id)!.parent_id;
      s.depts = s.depts.filter((d) => d.id !== id);
      // Recorded under the parent: the department itself is gone.
      await this.audit(c, "删除部门", `删除部门「${path}」`, parentId ? { depts: [parentId] } : {});
      return {};
    });

    r.on("POST", `${M}/members/batch`, async (ctx) => {
      const { c, me } = await withPerm(ctx, "member");
      return this.batch(c, me, await ctx.json());
    });

    r.on("PUT", `${M}/members/:user`, async (ctx) => {
      const { c, me } = await withPerm(ctx, "member");
      await this.putMember(c, me, ctx.params.user!, await ctx.json());
      return {};
    });

    r.on("GET", `${M}/members/:user/handover`, async (ctx) => {
      const { c, me, s } = await withPerm(ctx, "status");
      const user = ctx.params.user!;
      await this.needAccount(c, s, me, user);
      return this.inventory(c, user);
    });

    r.on("POST", `${M}/members/:user/handover`, async (ctx) => {
      const { c, me } = await withPerm(ctx, "status");
      const b = await ctx.json();
      return this.handover(c, me, ctx.params.user!, b, str(b, "reason", { optional: true, max: 200 }), false);
    });

    r.on("POST", `${M}/members/:user/:op`, async (ctx) => {
      const { c, me } = await withPerm(ctx, "status");
      const op = ctx.params.op!;
      if (!["disable", "enable", "reset-login"].includes(op)) throw new HttpError(404, "M_UNRECOGNIZED", "没有这个操作");
      const b = await ctx.json();
      const reason = str(b, "reason", { optional: true, max: 200 });
      const user = ctx.params.user!;
      if (op === "disable" && b.handover !== undefined) {
        if (!b.handover || typeof b.handover !== "object" || Array.isArray(b.handover)) throw bad("handover 格式不对");
        return this.handover(c, me, user, b.handover as Record<string, unknown>, reason, true);
      }
      await this.status(c, me, user, op, reason);
      return {};
    });
  }
}
