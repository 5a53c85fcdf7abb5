// The gateway's sites service: sites keep draft and published files, a page tree and grants that
// give roles. The site host (siteHost.ts) serves them; launches are handed out here.
import { randomBytes } from "node:crypto";
import type { Caller } from "./caller";
import { HttpError, Router, str, type Ctx } from "./http";
import { SITES_DOMAIN, SITES_PORT, SiteHost, originOf } from "./siteHost";
import { SiteData, csvText, schemaDiff, type TableInput } from "./siteData";
import { dataDetail, dataOf, dataRoutes, type DataHost } from "./siteDataRoutes";
import { RANK, ROLE_TEXT, atLeast, best, enc, isRole, newId, newPage as page, type Actor, type Grant, type Page, type Role, type SchemaSnapshot, type Site } from "./siteModel";
import { lineDiff } from "./lineDiff";
import { zipStored } from "./zip";
import { isOrgAdmin } from "./orgs";
import { records, refill } from "./persist";

const SLUG_RE = /^[a-z][a-z0-9-]{2,39}$/;
const FILE_RE = /^[a-z0-9][a-z0-9._/-]{0,199}$/i;

// Messages saved into a site from chat.
const CLIPS: TableInput = {
  name: "clips",
  label: "收进的消息",
  fields: {
    body: { label: "内容", type: "text" },
    sender: { label: "发送人", type: "person" },
    sent_at: { label: "发送时间", type: "datetime" },
    page: { label: "页面", type: "text" },
    room_id: { label: "群", type: "text" },
    event_id: { label: "消息", type: "text" },
    note: { label: "备注", type: "text" },
  },
  access_text: "能看那一页的人都能看到",
};

const under = (path: string, scope: string) => path === scope || path.startsWith(scope + "/");

interface Policy {
  creators: "all" | "admins" | "depts";
  creator_depts: string[];
  allow_public: boolean;
  allow_partner: boolean;
  allow_external_hosts: boolean;
  allow_notify: boolean;
}

interface Template {
  id: string;
  kind: "builtin" | "org";
  org?: string;
  icon: string;
  name: string;
  dept: string;
  desc: string;
  pages: string[];
  collections: string[];
  files: Map<string, string>;
  // the tables' structure and rules, without rows
  schema?: SchemaSnapshot;
  created_by?: string;
  created_by_name?: string;
}

const BUILTIN: Template[] = [
  {
    id: "tpl_expense",
    kind: "builtin",
    icon: "🧾",
    name: "报销登记",
    dept: "财务",
    desc: "员工提交报销，财务查看和改状态",
    pages: [],
    collections: ["报销单"],
    schema: {
      expenses: {
        label: "报销单",
        page_path: "/",
        fields: { item: { label: "事项", type: "text" }, amount: { label: "金额", type: "money" }, status: { label: "状态", type: "select" } },
        access_text: "员工看自己提交的，财务看全部",
      },
    },
    files: new Map([["index.html", "<!doctype html><meta charset=utf-8><title>报销登记</title><nav id=nav></nav><h1>报销登记</h1><script>dovrask.pages.renderNav('#nav')</script>"]]),
  },
  {
    id: "tpl_roster",
    kind: "builtin",
    icon: "📋",
    name: "值班表",
    dept: "行政",
    desc: "排班和换班登记",
    pages: ["换班"],
    collections: [],
    files: new Map([["index.html", "<!doctype html><meta charset=utf-8><title>值班表</title><nav id=nav></nav><h1>值班表</h1><script>dovrask.pages.renderNav('#nav')</script>"]]),
  },
];

export class SitesService implements DataHost {
  private readonly sites = new Map<string, Site>(); // by "org/slug"
  private readonly templates: Template[] = [...BUILTIN];
  private readonly policies = new Map<string, Policy>();
  // Display names of everyone the service has seen, for the names it lists of others (approvers).
  private readonly names = new Map<string, string>();
  readonly host = new SiteHost(
    (org, slug) => this.sites.get(this.key(org, slug)),
    (site, user, role) => this.pagesFor(site, user, role),
    (site) => (this.policyOf(site.org).allow_external_hosts ? site.cspHosts : []),
    (site) => !!site.publicLink && this.policyOf(site.org).allow_public,
    (site) => this.record(site, { user: "", name: "访客" }, "session.public", "公开链接访问"),
  );
  /** The departments a person is in, by name and by full path, with every department above them. */
  deptsOf: (org: string, user: string) => string[] = () => [];
  /** Test switch: refuse new sites with this text. */
  createBlocked = "";

  constructor() {
    records.keep(
      "sites",
      // Built-in templates come from the code; only the company ones are kept.
      () => ({ sites: this.sites, templates: this.templates.filter((t) => t.kind === "org"), policies: this.policies, names: this.names }),
      (d: { sites: Map<string, Site>; templates: Template[]; policies: Map<string, Policy>; names: Map<string, string> }) => {
        for (const site of d.sites.values()) site.data = Object.assign(new SiteData(), site.data);
        refill(this.sites, d.sites);
        refill(this.templates, [...BUILTIN, ...d.templates]);
        refill(this.policies, d.policies);
        refill(this.names, d.names);
      },
    );
  }

  resetSwitches(): void {
    this.host.resetSwitches();
    this.createBlocked = "";
  }

  /** The sites a person owns in a workspace, for an offboarding's inventory. */
  ownedBy(org: string, user: string): Array<{ name: string }> {
    return [...this.sites.values()].filter((x) => x.org === org && x.owner === user).map((x) => ({ name: x.name }));
  }

  giveTo(org: string, from: string, to: string, toName: string): number {
    const mine = [...this.sites.values()].filter((x) => x.org === org && x.owner === from);
    for (const site of mine) Object.assign(site, { owner: to, ownerName: toName, updated: Date.now() });
    if (toName) this.names.set(to, toName);
    return mine.length;
  }

  private key(org: string, slug: string): string {
    return org + "/" + slug;
  }

