// The drive's sharing: grants to people, groups, departments and the company, organisation and public
// links, access requests, and the previews of files (a PDF by a signed short-lived url, CSV as a sheet,
// Word and PowerPoint files as a document and slides).
import { createHmac, randomBytes, timingSafeEqual } from "node:crypto";
import { readFileSync } from "node:fs";
import { best, ext, fileKind, isRole, newId, RANK, ROLE_LABEL, type AccessRequest, type DriveService, type Link, type Role, type Share } from "./driveService";
import type { Caller } from "./caller";
import { HttpError, Router, str, type Ctx } from "./http";
import { officePreview } from "./officePreview";

const PUBLIC_LINK_MS = 7 * 86_400_000;
const PREVIEW_URL_MS = 5 * 60_000;
const OFFICE_PREVIEW_MAX = 32 * 1024 * 1024;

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

function sign(d: DriveService, kind: string, id: string, expires: number): string {
  return createHmac("sha256", d.secret).update(`${kind}|${id}|${expires}`).digest("base64url");
}

function checkSigned(d: DriveService, kind: string, id: string, expires: string | null, sig: string | null): void {
  const exp = Number(expires);
  const want = Buffer.from(sign(d, kind, id, exp));
  const given = Buffer.from(sig ?? "");
  if (!Number.isFinite(exp) || exp < Date.now() || want.length !== given.length || !timingSafeEqual(want, given)) throw new HttpError(403, "M_FORBIDDEN", "链接已失效");
}

export function previewRoutes(d: DriveService, r: Router, P: string, auth: (ctx: Ctx) => Promise<Caller>): void {
    r.on("GET", P + "/items/:id/preview", async (ctx) => {
      const c = await auth(ctx);
      const { item } = await d.access(c, ctx.params.id!);
      const v = item.versions.at(-1);
      if (item.kind !== "file" || !v) throw new HttpError(400, "BAD_REQUEST", "文件夹没有预览");
      d.touch(c, item);
      const e = ext(item.name);
      const mime = item.mime;
      // Shown in place only when the bytes are what the type says.
      const shown = d.showsAs(item, v);
      if (shown === "image" || shown === "video" || shown === "audio") return { mode: shown };
      if (shown === "pdf") {
        const expires = Date.now() + PREVIEW_URL_MS;
        return { mode: "pdf", url: `/_dovrask/drive/p/${encodeURIComponent(item.id)}/${encodeURIComponent(v.id)}?expires=${expires}&sig=${sign(d, "preview", item.id + "|" + v.id, expires)}` };
      }
      if (e === "csv") return { mode: "structured", preview: { type: "sheet", sheets: [{ name: item.name.replace(/\.csv$/i, ""), rows: csvRows(d.readText(v)) }] } };
      if (e === "md" || e === "markdown") return { mode: "text", text: d.readText(v), markdown: true };
      if (fileKind(item.name) === "text" || mime.startsWith("text/")) return { mode: "text", text: d.readText(v), markdown: false };
      const office = v.size <= OFFICE_PREVIEW_MAX ? officePreview(e, readFileSync(d.blobPath(v.blob))) : null;
      if (office) return { mode: "structured", preview: office };
      return { mode: "none", note: "这种文件暂不能在线预览" };
    });

    // The PDF preview's short-lived url: signed, carries no token.
    r.on("GET", P + "/p/:id/:v", (ctx) => {
      checkSigned(d, "preview", ctx.params.id! + "|" + ctx.params.v!, ctx.url.searchParams.get("expires"), ctx.url.searchParams.get("sig"));
      const item = d.items.get(ctx.params.id!);
      const v = item?.versions.find((x) => x.id === ctx.params.v);
      if (!item || !v || d.trashed(item)) throw new HttpError(404, "M_NOT_FOUND", "文件不存在或已被删除");
      return d.contentReply(item, v);
    });
}

// ---- sharing, links and requests -------------------------------------------------------------

function principalName(d: DriveService, c: Caller, s: Share): Promise<string> | string {
  if (s.type === "user") return d.nameOf(c.hs, s.id);
  if (s.type === "company") return "全公司";
  if (s.type === "dept") return d.deptName(c.org.slug, s.id);
  return d.roomSpace(c, s.id).then((r) => r.name, () => s.id);
}

