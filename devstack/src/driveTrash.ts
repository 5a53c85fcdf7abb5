// The drive's trash and versions: moving an item to the trash, restoring it under a free name, purging
// it for good (and on its own after 30 days), the trash listing, and a file's versions with restoring
// an older one as a new version. These routes go onto the gateway's router after the drive's own.
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { DRIVE_PATH, newId, numbered, RANK, type DriveService, type Item } from "./driveService";
import type { Caller } from "./caller";
import { HttpError, type Ctx, type Router } from "./http";

const DAY = 86_400_000;
const TRASH_DAYS = 30;

export function trashRoutes(d: DriveService, r: Router, auth: (ctx: Ctx) => Promise<Caller>): void {
  const P = DRIVE_PATH;

  r.on("DELETE", P + "/items/:id", async (ctx) => {
    const c = await auth(ctx);
    const { item, role } = await d.access(c, ctx.params.id!, "editor");
    if (!d.can(item, role).trash) throw new HttpError(403, "M_FORBIDDEN", "不能删除");
    Object.assign(item, { trashedAt: Date.now(), trashedBy: c.userId, from: d.pathText(item) });
    return {};
  });

  const trashedItem = async (c: Caller, id: string) => {
    const { item, role } = await d.access(c, id, "editor", { trashed: true });
    if (item.trashedAt === undefined) throw new HttpError(400, "BAD_REQUEST", "不在回收站里");
    return { item, role };
  };
  r.on("POST", P + "/items/:id/restore", async (ctx) => {
    const c = await auth(ctx);
    const { item } = await trashedItem(c, ctx.params.id!);
    delete item.trashedAt, delete item.trashedBy, delete item.from;
    const parent = d.items.get(item.parent!)!;
    const base = item.name;
    for (let n = 1; d.children(parent).some((s) => s.name === item.name && s.id !== item.id); n++) item.name = numbered(base, n);
    return {};
  });
  r.on("DELETE", P + "/items/:id/purge", async (ctx) => {
    const c = await auth(ctx);
    const { item } = await trashedItem(c, ctx.params.id!);
    purge(d, item);
    return {};
  });

  r.on("GET", P + "/trash", async (ctx) => {
    const c = await auth(ctx);
    const items = [];
    for (const i of d.items.values()) {
      if (i.slug !== c.org.slug || i.trashedAt === undefined) continue;
      if (Date.now() - i.trashedAt > TRASH_DAYS * DAY) {
        purge(d, i);
        continue;
      }
      const role = await d.roleOf(c, i);
      if (!role || RANK[role] < RANK.editor) continue;
      items.push({ ...(await d.view(c, i, role)), trashed_at: i.trashedAt, trashed_by_name: await d.nameOf(c.hs, i.trashedBy!), purge_at: i.trashedAt + TRASH_DAYS * DAY, from: i.from });
    }
    return { items };
  });

  r.on("GET", P + "/items/:id/versions", async (ctx) => {
    const c = await auth(ctx);
    const { item } = await d.access(c, ctx.params.id!);
    const cur = item.versions.at(-1);
    const versions = [];
    for (const v of [...item.versions].reverse()) versions.push({ id: v.id, n: v.n, current: v === cur, created_by_name: await d.nameOf(c.hs, v.createdBy), created: v.created, size: v.size, note: v.note });
    return { versions };
  });

  r.on("POST", P + "/items/:id/versions/:v", async (ctx) => {
    const c = await auth(ctx);
    const { item } = await d.access(c, ctx.params.id!, "editor");
    const v = item.versions.find((x) => x.id === ctx.params.v);
    if (!v) throw new HttpError(404, "M_NOT_FOUND", "找不到这个版本");
    const blob = newId("b");
    writeFileSync(d.blobPath(blob), readFileSync(d.blobPath(v.blob)));
    const now = Date.now();
    item.versions.push({ id: newId("v"), n: item.versions.length + 1, blob, size: v.size, created: now, createdBy: c.userId, note: `恢复自第 ${v.n} 版` });
    Object.assign(item, { updated: now, updatedBy: c.userId });
    return {};
  });
}

function purge(drive: DriveService, item: Item): void {
  for (const d of drive.descendants(item)) {
    for (const v of d.versions) rmSync(drive.blobPath(v.blob), { force: true });
    drive.items.delete(d.id);
    for (const [t, l] of drive.links) if (l.item === d.id) drive.links.delete(t);
  }
}
