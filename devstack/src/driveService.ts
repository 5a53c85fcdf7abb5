// The gateway's drive service: personal, company, department and group spaces, each a tree of
// folders and files. File bytes live on disk under the run's state folder, named by ids this service
// makes (never by a client's name or id); the tree, versions, shares and links are kept in memory.
// Every route works out the caller's role on the item from its space, its shares (inherited down the
// tree) and the links the caller opened, and refuses what that role may not do.
import { createHmac, randomBytes, timingSafeEqual } from "node:crypto";
import { createWriteStream, mkdirSync, renameSync, readFileSync, rmSync, statSync, writeFileSync, openSync, closeSync, writeSync, readSync } from "node:fs";
import { join } from "node:path";
import type { IncomingMessage } from "node:http";
import type { DirectoryService } from "./directoryService";
import type { Caller } from "./gateway";
import { HttpError, Router, str, type Ctx, type Reply } from "./http";
import type { Homeserver } from "./homeserver";

export type Role = "viewer" | "commenter" | "editor" | "owner";
const RANK: Record<Role, number> = { viewer: 1, commenter: 2, editor: 3, owner: 4 };
const ROLE_LABEL: Record<Role, string> = { owner: "所有者", editor: "可编辑", commenter: "可评论", viewer: "只读" };
const isRole = (v: unknown): v is Role => typeof v === "string" && v in RANK;
const best = (a: Role | null, b: Role | null): Role | null => (!a ? b : !b ? a : RANK[a] >= RANK[b] ? a : b);

const DAY = 86_400_000;
const TRASH_DAYS = 30;
const LIMIT = 10 * 1024 ** 3;
const ONE_SHOT_MAX = 64 * 1024 * 1024;
const PUBLIC_LINK_MS = 7 * DAY;
const PREVIEW_URL_MS = 5 * 60_000;

interface Version {
  id: string;
  n: number;
  blob: string;
  size: number;
  created: number;
  createdBy: string;
  note: string;
}

interface Share {
  type: "user" | "room" | "dept" | "company";
  id: string;
  role: Role;
  grantedBy: string;
  at: number;
  creator?: boolean;
}

interface Item {
  id: string;
  slug: string;
  space: string; // "personal:<mxid>", "company", "dept:<id>", "room:<room id>"
  kind: "folder" | "file";
  name: string;
  parent?: string;
  mime: string;
  system?: "chat";
  source?: "chat" | "copy";
  owner: string;
  created: number;
  updated: number;
  updatedBy: string;
  versions: Version[];
  shares: Map<string, Share>;
  comments: Array<{ id: string; by: string; created: number; text: string }>;
  trashedAt?: number;
  trashedBy?: string;
  from?: string;
}

interface Upload {
  id: string;
  slug: string;
  user: string;
  parent: string;
  name: string;
  size: number;
  mime: string;
  onConflict: "rename" | "version";
  partSize: number;
  received: Set<number>;
  dir: string;
}

interface Link {
  token: string;
  item: string;
  scope: "org" | "public";
  role: Role;
  visits: number;
  expires?: number;
  by: string;
}

interface AccessRequest {
  id: string;
  item: string;
  user: string;
  role: Role;
  message: string;
}

export interface DriveSwitches {
  part_size: number;
  public_links: boolean;
  // the next request for a part of these uploads answers 404, as if the service had forgotten it
  forget: Set<string>;
  // the next part request is cut off after half its body
  drop_next_part: boolean;
  // the next `times` requests for part number `part` (of any upload) fail with 500
  fail_part: { part: number; times: number } | null;
}

const FILE_KINDS: Array<[RegExp, string]> = [
  [/\.docx?$/i, "docx"], [/\.xlsx?$|\.csv$/i, "xlsx"], [/\.pptx?$/i, "pptx"], [/\.pdf$/i, "pdf"],
  [/\.(png|jpe?g|gif|webp|svg|bmp)$/i, "image"], [/\.(mp4|webm|mov|mkv)$/i, "video"], [/\.(mp3|wav|ogg|m4a|flac)$/i, "audio"],
  [/\.(txt|md|markdown|log|json|ya?ml|ts|js|py|c|cpp|h)$/i, "text"], [/\.html?$/i, "html"],
];
const MIME_BY_EXT: Record<string, string> = {
  pdf: "application/pdf", png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp",
  mp4: "video/mp4", webm: "video/webm", mp3: "audio/mpeg", wav: "audio/wav", ogg: "audio/ogg", txt: "text/plain",
  md: "text/markdown", csv: "text/csv", json: "application/json", html: "text/html",
};
const fileKind = (name: string) => FILE_KINDS.find(([re]) => re.test(name))?.[1] ?? "other";
const ext = (name: string) => (/\.([^.]+)$/.exec(name)?.[1] ?? "").toLowerCase();
const newId = (p: string) => p + randomBytes(8).toString("hex");