export function shareRoutes(d: DriveService, r: Router, P: string, auth: (ctx: Ctx) => Promise<Caller>): void {
  r.on("GET", P + "/items/:id/access", async (ctx) => {
    const c = await auth(ctx);
    const { item, role } = await d.access(c, ctx.params.id!);
    const entries = [];
    for (const a of d.ancestors(item)) {
      for (const [principal, s] of a.shares) {
        entries.push({
          principal, type: s.type, id: s.id, name: await principalName(d, c, s), role: s.role, role_label: ROLE_LABEL[s.role],
          ...(s.creator ? { creator: true } : {}), ...(a !== item ? { inherited_from: { name: a.name } } : {}),
          granted_by_name: await d.nameOf(c.hs, s.grantedBy),
        });
      }
    }
    if (item.owner) entries.unshift({ principal: "owner", type: "user", id: item.owner, name: await d.nameOf(c.hs, item.owner), role: "owner", role_label: ROLE_LABEL.owner, creator: true });
    const links = [...d.links.values()].filter((l) => l.item === item.id && (!l.expires || l.expires > Date.now()))
      .filter((l) => l.scope === "org" || RANK[role] >= RANK.editor)
      .map((l) => ({ scope: l.scope, token: l.token, visits: l.visits, ...(l.expires ? { expires: l.expires } : {}), ...(l.scope === "public" ? { path: publicPath(d, l) } : {}) }));
    const requests = RANK[role] >= RANK.owner || item.owner === c.userId ? await requestList(d, c, (q) => q.item === item.id) : [];
    const spaceLabel = item.space.startsWith("personal:") ? "" : item.space === "company" ? "公司全员" : item.space.startsWith("dept:") ? `${d.deptName(c.org.slug, item.space.slice(5))} 成员` : "群成员";
    return {
      my_role: role,
      links,
      requests,
      ...(spaceLabel ? { space_members: { label: spaceLabel, role: "editor" } } : {}),
      entries,
      policy: { public_links: d.switches.public_links },
    };
  });

  r.on("POST", P + "/items/:id/share", async (ctx) => {
    const c = await auth(ctx);
    const { item, role } = await d.access(c, ctx.params.id!, "editor");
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
      else if (type === "dept" && d.directory.structureOf(c.org.slug).depts.some((d) => d.id === id)) targets.push({ type, id, role: want, grantedBy: c.userId, at: Date.now() });
      else if (type === "room" && id.startsWith("!") && (await d.joinedRooms(c)).includes(id)) targets.push({ type, id, role: want, grantedBy: c.userId, at: Date.now() });
      else throw new HttpError(400, "BAD_REQUEST", "分享对象不对");
    }
    for (const t of targets) {
      const key = `${t.type}:${t.id}`;
      const had = item.shares.get(key);
      // Only the owner changes a grant somebody already has.
      if (had && had.role !== t.role && RANK[role] < RANK.owner) throw new HttpError(403, "M_FORBIDDEN", "只有所有者能修改权限");
      if (t.type === "user" && t.id === item.owner) continue;
      item.shares.set(key, had ? { ...had, role: t.role } : t);
    }
    return {};
  });

  r.on("DELETE", P + "/items/:id/share/:principal", async (ctx) => {
    const c = await auth(ctx);
    const { item } = await d.access(c, ctx.params.id!, "owner");
    if (!item.shares.delete(ctx.params.principal!)) throw new HttpError(404, "M_NOT_FOUND", "这个权限不在这一项上");
    return {};
  });

  r.on("POST", P + "/items/:id/links", async (ctx) => {
    const c = await auth(ctx);
    const { item, role } = await d.access(c, ctx.params.id!, "editor");
    const b = await ctx.json();
    const scope = b.scope;
    if (scope === "org") {
      const l: Link = { token: randomBytes(16).toString("base64url"), item: item.id, scope, role: "viewer", visits: 0, by: c.userId };
      for (const [t, old] of d.links) if (old.item === item.id && old.scope === "org") d.links.delete(t);
      d.links.set(l.token, l);
      return { token: l.token };
    }
    if (scope === "public") {
      if (!d.switches.public_links) throw new HttpError(403, "DOVRASK_DRIVE_POLICY", "管理员已关闭对外公开链接");
      if (RANK[role] < RANK.owner) throw new HttpError(403, "M_FORBIDDEN", "只有所有者能生成公开链接");
      if (item.kind !== "file") throw new HttpError(400, "BAD_REQUEST", "只有文件能公开下载");
      const l: Link = { token: randomBytes(16).toString("base64url"), item: item.id, scope, role: "viewer", visits: 0, expires: Date.now() + PUBLIC_LINK_MS, by: c.userId };
      d.links.set(l.token, l);
      return { token: l.token, path: publicPath(d, l) };
    }
    throw new HttpError(400, "BAD_REQUEST", "scope 格式不对");
  });

  r.on("DELETE", P + "/links/:token", async (ctx) => {
    const c = await auth(ctx);
    const l = d.links.get(ctx.params.token!);
    if (!l) throw new HttpError(404, "M_NOT_FOUND", "链接不存在");
    await d.access(c, l.item, "editor");
    d.links.delete(l.token);
    if (l.scope === "org") relink(d, l.item);
    return {};
  });

  r.on("GET", P + "/l/:token", async (ctx) => {
    const c = await auth(ctx);
    const l = d.links.get(ctx.params.token!);
    const item = l && d.items.get(l.item);
    if (!l || l.scope !== "org" || !item || item.slug !== c.org.slug || d.trashed(item)) throw new HttpError(404, "M_NOT_FOUND", "链接已关闭或不存在");
    l.visits++;
    (l.opened ??= new Set()).add(c.userId);
    relink(d, item.id);
    return { item: await d.view(c, item) };
  });

  // A public link's download: signed, expiring, no sign-in; visits are counted.
  r.on("GET", P + "/pub/:token", (ctx) => {
    const l = d.links.get(ctx.params.token!);
    if (!l || l.scope !== "public" || !d.switches.public_links) throw new HttpError(404, "M_NOT_FOUND", "链接已关闭或不存在");
    checkSigned(d, "public", l.token, ctx.url.searchParams.get("expires"), ctx.url.searchParams.get("sig"));
    const item = d.items.get(l.item);
    const v = item?.versions.at(-1);
    if (!item || !v || d.trashed(item)) throw new HttpError(404, "M_NOT_FOUND", "文件不存在或已被删除");
    l.visits++;
    return d.contentReply(item, v, "attachment");
  });

  r.on("POST", P + "/items/:id/requests", async (ctx) => {
    const c = await auth(ctx);
    const item = d.items.get(ctx.params.id!);
    if (!item || item.slug !== c.org.slug || d.trashed(item)) throw new HttpError(404, "M_NOT_FOUND", "文件不存在或已被删除");
    const b = await ctx.json();
    const role = b.role === "editor" ? "editor" : b.role === "viewer" ? "viewer" : null;
    if (!role) throw new HttpError(400, "BAD_REQUEST", "role 只能是 viewer 或 editor");
    const mine = await d.roleOf(c, item);
    if (mine && RANK[mine] >= RANK[role]) throw new HttpError(409, "DOVRASK_DRIVE_HAS_ACCESS", "你已经有这个权限了");
    for (const [id, q] of d.requests) if (q.item === item.id && q.user === c.userId) d.requests.delete(id);
    const q: AccessRequest = { id: newId("r"), item: item.id, user: c.userId, role, message: str(b, "message", { optional: true, max: 500 }) };
    d.requests.set(q.id, q);
    return {};
  });

  r.on("GET", P + "/requests", async (ctx) => {
    const c = await auth(ctx);
    return { requests: await requestList(d, c, (q) => d.items.get(q.item)?.owner === c.userId) };
  });

  r.on("POST", P + "/requests/:rid", async (ctx) => {
    const c = await auth(ctx);
    const q = d.requests.get(ctx.params.rid!);
    if (!q) throw new HttpError(404, "M_NOT_FOUND", "申请不存在或已处理");
    const { item } = await d.access(c, q.item, "owner");
    const b = await ctx.json();
    if (typeof b.approve !== "boolean") throw new HttpError(400, "BAD_REQUEST", "approve 格式不对");
    d.requests.delete(q.id);
    if (b.approve) {
      const key = `user:${q.user}`;
      const had = item.shares.get(key);
      item.shares.set(key, { type: "user", id: q.user, role: best(had?.role ?? null, q.role)!, grantedBy: c.userId, at: Date.now() });
    }
    return {};
  });
}

