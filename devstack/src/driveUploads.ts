// The drive's uploads: a small file in one request, a larger one in parts whose lengths are checked;
// complete refuses gaps and joins the parts in order, and refuses parts whose digests say they came from
// different versions of the file. The test switches forget an upload, cut a part's
// connection off mid-body or fail a part's next tries.
import { createHash } from "node:crypto";
import { createReadStream, createWriteStream, mkdirSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { cleanName, LIMIT, newId, streamBody, type DriveService, type Item, type Upload } from "./driveService";
import type { Caller } from "./caller";
import { bearer, HttpError, Router, str, type Ctx } from "./http";

const ONE_SHOT_MAX = 64 * 1024 * 1024;

async function uploadTarget(d: DriveService, c: Caller, parent: string): Promise<Item> {
  const { item, role } = await d.access(c, parent, "editor");
  if (!d.can(item, role).upload) throw new HttpError(403, "M_FORBIDDEN", item.system === "chat" || d.ancestors(item).some((a) => a.system === "chat") ? "「聊天文件」由群聊自动归档，请传到其他文件夹" : "你没有往这里上传的权限");
  return item;
}

export function uploadRoutes(d: DriveService, r: Router, P: string, auth: (ctx: Ctx) => Promise<Caller>): void {
  r.on("POST", P + "/upload", async (ctx) => {
    const c = await auth(ctx);
    const q = ctx.url.searchParams;
    const folder = await uploadTarget(d, c, q.get("parent") ?? "");
    const name = cleanName(q.get("name"));
    const mime = String(ctx.req.headers["content-type"] ?? "").split(";")[0]!.trim();
    const { blob, size } = await d.storeBody(ctx.req, ONE_SHOT_MAX);
    if (d.used(c.org.slug) + size > LIMIT) {
      rmSync(d.blobPath(blob), { force: true });
      throw new HttpError(507, "DOVRASK_DRIVE_QUOTA", "组织空间已满");
    }
    try {
      d.admit(c, size);
    } catch (e) {
      rmSync(d.blobPath(blob), { force: true });
      throw e;
    }
    const item = await d.file(c, folder, name, mime === "application/octet-stream" ? "" : mime, blob, size, q.get("on_conflict") === "version" ? "version" : "rename");
    return d.view(c, item);
  });

  const record = (u: Upload) => ({ upload_id: u.id, parts: Math.max(1, Math.ceil(u.size / u.partSize)), part_size: u.partSize, received: [...u.received].sort((a, b) => a - b) });
  const mine = async (ctx: Ctx): Promise<{ c: Caller; u: Upload }> => {
    const c = await auth(ctx);
    const id = ctx.params.id!;
    if (d.switches.forget.delete(id)) dropUpload(d, id);
    const u = d.uploads.get(id);
    if (!u || u.user !== c.userId || u.slug !== c.org.slug) throw new HttpError(404, "M_NOT_FOUND", "找不到这个上传");
    u.token = c.token;
    return { c, u };
  };
  // A part sent with the token the homeserver already confirmed for this upload skips asking it again;
  // the bytes become a file only at complete, which always asks.
  const partOf = async (ctx: Ctx): Promise<Upload> => {
    const token = bearer(ctx.req);
    const u = d.uploads.get(ctx.params.id!);
    if (u && token && u.token === token && !d.switches.forget.has(u.id)) return u;
    return (await mine(ctx)).u;
  };

  r.on("POST", P + "/uploads", async (ctx) => {
    const c = await auth(ctx);
    const b = await ctx.json();
    const folder = await uploadTarget(d, c, str(b, "parent", { max: 64 }));
    const name = cleanName(b.name);
    const size = b.size;
    if (typeof size !== "number" || !Number.isSafeInteger(size) || size < 0) throw new HttpError(400, "BAD_REQUEST", "size 格式不对");
    if (d.used(c.org.slug) + size > LIMIT) throw new HttpError(507, "DOVRASK_DRIVE_QUOTA", "组织空间已满");
    d.admit(c, size);
    const id = newId("u");
    const dir = join(d.dir, "uploads", id);
    mkdirSync(dir);
    writeFileSync(join(dir, "data"), "");
    const u: Upload = { id, slug: c.org.slug, user: c.userId, parent: folder.id, name, size, mime: str(b, "mime", { optional: true, max: 200 }), onConflict: b.on_conflict === "version" ? "version" : "rename", partSize: d.switches.part_size, received: new Set(), dir, token: c.token };
    d.uploads.set(id, u);
    return record(u);
  });

  r.on("GET", P + "/uploads/:id", async (ctx) => record((await mine(ctx)).u));

  r.on("PUT", P + "/uploads/:id/:n", async (ctx) => {
    const u = await partOf(ctx);
    const n = Number(ctx.params.n);
    const parts = Math.max(1, Math.ceil(u.size / u.partSize));
    if (!Number.isInteger(n) || n < 1 || n > parts) throw new HttpError(400, "BAD_REQUEST", "分段序号不对");
    const expect = Math.min(u.partSize, u.size - (n - 1) * u.partSize);
    const fail = d.switches.fail_part;
    if (fail && fail.part === n && fail.times > 0) {
      if (--fail.times <= 0) d.switches.fail_part = null;
      ctx.req.resume();
      throw new HttpError(500, "M_UNKNOWN", "分段写入失败");
    }
    if (d.switches.drop_next_part) {
      d.switches.drop_next_part = false;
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
    // Each part goes straight to its place in the upload's one file, so complete only has to move it.
    await streamBody(ctx.req, createWriteStream(join(u.dir, "data"), { flags: "r+", start: (n - 1) * u.partSize }), expect, expect);
    u.received.add(n);
    return {};
  });

  r.on("POST", P + "/uploads/:id/complete", async (ctx) => {
    const { c, u } = await mine(ctx);
    const parts = Math.max(1, Math.ceil(u.size / u.partSize));
    const missing = [];
    for (let n = 1; n <= parts; n++) if (!u.received.has(n)) missing.push(n);
    if (missing.length) throw new HttpError(409, "DOVRASK_DRIVE_PARTS_MISSING", `还缺 ${missing.length} 段`);
    const want = (await ctx.json()).sha256_parts;
    if (want !== undefined && (typeof want !== "string" || want.toLowerCase() !== (await partsDigest(u, parts)))) throw new HttpError(409, "DOVRASK_DRIVE_UPLOAD_CHANGED", "文件在上传过程中被改动过，请重新上传");
    const folder = await uploadTarget(d, c, u.parent);
    const blob = newId("b");
    renameSync(join(u.dir, "data"), d.blobPath(blob));
    const size = statSync(d.blobPath(blob)).size;
    dropUpload(d, u.id);
    const item = await d.file(c, folder, u.name, u.mime, blob, size, u.onConflict);
    return d.view(c, item);
  });
}

// SHA-256 over the SHA-256 digests of the stored parts in order, each read from the upload's file.
async function partsDigest(u: Upload, parts: number): Promise<string> {
  const all = createHash("sha256");
  for (let n = 1; n <= parts; n++) {
    const part = createHash("sha256");
    const end = Math.min(u.size, n * u.partSize);
    if (end > (n - 1) * u.partSize) for await (const chunk of createReadStream(join(u.dir, "data"), { start: (n - 1) * u.partSize, end: end - 1 })) part.update(chunk as Buffer);
    all.update(part.digest());
  }
  return all.digest("hex");
}

function dropUpload(d: DriveService, id: string): void {
  const u = d.uploads.get(id);
  if (u) rmSync(u.dir, { recursive: true, force: true });
  d.uploads.delete(id);
}
