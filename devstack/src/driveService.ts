// The gateway's drive service: personal, company, department and group spaces, each a tree of
// folders and files. File bytes live on disk under the run's state folder, named by ids this service
// makes (never by a client's name or id); the tree, versions, shares and links are kept in memory.
// Every route works out the caller's role on the item from its space, its shares (inherited down the
// tree) and the links the caller opened, and refuses what that role may not do. This module holds the
// state, the roles and the routes of spaces and items; uploads, and sharing with links and previews,
// have their routes in the modules beside it, which the gateway adds after these with the trash and
// versions routes.
import { randomBytes } from "node:crypto";
import { createWriteStream, existsSync, mkdirSync, type WriteStream, readFileSync, rmSync, writeFileSync, openSync, closeSync, readSync } from "node:fs";
import { join } from "node:path";
import type { IncomingMessage } from "node:http";
import type { DirectoryService } from "./directoryService";
import type { Caller } from "./caller";
import { roomView } from "./groupService";
import { isOrgAdmin } from "./orgs";
import { HttpError, Router, str, type Ctx, type Reply } from "./http";
import type { Homeserver } from "./homeserver";
import { records } from "./persist";

export type Role = "viewer" | "commenter" | "editor" | "owner";
export const RANK: Record<Role, number> = { viewer: 1, commenter: 2, editor: 3, owner: 4 };
export const ROLE_LABEL: Record<Role, string> = { owner: "所有者", editor: "可编辑", commenter: "可评论", viewer: "只读" };
export const isRole = (v: unknown): v is Role => typeof v === "string" && v in RANK;
export const best = (a: Role | null, b: Role | null): Role | null => (!a ? b : !b ? a : RANK[a] >= RANK[b] ? a : b);

export const LIMIT = 10 * 1024 ** 3;
export const DRIVE_PATH = "/drive";

export interface Version {
  id: string;
  n: number;
  blob: string;
  size: number;
  created: number;
  createdBy: string;
  note: string;
}

export interface Share {
  type: "user" | "room" | "dept" | "company";
  id: string;
  role: Role;
  grantedBy: string;
  at: number;
  creator?: boolean;
}

