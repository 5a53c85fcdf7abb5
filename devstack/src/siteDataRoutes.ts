// The site data's calls and its part of the site detail. The editors of the page a table belongs to
// manage it: they see its records, drop and restore it, and decide on requests for views of it.
import type { Caller } from "./caller";
import { HttpError, bool, str, type Ctx } from "./http";
import { KEEP_MS, csvText, type Collection, type SiteData } from "./siteData";
import { atLeast, enc, type Actor, type Role, type Site } from "./siteModel";

export interface DataHost {
  access(c: Caller, slug: string): Promise<{ site: Site; role: Role }>;
  /** The user's role on the page at path (the home page when it is gone). */
  roleAt(site: Site, path: string, user: string, role: Role | null): Role | null;
  /** Everyone who is an editor or more of the page at path. */
  editorsOf(site: Site, path: string): string[];
  nameFor(user: string): string;
  actor(c: Caller): Promise<Actor>;
  record(site: Site, actor: Actor, action: string, summary: string): void;
}

type On = (method: string, path: string, h: (ctx: Ctx) => unknown) => void;

const clampLimit = (v: unknown, dflt: number) => {
  if (v === undefined || v === null) return dflt;
  if (typeof v !== "number" || !Number.isFinite(v)) throw new HttpError(400, "BAD_REQUEST", "limit 格式不对");
  return Math.min(200, Math.max(1, Math.floor(v)));
};

export function dataOf(site: Site): SiteData {
  site.data.purge();
  return site.data;
}

/** The tables, views, pending view requests and bin of the detail, for what the caller may edit. */
export function dataDetail(h: DataHost, site: Site, user: string, role: Role, canEdit: boolean) {
  if (!canEdit) return { collections: [], views: [], view_requests: [], trash: [] };
  const data = dataOf(site);
  const edits = (path: string) => atLeast(h.roleAt(site, path, user, role), "editor");
  const titleOf = (path: string) => site.pages.find((p) => p.path === path)?.title ?? path;
  const mine = (c: Collection) => edits(c.page_path);
  const tables = data.collections.filter((c) => !c.deleted && mine(c));
  return {
    collections: tables.map((c) => ({
      name: c.name,
      label: c.label,
      rows: c.rows.length,
      fields: c.fields,
      access_text: c.access_text,
      page_path: c.page_path,
      used_by_views: data.views.filter((v) => v.collection === c.name).map((v) => v.name),
      hidden: Object.fromEntries(Object.entries(c.hidden).map(([k, x]) => [k, { label: x.def.label || k, dropped_at: x.dropped_at, ...(x.from_retype ? { from_retype: x.from_retype } : {}) }])),
    })),
    views: data.views.filter((v) => tables.some((c) => c.name === v.collection) || edits(v.page_path)),
    view_requests: data.requests
      .filter((r) => r.status === "pending")
      .flatMap((r) => {
        const table = data.live(r.collection);
        const canDecide = !!table && edits(table.page_path);
        if (!canDecide && r.requested_by !== user) return [];
        const approvers = table ? h.editorsOf(site, table.page_path).filter((u) => u !== r.requested_by) : [];
        return [{ ...r, page_title: titleOf(r.page_path), can_decide: canDecide, approvers: approvers.map((u) => ({ name: h.nameFor(u) })) }];
      }),
    trash: data.collections
      .filter((c) => c.deleted && mine(c))
      .map((c) => ({ name: c.name, label: c.label, rows: c.rows.length, deleted_by_name: c.deleted!.by_name, deleted_at: c.deleted!.at, purge_at: c.deleted!.at + KEEP_MS })),
  };
}

