// What workspace administrators do with links: ask another workspace, answer, choose whom to
// share, end; and groups of companies whose administrators connect every pair at once.
import { randomBytes } from "node:crypto";
import { HttpError, str, type Ctx, type Router } from "./http";
import { records, refill } from "./persist";
import { BRAND_DOMAIN, type CloudUser, type Member, type Org, type Orgs } from "./orgs";
import type { ExposureMode, Link, LinkBook } from "./partnerLinks";

interface Group {
  id: string;
  name: string;
  orgs: Map<string, "active" | "invited">;
  admins: string[]; // cloud user ids
}

const MODES: ExposureMode[] = ["none", "all", "list"];

// "beta", "beta.qevo.localhost" or a whole address: the workspace it names.
function slugOf(target: string): string {
  const host = target.trim().toLowerCase().replace(/^[a-z]+:\/\//, "").split(/[/?#]/)[0]!.replace(/:\d+$/, "");
  return host.endsWith(`.${BRAND_DOMAIN}`) ? host.slice(0, -BRAND_DOMAIN.length - 1) : host;
}

export function linkAdminRoutes(r: Router, partners: LinkBook, orgs: Orgs, auth: (ctx: Ctx) => CloudUser, memberOf: (org: Org, user: CloudUser) => Member): void {
  const groups = new Map<string, Group>();
  records.keep("linkGroups", () => groups, (d: Map<string, Group>) => refill(groups, d));

  const isAdmin = (org: Org, user: CloudUser) => {
    const m = org.members.get(user.id);
    return Boolean(m && m.status === "active" && m.role !== "member");
  };
  const admin = (ctx: Ctx) => {
    const org = orgs.mustGet(ctx.params.slug!);
    const user = auth(ctx);
    const m = memberOf(org, user);
    if (m.status !== "active" || m.role === "member") throw new HttpError(403, "FORBIDDEN", "需要管理员权限");
    return { org, user };
  };
  const target = (raw: string, self: string) => {
    const slug = slugOf(raw);
    const org = slug ? orgs.get(slug) : undefined;
    if (!org || org.status !== "active") throw new HttpError(404, "ORG_NOT_FOUND", "找不到这个组织");
    if (org.slug === self) throw new HttpError(400, "SELF_LINK", "不能和自己的组织协作");
    return org;
  };
  const linkOf = (org: Org, id: string): Link => {
    const link = partners.links.find((l) => l.id === id && (l.a === org.slug || l.b === org.slug));
    if (!link) throw new HttpError(404, "NOT_FOUND", "找不到这个协作");
    return link;
  };
  const readExposure = (org: Org, v: unknown): { mode: ExposureMode; ids: string[] } => {
    const b = (v ?? {}) as Record<string, unknown>;
    const mode = b.mode as ExposureMode;
    if (!MODES.includes(mode)) throw new HttpError(400, "BAD_REQUEST", "公开方式不对");
    const ids = b.user_ids ?? [];
    if (!Array.isArray(ids) || ids.length > 5000 || ids.some((id) => typeof id !== "string")) throw new HttpError(400, "BAD_REQUEST", "请求格式不对");
    // Only this workspace's own active people can be shared.
    const own = (ids as string[]).filter((id) => org.members.get(id)?.status === "active");
    return { mode, ids: mode === "list" ? [...new Set(own)] : [] };
  };

  r.on("POST", "/orgs/:slug/links", async (ctx) => {
    const { org, user } = admin(ctx);
    const b = await ctx.json();
    const other = target(str(b, "target", { max: 300 }), org.slug);
    const message = str(b, "message", { optional: true, max: 200 }).trim();
    const now = partners.current(org.slug, other.slug);
    if (now?.status === "active") throw new HttpError(409, "ALREADY_LINKED", `已经和「${other.name}」在协作中了`);
    if (now?.status === "pending") throw new HttpError(409, "ALREADY_PENDING", "已经有一个待处理的协作邀请");
    const link = partners.open(org.slug, other.slug, { createdBy: user.name || user.email, message });
    return { id: link.id };
  });

  r.on("GET", "/orgs/:slug/links/:id/exposure", (ctx) => {
    const { org } = admin(ctx);
    const link = linkOf(org, ctx.params.id!);
    const exp = link.exposure.get(org.slug) ?? { mode: "none" as const, ids: [] };
    const members = [...org.members.values()].filter((m) => m.status === "active").map((m) => {
      const u = orgs.userById(m.userId);
      return { user_id: m.userId, name: u?.name ?? "", email: u?.email ?? "", role: m.role, listed: exp.mode === "list" && exp.ids.includes(m.userId) };
    });
    return { mode: exp.mode, members };
  });

  r.on("PUT", "/orgs/:slug/links/:id/exposure", async (ctx) => {
    const { org } = admin(ctx);
    const link = linkOf(org, ctx.params.id!);
    if (link.status === "ended") throw new HttpError(409, "LINK_ENDED", "这个协作已经结束了");
    link.exposure.set(org.slug, readExposure(org, await ctx.json()));
    return { ok: true };
  });

  r.on("POST", "/orgs/:slug/links/:id/accept", async (ctx) => {
    const { org } = admin(ctx);
    const link = linkOf(org, ctx.params.id!);
    if (link.status !== "pending" || link.requestedBy === org.slug) throw new HttpError(409, "NOT_PENDING", "没有待你处理的协作邀请");
    link.exposure.set(org.slug, readExposure(org, (await ctx.json()).exposure));
    link.status = "active";
    link.decided = Date.now();
    return { ok: true };
  });

  r.on("POST", "/orgs/:slug/links/:id/decline", (ctx) => {
    const { org } = admin(ctx);
    const link = linkOf(org, ctx.params.id!);
    if (link.status !== "pending" || link.requestedBy === org.slug) throw new HttpError(409, "NOT_PENDING", "没有待你处理的协作邀请");
    Object.assign(link, { status: "ended", outcome: "declined", decided: Date.now() });
    return { ok: true };
  });

  r.on("DELETE", "/orgs/:slug/links/:id", (ctx) => {
    const { org } = admin(ctx);
    const link = linkOf(org, ctx.params.id!);
    if (link.status === "pending" && link.requestedBy === org.slug) Object.assign(link, { status: "ended", outcome: "cancelled", ended: Date.now() });
    else if (link.status === "active") Object.assign(link, { status: "ended", outcome: "ended", ended: Date.now() });
    else throw new HttpError(409, "NOT_ACTIVE", "这个协作不能撤回或解除");
    return { ok: true };
  });

  // ---- groups of companies

  // A group's administrator counts only while an active administrator of one of its companies:
  // demoted, deactivated or with their company gone, they no longer run the group.
  const runsGroup = (g: Group, user: CloudUser) =>
    g.admins.includes(user.id) && [...g.orgs].some(([slug, status]) => {
      const o = status === "active" ? orgs.get(slug) : undefined;
      return !!o && isAdmin(o, user);
    });

  const groupJson = (g: Group, user: CloudUser) => {
    const active = [...g.orgs].filter(([, s]) => s === "active").map(([s]) => s);
    let linked = 0;
    for (let i = 0; i < active.length; i++) for (let j = i + 1; j < active.length; j++) if (partners.current(active[i]!, active[j]!)?.status === "active") linked++;
    return {
      id: g.id,
      name: g.name,
      orgs: [...g.orgs].map(([slug, status]) => ({ slug, name: orgs.get(slug)?.name ?? slug, avatar: null, status })),
      admins: g.admins.map((id) => orgs.userById(id)?.name || orgs.userById(id)?.email || ""),
      is_admin: runsGroup(g, user),
      linked,
      pairs: (active.length * (active.length - 1)) / 2,
    };
  };
  const groupFor = (ctx: Ctx, user: CloudUser) => {
    const g = groups.get(ctx.params.id!);
    if (!g || !runsGroup(g, user)) throw new HttpError(g ? 403 : 404, g ? "FORBIDDEN" : "NOT_FOUND", g ? "需要集团管理员权限" : "找不到这个集团");
    return g;
  };

  r.on("GET", "/groups", (ctx) => {
    const user = auth(ctx);
    const mine = [...groups.values()].filter((g) => [...g.orgs.keys()].some((s) => { const o = orgs.get(s); return o && isAdmin(o, user); }));
    return { groups: mine.map((g) => groupJson(g, user)) };
  });

  r.on("POST", "/groups", async (ctx) => {
    const user = auth(ctx);
    const b = await ctx.json();
    const name = str(b, "name", { max: 100 }).trim();
    if (name.length < 2 || name.length > 40) throw new HttpError(400, "NAME_INVALID", "集团名称 2–40 个字");
    const list = Array.isArray(b.orgs) ? b.orgs : [];
    if (list.length !== 1 || typeof list[0] !== "string") throw new HttpError(400, "BAD_REQUEST", "请求格式不对");
    const org = orgs.mustGet(list[0]);
    if (!isAdmin(org, user)) throw new HttpError(403, "FORBIDDEN", "需要管理员权限");
    const g: Group = { id: randomBytes(9).toString("base64url"), name, orgs: new Map([[org.slug, "active"]]), admins: [user.id] };
    groups.set(g.id, g);
    return { id: g.id };
  });

  r.on("POST", "/groups/:id/orgs", async (ctx) => {
    const user = auth(ctx);
    const g = groupFor(ctx, user);
    const org = target(str(await ctx.json(), "target", { max: 300 }), "");
    if (g.orgs.has(org.slug)) throw new HttpError(409, "ALREADY_IN_GROUP", "这家公司已经在集团里了");
    g.orgs.set(org.slug, "invited");
    return { ok: true };
  });

  r.on("DELETE", "/groups/:id/orgs/:slug", (ctx) => {
    const g = groupFor(ctx, auth(ctx));
    if (!g.orgs.delete(ctx.params.slug!)) throw new HttpError(404, "NOT_FOUND", "这家公司不在集团里");
    return { ok: true };
  });

  for (const answer of ["accept", "decline"] as const) {
    r.on("POST", `/orgs/:slug/groups/:id/${answer}`, (ctx) => {
      const { org } = admin(ctx);
      const g = groups.get(ctx.params.id!);
      if (!g || g.orgs.get(org.slug) !== "invited") throw new HttpError(404, "NOT_FOUND", "没有待处理的集团邀请");
      if (answer === "accept") g.orgs.set(org.slug, "active");
      else g.orgs.delete(org.slug);
      return { ok: true };
    });
  }

  r.on("POST", "/groups/:id/link-all", async (ctx) => {
    const user = auth(ctx);
    const g = groupFor(ctx, user);
    const mode = str(await ctx.json(), "exposure", { max: 10 });
    if (mode !== "none" && mode !== "all") throw new HttpError(400, "BAD_REQUEST", "公开方式不对");
    const active = [...g.orgs].filter(([, s]) => s === "active").map(([s]) => s);
    for (let i = 0; i < active.length; i++) {
      for (let j = i + 1; j < active.length; j++) {
        let link = partners.current(active[i]!, active[j]!);
        if (link?.status === "active") continue;
        if (link?.status !== "pending") link = partners.open(active[i]!, active[j]!, { createdBy: user.name || user.email, group: g.name });
        link.status = "active";
        link.decided = Date.now();
        link.group = g.name;
        // sharing already chosen on either side stays
        for (const side of [link.a, link.b]) if (!link.exposure.has(side)) link.exposure.set(side, { mode, ids: [] });
      }
    }
    return groupJson(g, user);
  });
}