export interface Item {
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
const ARCHIVED_MSGTYPES = new Set(["m.file", "m.image", "m.video", "m.audio"]);

/** The server and media id of a chat message that goes into a group's drive archive, else null. */
export function archivable(content: Record<string, unknown>): RegExpExecArray | null {
  // Voice messages are talk, not files.
  if (!ARCHIVED_MSGTYPES.has(String(content.msgtype)) || "org.matrix.msc3245.voice" in content) return null;
  return mxcParts(content.url);
}
/** Server name and media id of a content URI, or null for anything else. */
export const mxcParts = (url: unknown) => /^mxc:\/\/([A-Za-z0-9.:[\]-]+)\/([A-Za-z0-9_-]+)$/.exec(typeof url === "string" ? url : "");
export const fileKind = (name: string) => FILE_KINDS.find(([re]) => re.test(name))?.[1] ?? "other";
export const ext = (name: string) => (/\.([^.]+)$/.exec(name)?.[1] ?? "").toLowerCase();
export const newId = (p: string) => p + randomBytes(8).toString("hex");

function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${Math.ceil(n / 1024)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(1)} GB`;
}

export function cleanName(raw: unknown): string {
  if (typeof raw !== "string") throw new HttpError(400, "BAD_REQUEST", "缺少名称");
  const name = raw.trim();
  if (!name || name.length > 255 || name === "." || name === ".." || /[/\\\u0000]/.test(name)) throw new HttpError(400, "BAD_REQUEST", "名称不能为空，也不能含有 / 或 \\");
  return name;
}

// Splits "a.txt" into "a" and ".txt" so a renamed copy reads "a (1).txt".
export function numbered(name: string, n: number): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? `${name.slice(0, dot)} (${n})${name.slice(dot)}` : `${name} (${n})`;
}

// Writes the request body to `out` and answers its length; a body past `max`, or of another length than
// `expect`, is refused (what was written stays for the caller to drop or overwrite).
export function streamBody(req: IncomingMessage, out: WriteStream, max: number, expect?: number): Promise<number> {
  return new Promise((resolve, reject) => {
    let size = 0;
    let failed = false;
    const fail = (e: Error) => {
      if (failed) return;
      failed = true;
      out.destroy();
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
      resolve(size);
    });
    out.on("error", (e) => fail(e));
  });
}

// The kinds a file's first bytes show, for the types that may be shown inline.
function sniff(b: Buffer): string[] {
  const at = (i: number, s: string) => b.toString("latin1", i, i + s.length) === s;
  if (at(0, "%PDF-")) return ["pdf"];
  if (at(0, "\x89PNG\r\n\x1a\n") || (b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) || at(0, "GIF87a") || at(0, "GIF89a") || (at(0, "RIFF") && at(8, "WEBP"))) return ["image"];
  if (at(4, "ftyp") || b.readUInt32BE(0) === 0x1a45dfa3 || at(0, "OggS")) return ["video", "audio"];
  if (at(0, "ID3") || (b[0] === 0xff && (b[1]! & 0xe0) === 0xe0) || (at(0, "RIFF") && at(8, "WAVE")) || at(0, "fLaC")) return ["audio"];
  return [];
}

export interface Upload {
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
  // the last token the homeserver confirmed as the uploader's
  token?: string;
}

export interface Link {
  token: string;
  item: string;
  scope: "org" | "public";
  role: Role;
  visits: number;
  expires?: number;
  by: string;
  // Who came in through this org link; turning the link off lets them out again.
  opened?: Set<string>;
}

export interface AccessRequest {
  id: string;
  item: string;
  user: string;
  role: Role;
  message: string;
}

// Members are not private: the upload and sharing modules beside this one work on the same state.
export class DriveService {
  readonly items = new Map<string, Item>();
  readonly roots = new Map<string, string>(); // slug + space key -> root id
  readonly uploads = new Map<string, Upload>();
  readonly links = new Map<string, Link>();
  readonly requests = new Map<string, AccessRequest>();
  readonly linkViewers = new Map<string, Map<string, Role>>(); // item id -> user -> role
  readonly seen = new Map<string, Map<string, number>>(); // user -> item -> when
  readonly names = new Map<string, string>();
  readonly secret: Buffer;
  /** The sites filed in a folder, as entries of its listing; the gateway wires the sites service in. */
  sitesIn: (c: Caller, folder: string) => Promise<Array<Record<string, unknown>>> = async () => [];
  readonly switches: DriveSwitches = { part_size: 4 * 1024 * 1024, public_links: false, forget: new Set(), drop_next_part: false, fail_part: null };

  constructor(
    readonly dir: string,
    readonly directory: DirectoryService,
  ) {
    // Uploads under way are not kept: their parts are asked for again.
    rmSync(join(dir, "uploads"), { recursive: true, force: true });
    mkdirSync(join(dir, "blobs"), { recursive: true });
    mkdirSync(join(dir, "uploads"), { recursive: true });
    // The key that signs public links lives beside the files (mode 0600), so a link handed out survives a restart.
    const key = join(dir, "link.key");
    if (!existsSync(key)) writeFileSync(key, randomBytes(32), { mode: 0o600 });
    this.secret = readFileSync(key);
    records.keepFields("drive", this, ["items", "roots", "links", "requests", "linkViewers", "seen", "names"]);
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

  async nameOf(hs: Homeserver, mxid: string): Promise<string> {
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

  async joinedMembers(hs: Homeserver, room: string): Promise<string[]> {
    try {
      const r = await hs.call<{ members?: string[] }>("GET", `/_synapse/admin/v1/rooms/${encodeURIComponent(room)}/members`, hs.adminToken);
      return r.members ?? [];
    } catch {
      return [];
    }
  }

  async joinedRooms(c: Caller): Promise<string[]> {
    try {
      return (await c.hs.call<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms", c.token)).joined_rooms;
    } catch {
      return [];
    }
  }

  // The caller's departments with every department above them (a share to a parent reaches its sub-departments).
  deptsOf(c: Caller): Set<string> {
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

  deptName(slug: string, id: string): string {
    return this.directory.structureOf(slug).depts.find((d) => d.id === id)?.name ?? id;
  }

  // ---- the tree ------------------------------------------------------------------------------

  rootOf(slug: string, space: string, owner: string, name: string): Item {
    const key = slug + "|" + space;
    const known = this.roots.get(key);
    if (known) return this.items.get(known)!;
    const now = Date.now();
    const root: Item = { id: newId("d"), slug, space, kind: "folder", name, mime: "", owner, created: now, updated: now, updatedBy: owner, versions: [], shares: new Map(), comments: [] };
    this.items.set(root.id, root);
    this.roots.set(key, root.id);
    return root;
  }

  spaceName(slug: string, space: string): string {
    if (space.startsWith("personal:")) return "我的网盘";
    if (space === "company") return "公司空间";
    if (space.startsWith("dept:")) return this.deptName(slug, space.slice(5));
    return "群空间";
  }

  async roomSpace(c: Caller, room: string): Promise<Item> {
    const root = this.rootOf(c.org.slug, "room:" + room, "", "");
    if (!root.name) {
      // Named and given its archive before the first wait, so two first visits make one archive.
      root.name = "群空间";
      const archive: Item = { ...this.blank(root, "聊天文件", "folder", ""), system: "chat" };
      this.items.set(archive.id, archive);
      try {
        const n = await c.hs.call<{ name?: string }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/state/m.room.name/`, c.token);
        if (n.name) root.name = n.name;
      } catch {
        /* an unnamed group */
      }
    }
    return root;
  }

  // A file the caller sent in a group chat goes into that group's "chat" archive as the caller's, byte for
  // byte from the homeserver's media store. Direct chats are not archived, and neither is anything the
  // caller could not fetch themselves.
  async archiveChatFile(c: Caller, room: string, content: Record<string, unknown>): Promise<Item | null> {
    const mxc = archivable(content);
    if (!mxc) return null;
    const direct = await c.hs.call<Record<string, unknown>>("GET", `/_matrix/client/v3/user/${encodeURIComponent(c.userId)}/account_data/m.direct`, c.token).catch(() => ({}));
    if (Object.values(direct).some((rooms) => Array.isArray(rooms) && rooms.includes(room))) return null;
    if (!(await this.joinedMembers(c.hs, room)).includes(c.userId)) return null;
    const media = await fetch(`${c.hs.url}/_matrix/client/v1/media/download/${mxc[1]}/${mxc[2]}`, { headers: { authorization: `Bearer ${c.token}` } });
    if (!media.ok) return null;
    const bytes = Buffer.from(await media.arrayBuffer());
    if (this.used(c.org.slug) + bytes.length > LIMIT) return null;
    const root = await this.roomSpace(c, room);
    const archive = this.children(root).find((i) => i.system === "chat")!;
    // The sender's name for the file, without any path in front of it.
    const given = typeof content.filename === "string" && content.filename ? content.filename : String(content.body ?? "");
    let name: string;
    try {
      name = cleanName(given.split(/[\\/]/).pop());
    } catch {
      name = "文件";
    }
    const info = content.info as { mimetype?: unknown } | undefined;
    const blob = newId("b");
    writeFileSync(this.blobPath(blob), bytes);
    return this.file(c, archive, name, typeof info?.mimetype === "string" ? info.mimetype : "", blob, bytes.length, "rename", "chat");
  }

  blank(parent: Item, name: string, kind: Item["kind"], by: string): Item {
    const now = Date.now();
    return { id: newId("d"), slug: parent.slug, space: parent.space, kind, name, parent: parent.id, mime: "", owner: by, created: now, updated: now, updatedBy: by, versions: [], shares: new Map(), comments: [] };
  }

  ancestors(item: Item): Item[] {
    const out: Item[] = [];
    for (let at: Item | undefined = item; at; at = at.parent ? this.items.get(at.parent) : undefined) out.push(at);
    return out;
  }

  trashed(item: Item): boolean {
    return this.ancestors(item).some((a) => a.trashedAt !== undefined);
  }

  children(folder: Item): Item[] {
    return [...this.items.values()].filter((i) => i.parent === folder.id && i.trashedAt === undefined);
  }

  descendants(item: Item): Item[] {
    const out: Item[] = [item];
    for (let i = 0; i < out.length; i++) for (const x of this.items.values()) if (x.parent === out[i]!.id) out.push(x);
    return out;
  }

  size(item: Item): number {
    return item.versions.at(-1)?.size ?? 0;
  }

  // ---- roles --------------------------------------------------------------------------------

  // Members edit a shared space; the workspace's owner and admins own the company space, a
  // department's leaders their department's, and a group's admins (power 100) the group's.
  async spaceRole(c: Caller, space: string): Promise<Role | null> {
    if (space === "personal:" + c.userId) return "owner";
    if (space.startsWith("personal:")) return null;
    if (space === "company") return isOrgAdmin(c.org, c.hs, c.userId) ? "owner" : "editor";
    if (space.startsWith("dept:")) {
      const id = space.slice(5);
      if (!this.deptsOf(c).has(id)) return null;
      return this.directory.structureOf(c.org.slug).depts.find((d) => d.id === id)?.leaders.includes(c.userId) ? "owner" : "editor";
    }
    if (space.startsWith("room:")) {
      const view = await roomView(c, space.slice(5)).catch(() => null);
      return !view ? null : view.power(c.userId) >= 100 ? "owner" : "editor";
    }
    return null;
  }

  async shareRole(c: Caller, item: Item, rooms: () => Promise<string[]>): Promise<{ role: Role | null; via?: Share; on?: Item }> {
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

  can(item: Item, role: Role | null): Record<string, boolean> {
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
  async access(c: Caller, id: string, need: Role = "viewer", opts: { trashed?: boolean } = {}): Promise<{ item: Item; role: Role }> {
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

  pathText(item: Item): string {
    return this.ancestors(item).slice(1).reverse().map((a) => (a.parent ? a.name : a.space.startsWith("personal:") ? "我的网盘" : a.name)).join("/");
  }

  async view(c: Caller, item: Item, role?: Role | null): Promise<Record<string, unknown>> {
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

  blobPath(blob: string): string {
    return join(this.dir, "blobs", blob);
  }

  // Streams the request body into a new blob; a body of another length than announced is refused.
  async storeBody(req: IncomingMessage, max: number, expect?: number): Promise<{ blob: string; size: number }> {
    const blob = newId("b");
    const path = this.blobPath(blob);
    try {
      return { blob, size: await streamBody(req, createWriteStream(path), max, expect) };
    } catch (e) {
      rmSync(path, { force: true });
      throw e;
    }
  }

  // A person's own limit (the console lends it); throws when a new upload of this size would pass it.
  admit: (c: Caller, size: number) => void = () => undefined;

  /** Bytes each person uploaded (every version counts), with the uploads still in progress. */
  usageBy(slug: string): { people: Map<string, number>; pending: Map<string, number> } {
    const people = new Map<string, number>();
    for (const i of this.items.values()) if (i.slug === slug) for (const v of i.versions) people.set(v.createdBy, (people.get(v.createdBy) ?? 0) + v.size);
    const pending = new Map<string, number>();
    for (const u of this.uploads.values()) if (u.slug === slug) pending.set(u.user, (pending.get(u.user) ?? 0) + u.size);
    return { people, pending };
  }

  used(slug: string): number {
    let n = 0;
    for (const i of this.items.values()) if (i.slug === slug) for (const v of i.versions) n += v.size;
    return n;
  }

  // Files a stored blob into the folder: a new file, or with "version" a new version of a same-named file.
  async file(c: Caller, folder: Item, name: string, mime: string, blob: string, size: number, onConflict: string, source?: Item["source"]): Promise<Item> {
    const siblings = this.children(folder);
    const same = siblings.find((s) => s.name === name);
    const now = Date.now();
    if (same && same.kind === "file" && onConflict === "version") {
      const role = await this.roleOf(c, same);
      if (!role || RANK[role] < RANK.editor) throw new HttpError(403, "M_FORBIDDEN", "你不能给这个文件存新版本");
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

  touch(c: Caller, item: Item): void {
    let m = this.seen.get(c.userId);
    if (!m) this.seen.set(c.userId, (m = new Map()));
    m.set(item.id, Date.now());
  }

  // Bytes go out inline only as the image, media or PDF they really are; anything else is a
  // download, and either way the gateway's origin never runs what a file holds.
  contentReply(item: Item, version: Version, disposition: "inline" | "attachment" = "inline"): Reply {
    const inline = disposition === "inline" && this.showsAs(item, version);
    return {
      status: 200,
      file: this.blobPath(version.blob),
      headers: {
        "content-type": inline ? item.mime : "application/octet-stream",
        "content-length": String(version.size),
        "content-disposition": `${inline ? "inline" : "attachment"}; filename*=UTF-8''${encodeURIComponent(item.name)}`,
        "x-content-type-options": "nosniff",
        "content-security-policy": "sandbox; default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'",
      },
    };
  }

  /** Whether the file's first bytes are of the kind its type claims: "image", "video", "audio" or "pdf". */
  showsAs(item: Item, version: Version): "image" | "video" | "audio" | "pdf" | null {
    const claimed = item.mime === "application/pdf" ? "pdf" : item.mime.split("/")[0]!;
    const fd = openSync(this.blobPath(version.blob), "r");
    const head = Buffer.alloc(16);
    try {
      readSync(fd, head, 0, 16, 0);
    } finally {
      closeSync(fd);
    }
    return sniff(head).includes(claimed) ? (claimed as "image" | "video" | "audio" | "pdf") : null;
  }

  readText(version: Version, max = 1 << 20): string {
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
    const P = DRIVE_PATH;

    r.on("GET", P + "/quota", async (ctx) => {
      const c = await auth(ctx);
      const used = this.used(c.org.slug);
      return { used, limit: LIMIT, used_text: formatBytes(used), limit_text: formatBytes(LIMIT) };
    });

    r.on("GET", P + "/spaces", async (ctx) => {
      const c = await auth(ctx);
      const spaces: Array<Record<string, unknown>> = [{ kind: "personal", ref: "", name: "我的网盘", raw_name: "我的网盘", my_role: "owner" }];
      spaces.push({ kind: "company", ref: "", name: "公司空间", raw_name: c.org.name, my_role: await this.spaceRole(c, "company") });
      for (const d of this.deptsOf(c)) spaces.push({ kind: "dept", ref: d, name: this.deptName(c.org.slug, d), raw_name: this.deptName(c.org.slug, d), dept_path: this.deptName(c.org.slug, d), my_role: await this.spaceRole(c, "dept:" + d) });
      const joined = await this.joinedRooms(c);
      for (const [key, id] of this.roots) {
        const [slug, space] = [key.slice(0, key.indexOf("|")), key.slice(key.indexOf("|") + 1)];
        if (slug !== c.org.slug || !space.startsWith("room:") || !joined.includes(space.slice(5))) continue;
        const root = this.items.get(id)!;
        spaces.push({ kind: "room", ref: space.slice(5), name: root.name, raw_name: root.name, my_role: await this.spaceRole(c, space) });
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
      const list = [...(await Promise.all(this.children(item).map((i) => this.view(c, i)))), ...(await this.sitesIn(c, item.id))];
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

    r.on("GET", P + "/items/:id/content", async (ctx) => {
      const c = await auth(ctx);
      const { item } = await this.access(c, ctx.params.id!);
      const wanted = ctx.url.searchParams.get("version");
      const v = wanted ? item.versions.find((x) => x.id === wanted) : item.versions.at(-1);
      if (item.kind !== "file" || !v) throw new HttpError(404, "M_NOT_FOUND", "找不到文件内容");
      this.touch(c, item);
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
  }
}