export function dataRoutes(on: On, auth: (ctx: Ctx) => Promise<Caller>, h: DataHost): void {
  // The caller, the site and a check that they edit the page the table (or view) belongs to.
  const editing = async (ctx: Ctx, paths: (data: SiteData) => string[]) => {
    const c = await auth(ctx);
    const { site, role } = await h.access(c, ctx.params.slug!);
    const data = dataOf(site);
    if (!paths(data).some((p) => atLeast(h.roleAt(site, p, c.userId, role), "editor"))) throw new HttpError(403, "M_FORBIDDEN", "需要这张表所在页面的编辑权限");
    return { c, site, data };
  };
  const tableOf = (data: SiteData, name: string) => data.live(name) ?? data.binned(name) ?? data.table(name);
  const done = async (site: Site, c: Caller, change: { action: string; summary: string }) => {
    h.record(site, await h.actor(c), change.action, change.summary);
    site.updated = Date.now();
    return {};
  };

  on("PUT", "/:slug/schema", async (ctx) => {
    const b = await ctx.json();
    const name = str(b, "collection", { max: 40 });
    const { c, site, data } = await editing(ctx, (d) => [tableOf(d, name).page_path]);
    if (b.restore === true) return done(site, c, data.restore(name));
    if (b.drop === true) return done(site, c, data.drop(name, b.confirm_delete_rows === true, (await h.actor(c)).name));
    if (Array.isArray(b.unhide) && b.unhide.length && b.unhide.every((k) => typeof k === "string")) return done(site, c, data.unhide(name, b.unhide as string[]));
    throw new HttpError(400, "BAD_REQUEST", "要写 unhide、drop 或 restore");
  });

  on("PUT", "/:slug/views", async (ctx) => {
    const b = await ctx.json();
    const name = str(b, "name", { max: 40 });
    if (b.drop !== true) throw new HttpError(400, "BAD_REQUEST", "要写 drop: true");
    const { c, site, data } = await editing(ctx, (d) => {
      const v = d.view(name);
      return [v.page_path, d.live(v.collection)?.page_path ?? v.page_path];
    });
    data.views = data.views.filter((v) => v.name !== name);
    return done(site, c, { action: "schema.update", summary: `撤下视图「${name}」` });
  });

  // Registered before the requests route, so a view may be called "requests"; request ids never read "query".
  on("POST", "/:slug/views/:name/query", async (ctx) => {
    const b = await ctx.json();
    let view!: ReturnType<SiteData["view"]>;
    const { data } = await editing(ctx, (d) => {
      view = d.view(ctx.params.name!);
      return [view.page_path, d.live(view.collection)?.page_path ?? view.page_path];
    });
    return data.viewQuery(view, clampLimit(b.limit, 20));
  });

  on("POST", "/:slug/views/requests/:id", async (ctx) => {
    const c = await auth(ctx);
    const { site, role } = await h.access(c, ctx.params.slug!);
    const data = dataOf(site);
    const b = await ctx.json();
    const approve = bool(b, "approve");
    const note = str(b, "note", { optional: true, max: 500 }).trim();
    const r = data.requests.find((x) => x.id === ctx.params.id);
    if (!r) throw new HttpError(404, "M_NOT_FOUND", "找不到这个视图申请");
    const table = data.live(r.collection);
    const decider = !!table && atLeast(h.roleAt(site, table.page_path, c.userId, role), "editor");
    // The requester's own "no" is a withdrawal; a decider's is a refusal.
    const withdraw = !approve && r.requested_by === c.userId;
    if (!withdraw && !decider) throw new HttpError(403, "M_FORBIDDEN", r.requested_by === c.userId ? "只能由这张表的负责人批准" : "你不能处理这个申请");
    if (r.status !== "pending") throw new HttpError(409, "M_CONFLICT", "这个申请已经处理过了");
    if (approve) {
      data.putView(r, { user: r.requested_by, name: r.requested_by_name });
      r.status = "approved";
    } else r.status = withdraw ? "withdrawn" : "declined";
    if (note) r.note = note;
    const what = { approved: "批准", declined: "拒绝", withdrawn: "撤回" }[r.status as "approved" | "declined" | "withdrawn"];
    return done(site, c, { action: "schema.update", summary: `${what}视图申请「${r.label}」${note ? "：" + note : ""}` });
  });

  on("POST", "/:slug/data/:collection/query", async (ctx) => {
    const b = await ctx.json();
    const name = ctx.params.collection!;
    const { c, site, data } = await editing(ctx, (d) => [d.table(name).page_path]);
    const cursor = b.cursor === undefined || b.cursor === null ? undefined : str(b, "cursor", { max: 2000 });
    const q = str(b, "q", { optional: true, max: 200 });
    const rows = data.query(name, { limit: clampLimit(b.limit, 50), q, cursor });
    // Looking at the records is audited once per browse (its first page), not per page turned.
    if (cursor === undefined) h.record(site, await h.actor(c), "data.view", `查看「${data.table(name).label}」的记录${q ? `（搜索「${q}」）` : ""}`);
    return rows;
  });

  on("GET", "/:slug/data/:collection/export.csv", async (ctx) => {
    const name = ctx.params.collection!;
    const { c, site, data } = await editing(ctx, (d) => [d.table(name).page_path]);
    const csv = csvText(data.sheet(name));
    await done(site, c, { action: "data.export", summary: `导出「${data.table(name).label}」CSV` });
    return { status: 200, raw: Buffer.from(csv, "utf8"), headers: { "content-type": "text/csv; charset=utf-8", "content-disposition": `attachment; filename*=UTF-8''${enc(`${site.name}-${name}.csv`)}` } };
  });
}