// The people an item's org links let in, with the best role of the links each of them opened.
function relink(d: DriveService, itemId: string): void {
  const viewers = new Map<string, Role>();
  for (const l of d.links.values()) {
    if (l.item !== itemId || l.scope !== "org") continue;
    for (const u of l.opened ?? []) viewers.set(u, best(viewers.get(u) ?? null, l.role)!);
  }
  if (viewers.size) d.linkViewers.set(itemId, viewers);
  else d.linkViewers.delete(itemId);
}

function publicPath(d: DriveService, l: Link): string {
  return `/_dovrask/drive/pub/${encodeURIComponent(l.token)}?expires=${l.expires}&sig=${sign(d, "public", l.token, l.expires!)}`;
}

async function requestList(d: DriveService, c: Caller, pick: (q: AccessRequest) => boolean): Promise<Array<Record<string, unknown>>> {
  const out = [];
  for (const q of d.requests.values()) {
    const item = d.items.get(q.item);
    if (!item || item.slug !== c.org.slug || !pick(q)) continue;
    out.push({ id: q.id, user: q.user, name: await d.nameOf(c.hs, q.user), role: q.role, role_label: ROLE_LABEL[q.role], message: q.message, item: { id: item.id, kind: item.kind, name: item.name } });
  }
  return out;
}