  private async joinedRooms(c: Caller): Promise<Set<string>> {
    return new Set((await c.hs.call<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms", c.token)).joined_rooms);
  }

  // One profile read per person and request: a handler names its caller in the site, the version and the audit.
  private readonly asked = new WeakMap<Caller, Map<string, Promise<string>>>();

  private nameOf(c: Caller, user = c.userId): Promise<string> {
    let mine = this.asked.get(c);
    if (!mine) this.asked.set(c, (mine = new Map()));
    let name = mine.get(user);
    if (!name) mine.set(user, (name = this.fetchName(c, user)));
    return name;
  }

  private async fetchName(c: Caller, user: string): Promise<string> {
    let name = user;
    try {
      const p = await c.hs.call<{ displayname?: string }>("GET", `/_matrix/client/v3/profile/${enc(user)}`, c.token);
      name = p.displayname || user;
    } catch {
      // the id stands in for the name
    }
    this.names.set(user, name);
    return name;
  }

  nameFor(user: string): string {
    return this.names.get(user) ?? user;
  }

  async actor(c: Caller): Promise<Actor> {
    return { user: c.userId, name: await this.nameOf(c) };
  }

  roleAt(site: Site, path: string, user: string, role: Role | null): Role | null {
    const p = site.pages.find((q) => q.path === path) ?? site.pages.find((q) => q.path === "/")!;
    return this.pageRole(site, p, user, role);
  }

  // Grants to groups are left out: who is in a group is not known here without that person's token.
  editorsOf(site: Site, path: string): string[] {
    const people = new Set([site.owner, ...site.grants.filter((g) => g.type === "user").map((g) => g.subject)]);
    for (const p of site.pages) for (const u of [...p.owners, ...p.grants.map((g) => g.subject)]) people.add(u);
    return [...people].filter((u) => atLeast(this.roleAt(site, path, u, this.siteRole(site, u, new Set())), "editor"));
  }

  // The user's site-level role: ownership, then the best grant that names them, their group or everyone.
  private siteRole(site: Site, user: string, rooms: Set<string>): Role | null {
    if (site.owner === user) return "owner";
    let role: Role | null = null;
    let depts: string[] | undefined;
    const partners = this.policyOf(site.org).allow_partner;
    for (const g of site.grants) {
      if (
        (g.type === "user" && g.subject === user) ||
        (g.type === "org" && g.subject === "*") ||
        (g.type === "room" && rooms.has(g.subject)) ||
        (g.type === "partner" && partners && g.subject === user) ||
        (g.type === "dept" && (depts ??= this.deptsOf(site.org, user)).includes(g.subject))
      )
        role = best(role, g.role);
    }
    return role;
  }

  // A page inherits the role from its parent unless it is restricted; its owners own it.
  private pageRole(site: Site, p: Page, user: string, siteRole: Role | null): Role | null {
    if (p.owners.includes(user)) return "owner";
    const own = p.grants.filter((g) => g.subject === user).reduce<Role | null>((r, g) => best(r, g.role), null);
    if (p.restricted) return site.owner === user ? "owner" : own;
    const parent = p.parent ? site.pages.find((q) => q.id === p.parent) : undefined;
    return best(parent ? this.pageRole(site, parent, user, siteRole) : siteRole, own);
  }

  private pageAt(site: Site, path: string): Page {
    const p = site.pages.find((q) => q.path === path);
    if (!p) throw new HttpError(404, "M_NOT_FOUND", "找不到这一页");
    return p;
  }

  private policyOf(org: string): Policy {
    let p = this.policies.get(org);
    if (!p) this.policies.set(org, (p = { creators: "all", creator_depts: [], allow_public: false, allow_partner: true, allow_external_hosts: false, allow_notify: true }));
    return p;
  }

  private policyReply(org: string) {
    const p = this.policyOf(org);
    const count = [...this.sites.values()].filter((s) => s.org === org && s.status !== "archived").length;
    const { creator_depts, ...rest } = p;
    return { ...rest, creator_depts_text: creator_depts, quota: { label: "标准版", sites: 50, rows_per_site: 100000, file_mb: 20, code_mb: 5, public_link: true }, usage: { sites: count, attach_bytes: 0 } };
  }

  async access(c: Caller, slug: string): Promise<{ site: Site; role: Role; rooms: Set<string> }> {
    const site = this.sites.get(this.key(c.org.slug, slug));
    if (!site || site.status === "archived") throw new HttpError(404, "M_NOT_FOUND", "找不到这个站点");
    const rooms = await this.joinedRooms(c);
    const role = this.siteRole(site, c.userId, rooms);
    if (!role) throw new HttpError(403, "M_FORBIDDEN", "你没有这个站点的权限");
    return { site, role, rooms };
  }

  private need(role: Role, wanted: Role): void {
    if (RANK[role] < RANK[wanted]) throw new HttpError(403, "M_FORBIDDEN", `需要${ROLE_TEXT[wanted]}权限`);
  }

  private isOrgAdmin(c: Caller): boolean {
    return isOrgAdmin(c.org, c.hs, c.userId);
  }

  private pagesFor(site: Site, user: string, role: Role) {
    return site.pages
      .map((p) => {
        const r = this.pageRole(site, p, user, role);
        return r
          ? { id: p.id, path: p.path, title: p.title, icon: p.path === "/" ? "🏠" : "📄", kind: p.path === "/" ? "home" : "channel", kind_text: p.path === "/" ? "主页" : "频道", parent: p.parent, role: r, role_text: ROLE_TEXT[r], mine: p.owners.includes(user) || (p.path === "/" && site.owner === user), owners: p.owners, owner_names: p.owners, restricted: p.restricted }
          : null;
      })
      .filter((p) => p !== null);
  }

  private summary(site: Site, user: string, role: Role) {
    return {
      id: site.id,
      slug: site.slug,
      name: site.name,
      description: site.description,
      role,
      company: site.grants.some((g) => g.type === "org"),
      status: site.status,
      owner_name: site.ownerName,
      updated: site.updated,
      published_version: site.published?.version ?? null,
      my_pages: site.pages.filter((p) => p.path !== "/" && p.owners.includes(user)).map((p) => ({ path: p.path, title: p.title })),
      icon: site.icon,
    };
  }

  // Channel owners change their own pages, so they edit too.
  private canEdit(site: Site, user: string, role: Role): boolean {
    return RANK[role] >= RANK.editor || site.pages.some((p) => p.owners.includes(user));
  }

  private async roomName(c: Caller, roomId: string): Promise<string> {
    try {
      return (await c.hs.call<{ name?: string }>("GET", `/_matrix/client/v3/rooms/${enc(roomId)}/state/m.room.name`, c.token)).name || roomId;
    } catch {
      return roomId;
    }
  }

  // Pages added, moved, renamed or removed since the last whole-site publish.
  private structureDirty(site: Site): boolean {
    const live = site.versions.filter((v) => !v.scope).at(-1)?.pages;
    const shape = (pages: Page[]) => JSON.stringify(pages.map((p) => [p.id, p.path, p.title, p.parent]).sort());
    return !!live && shape(live) !== shape(site.pages);
  }

  private async detail(c: Caller, site: Site, role: Role) {
    const user = c.userId;
    const pages = await Promise.all(this.pagesFor(site, user, role).map(async (p) => ({ ...p, owner_names: await Promise.all(p.owners.map((u) => this.nameOf(c, u))) })));
    const can = { edit: this.canEdit(site, user, role), manage: role === "owner" };
    const policy = this.policyOf(site.org);
    const rooms = await Promise.all(site.rooms.map(async (r) => ({ room_id: r.room_id, name: await this.roomName(c, r.room_id), notify: r.notify && policy.allow_notify })));
    return {
      site: { id: site.id, slug: site.slug, name: site.name, description: site.description, icon: site.icon, kind: site.kind, url: originOf(site.org, site.slug) + "/", published_version: site.published?.version ?? null },
      role,
      site_role: role,
      role_text: ROLE_TEXT[role],
      can,
      pages,
      landing: "/",
      permissions: {
        owner: { name: site.ownerName },
        grants: await Promise.all(
          site.grants.map(async (g) => ({
            ...g,
            label: g.subject === "*" ? "全公司" : g.type === "user" || g.type === "partner" ? await this.nameOf(c, g.subject) : g.type === "room" ? await this.roomName(c, g.subject) : g.subject,
            type_text: { user: "人", room: "群", org: "全公司", dept: "部门", partner: "合作公司" }[g.type],
            role_text: ROLE_TEXT[g.role],
          })),
        ),
        public_link: !!site.publicLink && policy.allow_public,
        csp_hosts: policy.allow_external_hosts ? site.cspHosts : [],
        notify_rooms: rooms.filter((r) => r.notify).map((r) => ({ name: r.name })),
      },
      rooms,
      // The stand-in has no comments or direct edits on pages.
      collab: { open_comments: 0, edit_regions: 0 },
      structure_dirty: this.structureDirty(site),
      versions: this.versionsOf(site),
      ...dataDetail(this, site, user, role, can.edit),
    };
  }

  /** The sites filed in a drive folder that the caller may open, as drive entries. */
  async entriesIn(c: Caller, folder: string): Promise<Array<Record<string, unknown>>> {
    const here = [...this.sites.values()].filter((s) => s.org === c.org.slug && s.folder === folder && s.status !== "archived");
    if (!here.length) return [];
    const rooms = await this.joinedRooms(c);
    return here.flatMap((site) => {
      const role = this.siteRole(site, c.userId, rooms);
      if (!role) return [];
      return [{
        id: site.id, kind: "site", name: site.name, description: site.description, created: site.created, updated: site.updated, owner_name: site.ownerName,
        site_slug: site.slug, site_id: site.id, site_kind: site.kind, site_kind_text: site.kind === "doc" ? "文档" : "站点", site_role: role, site_role_text: ROLE_TEXT[role], shortcut: false,
        my_pages: site.pages.filter((p) => p.path !== "/" && p.owners.includes(c.userId)).map((p) => ({ title: p.title })),
        my_role: "viewer", can: { share: false, rename: false, move: false, trash: false, upload: false, comment: false, edit: false, link: false },
      }];
    });
  }

  private uniqueSlug(org: string, name: string): string {
    const base = name.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^[^a-z]+|-+$/g, "").slice(0, 30);
    const stem = SLUG_RE.test(base) ? base : "site";
    for (;;) {
      const slug = `${stem}-${randomBytes(2).toString("hex")}`;
      if (!this.sites.has(this.key(org, slug))) return slug;
    }
  }

  // Why the caller may not create a site, or "" when they may. Department lists are checked as
  // admins only here: the stand-in has no one's department at hand.
  private blockedFor(c: Caller): string {
    if (this.createBlocked) return this.createBlocked;
    const creators = this.policyOf(c.org.slug).creators;
    if (creators !== "all" && !this.isOrgAdmin(c)) return creators === "admins" ? "组织只允许管理员建站点" : "组织只允许指定部门建站点";
    return "";
  }

  private async create(c: Caller, b: Record<string, unknown>) {
    const blocked = this.blockedFor(c);
    if (blocked) throw new HttpError(403, "M_FORBIDDEN", blocked);
    const name = str(b, "name", { max: 80 });
    if (!name.trim()) throw new HttpError(400, "BAD_REQUEST", "站点名称不能为空");
    const description = str(b, "description", { optional: true, max: 200 });
    const folder = str(b, "folder", { optional: true, max: 100 }) || undefined;
    const files = new Map<string, string>();
    let icon = "";
    let pageTitles: string[] = [];
    let kind: Site["kind"] = "app";
    let schema: SchemaSnapshot = {};
    if (b.template !== undefined) {
      const tpl = this.templates.find((x) => x.id === b.template && (x.kind === "builtin" || x.org === c.org.slug));
      if (!tpl) throw new HttpError(404, "M_NOT_FOUND", "找不到这个模板");
      tpl.files.forEach((v, k) => files.set(k, v));
      icon = tpl.icon;
      pageTitles = tpl.pages;
      schema = structuredClone(tpl.schema ?? {});
    } else if (b.copy_from !== undefined) {
      const from = [...this.sites.values()].find((s) => s.id === b.copy_from && s.org === c.org.slug);
      if (!from) throw new HttpError(404, "M_NOT_FOUND", "找不到这个站点");
      const r = this.siteRole(from, c.userId, await this.joinedRooms(c));
      if (!r || RANK[r] < RANK.editor) throw new HttpError(403, "M_FORBIDDEN", "需要编辑者权限才能复制");
      from.draft.forEach((v, k) => files.set(k, v));
      schema = dataOf(from).snapshot();
      icon = from.icon;
      kind = from.kind;
      pageTitles = from.pages.filter((p) => p.path !== "/").map((p) => p.title);
    } else if (b.kind === "doc") {
      kind = "doc";
      files.set("index.html", `<!doctype html><meta charset="utf-8"><title>${name.replace(/[&<>"']/g, "")}</title><article contenteditable></article>`);
    } else {
      if (!Array.isArray(b.files) || b.files.length === 0 || b.files.length > 50) throw new HttpError(400, "BAD_REQUEST", "files 格式不对");
      for (const f of b.files as Array<Record<string, unknown>>) {
        const path = str(f, "path", { max: 200 });
        if (!FILE_RE.test(path) || path.includes("..")) throw new HttpError(400, "BAD_REQUEST", "文件路径不对");
        files.set(path, str(f, "content", { max: 512 * 1024 }));
      }
    }
    const slug = this.uniqueSlug(c.org.slug, name);
    const now = Date.now();
    const home = page("主页", "/", null);
    const site: Site = {
      id: newId("site_"),
      slug,
      org: c.org.slug,
      name,
      description,
      icon,
      kind,
      owner: c.userId,
      ownerName: await this.nameOf(c),
      folder,
      created: now,
      updated: now,
      status: "draft",
      draft: files,
      published: null,
      grants: [],
      pages: [home, ...pageTitles.map((title, i) => page(title, `/p${i + 1}`, home.id))],
      rooms: [],
      data: new SiteData(),
      cspHosts: [],
      audit: [],
      versions: [],
    };
    // The tables come along empty; their pages are not the same pages here, so they are site-wide.
    for (const t of Object.values(schema)) t.page_path = "/";
    site.data.rollback(schema, () => true, site.ownerName);
    await this.log(site, c, "site.create", name);
    if (b.publish === true) this.publish(site, "新建", site.ownerName), await this.log(site, c, "site.publish", "v1");
    this.sites.set(this.key(c.org.slug, slug), site);
    return { site: this.summary(site, c.userId, "owner") };
  }

  private async log(site: Site, c: Caller, action: string, summary: string): Promise<void> {
    this.record(site, await this.actor(c), action, summary);
  }

  record(site: Site, a: Actor, action: string, summary: string): void {
    site.audit.push({ id: newId("au_"), actor: a.user, actor_name: a.name, ...(a.via ? { via: a.via } : {}), action, at: Date.now(), summary });
  }

  /**
   * What the user's own AI does to a site through the site tools: files, tables (created or
   * replaced), records, live views and requests for views; each change audited as theirs via the AI.
   */
  aiChange(org: string, slug: string, b: Record<string, unknown>): boolean {
    const site = this.sites.get(this.key(org, slug));
    if (!site) return false;
    const who: Actor = { user: str(b, "user_id", { max: 255 }), name: str(b, "name", { max: 80 }), via: `ai:${str(b, "agent", { max: 40 })}${b.confirmed === true ? "|confirmed" : ""}` };
    this.names.set(who.user, who.name);
    const changes = dataOf(site).aiChange(b, new Set(site.pages.map((p) => p.path)), who);
    const files = Object.entries(b.files && typeof b.files === "object" ? b.files : {}).filter(([path, content]) => typeof content === "string" && FILE_RE.test(path) && !path.includes(".."));
    for (const [path, content] of files) site.draft.set(path, content as string);
    if (files.length) changes.unshift({ action: "files.update", summary: files.map(([path]) => path).join("、") });
    for (const ch of changes) this.record(site, who, ch.action, ch.summary);
    site.updated = Date.now();
    return true;
  }

  // A new published version: the whole draft, or only the files of one page (under "pages{path}/").
  private publish(site: Site, note: string, byName: string, page?: Page): number {
    const version = (site.published?.version ?? 0) + 1;
    let files = new Map(site.draft);
    if (page && site.published) {
      const prefix = `pages${page.path}/`;
      files = new Map([...site.published.files].filter(([k]) => !k.startsWith(prefix)));
      for (const [k, v] of site.draft) if (k.startsWith(prefix)) files.set(k, v);
    }
    // A page's publish takes that page's tables as they are now and the rest as last published.
    let schema = dataOf(site).snapshot();
    const last = site.versions.find((v) => v.version === site.published?.version);
    if (page && last) {
      const mine = ([, t]: [string, { page_path: string }]) => under(t.page_path, page.path);
      schema = Object.fromEntries([...Object.entries(last.schema).filter((e) => !mine(e)), ...Object.entries(schema).filter(mine)]);
    }
    site.published = { version, files };
    site.versions.push({ version, ...(page ? { scope: page.title } : {}), note, by_name: byName, at: Date.now(), files: new Map(files), pages: structuredClone(site.pages), schema });
    site.status = "published";
    site.updated = Date.now();
    return version;
  }

  private versionsOf(site: Site) {
    return site.versions
      .map((v) => ({ version: v.version, scope: v.scope, note: v.note, by_name: v.by_name, via: v.via, at: v.at, size: [...v.files.values()].reduce((n, f) => n + Buffer.byteLength(f), 0), current: v.version === site.published?.version }))
      .reverse();
  }

  private diff(site: Site, to: string) {
    const draft = to === "draft";
    const target = draft ? null : site.versions.find((v) => v.version === Number(to));
    if (!draft && !target) throw new HttpError(404, "M_NOT_FOUND", "没有这个版本");
    const before = draft ? site.versions.find((v) => v.version === site.published?.version) : site.versions.find((v) => v.version === target!.version - 1);
    const oldFiles = before?.files ?? new Map<string, string>();
    const newFiles = draft ? site.draft : target!.files;
    const oldPages = before?.pages ?? [];
    const collections = schemaDiff(before?.schema ?? {}, draft ? dataOf(site).snapshot() : target!.schema);
    const newPages = draft ? site.pages : target!.pages;
    const files = [];
    for (const path of new Set([...oldFiles.keys(), ...newFiles.keys()])) {
      const a = oldFiles.get(path);
      const b = newFiles.get(path);
      if (a === b) continue;
      const status = a === undefined ? "added" : b === undefined ? "removed" : "changed";
      const tooBig = (a?.length ?? 0) > 200_000 || (b?.length ?? 0) > 200_000;
      const lines = tooBig ? [] : lineDiff(a ?? "", b ?? "");
      files.push({ path, status, lines, added: lines.filter((l) => l.op === "+").length, removed: lines.filter((l) => l.op === "-").length, too_big: tooBig, size_before: Buffer.byteLength(a ?? ""), size_after: Buffer.byteLength(b ?? "") });
    }
    const pages = [];
    for (const p of newPages) {
      const was = oldPages.find((q) => q.id === p.id);
      if (!was) pages.push({ path: p.path, title: p.title, status: "added" });
      else if (was.path !== p.path || was.title !== p.title) pages.push({ path: p.path, title: p.title, status: "changed", ...(was.path !== p.path ? { from: was.path } : {}) });
    }
    for (const q of oldPages) if (!newPages.some((p) => p.id === q.id)) pages.push({ path: q.path, title: q.title, status: "removed" });
    const from = before ? `v${before.version}` : "空";
    const toText = draft ? "草稿" : `v${target!.version}`;
    return files.length || pages.length || collections.length ? { unchanged: false, from, to: toText, pages, collections, files } : { unchanged: true, from, to: toText };
  }

  routes(r: Router, auth: (ctx: Ctx) => Promise<Caller>): void {
    const base = "/sites";
    const on = (method: string, path: string, h: (ctx: Ctx) => unknown) => r.on(method, base + path, h);

    on("GET", "/", async (ctx) => {
      const c = await auth(ctx);
      const filter = ctx.url.searchParams.get("filter") ?? "all";
      const q = (ctx.url.searchParams.get("q") ?? "").trim().toLowerCase();
      const rooms = await this.joinedRooms(c);
      const out = [];
      for (const site of [...this.sites.values()].filter((s) => s.org === c.org.slug && s.status !== "archived").sort((a, b) => b.updated - a.updated)) {
        const role = this.siteRole(site, c.userId, rooms);
        if (!role) continue;
        if (filter === "mine" && site.owner !== c.userId) continue;
        if (filter === "shared" && site.owner === c.userId) continue;
        if (filter === "company" && !site.grants.some((g) => g.type === "org")) continue;
        if (q && !`${site.name} ${site.description} ${site.slug}`.toLowerCase().includes(q)) continue;
        out.push(this.summary(site, c.userId, role));
      }
      return { sites: out };
    });

    on("GET", "/info", async (ctx) => {
      const c = await auth(ctx);
      const blocked = this.blockedFor(c);
      return {
        origin_template: `http://{slug}.${c.org.slug}.${SITES_DOMAIN}:${SITES_PORT}`,
        can_create: !blocked,
        create_blocked: blocked,
        org_admin: this.isOrgAdmin(c),
      };
    });

    on("GET", "/templates", async (ctx) => {
      const c = await auth(ctx);
      return {
        templates: this.templates
          .filter((x) => x.kind === "builtin" || x.org === c.org.slug)
          .map(({ id, kind, icon, name, dept, desc, pages, collections, created_by, created_by_name }) => ({ id, kind, icon, name, dept, desc, pages, collections, created_by, created_by_name })),
      };
    });

    on("DELETE", "/templates/:id", async (ctx) => {
      const c = await auth(ctx);
      const i = this.templates.findIndex((x) => x.id === ctx.params.id && x.kind === "org" && x.org === c.org.slug);
      if (i < 0) throw new HttpError(404, "M_NOT_FOUND", "找不到这个模板");
      if (this.templates[i]!.created_by !== c.userId) throw new HttpError(403, "M_FORBIDDEN", "只有建模板的人能删除");
      this.templates.splice(i, 1);
      return {};
    });

    on("POST", "/", async (ctx) => this.create(await auth(ctx), await ctx.json()));

    on("GET", "/by-room/:room", async (ctx) => {
      const c = await auth(ctx);
      const room = ctx.params.room!;
      const rooms = await this.joinedRooms(c);
      if (!rooms.has(room)) throw new HttpError(403, "M_FORBIDDEN", "你不在这个群里");
      const out = [];
      for (const site of this.sites.values()) {
        if (site.org !== c.org.slug || site.status === "archived" || !site.rooms.some((x) => x.room_id === room)) continue;
        const role = this.siteRole(site, c.userId, rooms);
        if (role) out.push(this.summary(site, c.userId, role));
      }
      return { sites: out };
    });

    on("GET", "/:slug", async (ctx) => {
      const c = await auth(ctx);
      const { site, role } = await this.access(c, ctx.params.slug!);
      return this.detail(c, site, role);
    });

    on("POST", "/:slug/launch", async (ctx) => {
      const c = await auth(ctx);
      const { site, role } = await this.access(c, ctx.params.slug!);
      const b = await ctx.json();
      const draft = b.draft === true;
      const path = str(b, "path", { optional: true, max: 200 }).replace(/^\/+/, "");
      if (draft && !site.pages.some((p) => p.owners.includes(c.userId))) this.need(role, "editor");
      else if (!site.published) throw new HttpError(409, "M_NOT_PUBLISHED", "站点还没有发布");
      return this.host.launch(site, { user: c.userId, name: await this.nameOf(c), role, draft, path });
    });

    on("POST", "/:slug/publish", async (ctx) => {
      const c = await auth(ctx);
      const { site, role } = await this.access(c, ctx.params.slug!);
      const b = await ctx.json();
      const path = str(b, "page", { optional: true, max: 200 });
      if (!path || path === "/") {
        this.need(this.pageRole(site, this.pageAt(site, "/"), c.userId, role) ?? "viewer", "editor");
        const version = this.publish(site, str(b, "note", { optional: true, max: 200 }), await this.nameOf(c));
        await this.log(site, c, "site.publish", `v${version}`);
        return { version };
      }
      // A channel owner publishes only their channel, and only once the whole site went out.
      const p = this.pageAt(site, path);
      this.need(this.pageRole(site, p, c.userId, role) ?? "viewer", "editor");
      if (!site.published) throw new HttpError(409, "M_NOT_PUBLISHED", "站点还没整站发布过");
      const version = this.publish(site, str(b, "note", { optional: true, max: 200 }), await this.nameOf(c), p);
      await this.log(site, c, "site.publish", `v${version}（${p.title}）`);
      return { version, scope: p.title };
    });

    on("GET", "/:slug/pages", async (ctx) => {
      const c = await auth(ctx);
      const { site, role } = await this.access(c, ctx.params.slug!);
      return { pages: this.pagesFor(site, c.userId, role), landing: "/" };
    });

    on("PUT", "/:slug/permissions", async (ctx) => {
      const c = await auth(ctx);
      const { site, role } = await this.access(c, ctx.params.slug!);
      this.need(role, "owner");
      const b = await ctx.json();
      const policy = this.policyOf(site.org);
      if (b.public_link !== undefined) {
        if (typeof b.public_link !== "boolean") throw new HttpError(400, "BAD_REQUEST", "public_link 格式不对");
        if (b.public_link && !policy.allow_public) throw new HttpError(403, "M_FORBIDDEN", "组织策略不允许公开链接");
        site.publicLink = b.public_link;
      }
      for (const g of Array.isArray(b.add) ? (b.add as Array<Record<string, unknown>>) : []) {
        const type = str(g, "type", { max: 10 }) as Grant["type"];
        const subject = str(g, "subject", { max: 255 }).trim();
        if (!["user", "room", "org", "dept", "partner"].includes(type) || !subject || !isRole(g.role) || g.role === "owner") throw new HttpError(400, "BAD_REQUEST", "授权格式不对");
        if (type === "partner" && !policy.allow_partner) throw new HttpError(403, "M_FORBIDDEN", "组织策略不允许共享给合作公司");
        if (type === "partner" && g.role === "editor") throw new HttpError(400, "BAD_REQUEST", "合作公司成员不能做编辑者");
        site.grants = site.grants.filter((x) => !(x.type === type && x.subject === subject));
        site.grants.push({ type, subject: type === "org" ? "*" : subject, role: g.role });
      }
      for (const g of Array.isArray(b.remove) ? (b.remove as Array<Record<string, unknown>>) : []) site.grants = site.grants.filter((x) => !(x.type === g.type && x.subject === g.subject));
      site.updated = Date.now();
      await this.log(site, c, "permissions.update", JSON.stringify(b).slice(0, 200));
      return {};
    });

    on("PUT", "/:slug/rooms", async (ctx) => {
      const c = await auth(ctx);
      const { site, role, rooms } = await this.access(c, ctx.params.slug!);
      this.need(role, "editor");
      const b = await ctx.json();
      const changed: string[] = [];
      const notifies = this.policyOf(site.org).allow_notify;
      if (!notifies && b.notify && typeof b.notify === "object" && Object.values(b.notify as Record<string, unknown>).some((on) => on === true)) {
        throw new HttpError(403, "M_FORBIDDEN", "组织策略不允许站点发通知");
      }
      for (const a of Array.isArray(b.add) ? (b.add as Array<Record<string, unknown>>) : []) {
        const id = str(a, "room_id", { max: 255 });
        if (!rooms.has(id)) throw new HttpError(403, "M_FORBIDDEN", "你不在这个群里");
        if (!site.rooms.some((x) => x.room_id === id)) site.rooms.push({ room_id: id, notify: notifies }), changed.push(id);
      }
      for (const id of Array.isArray(b.remove) ? (b.remove as unknown[]) : []) {
        const before = site.rooms.length;
        site.rooms = site.rooms.filter((x) => x.room_id !== id);
        if (site.rooms.length !== before) changed.push(String(id));
      }
      if (b.notify && typeof b.notify === "object") {
        for (const [id, on] of Object.entries(b.notify as Record<string, unknown>)) {
          const link = site.rooms.find((x) => x.room_id === id);
          if (link && link.notify !== (on === true)) (link.notify = on === true), changed.push(id);
        }
      }
      return { changed };
    });

    on("POST", "/:slug/clip", async (ctx) => {
      const c = await auth(ctx);
      const { site, role } = await this.access(c, ctx.params.slug!);
      const b = await ctx.json();
      const roomId = str(b, "room_id", { max: 255 });
      const eventId = str(b, "event_id", { max: 255 });
      const path = str(b, "page", { max: 200 });
      const note = str(b, "note", { optional: true, max: 500 }).trim();
      const target = site.pages.find((p) => p.path === path);
      const pageRole = target ? this.pageRole(site, target, c.userId, role) : null;
      if (!target || !pageRole) throw new HttpError(404, "M_NOT_FOUND", "找不到这一页");
      if (RANK[pageRole] < RANK.writer) throw new HttpError(403, "M_FORBIDDEN", "你不能往这一页写入");
      // Read as the caller: only a message they can see may be saved.
      const ev = await c.hs.call<{ sender: string; origin_server_ts: number; content: { body?: unknown } }>("GET", `/_matrix/client/v3/rooms/${enc(roomId)}/event/${enc(eventId)}`, c.token);
      const data = dataOf(site);
      if (!data.live(CLIPS.name)) data.applySchema([CLIPS], new Set(["/"]));
      const body = typeof ev.content?.body === "string" ? ev.content.body : "";
      data.insert(CLIPS.name, [{ body, sender: { id: ev.sender, name: await this.nameOf(c, ev.sender) }, sent_at: ev.origin_server_ts, page: path, room_id: roomId, event_id: eventId, ...(note ? { note } : {}) }], await this.actor(c));
      site.updated = Date.now();
      await this.log(site, c, "data.insert", `收进 ${path}`);
      return { page: path };
    });

    on("POST", "/:slug/template", async (ctx) => {
      const c = await auth(ctx);
      const { site, role } = await this.access(c, ctx.params.slug!);
      this.need(role, "editor");
      const b = await ctx.json();
      const name = str(b, "name", { max: 80 }).trim();
      if (!name) throw new HttpError(400, "BAD_REQUEST", "模板名称不能为空");
      const existing = this.templates.find((x) => x.kind === "org" && x.org === c.org.slug && x.name === name && x.created_by === c.userId);
      const tpl: Template = existing ?? { id: newId("tpl_"), kind: "org", org: c.org.slug, icon: site.icon || "🧩", name, dept: "", desc: "", pages: [], collections: [], files: new Map(), created_by: c.userId, created_by_name: site.ownerName };
      tpl.dept = str(b, "dept", { optional: true, max: 80 });
      tpl.desc = str(b, "description", { optional: true, max: 200 });
      tpl.pages = site.pages.filter((p) => p.path !== "/").map((p) => p.title);
      tpl.files = new Map(site.draft);
      tpl.schema = dataOf(site).snapshot();
      tpl.collections = Object.values(tpl.schema).map((t) => t.label);
      if (!existing) this.templates.push(tpl);
      return { updated: !!existing };
    });

    on("PUT", "/:slug", async (ctx) => {
      const c = await auth(ctx);
      const { site, role } = await this.access(c, ctx.params.slug!);
      this.need(role, "editor");
      const b = await ctx.json();
      const name = str(b, "name", { max: 80 });
      if (!name.trim()) throw new HttpError(400, "BAD_REQUEST", "站点名称不能为空");
      site.name = name;
      site.description = str(b, "description", { optional: true, max: 200 });
      site.updated = Date.now();
      await this.log(site, c, "site.update", name);
      return {};
    });

    on("DELETE", "/:slug", async (ctx) => {
      const c = await auth(ctx);
      const { site, role } = await this.access(c, ctx.params.slug!);
      this.need(role, "owner");
      site.status = "archived";
      await this.log(site, c, "site.delete", site.name);
      return {};
    });

    on("POST", "/:slug/pages", async (ctx) => {
      const c = await auth(ctx);
      const { site, role } = await this.access(c, ctx.params.slug!);
      const b = await ctx.json();
      const path = str(b, "path", { max: 200 });
      const segs = path.split("/").slice(1);
      if (!path.startsWith("/") || segs.length > 4 || !segs.every((x) => /^[a-z0-9][a-z0-9-]{0,39}$/.test(x))) throw new HttpError(400, "BAD_REQUEST", "页面地址不对");
      if (site.pages.some((p) => p.path === path)) throw new HttpError(409, "M_EXISTS", "这个地址已经有页面了");
      const parent = this.pageAt(site, segs.length === 1 ? "/" : "/" + segs.slice(0, -1).join("/"));
      const parentRole = this.pageRole(site, parent, c.userId, role);
      if (!parentRole || RANK[parentRole] < RANK.editor) throw new HttpError(403, "M_FORBIDDEN", "需要编辑者权限");
      const owners = Array.isArray(b.owners) ? (b.owners as unknown[]).filter((x): x is string => typeof x === "string" && x.startsWith("@")) : [];
      site.pages.push(page(str(b, "title", { max: 80 }).trim() || segs.at(-1)!, path, parent.id, owners));
      await this.log(site, c, "page.create", path);
      return {};
    });

    on("PATCH", "/:slug/pages", async (ctx) => {
      const c = await auth(ctx);
      const { site, role } = await this.access(c, ctx.params.slug!);
      const b = await ctx.json();
      const p = this.pageAt(site, str(b, "page", { max: 200 }));
      if (p.path === "/") throw new HttpError(400, "BAD_REQUEST", "主页不能改");
      if (Array.isArray(b.owners)) {
        const parent = site.pages.find((q) => q.id === p.parent)!;
        if (this.pageRole(site, parent, c.userId, role) !== "owner") throw new HttpError(403, "M_FORBIDDEN", "只有上一级的负责人能改负责人");
        p.owners = (b.owners as unknown[]).filter((x): x is string => typeof x === "string" && x.startsWith("@"));
      }
      if (typeof b.restricted === "boolean") {
        if (this.pageRole(site, p, c.userId, role) !== "owner") throw new HttpError(403, "M_FORBIDDEN", "只有负责人能设不继承");
        p.restricted = b.restricted;
      }
      await this.log(site, c, "page.update", p.path);
      return {};
    });

    on("DELETE", "/:slug/pages", async (ctx) => {
      const c = await auth(ctx);
      const { site, role } = await this.access(c, ctx.params.slug!);
      const p = this.pageAt(site, ctx.url.searchParams.get("page") ?? "");
      const parent = site.pages.find((q) => q.id === p.parent);
      if (!parent || this.pageRole(site, parent, c.userId, role) !== "owner") throw new HttpError(403, "M_FORBIDDEN", "只有上一级的负责人能删除");
      const gone = new Set([p.id]);
      for (let grew = true; grew; ) {
        grew = false;
        for (const q of site.pages) if (q.parent && gone.has(q.parent) && !gone.has(q.id)) gone.add(q.id), (grew = true);
      }
      dataOf(site).rehome(new Set(site.pages.filter((q) => gone.has(q.id)).map((q) => q.path)), parent.path);
      site.pages = site.pages.filter((q) => !gone.has(q.id));
      await this.log(site, c, "page.delete", p.path);
      return {};
    });

    on("GET", "/:slug/pages/grants", async (ctx) => {
      const c = await auth(ctx);
      const { site } = await this.access(c, ctx.params.slug!);
      const p = this.pageAt(site, ctx.url.searchParams.get("page") ?? "");
      return { grants: p.grants.map((g) => ({ ...g, label: g.subject, type_text: "人", role_text: ROLE_TEXT[g.role] })) };
    });

    on("PUT", "/:slug/pages/grants", async (ctx) => {
      const c = await auth(ctx);
      const { site, role } = await this.access(c, ctx.params.slug!);
      const b = await ctx.json();
      const p = this.pageAt(site, str(b, "page", { max: 200 }));
      if (this.pageRole(site, p, c.userId, role) !== "owner") throw new HttpError(403, "M_FORBIDDEN", "只有负责人能单独授权");
      for (const g of Array.isArray(b.add) ? (b.add as Array<Record<string, unknown>>) : []) {
        const subject = str(g, "subject", { max: 255 });
        if (g.type !== "user" || !subject.startsWith("@") || !isRole(g.role) || g.role === "owner") throw new HttpError(400, "BAD_REQUEST", "授权格式不对");
        p.grants = p.grants.filter((x) => x.subject !== subject).concat({ type: "user", subject, role: g.role });
      }
      for (const g of Array.isArray(b.remove) ? (b.remove as Array<Record<string, unknown>>) : []) p.grants = p.grants.filter((x) => !(x.type === g.type && x.subject === g.subject));
      await this.log(site, c, "page.permissions", p.path);
      return {};
    });

    on("GET", "/:slug/export.zip", async (ctx) => {
      const c = await auth(ctx);
      const { site, role } = await this.access(c, ctx.params.slug!);
      this.need(role, "editor");
      const entries: Array<[string, string]> = [...site.draft].map(([k, v]) => ["pages/" + k, v]);
      await this.log(site, c, "data.export", "export.zip");
      entries.push(["structure.json", JSON.stringify({ pages: site.pages.map(({ path, title, owners, restricted }) => ({ path, title, owners, restricted })), grants: site.grants }, null, 2)]);
      const data = dataOf(site);
      for (const t of data.collections) if (!t.deleted) entries.push([`data/${t.name}.csv`, csvText(data.sheet(t.name))]);
      return { status: 200, raw: zipStored(entries), headers: { "content-type": "application/zip" } };
    });

    on("POST", "/:slug/rollback", async (ctx) => {
      const c = await auth(ctx);
      const { site, role } = await this.access(c, ctx.params.slug!);
      const b = await ctx.json();
      const v = site.versions.find((x) => x.version === b.version);
      if (!v) throw new HttpError(404, "M_NOT_FOUND", "没有这个版本");
      const path = str(b, "page", { optional: true, max: 200 });
      const p = this.pageAt(site, path || "/");
      this.need(this.pageRole(site, p, c.userId, role) ?? "viewer", "editor");
      if (b.with_schema === true) {
        const scope = !path || path === "/" ? "/" : p.path;
        dataOf(site).rollback(v.schema, (at) => scope === "/" || under(at, scope), await this.nameOf(c));
      }
      let version: number;
      if (!path || path === "/") {
        site.draft = new Map(v.files);
        site.pages = structuredClone(v.pages);
        version = this.publish(site, `回滚到 v${v.version}`, await this.nameOf(c));
      } else {
        const prefix = `pages${p.path}/`;
        for (const k of [...site.draft.keys()]) if (k.startsWith(prefix)) site.draft.delete(k);
        for (const [k, f] of v.files) if (k.startsWith(prefix)) site.draft.set(k, f);
        version = this.publish(site, `「${p.title}」回滚到 v${v.version}`, await this.nameOf(c), p);
      }
      await this.log(site, c, "site.rollback", `v${v.version}${path && path !== "/" ? "（" + p.title + "）" : ""}${b.with_schema === true ? "，连表结构" : ""}`);
      return { version };
    });

    on("GET", "/:slug/diff", async (ctx) => {
      const c = await auth(ctx);
      const { site, role } = await this.access(c, ctx.params.slug!);
      if (!this.canEdit(site, c.userId, role)) throw new HttpError(403, "M_FORBIDDEN", "需要编辑者权限");
      return this.diff(site, ctx.url.searchParams.get("to") ?? "draft");
    });

    on("GET", "/:slug/audit", async (ctx) => {
      const c = await auth(ctx);
      const { site } = await this.access(c, ctx.params.slug!);
      if (!this.canEdit(site, c.userId, this.siteRole(site, c.userId, await this.joinedRooms(c))!)) throw new HttpError(403, "M_FORBIDDEN", "需要编辑者权限");
      const limit = Math.min(500, Math.max(1, Number(ctx.url.searchParams.get("limit") ?? 200) || 200));
      return { items: site.audit.slice(-limit).reverse().map(({ id, actor_name, via, action, at, summary }) => ({ id, actor_name, via, action, at, summary })) };
    });

    on("GET", "/admin/policy", async (ctx) => {
      const c = await auth(ctx);
      if (!this.isOrgAdmin(c)) throw new HttpError(403, "M_FORBIDDEN", "只有组织管理员能看站点策略");
      return this.policyReply(c.org.slug);
    });

    on("PUT", "/admin/policy", async (ctx) => {
      const c = await auth(ctx);
      if (!this.isOrgAdmin(c)) throw new HttpError(403, "M_FORBIDDEN", "只有组织管理员能改站点策略");
      const b = await ctx.json();
      const p = this.policyOf(c.org.slug);
      if (b.creators !== undefined) {
        if (b.creators !== "all" && b.creators !== "admins" && b.creators !== "depts") throw new HttpError(400, "BAD_REQUEST", "creators 格式不对");
        p.creators = b.creators;
      }
      if (b.creator_depts !== undefined) {
        if (!Array.isArray(b.creator_depts) || b.creator_depts.some((x) => typeof x !== "string" || !x.trim())) throw new HttpError(400, "BAD_REQUEST", "creator_depts 格式不对");
        p.creator_depts = b.creator_depts as string[];
      }
      for (const k of ["allow_public", "allow_partner", "allow_external_hosts", "allow_notify"] as const) if (typeof b[k] === "boolean") p[k] = b[k] as boolean;
      return this.policyReply(c.org.slug);
    });

    dataRoutes(on, auth, this);

    on("GET", "/:slug/export", async (ctx) => {
      const c = await auth(ctx);
      const { site } = await this.access(c, ctx.params.slug!);
      if (site.kind !== "doc") throw new HttpError(400, "BAD_REQUEST", "只有文档站点能导出 Word");
      const html = (site.published ?? { files: site.draft }).files.get("index.html") ?? "";
      return { status: 200, raw: Buffer.from(html, "utf8"), headers: { "content-type": "application/msword" } };
    });
  }

  /** What the test switches can see of one site. */
  clipsOf(org: string, slug: string) {
    const site = this.sites.get(this.key(org, slug));
    if (!site) return null;
    return (site.data.live(CLIPS.name)?.rows ?? []).map((r) => {
      const { sender, sent_at, ...rest } = r.values as { sender: { id: string }; sent_at: number };
      return { ...rest, sender: sender.id, ts: sent_at, by: r._created_by };
    });
  }

}