function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${Math.ceil(n / 1024)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(1)} GB`;
}

function cleanName(raw: unknown): string {
  if (typeof raw !== "string") throw new HttpError(400, "BAD_REQUEST", "缺少名称");
  const name = raw.trim();
  if (!name || name.length > 255 || name === "." || name === ".." || /[/\\\u0000]/.test(name)) throw new HttpError(400, "BAD_REQUEST", "名称不能为空，也不能含有 / 或 \\");
  return name;
}

// Splits "a.txt" into "a" and ".txt" so a renamed copy reads "a (1).txt".
function numbered(name: string, n: number): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? `${name.slice(0, dot)} (${n})${name.slice(dot)}` : `${name} (${n})`;
}

function csvRows(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = "";
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') (cell += '"'), i++;
      else if (ch === '"') quoted = false;
      else cell += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ",") row.push(cell), (cell = "");
    else if (ch === "\n" || ch === "\r") {
      if (ch === "\r" && text[i + 1] === "\n") i++;
      row.push(cell), rows.push(row), (row = []), (cell = "");
    } else cell += ch;
  }
  if (cell || row.length) row.push(cell), rows.push(row);
  return rows;
}

export class DriveService {
  private readonly items = new Map<string, Item>();
  private readonly roots = new Map<string, string>(); // slug + space key -> root id
  private readonly uploads = new Map<string, Upload>();
  private readonly links = new Map<string, Link>();
  private readonly requests = new Map<string, AccessRequest>();
  private readonly linkViewers = new Map<string, Map<string, Role>>(); // item id -> user -> role
  private readonly seen = new Map<string, Map<string, number>>(); // user -> item -> when
  private readonly names = new Map<string, string>();
  private readonly secret = randomBytes(32);
  readonly switches: DriveSwitches = { part_size: 4 * 1024 * 1024, public_links: false, forget: new Set(), drop_next_part: false, fail_part: null };

  constructor(
    private readonly dir: string,
    private readonly directory: DirectoryService,
  ) {
    // Fresh with every start, like the rest of the run's state.
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(join(dir, "blobs"), { recursive: true });
    mkdirSync(join(dir, "uploads"), { recursive: true });
  }

  setSwitches(b: Record<string, unknown>): DriveSwitches {
    if (typeof b.part_size === "number" && Number.isSafeInteger(b.part_size) && b.part_size >= 1024) this.switches.part_size = b.part_size;
    if (typeof b.public_links === "boolean") this.switches.public_links = b.public_links;
    if (typeof b.forget === "string") this.switches.forget.add(b.forget);
    if (typeof b.drop_next_part === "boolean") this.switches.drop_next_part = b.drop_next_part;
    const f = b.fail_part as { part?: unknown; times?: unknown } | null | undefined;
    if (f === null) this.switches.fail_part = null;
    else if (f && typeof f.part === "number" && typeof f.times === "number") this.switches.fail_part = { part: f.part, times: f.times };
    return this.switches;
  }

  resetSwitches(): void {
    Object.assign(this.switches, { part_size: 4 * 1024 * 1024, public_links: false, drop_next_part: false, fail_part: null });
    this.switches.forget.clear();
  }

  // ---- people and membership ------------------------------------------------------------------

  private async nameOf(hs: Homeserver, mxid: string): Promise<string> {
    const known = this.names.get(mxid);
    if (known) return known;
    let name = mxid.replace(/^@([^:]+):.*$/, "$1");
    try {
      const p = await hs.call<{ displayname?: string }>("GET", `/_matrix/client/v3/profile/${encodeURIComponent(mxid)}`, hs.adminToken);
      if (p.displayname) name = p.displayname;
    } catch {
      /* the localpart stands in */
    }
    this.names.set(mxid, name);
    return name;
  }

  private async joinedMembers(hs: Homeserver, room: string): Promise<string[]> {
    try {
      const r = await hs.call<{ members?: string[] }>("GET", `/_synapse/admin/v1/rooms/${encodeURIComponent(room)}/members`, hs.adminToken);
      return r.members ?? [];
    } catch {
      return [];
    }
  }

  private async joinedRooms(c: Caller): Promise<string[]> {
    try {
      return (await c.hs.call<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms", c.token)).joined_rooms;
    } catch {
      return [];
    }
  }

  // The caller's departments with every department above them (a share to a parent reaches its sub-departments).
  private deptsOf(c: Caller): Set<string> {
    const s = this.directory.structureOf(c.org.slug);
    const mine = new Set<string>();
    for (const d of s.people.get(c.userId)?.depts ?? []) {
      let at: string | undefined = d;
      while (at && !mine.has(at)) {
        mine.add(at);
        at = s.depts.find((x) => x.id === at)?.parent_id || undefined;
      }
    }
    return mine;
  }

  private deptName(slug: string, id: string): string {
    return this.directory.structureOf(slug).depts.find((d) => d.id === id)?.name ?? id;
  }

  // ---- the tree ------------------------------------------------------------------------------

  private rootOf(slug: string, space: string, owner: string, name: string): Item {
    const key = slug + "|" + space;
    const known = this.roots.get(key);
    if (known) return this.items.get(known)!;
    const now = Date.now();
    const root: Item = { id: newId("d"), slug, space, kind: "folder", name, mime: "", owner, created: now, updated: now, updatedBy: owner, versions: [], shares: new Map(), comments: [] };
    this.items.set(root.id, root);
    this.roots.set(key, root.id);
    return root;
  }

  private spaceName(slug: string, space: string): string {
    if (space.startsWith("personal:")) return "我的网盘";
    if (space === "company") return "公司空间";
    if (space.startsWith("dept:")) return this.deptName(slug, space.slice(5));
    return "群空间";
  }

  private async roomSpace(c: Caller, room: string): Promise<Item> {
    const root = this.rootOf(c.org.slug, "room:" + room, "", "");
    if (!root.name) {
      let name = "群空间";
      try {
        const n = await c.hs.call<{ name?: string }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/state/m.room.name/`, c.token);
        if (n.name) name = n.name;
      } catch {
        /* an unnamed group */
      }
      root.name = name;
      const archive: Item = { ...this.blank(root, "聊天文件", "folder", ""), system: "chat" };
      this.items.set(archive.id, archive);
    }
    return root;
  }

  private blank(parent: Item, name: string, kind: Item["kind"], by: string): Item {
    const now = Date.now();
    return { id: newId("d"), slug: parent.slug, space: parent.space, kind, name, parent: parent.id, mime: "", owner: by, created: now, updated: now, updatedBy: by, versions: [], shares: new Map(), comments: [] };
  }

  private ancestors(item: Item): Item[] {
    const out: Item[] = [];
    for (let at: Item | undefined = item; at; at = at.parent ? this.items.get(at.parent) : undefined) out.push(at);
    return out;
  }

  private trashed(item: Item): boolean {
    return this.ancestors(item).some((a) => a.trashedAt !== undefined);
  }

  private children(folder: Item): Item[] {
    return [...this.items.values()].filter((i) => i.parent === folder.id && i.trashedAt === undefined);
  }

  private descendants(item: Item): Item[] {
    const out: Item[] = [item];
    for (let i = 0; i < out.length; i++) for (const x of this.items.values()) if (x.parent === out[i]!.id) out.push(x);
    return out;
  }

  private size(item: Item): number {
    return item.versions.at(-1)?.size ?? 0;
  }

  // ---- roles --------------------------------------------------------------------------------

  private async spaceRole(c: Caller, space: string): Promise<Role | null> {
    if (space === "personal:" + c.userId) return "owner";
    if (space.startsWith("personal:")) return null;
    if (space === "company") return "editor";
    if (space.startsWith("dept:")) return this.deptsOf(c).has(space.slice(5)) ? "editor" : null;
    if (space.startsWith("room:")) return (await this.joinedMembers(c.hs, space.slice(5))).includes(c.userId) ? "editor" : null;
    return null;
  }

  private async shareRole(c: Caller, item: Item, rooms: () => Promise<string[]>): Promise<{ role: Role | null; via?: Share; on?: Item }> {
    let out: { role: Role | null; via?: Share; on?: Item } = { role: null };
    const depts = this.deptsOf(c);
    let joined: string[] | undefined;
    for (const a of this.ancestors(item)) {
      for (const s of a.shares.values()) {
        let hit = false;
        if (s.type === "user") hit = s.id === c.userId;
        else if (s.type === "company") hit = true;
        else if (s.type === "dept") hit = depts.has(s.id);
        else if (s.type === "room") hit = (joined ??= await rooms()).includes(s.id);
        if (hit && best(out.role, s.role) !== out.role) out = { role: s.role, via: s, on: a };
      }
      const linked = this.linkViewers.get(a.id)?.get(c.userId);
      if (linked) out = { ...out, role: best(out.role, linked) };
    }
    return out;
  }

  async roleOf(c: Caller, item: Item): Promise<Role | null> {
    if (item.slug !== c.org.slug) return null;
    if (item.owner === c.userId && item.owner) return "owner";
    const space = await this.spaceRole(c, item.space);
    const shared = await this.shareRole(c, item, () => this.joinedRooms(c));
    return best(space, shared.role);
  }

  private can(item: Item, role: Role | null): Record<string, boolean> {
    const r = role ? RANK[role] : 0;
    const archive = item.system === "chat";
    const inArchive = this.ancestors(item).some((a) => a.system === "chat");
    const isRoot = !item.parent;
    return {
      share: r >= 3,
      rename: r >= 3 && !isRoot && !archive,
      move: r >= 3 && !isRoot && !archive,
      trash: r >= 3 && !isRoot && !archive,
      upload: item.kind === "folder" && r >= 3 && !inArchive,
      comment: r >= 2,
      edit: r >= 3,
      link: r >= 3,
    };
  }

  // The item the caller may see with at least `need`; below it 403, without any role the no-access answer.
  private async access(c: Caller, id: string, need: Role = "viewer", opts: { trashed?: boolean } = {}): Promise<{ item: Item; role: Role }> {
    const item = this.items.get(id);
    if (!item || item.slug !== c.org.slug || (!opts.trashed && this.trashed(item))) throw new HttpError(404, "M_NOT_FOUND", "文件不存在或已被删除");
    const role = await this.roleOf(c, item);
    if (!role) {
      throw new HttpError(403, "DOVRASK_DRIVE_NO_ACCESS", "你没有权限访问这个文件", {
        item: { id: item.id, name: item.name, owner_name: item.owner ? await this.nameOf(c.hs, item.owner) : "" },
      });
    }
    if (RANK[role] < RANK[need]) throw new HttpError(403, "M_FORBIDDEN", `需要「${ROLE_LABEL[need]}」权限`);
    return { item, role };
  }

  private pathText(item: Item): string {
    return this.ancestors(item).slice(1).reverse().map((a) => (a.parent ? a.name : a.space.startsWith("personal:") ? "我的网盘" : a.name)).join("/");
  }

  private async view(c: Caller, item: Item, role?: Role | null): Promise<Record<string, unknown>> {
    const r = role === undefined ? await this.roleOf(c, item) : role;
    const v = item.versions.at(-1);
    return {
      id: item.id,
      name: item.name,
      kind: item.kind,
      ...(item.parent ? { parent_id: item.parent } : {}),
      ...(item.kind === "file" ? { size: this.size(item), mime: item.mime, file_kind: fileKind(item.name), versions: v?.n ?? 1 } : { children: this.children(item).length, file_kind: "folder" }),
      can: this.can(item, r),
      ...(r ? { my_role: r } : {}),
      ...(item.system ? { system: item.system } : {}),
      ...(item.source ? { source: item.source } : {}),
      shared: item.shares.size > 0 || [...this.links.values()].some((l) => l.item === item.id),
      created: item.created,
      updated: item.updated,
      updated_by_name: item.updatedBy ? await this.nameOf(c.hs, item.updatedBy) : "",
      owner_name: item.owner ? await this.nameOf(c.hs, item.owner) : "",
      location: this.pathText(item),
    };
  }

  // ---- bytes ---------------------------------------------------------------------------------

  private blobPath(blob: string): string {
    return join(this.dir, "blobs", blob);
  }

  // Streams the request body into a new blob; a body of another length than announced is refused.
  private storeBody(req: IncomingMessage, max: number, expect?: number): Promise<{ blob: string; size: number }> {
    const blob = newId("b");
    const path = this.blobPath(blob);
    return new Promise((resolve, reject) => {
      const out = createWriteStream(path);
      let size = 0;
      let failed = false;
      const fail = (e: Error) => {
        if (failed) return;
        failed = true;
        out.destroy();
        rmSync(path, { force: true });
        req.resume();
        reject(e);
      };
      req.on("data", (chunk: Buffer) => {
        size += chunk.length;
        if (size > max) fail(new HttpError(413, "M_TOO_LARGE", "文件太大"));
      });
      req.on("aborted", () => fail(new HttpError(400, "BAD_REQUEST", "上传中断")));
      req.on("error", (e) => fail(e));
      req.pipe(out);
      out.on("finish", () => {
        if (failed) return;
        if (expect !== undefined && size !== expect) return fail(new HttpError(400, "DOVRASK_DRIVE_PART_LENGTH", `这一段应有 ${expect} 字节，收到 ${size} 字节`));
        resolve({ blob, size });
      });
      out.on("error", (e) => fail(e));
    });
  }

  private used(slug: string): number {
    let n = 0;
    for (const i of this.items.values()) if (i.slug === slug) for (const v of i.versions) n += v.size;
    return n;
  }

  // Files a stored blob into the folder: a new file, or with "version" a new version of a same-named file.
  private async file(c: Caller, folder: Item, name: string, mime: string, blob: string, size: number, onConflict: string, source?: Item["source"]): Promise<Item> {
    const siblings = this.children(folder);
    const same = siblings.find((s) => s.name === name);
    const now = Date.now();
    if (same && same.kind === "file" && onConflict === "version") {
      const role = await this.roleOf(c, same);
      if (!role || RANK[role] < 3) throw new HttpError(403, "M_FORBIDDEN", "你不能给这个文件存新版本");
      same.versions.push({ id: newId("v"), n: same.versions.length + 1, blob, size, created: now, createdBy: c.userId, note: "" });
      Object.assign(same, { updated: now, updatedBy: c.userId, mime: mime || same.mime });
      return same;
    }
    let final = name;
    for (let n = 1; siblings.some((s) => s.name === final); n++) final = numbered(name, n);
    const item: Item = { ...this.blank(folder, final, "file", c.userId), mime: mime || MIME_BY_EXT[ext(name)] || "application/octet-stream", ...(source ? { source } : {}) };
    item.versions.push({ id: newId("v"), n: 1, blob, size, created: now, createdBy: c.userId, note: "" });
    this.items.set(item.id, item);
    folder.updated = now;
    return item;
  }

  private touch(c: Caller, item: Item): void {
    let m = this.seen.get(c.userId);
    if (!m) this.seen.set(c.userId, (m = new Map()));
    m.set(item.id, Date.now());
  }

  private contentReply(item: Item, version: Version, disposition = "inline"): Reply {
    return {
      status: 200,
      file: this.blobPath(version.blob),
      headers: {
        "content-type": item.mime || "application/octet-stream",
        "content-length": String(version.size),
        "content-disposition": `${disposition}; filename*=UTF-8''${encodeURIComponent(item.name)}`,
        "x-content-type-options": "nosniff",
      },
    };
  }

  private sign(kind: string, id: string, expires: number): string {
    return createHmac("sha256", this.secret).update(`${kind}|${id}|${expires}`).digest("base64url");
  }

  private checkSigned(kind: string, id: string, expires: string | null, sig: string | null): void {
    const exp = Number(expires);
    const want = Buffer.from(this.sign(kind, id, exp));
    const given = Buffer.from(sig ?? "");
    if (!Number.isFinite(exp) || exp < Date.now() || want.length !== given.length || !timingSafeEqual(want, given)) throw new HttpError(403, "M_FORBIDDEN", "链接已失效");
  }

  private readText(version: Version, max = 1 << 20): string {
    const fd = openSync(this.blobPath(version.blob), "r");
    try {
      const buf = Buffer.alloc(Math.min(max, version.size));
      readSync(fd, buf, 0, buf.length, 0);
      return buf.toString("utf8");
    } finally {
      closeSync(fd);
    }
  }

  // ---- routes --------------------------------------------------------------------------------

  routes(r: Router, auth: (ctx: Ctx) => Promise<Caller>): void {
    const P = "/drive";

    r.on("GET", P + "/quota", async (ctx) => {
      const c = await auth(ctx);
      const used = this.used(c.org.slug);
      return { used, limit: LIMIT, used_text: formatBytes(used), limit_text: formatBytes(LIMIT) };
    });

    r.on("GET", P + "/spaces", async (ctx) => {
      const c = await auth(ctx);
      const spaces: Array<Record<string, unknown>> = [{ kind: "personal", ref: "", name: "我的网盘", raw_name: "我的网盘", my_role: "owner" }];
      spaces.push({ kind: "company", ref: "", name: "公司空间", raw_name: c.org.name, my_role: "editor" });
      for (const d of this.deptsOf(c)) spaces.push({ kind: "dept", ref: d, name: this.deptName(c.org.slug, d), raw_name: this.deptName(c.org.slug, d), dept_path: this.deptName(c.org.slug, d), my_role: "editor" });
      const joined = await this.joinedRooms(c);
      for (const [key, id] of this.roots) {
        const [slug, space] = [key.slice(0, key.indexOf("|")), key.slice(key.indexOf("|") + 1)];
        if (slug !== c.org.slug || !space.startsWith("room:") || !joined.includes(space.slice(5))) continue;
        const root = this.items.get(id)!;
        spaces.push({ kind: "room", ref: space.slice(5), name: root.name, raw_name: root.name, my_role: "editor" });
      }
      const used = this.used(c.org.slug);
      return { spaces, quota: { used, limit: LIMIT, used_text: formatBytes(used), limit_text: formatBytes(LIMIT) } };
    });

    const space = async (ctx: Ctx) => {
      const c = await auth(ctx);
      const kind = ctx.params.kind!;
      const ref = ctx.params.ref ?? "";
      let root: Item;
      if (kind === "me") root = this.rootOf(c.org.slug, "personal:" + c.userId, c.userId, "我的网盘");
      else if (kind === "company") root = this.rootOf(c.org.slug, "company", "", "公司空间");
      else if (kind === "dept") {
        if (!this.directory.structureOf(c.org.slug).depts.some((d) => d.id === ref)) throw new HttpError(404, "M_NOT_FOUND", "找不到这个部门");
        if (!this.deptsOf(c).has(ref)) throw new HttpError(403, "M_FORBIDDEN", "你不在这个部门");
        root = this.rootOf(c.org.slug, "dept:" + ref, "", this.deptName(c.org.slug, ref));
      } else if (kind === "room") {
        if (!ref.startsWith("!")) throw new HttpError(400, "BAD_REQUEST", "群 id 格式不对");
        if (!(await this.joinedMembers(c.hs, ref)).includes(c.userId)) throw new HttpError(403, "M_FORBIDDEN", "你不在这个群里");
        root = await this.roomSpace(c, ref);
      } else throw new HttpError(404, "M_NOT_FOUND", "没有这种空间");
      return { root: { id: root.id, name: root.name } };
    };
    r.on("GET", P + "/space/:kind", space);
    r.on("GET", P + "/space/:kind/:ref", space);

    r.on("GET", P + "/items/:id", async (ctx) => {
      const c = await auth(ctx);
      const { item, role } = await this.access(c, ctx.params.id!);
      this.touch(c, item);
      return { item: await this.view(c, item, role) };
    });

    r.on("GET", P + "/items/:id/children", async (ctx) => {
      const c = await auth(ctx);
      const { item, role } = await this.access(c, ctx.params.id!);
      if (item.kind !== "folder") throw new HttpError(400, "BAD_REQUEST", "不是文件夹");
      const sort = ctx.url.searchParams.get("sort") ?? "name";
      const list = await Promise.all(this.children(item).map((i) => this.view(c, i)));
      const cmp = sort === "updated" ? (a: Record<string, unknown>, b: Record<string, unknown>) => (b.updated as number) - (a.updated as number)
        : sort === "size" ? (a: Record<string, unknown>, b: Record<string, unknown>) => ((b.size as number) ?? 0) - ((a.size as number) ?? 0)
        : (a: Record<string, unknown>, b: Record<string, unknown>) => String(a.name).localeCompare(String(b.name), "zh-Hans-u-co-pinyin");
      list.sort((a, b) => (a.kind === "folder" ? 0 : 1) - (b.kind === "folder" ? 0 : 1) || cmp(a, b));
      const path: Array<Record<string, unknown>> = [];
      for (const a of this.ancestors(item).reverse()) path.push((await this.roleOf(c, a)) ? { id: a.id, name: a.parent ? a.name : this.spaceName(a.slug, a.space) === "群空间" ? a.name : this.spaceName(a.slug, a.space) } : { name: a.name });
      return {
        folder: { id: item.id, name: item.name, ...(item.parent ? { parent_id: item.parent } : {}), can: { upload: this.can(item, role).upload }, ...(item.system ? { system: item.system } : {}) },
        path,
        items: list,
      };
    });

    r.on("POST", P + "/items/:id/folders", async (ctx) => {
      const c = await auth(ctx);
      const { item, role } = await this.access(c, ctx.params.id!, "editor");
      if (!this.can(item, role).upload) throw new HttpError(403, "M_FORBIDDEN", "这里不能新建文件夹");
      const name = cleanName((await ctx.json()).name);
      if (this.children(item).some((s) => s.name === name)) throw new HttpError(409, "DOVRASK_DRIVE_EXISTS", "已有同名文件或文件夹");
      const folder = this.blank(item, name, "folder", c.userId);
      this.items.set(folder.id, folder);
      return { item: await this.view(c, folder, "owner") };
    });

    r.on("PATCH", P + "/items/:id", async (ctx) => {
      const c = await auth(ctx);
      const { item, role } = await this.access(c, ctx.params.id!, "editor");
      const b = await ctx.json();
      if (b.name !== undefined) {
        if (!this.can(item, role).rename) throw new HttpError(403, "M_FORBIDDEN", "不能重命名");
        const name = cleanName(b.name);
        const parent = this.items.get(item.parent!)!;
        if (this.children(parent).some((s) => s.name === name && s.id !== item.id)) throw new HttpError(409, "DOVRASK_DRIVE_EXISTS", "已有同名文件或文件夹");
        item.name = name;
      }
      if (b.parent !== undefined) {
        if (!this.can(item, role).move) throw new HttpError(403, "M_FORBIDDEN", "不能移动");
        const { item: target, role: tr } = await this.access(c, str(b, "parent", { max: 64 }), "editor");
        if (!this.can(target, tr).upload) throw new HttpError(403, "M_FORBIDDEN", "不能移到那里");
        if (this.ancestors(target).some((a) => a.id === item.id)) throw new HttpError(400, "BAD_REQUEST", "不能移到自己里面");
        if (this.children(target).some((s) => s.name === item.name)) throw new HttpError(409, "DOVRASK_DRIVE_EXISTS", "目标文件夹里已有同名文件");
        for (const d of this.descendants(item)) d.space = target.space;
        item.parent = target.id;
      }
      Object.assign(item, { updated: Date.now(), updatedBy: c.userId });
      return { item: await this.view(c, item) };
    });

    r.on("POST", P + "/items/:id/copy", async (ctx) => {
      const c = await auth(ctx);
      const { item } = await this.access(c, ctx.params.id!);
      const { item: target, role: tr } = await this.access(c, str(await ctx.json(), "parent", { max: 64 }), "editor");
      if (!this.can(target, tr).upload) throw new HttpError(403, "M_FORBIDDEN", "不能复制到那里");
      if (this.ancestors(target).some((a) => a.id === item.id)) throw new HttpError(400, "BAD_REQUEST", "不能复制到自己里面");
      const copyInto = async (src: Item, into: Item): Promise<Item> => {
        const v = src.versions.at(-1);
        if (src.kind === "file" && v) {
          const blob = newId("b");
          writeFileSync(this.blobPath(blob), readFileSync(this.blobPath(v.blob)));
          return this.file(c, into, src.name, src.mime, blob, v.size, "rename", "copy");
        }
        const f = this.blank(into, src.name, "folder", c.userId);
        for (let n = 1; this.children(into).some((s) => s.name === f.name); n++) f.name = numbered(src.name, n);
        this.items.set(f.id, f);
        for (const ch of this.children(src)) await copyInto(ch, f);
        return f;
      };
      return { item: await this.view(c, await copyInto(item, target)) };
    });

    r.on("DELETE", P + "/items/:id", async (ctx) => {
      const c = await auth(ctx);
      const { item, role } = await this.access(c, ctx.params.id!, "editor");
      if (!this.can(item, role).trash) throw new HttpError(403, "M_FORBIDDEN", "不能删除");
      Object.assign(item, { trashedAt: Date.now(), trashedBy: c.userId, from: this.pathText(item) });
      return {};
    });

    const trashedItem = async (c: Caller, id: string) => {
      const { item, role } = await this.access(c, id, "editor", { trashed: true });
      if (item.trashedAt === undefined) throw new HttpError(400, "BAD_REQUEST", "不在回收站里");
      return { item, role };
    };
    r.on("POST", P + "/items/:id/restore", async (ctx) => {
      const c = await auth(ctx);
      const { item } = await trashedItem(c, ctx.params.id!);
      delete item.trashedAt, delete item.trashedBy, delete item.from;
      const parent = this.items.get(item.parent!)!;
      const base = item.name;
      for (let n = 1; this.children(parent).some((s) => s.name === item.name && s.id !== item.id); n++) item.name = numbered(base, n);
      return {};
    });
    r.on("DELETE", P + "/items/:id/purge", async (ctx) => {
      const c = await auth(ctx);
      const { item } = await trashedItem(c, ctx.params.id!);
      this.purge(item);
      return {};
    });

    r.on("GET", P + "/trash", async (ctx) => {
      const c = await auth(ctx);
      const items = [];
      for (const i of this.items.values()) {
        if (i.slug !== c.org.slug || i.trashedAt === undefined) continue;
        if (Date.now() - i.trashedAt > TRASH_DAYS * DAY) {
          this.purge(i);
          continue;
        }
        const role = await this.roleOf(c, i);
        if (!role || RANK[role] < 3) continue;
        items.push({ ...(await this.view(c, i, role)), trashed_at: i.trashedAt, trashed_by_name: await this.nameOf(c.hs, i.trashedBy!), purge_at: i.trashedAt + TRASH_DAYS * DAY, from: i.from });
      }
      return { items };
    });

    r.on("GET", P + "/items/:id/versions", async (ctx) => {
      const c = await auth(ctx);
      const { item } = await this.access(c, ctx.params.id!);
      const cur = item.versions.at(-1);
      const versions = [];
      for (const v of [...item.versions].reverse()) versions.push({ id: v.id, n: v.n, current: v === cur, created_by_name: await this.nameOf(c.hs, v.createdBy), created: v.created, size: v.size, note: v.note });
      return { versions };
    });

    r.on("POST", P + "/items/:id/versions/:v", async (ctx) => {
      const c = await auth(ctx);
      const { item } = await this.access(c, ctx.params.id!, "editor");
      const v = item.versions.find((x) => x.id === ctx.params.v);
      if (!v) throw new HttpError(404, "M_NOT_FOUND", "找不到这个版本");
      const blob = newId("b");
      writeFileSync(this.blobPath(blob), readFileSync(this.blobPath(v.blob)));
      const now = Date.now();
      item.versions.push({ id: newId("v"), n: item.versions.length + 1, blob, size: v.size, created: now, createdBy: c.userId, note: `恢复自第 ${v.n} 版` });
      Object.assign(item, { updated: now, updatedBy: c.userId });
      return {};
    });

    r.on("GET", P + "/items/:id/content", async (ctx) => {
      const c = await auth(ctx);
      const { item } = await this.access(c, ctx.params.id!);
      const wanted = ctx.url.searchParams.get("version");
      const v = wanted ? item.versions.find((x) => x.id === wanted) : item.versions.at(-1);
      if (item.kind !== "file" || !v) throw new HttpError(404, "M_NOT_FOUND", "找不到文件内容");
      this.touch(c, item);
      return this.contentReply(item, v);
    });

    r.on("GET", P + "/items/:id/preview", async (ctx) => {
      const c = await auth(ctx);
      const { item } = await this.access(c, ctx.params.id!);
      const v = item.versions.at(-1);
      if (item.kind !== "file" || !v) throw new HttpError(400, "BAD_REQUEST", "文件夹没有预览");
      this.touch(c, item);
      const e = ext(item.name);
      const mime = item.mime;
      if (mime.startsWith("image/")) return { mode: "image" };
      if (mime.startsWith("video/")) return { mode: "video" };
      if (mime.startsWith("audio/")) return { mode: "audio" };
      if (e === "pdf" || mime === "application/pdf") {
        const expires = Date.now() + PREVIEW_URL_MS;
        return { mode: "pdf", url: `/_dovrask/drive/p/${encodeURIComponent(item.id)}/${encodeURIComponent(v.id)}?expires=${expires}&sig=${this.sign("preview", item.id + "|" + v.id, expires)}` };
      }
      if (e === "csv") return { mode: "structured", preview: { type: "sheet", sheets: [{ name: item.name.replace(/\.csv$/i, ""), rows: csvRows(this.readText(v)) }] } };
      if (e === "md" || e === "markdown") return { mode: "text", text: this.readText(v), markdown: true };
      if (fileKind(item.name) === "text" || mime.startsWith("text/")) return { mode: "text", text: this.readText(v), markdown: false };
      return { mode: "none", note: "这种文件暂不能在线预览" };
    });

    // The PDF preview's short-lived url: signed, carries no token.
    r.on("GET", P + "/p/:id/:v", (ctx) => {
      this.checkSigned("preview", ctx.params.id! + "|" + ctx.params.v!, ctx.url.searchParams.get("expires"), ctx.url.searchParams.get("sig"));
      const item = this.items.get(ctx.params.id!);
      const v = item?.versions.find((x) => x.id === ctx.params.v);
      if (!item || !v || this.trashed(item)) throw new HttpError(404, "M_NOT_FOUND", "文件不存在或已被删除");
      return this.contentReply(item, v);
    });

    r.on("GET", P + "/items/:id/comments", async (ctx) => {
      const c = await auth(ctx);
      const { item } = await this.access(c, ctx.params.id!);
      const comments = [];
      for (const m of item.comments) comments.push({ id: m.id, name: await this.nameOf(c.hs, m.by), created: m.created, text: m.text });
      return { comments };
    });
    r.on("POST", P + "/items/:id/comments", async (ctx) => {
      const c = await auth(ctx);
      const { item } = await this.access(c, ctx.params.id!, "commenter");
      const text = str(await ctx.json(), "text", { max: 5000 }).trim();
      if (!text) throw new HttpError(400, "BAD_REQUEST", "评论不能为空");
      item.comments.push({ id: newId("c"), by: c.userId, created: Date.now(), text });
      return {};
    });

    r.on("GET", P + "/recent", async (ctx) => {
      const c = await auth(ctx);
      const items = [];
      for (const [id, at] of [...(this.seen.get(c.userId) ?? new Map<string, number>())].sort((a, b) => b[1] - a[1])) {
        const i = this.items.get(id);
        if (!i || i.kind !== "file" || this.trashed(i)) continue;
        const role = await this.roleOf(c, i);
        if (role) items.push({ ...(await this.view(c, i, role)), seen_at: at });
      }
      return { items: items.slice(0, 100) };
    });

    r.on("GET", P + "/shared", async (ctx) => {
      const c = await auth(ctx);
      const items = [];
      const rooms = await this.joinedRooms(c);
      for (const i of this.items.values()) {
        if (i.slug !== c.org.slug || i.shares.size === 0 || i.owner === c.userId || this.trashed(i)) continue;
        if (await this.spaceRole(c, i.space)) continue;
        const { role, via } = await this.shareRole(c, { ...i, parent: undefined } as Item, async () => rooms);
        if (!role || !via) continue;
        items.push({
          ...(await this.view(c, i)),
          shared_by_name: await this.nameOf(c.hs, via.grantedBy),
          shared_at: via.at,
          ...(via.type === "user" ? {} : { via_principal: via.type === "company" ? "全公司" : via.type === "dept" ? this.deptName(c.org.slug, via.id) : ((await this.roomSpace(c, via.id).catch(() => undefined))?.name ?? via.id) }),
        });
      }
      return { items };
    });

    r.on("GET", P + "/search", async (ctx) => {
      const c = await auth(ctx);
      const q = (ctx.url.searchParams.get("q") ?? "").trim();
      if (!q) return { items: [] };
      const lower = q.toLowerCase();
      const items = [];
      for (const i of this.items.values()) {
        if (i.slug !== c.org.slug || !i.parent || this.trashed(i) || items.length >= 50) continue;
        const byName = i.name.toLowerCase().includes(lower);
        let snippet: { text: string; at: number } | undefined;
        const v = i.versions.at(-1);
        if (!byName && v && (fileKind(i.name) === "text" || ext(i.name) === "csv" || i.mime.startsWith("text/")) && v.size <= 1 << 20) {
          const text = this.readText(v);
          const at = text.toLowerCase().indexOf(lower);
          if (at >= 0) {
            const start = Math.max(0, at - 20);
            snippet = { text: text.slice(start, at + q.length + 40).replace(/\s+/g, " "), at: at - start };
          }
        }
        if (!byName && !snippet) continue;
        const role = await this.roleOf(c, i);
        if (!role) continue;
        const base = await this.view(c, i, role);
        if (snippet) {
          const at = snippet.text.toLowerCase().indexOf(lower);
          items.push({ ...base, match: "content", snippet: snippet.text, highlights: at >= 0 ? [[at, at + q.length]] : [] });
        } else items.push(base);
      }
      return { items };
    });

    this.uploadRoutes(r, P, auth);
    this.shareRoutes(r, P, auth);
  }

  private purge(item: Item): void {
    for (const d of this.descendants(item)) {
      for (const v of d.versions) rmSync(this.blobPath(v.blob), { force: true });
      this.items.delete(d.id);
      for (const [t, l] of this.links) if (l.item === d.id) this.links.delete(t);
    }
  }

  private async uploadTarget(c: Caller, parent: string): Promise<Item> {
    const { item, role } = await this.access(c, parent, "editor");
    if (!this.can(item, role).upload) throw new HttpError(403, "M_FORBIDDEN", item.system === "chat" || this.ancestors(item).some((a) => a.system === "chat") ? "「聊天文件」由群聊自动归档，请传到其他文件夹" : "你没有往这里上传的权限");
    return item;
  }

  private uploadRoutes(r: Router, P: string, auth: (ctx: Ctx) => Promise<Caller>): void {
    r.on("POST", P + "/upload", async (ctx) => {
      const c = await auth(ctx);
      const q = ctx.url.searchParams;
      const folder = await this.uploadTarget(c, q.get("parent") ?? "");
      const name = cleanName(q.get("name"));
      const mime = String(ctx.req.headers["content-type"] ?? "").split(";")[0]!.trim();
      const { blob, size } = await this.storeBody(ctx.req, ONE_SHOT_MAX);
      if (this.used(c.org.slug) + size > LIMIT) {
        rmSync(this.blobPath(blob), { force: true });
        throw new HttpError(507, "DOVRASK_DRIVE_QUOTA", "组织空间已满");
      }
      const item = await this.file(c, folder, name, mime === "application/octet-stream" ? "" : mime, blob, size, q.get("on_conflict") === "version" ? "version" : "rename");
      return this.view(c, item);
    });

    const record = (u: Upload) => ({ upload_id: u.id, parts: Math.max(1, Math.ceil(u.size / u.partSize)), part_size: u.partSize, received: [...u.received].sort((a, b) => a - b) });
    const mine = async (ctx: Ctx): Promise<{ c: Caller; u: Upload }> => {
      const c = await auth(ctx);
      const id = ctx.params.id!;
      if (this.switches.forget.delete(id)) this.dropUpload(id);
      const u = this.uploads.get(id);
      if (!u || u.user !== c.userId || u.slug !== c.org.slug) throw new HttpError(404, "M_NOT_FOUND", "找不到这个上传");
      return { c, u };
    };

    r.on("POST", P + "/uploads", async (ctx) => {
      const c = await auth(ctx);
      const b = await ctx.json();
      const folder = await this.uploadTarget(c, str(b, "parent", { max: 64 }));
      const name = cleanName(b.name);
      const size = b.size;
      if (typeof size !== "number" || !Number.isSafeInteger(size) || size < 0) throw new HttpError(400, "BAD_REQUEST", "size 格式不对");
      if (this.used(c.org.slug) + size > LIMIT) throw new HttpError(507, "DOVRASK_DRIVE_QUOTA", "组织空间已满");
      const id = newId("u");
      const dir = join(this.dir, "uploads", id);
      mkdirSync(dir);
      const u: Upload = { id, slug: c.org.slug, user: c.userId, parent: folder.id, name, size, mime: str(b, "mime", { optional: true, max: 200 }), onConflict: b.on_conflict === "version" ? "version" : "rename", partSize: this.switches.part_size, received: new Set(), dir };
      this.uploads.set(id, u);
      return record(u);
    });

    r.on("GET", P + "/uploads/:id", async (ctx) => record((await mine(ctx)).u));

    r.on("PUT", P + "/uploads/:id/:n", async (ctx) => {
      const { u } = await mine(ctx);
      const n = Number(ctx.params.n);
      const parts = Math.max(1, Math.ceil(u.size / u.partSize));
      if (!Number.isInteger(n) || n < 1 || n > parts) throw new HttpError(400, "BAD_REQUEST", "分段序号不对");
      const expect = Math.min(u.partSize, u.size - (n - 1) * u.partSize);
      const fail = this.switches.fail_part;
      if (fail && fail.part === n && fail.times > 0) {
        if (--fail.times <= 0) this.switches.fail_part = null;
        ctx.req.resume();
        throw new HttpError(500, "M_UNKNOWN", "分段写入失败");
      }
      if (this.switches.drop_next_part) {
        this.switches.drop_next_part = false;
        await new Promise<void>((resolve) => {
          let got = 0;
          ctx.req.on("data", (chunk: Buffer) => {
            got += chunk.length;
            if (got >= expect / 2) (ctx.req.socket.destroy(), resolve());
          });
          ctx.req.on("close", () => resolve());
        });
        return { status: 499 };
      }
      const { blob } = await this.storeBody(ctx.req, expect, expect);
      renameSync(this.blobPath(blob), join(u.dir, String(n)));
      u.received.add(n);
      return {};
    });

    r.on("POST", P + "/uploads/:id/complete", async (ctx) => {
      const { c, u } = await mine(ctx);
      const parts = Math.max(1, Math.ceil(u.size / u.partSize));
      const missing = [];
      for (let n = 1; n <= parts; n++) if (!u.received.has(n)) missing.push(n);
      if (missing.length) throw new HttpError(409, "DOVRASK_DRIVE_PARTS_MISSING", `还缺 ${missing.length} 段`);
      const folder = await this.uploadTarget(c, u.parent);
      const blob = newId("b");
      const out = openSync(this.blobPath(blob), "w");
      try {
        for (let n = 1; n <= parts; n++) writeSync(out, readFileSync(join(u.dir, String(n))));
      } finally {
        closeSync(out);
      }
      const size = statSync(this.blobPath(blob)).size;
      this.dropUpload(u.id);
      const item = await this.file(c, folder, u.name, u.mime, blob, size, u.onConflict);
      return this.view(c, item);
    });
  }

  private dropUpload(id: string): void {
    const u = this.uploads.get(id);
    if (u) rmSync(u.dir, { recursive: true, force: true });
    this.uploads.delete(id);
  }

  // ---- sharing, links and requests -------------------------------------------------------------

  private principalName(c: Caller, s: Share): Promise<string> | string {
    if (s.type === "user") return this.nameOf(c.hs, s.id);
    if (s.type === "company") return "全公司";
    if (s.type === "dept") return this.deptName(c.org.slug, s.id);
    return this.roomSpace(c, s.id).then((r) => r.name, () => s.id);
  }

  private shareRoutes(r: Router, P: string, auth: (ctx: Ctx) => Promise<Caller>): void {
    r.on("GET", P + "/items/:id/access", async (ctx) => {
      const c = await auth(ctx);
      const { item, role } = await this.access(c, ctx.params.id!);
      const entries = [];
      for (const a of this.ancestors(item)) {
        for (const [principal, s] of a.shares) {
          entries.push({
            principal, type: s.type, id: s.id, name: await this.principalName(c, s), role: s.role, role_label: ROLE_LABEL[s.role],
            ...(s.creator ? { creator: true } : {}), ...(a !== item ? { inherited_from: { name: a.name } } : {}),
            granted_by_name: await this.nameOf(c.hs, s.grantedBy),
          });
        }
      }
      if (item.owner) entries.unshift({ principal: "owner", type: "user", id: item.owner, name: await this.nameOf(c.hs, item.owner), role: "owner", role_label: ROLE_LABEL.owner, creator: true });
      const links = [...this.links.values()].filter((l) => l.item === item.id && (!l.expires || l.expires > Date.now()))
        .filter((l) => l.scope === "org" || RANK[role] >= 3)
        .map((l) => ({ scope: l.scope, token: l.token, visits: l.visits, ...(l.expires ? { expires: l.expires } : {}), ...(l.scope === "public" ? { path: this.publicPath(l) } : {}) }));
      const requests = RANK[role] >= 4 || item.owner === c.userId ? await this.requestList(c, (q) => q.item === item.id) : [];
      const spaceLabel = item.space.startsWith("personal:") ? "" : item.space === "company" ? "公司全员" : item.space.startsWith("dept:") ? `${this.deptName(c.org.slug, item.space.slice(5))} 成员` : "群成员";
      return {
        my_role: role,
        links,
        requests,
        ...(spaceLabel ? { space_members: { label: spaceLabel, role: "editor" } } : {}),
        entries,
        policy: { public_links: this.switches.public_links },
      };
    });

    r.on("POST", P + "/items/:id/share", async (ctx) => {
      const c = await auth(ctx);
      const { item, role } = await this.access(c, ctx.params.id!, "editor");
      const b = await ctx.json();
      const want = b.role;
      if (!isRole(want)) throw new HttpError(400, "BAD_REQUEST", "role 格式不对");
      if (RANK[want] > RANK[role]) throw new HttpError(403, "M_FORBIDDEN", "不能给出比自己更高的权限");
      if (!Array.isArray(b.with) || b.with.length === 0 || b.with.length > 50) throw new HttpError(400, "BAD_REQUEST", "with 格式不对");
      const targets: Share[] = [];
      for (const w of b.with as Array<Record<string, unknown>>) {
        const type = w?.type;
        const id = typeof w?.id === "string" ? w.id : "";
        if (type === "company") targets.push({ type, id: "company", role: want, grantedBy: c.userId, at: Date.now() });
        else if (type === "user" && /^@[^:]+:.+$/.test(id)) targets.push({ type, id, role: want, grantedBy: c.userId, at: Date.now() });
        else if (type === "dept" && this.directory.structureOf(c.org.slug).depts.some((d) => d.id === id)) targets.push({ type, id, role: want, grantedBy: c.userId, at: Date.now() });
        else if (type === "room" && id.startsWith("!") && (await this.joinedRooms(c)).includes(id)) targets.push({ type, id, role: want, grantedBy: c.userId, at: Date.now() });
        else throw new HttpError(400, "BAD_REQUEST", "分享对象不对");
      }
      for (const t of targets) {
        const key = `${t.type}:${t.id}`;
        const had = item.shares.get(key);
        // Only the owner changes a grant somebody already has.
        if (had && had.role !== t.role && RANK[role] < 4) throw new HttpError(403, "M_FORBIDDEN", "只有所有者能修改权限");
        if (t.type === "user" && t.id === item.owner) continue;
        item.shares.set(key, had ? { ...had, role: t.role } : t);
      }
      return {};
    });

    r.on("DELETE", P + "/items/:id/share/:principal", async (ctx) => {
      const c = await auth(ctx);
      const { item } = await this.access(c, ctx.params.id!, "owner");
      if (!item.shares.delete(ctx.params.principal!)) throw new HttpError(404, "M_NOT_FOUND", "这个权限不在这一项上");
      return {};
    });

    r.on("POST", P + "/items/:id/links", async (ctx) => {
      const c = await auth(ctx);
      const { item, role } = await this.access(c, ctx.params.id!, "editor");
      const b = await ctx.json();
      const scope = b.scope;
      if (scope === "org") {
        const l: Link = { token: randomBytes(16).toString("base64url"), item: item.id, scope, role: "viewer", visits: 0, by: c.userId };
        for (const [t, old] of this.links) if (old.item === item.id && old.scope === "org") this.links.delete(t);
        this.links.set(l.token, l);
        return { token: l.token };
      }
      if (scope === "public") {
        if (!this.switches.public_links) throw new HttpError(403, "DOVRASK_DRIVE_POLICY", "管理员已关闭对外公开链接");
        if (RANK[role] < 4) throw new HttpError(403, "M_FORBIDDEN", "只有所有者能生成公开链接");
        if (item.kind !== "file") throw new HttpError(400, "BAD_REQUEST", "只有文件能公开下载");
        const l: Link = { token: randomBytes(16).toString("base64url"), item: item.id, scope, role: "viewer", visits: 0, expires: Date.now() + PUBLIC_LINK_MS, by: c.userId };
        this.links.set(l.token, l);
        return { token: l.token, path: this.publicPath(l) };
      }
      throw new HttpError(400, "BAD_REQUEST", "scope 格式不对");
    });

    r.on("DELETE", P + "/links/:token", async (ctx) => {
      const c = await auth(ctx);
      const l = this.links.get(ctx.params.token!);
      if (!l) throw new HttpError(404, "M_NOT_FOUND", "链接不存在");
      await this.access(c, l.item, "editor");
      this.links.delete(l.token);
      return {};
    });

    r.on("GET", P + "/l/:token", async (ctx) => {
      const c = await auth(ctx);
      const l = this.links.get(ctx.params.token!);
      const item = l && this.items.get(l.item);
      if (!l || l.scope !== "org" || !item || item.slug !== c.org.slug || this.trashed(item)) throw new HttpError(404, "M_NOT_FOUND", "链接已关闭或不存在");
      l.visits++;
      let viewers = this.linkViewers.get(item.id);
      if (!viewers) this.linkViewers.set(item.id, (viewers = new Map()));
      viewers.set(c.userId, best(viewers.get(c.userId) ?? null, l.role)!);
      return { item: await this.view(c, item) };
    });

    // A public link's download: signed, expiring, no sign-in; visits are counted.
    r.on("GET", P + "/pub/:token", (ctx) => {
      const l = this.links.get(ctx.params.token!);
      if (!l || l.scope !== "public" || !this.switches.public_links) throw new HttpError(404, "M_NOT_FOUND", "链接已关闭或不存在");
      this.checkSigned("public", l.token, ctx.url.searchParams.get("expires"), ctx.url.searchParams.get("sig"));
      const item = this.items.get(l.item);
      const v = item?.versions.at(-1);
      if (!item || !v || this.trashed(item)) throw new HttpError(404, "M_NOT_FOUND", "文件不存在或已被删除");
      l.visits++;
      return this.contentReply(item, v, "attachment");
    });

    r.on("POST", P + "/items/:id/requests", async (ctx) => {
      const c = await auth(ctx);
      const item = this.items.get(ctx.params.id!);
      if (!item || item.slug !== c.org.slug || this.trashed(item)) throw new HttpError(404, "M_NOT_FOUND", "文件不存在或已被删除");
      const b = await ctx.json();
      const role = b.role === "editor" ? "editor" : b.role === "viewer" ? "viewer" : null;
      if (!role) throw new HttpError(400, "BAD_REQUEST", "role 只能是 viewer 或 editor");
      const mine = await this.roleOf(c, item);
      if (mine && RANK[mine] >= RANK[role]) throw new HttpError(409, "DOVRASK_DRIVE_HAS_ACCESS", "你已经有这个权限了");
      for (const [id, q] of this.requests) if (q.item === item.id && q.user === c.userId) this.requests.delete(id);
      const q: AccessRequest = { id: newId("r"), item: item.id, user: c.userId, role, message: str(b, "message", { optional: true, max: 500 }) };
      this.requests.set(q.id, q);
      return {};
    });

    r.on("GET", P + "/requests", async (ctx) => {
      const c = await auth(ctx);
      return { requests: await this.requestList(c, (q) => this.items.get(q.item)?.owner === c.userId) };
    });

    r.on("POST", P + "/requests/:rid", async (ctx) => {
      const c = await auth(ctx);
      const q = this.requests.get(ctx.params.rid!);
      if (!q) throw new HttpError(404, "M_NOT_FOUND", "申请不存在或已处理");
      const { item } = await this.access(c, q.item, "owner");
      const b = await ctx.json();
      if (typeof b.approve !== "boolean") throw new HttpError(400, "BAD_REQUEST", "approve 格式不对");
      this.requests.delete(q.id);
      if (b.approve) {
        const key = `user:${q.user}`;
        const had = item.shares.get(key);
        item.shares.set(key, { type: "user", id: q.user, role: best(had?.role ?? null, q.role)!, grantedBy: c.userId, at: Date.now() });
      }
      return {};
    });
  }

  private publicPath(l: Link): string {
    return `/_dovrask/drive/pub/${encodeURIComponent(l.token)}?expires=${l.expires}&sig=${this.sign("public", l.token, l.expires!)}`;
  }

  private async requestList(c: Caller, pick: (q: AccessRequest) => boolean): Promise<Array<Record<string, unknown>>> {
    const out = [];
    for (const q of this.requests.values()) {
      const item = this.items.get(q.item);
      if (!item || item.slug !== c.org.slug || !pick(q)) continue;
      out.push({ id: q.id, user: q.user, name: await this.nameOf(c.hs, q.user), role: q.role, role_label: ROLE_LABEL[q.role], message: q.message, item: { id: item.id, kind: item.kind, name: item.name } });
    }
    return out;
  }
}
