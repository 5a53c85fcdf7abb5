// Test switches, reachable only with the per-run token from the state folder: failure injection
// per route, the e-mail outbox, direct homeserver accounts and the decisions an admin would make.
import { randomBytes, timingSafeEqual } from "node:crypto";
import type { Cloud } from "./cloud";
import type { Gateway } from "./gateway";
import type { Platform } from "./opsService";
import { HttpError, Router, bool, str, type Ctx } from "./http";
import { assistSwitches } from "./assist";
import { parseStructure } from "./directoryService";
import { parseAdmins } from "./manageService";
import { parsePeople, type LinkStatus } from "./partners";
import { records } from "./persist";

export interface Fault {
  id: number;
  method?: string;
  path: string; // exact, or a prefix when it ends with "*"
  host?: string; // only requests to this host name (e.g. one workspace's homeserver)
  status?: number;
  errcode?: string;
  error?: string;
  delay_ms?: number;
  times?: number;
  // Answer with an empty body, as a server that lacks the route entirely.
  bare?: boolean;
  // A reply that is not JSON (a proxy's error page), sent as it stands.
  html?: string;
  // No body at all.
  empty?: boolean;
  // Only requests made as this person: a homeserver user id, or a cloud account's e-mail.
  user?: string;
  // Who made the rule (a test process), so that clearing one's own rules leaves the others'.
  owner?: string;
}

// Who a request is made as, asked only when a rule names a user.
export type Asker = () => Promise<string | undefined>;

export class Faults {
  private list: Fault[] = [];
  private next = 1;

  add(rule: Omit<Fault, "id">): Fault {
    const f = { ...rule, id: this.next++ };
    this.list.push(f);
    return f;
  }

  clear(id?: number): void {
    this.list = id === undefined ? [] : this.list.filter((f) => f.id !== id);
  }

  clearOwned(owner: string): void {
    this.list = this.list.filter((f) => f.owner !== owner);
  }

  // The first rule for this request; a rule with a count is used up after that many requests.
  async take(method: string, path: string, host = "", asker: Asker = async () => undefined): Promise<Fault | undefined> {
    let who: Promise<string | undefined> | undefined;
    for (const r of this.list.slice()) {
      if ((r.method && r.method !== method) || (r.host && r.host !== host)) continue;
      if (!(r.path.endsWith("*") ? path.startsWith(r.path.slice(0, -1)) : path === r.path)) continue;
      if (r.user && r.user !== (await (who ??= asker()))) continue;
      // Another request may have used the rule up while this one asked who it was.
      if (!this.list.includes(r)) continue;
      if (r.times !== undefined && --r.times <= 0) this.clear(r.id);
      return r;
    }
    return undefined;
  }
}

function parseFault(b: Record<string, unknown>): Omit<Fault, "id"> {
  const path = str(b, "path", { max: 500 });
  if (!path.startsWith("/")) throw new HttpError(400, "BAD_REQUEST", "path must start with /");
  const intOr = (k: string, lo: number, hi: number): number | undefined => {
    const v = b[k];
    if (v === undefined || v === null) return undefined;
    if (typeof v !== "number" || !Number.isInteger(v) || v < lo || v > hi) throw new HttpError(400, "BAD_REQUEST", `bad ${k}`);
    return v;
  };
  const rule = {
    method: str(b, "method", { optional: true, max: 10 }).toUpperCase() || undefined,
    path,
    host: str(b, "host", { optional: true, max: 253 }).toLowerCase() || undefined,
    status: intOr("status", 100, 599),
    errcode: str(b, "errcode", { optional: true, max: 100 }) || undefined,
    error: str(b, "error", { optional: true, max: 500 }) || undefined,
    delay_ms: intOr("delay_ms", 0, 120_000),
    times: intOr("times", 1, 1_000_000),
    bare: b.bare === true || undefined,
    empty: b.empty === true || undefined,
    html: str(b, "html", { optional: true, max: 2_000 }) || undefined,
    user: str(b, "user", { optional: true, max: 320 }) || undefined,
    owner: str(b, "owner", { optional: true, max: 100 }) || undefined,
  };
  if (rule.status === undefined && rule.delay_ms === undefined) throw new HttpError(400, "BAD_REQUEST", "a fault needs status or delay_ms");
  return rule;
}

export function newTestToken(): string {
  return randomBytes(24).toString("hex");
}

export function testRoutes(token: string, faults: Faults, cloud: Cloud, gateway: Gateway, platform?: Platform): Router {
  const r = new Router("/_test");
  const guarded = (h: (ctx: Ctx) => unknown) => (ctx: Ctx) => {
    const given = Buffer.from(String(ctx.req.headers["x-qevo-test-token"] ?? ""));
    const want = Buffer.from(token);
    if (given.length !== want.length || !timingSafeEqual(given, want)) throw new HttpError(404, "M_NOT_FOUND", "not found");
    return h(ctx);
  };
  const on = (method: string, path: string, h: (ctx: Ctx) => unknown) => r.on(method, path, guarded(h));
  const org = (ctx: Ctx) => cloud.orgs.mustGet(ctx.params.slug!);

  on("POST", "/faults", async (ctx) => ({ id: faults.add(parseFault(await ctx.json())).id }));
  on("DELETE", "/faults", (ctx) => {
    const owner = ctx.url.searchParams.get("owner");
    if (owner) faults.clearOwned(owner);
    else faults.clear();
    return {};
  });
  on("DELETE", "/faults/:id", (ctx) => (faults.clear(Number(ctx.params.id)), {}));

  on("GET", "/email-code", (ctx) => {
    const email = (ctx.url.searchParams.get("email") ?? "").toLowerCase();
    const entry = cloud.codes.get(email);
    if (!entry) throw new HttpError(404, "M_NOT_FOUND", "no code for that address");
    return { code: entry.code };
  });
  on("GET", "/outbox", (ctx) => {
    const email = (ctx.url.searchParams.get("email") ?? "").toLowerCase();
    return { mails: cloud.outbox.filter((m) => !email || m.to === email) };
  });
  on("POST", "/sessions", async (ctx) => {
    const user = cloud.userByEmail(str(await ctx.json(), "email", { max: 254 }).toLowerCase());
    if (!user) throw new HttpError(404, "M_NOT_FOUND", "no such account");
    return { session: cloud.newSession(user) };
  });
  on("POST", "/assist", async (ctx) => {
    const b = await ctx.json();
    for (const key of Object.keys(assistSwitches) as Array<keyof typeof assistSwitches>) if (typeof b[key] === "boolean") assistSwitches[key] = b[key] as boolean;
    return { ...assistSwitches };
  });
  on("GET", "/telemetry", () => ({ reports: cloud.reports }));
  on("GET", "/feedback", () => ({ feedback: cloud.feedback }));
  // Marks (or with an empty role unmarks) a cloud account as a platform operator.
  on("POST", "/operators", async (ctx) => {
    const b = await ctx.json();
    const user = cloud.userByEmail(str(b, "email", { max: 254 }).toLowerCase());
    if (!user) throw new HttpError(404, "M_NOT_FOUND", "no such account");
    const role = str(b, "role", { optional: true, max: 40 });
    if (role) cloud.operators.set(user.id, role);
    else cloud.operators.delete(user.id);
    return {};
  });
  // The platform console's switches: the PLATFORM_OWNERS setting, the MCP address, an AI item filed
  // for approval, an announcement left sending.
  on("POST", "/platform", async (ctx) => {
    const b = await ctx.json();
    if (!platform) throw new HttpError(404, "M_NOT_FOUND", "no platform");
    if (b.owners !== undefined) platform.owners = str(b, "owners", { max: 2000 }).split(/[\s,]+/).map((e) => e.toLowerCase()).filter(Boolean);
    if (b.mcp_url !== undefined) platform.mcpUrl = b.mcp_url === null ? null : str(b, "mcp_url", { max: 500 });
    if (b.pending !== undefined) {
      const p = b.pending as Record<string, unknown>;
      const item = platform.addPending(str(p, "by", { max: 254 }), str(p, "action", { max: 40 }), (p.body ?? {}) as Record<string, unknown>, str(p, "summary", { max: 500 }));
      return { id: item.id };
    }
    // An announcement still being sent when the stand-in stops (its loop is never started).
    if (b.sending !== undefined) {
      const a = b.sending as Record<string, unknown>;
      const targets = Number(a.targets) || 1;
      const id = platform.nextId();
      platform.announcements.push({ id, title: str(a, "title", { max: 80 }), body: "", status: "sending", sent: Number(a.sent) || 0, failed: 0, targets, created_at: new Date().toISOString(), created_by: "", orgs: [], audience: "admins", errors: [] });
      records.changed();
      return { id };
    }
    return {};
  });
  on("GET", "/hello", () => ({ pings: gateway.pings }));
  // The drive's switches: part size of new uploads, the public-link policy, forgetting an upload, cutting off a part.
  on("POST", "/drive/switches", async (ctx) => {
    const s = gateway.drive.setSwitches(await ctx.json());
    return { ...s, forget: [...s.forget] };
  });
  on("DELETE", "/drive/switches", () => (gateway.drive.resetSwitches(), {}));
  // The sites' launch session lifetime and a refusal of new sites; the launches made and the saved clips.
  on("POST", "/sites/switches", async (ctx) => {
    const b = await ctx.json();
    if (typeof b.session_ms === "number" && b.session_ms >= 0) gateway.sites.host.sessionMs = b.session_ms;
    if (typeof b.create_blocked === "string") gateway.sites.createBlocked = b.create_blocked;
    return { launches: gateway.sites.host.launchCount };
  });
  on("DELETE", "/sites/switches", () => (gateway.sites.resetSwitches(), {}));
  // The user's own AI changing a site through the site tools: files, tables, records, views, view requests.
  on("POST", "/orgs/:slug/sites/:site/ai", async (ctx) => {
    if (!gateway.sites.aiChange(org(ctx).slug, ctx.params.site!, await ctx.json())) throw new HttpError(404, "M_NOT_FOUND", "no such site");
    return {};
  });
  on("GET", "/orgs/:slug/sites/:site/clips", (ctx) => ({ clips: gateway.sites.clipsOf(org(ctx).slug, ctx.params.site!) ?? [] }));

  on("GET", "/workspaces", () => ({
    workspaces: [...cloud.orgs.bySlug.values()].map((o) => ({ slug: o.slug, name: o.name, status: o.status, server_name: o.hs?.serverName ?? null, default_room: o.defaultRoom })),
  }));

  // A homeserver account outside the cloud, e.g. the second person of a test.
  on("POST", "/orgs/:slug/matrix-users", async (ctx) => {
    const o = org(ctx);
    if (!o.hs || o.status !== "active") throw new HttpError(409, "M_UNKNOWN", "workspace not active");
    const b = await ctx.json();
    const localpart = str(b, "localpart", { optional: true, max: 64 }) || `u${randomBytes(5).toString("hex")}`;
    const password = str(b, "password", { optional: true, max: 128 }) || randomBytes(12).toString("hex");
    const login = await o.hs.register(localpart, password, { displayname: str(b, "displayname", { optional: true, max: 100 }) || undefined });
    if (b.join_default_room === true && o.defaultRoom) {
      await o.hs.call("POST", `/_synapse/admin/v1/join/${encodeURIComponent(o.defaultRoom)}`, o.hs.adminToken, { user_id: login.user_id });
    }
    return { ...login, password };
  });

  on("POST", "/orgs/:slug/join-requests/decide", async (ctx) => {
    const b = await ctx.json();
    await cloud.decideJoinRequest(org(ctx), str(b, "email", { max: 254 }).toLowerCase(), bool(b, "approve"), str(b, "note", { optional: true, max: 500 }));
    return {};
  });
  on("POST", "/orgs/:slug/settings", async (ctx) => {
    const o = org(ctx);
    const b = await ctx.json();
    if (b.join_domains !== undefined) {
      if (!Array.isArray(b.join_domains) || b.join_domains.some((d) => typeof d !== "string")) throw new HttpError(400, "BAD_REQUEST", "bad join_domains");
      o.joinDomains = b.join_domains as string[];
    }
    if (b.accepts_requests !== undefined) o.acceptsRequests = bool(b, "accepts_requests");
    return {};
  });
  // Mail delivery on or off: off, e-mail invitations come back as personal links.
  on("POST", "/mail", async (ctx) => {
    cloud.mailDelivery = bool(await ctx.json(), "delivery");
    return {};
  });
  // A workspace's plan and seat limit (null: no limit), as the platform would set them.
  on("POST", "/orgs/:slug/billing", async (ctx) => {
    const s = cloud.admin.stateOf(org(ctx));
    const b = await ctx.json();
    if (typeof b.plan === "string") s.plan = b.plan;
    if (b.seat_limit === null || (typeof b.seat_limit === "number" && b.seat_limit >= 0)) s.seatLimit = b.seat_limit as number | null;
    return { plan: s.plan, seat_limit: s.seatLimit };
  });
  // Links (or unlinks) two workspaces; `people` are those of :slug that the partner sees.
  on("POST", "/orgs/:slug/partners", async (ctx) => {
    const b = await ctx.json();
    const status = str(b, "status", { optional: true, max: 10 });
    if (status && status !== "active" && status !== "ended" && status !== "pending") throw new HttpError(400, "BAD_REQUEST", "bad status");
    cloud.partners.set(org(ctx).slug, str(b, "partner", { max: 64 }), {
      status: (status || undefined) as LinkStatus | undefined,
      people: b.people === undefined ? undefined : parsePeople(b.people),
    });
    return {};
  });
  // Replaces a workspace's departments, people details, disabled accounts and visibility limits.
  on("POST", "/orgs/:slug/directory", async (ctx) => (gateway.directory.set(org(ctx).slug, parseStructure(await ctx.json())), {}));
  on("POST", "/orgs/:slug/admins", async (ctx) => (gateway.manage.setAdmins(org(ctx).slug, parseAdmins(await ctx.json())), {}));
  // Names the workplace admins besides the workspace's creator.
  on("PUT", "/orgs/:slug/work/admins", async (ctx) => {
    const o = org(ctx);
    if (!o.hs) throw new HttpError(409, "M_UNKNOWN", "workspace not active");
    const admins = (await ctx.json()).admins;
    if (!Array.isArray(admins) || admins.some((a) => typeof a !== "string")) throw new HttpError(400, "BAD_REQUEST", "admins must be a list of user ids");
    gateway.work.setAdmins(o.hs.serverName, admins as string[]);
    return {};
  });
  // Files an approval request; the approval bot posts its card to the assignee.
  on("POST", "/orgs/:slug/approvals", async (ctx) => {
    const o = org(ctx);
    if (!o.hs || o.status !== "active") throw new HttpError(409, "M_UNKNOWN", "workspace not active");
    return gateway.work.file(o.hs, await ctx.json());
  });
  // Group rules and the watermark of a workspace, as its console would set them.
  on("POST", "/orgs/:slug/rules", async (ctx) => ({ rules: gateway.policy.setRules(org(ctx).slug, await ctx.json()) }));
  on("POST", "/orgs/:slug/security", async (ctx) => (gateway.policy.setSecurity(org(ctx).slug, await ctx.json()), {}));
  // The security bot tells {user_id} of a sign-in; the fields are the alert's.
  on("POST", "/orgs/:slug/login-alert", async (ctx) => {
    const o = org(ctx);
    if (!o.hs) throw new HttpError(409, "M_UNKNOWN", "workspace not active");
    const { user_id, ...alert } = await ctx.json();
    return gateway.policy.postAlert(o.hs, str({ user_id }, "user_id", { max: 255 }), alert);
  });
  // The server side saves a message for {user_id}, as the user's AI does.
  on("POST", "/orgs/:slug/favorites", async (ctx) => {
    const o = org(ctx);
    if (!o.hs) throw new HttpError(409, "M_UNKNOWN", "workspace not active");
    const b = await ctx.json();
    if (!b.item || typeof b.item !== "object") throw new HttpError(400, "BAD_REQUEST", "item missing");
    await gateway.policy.addFavorite(o.hs, str(b, "user_id", { max: 255 }), b.item as Record<string, unknown>);
    return {};
  });
  on("POST", "/review", async (ctx) => ((cloud.orgs.holdForReview = bool(await ctx.json(), "hold")), {}));
  on("POST", "/orgs/:slug/review", async (ctx) => {
    const o = org(ctx);
    const b = await ctx.json();
    if (o.status !== "pending_review") throw new HttpError(409, "M_UNKNOWN", "not in review");
    if (bool(b, "approve")) void cloud.orgs.provision(o);
    else {
      o.status = "rejected";
      o.review = { email: o.review?.email ?? "", note: str(b, "note", { optional: true, max: 500 }) };
    }
    return {};
  });
  // Scheduled messages: deliver what is pending now, fail one, or add one an AI made.
  on("POST", "/schedule/deliver", async (ctx) => {
    const b = await ctx.json();
    // keep_mirror leaves the account data as it was, as when the client has not synced the change yet.
    return { delivered: await gateway.schedule.deliverNow(str(b, "user_id", { optional: true, max: 255 }) || undefined, b.keep_mirror === true) };
  });
  on("POST", "/schedule/fail", async (ctx) => {
    const b = await ctx.json();
    await gateway.schedule.fail(str(b, "id", { max: 64 }), str(b, "error", { max: 500 }));
    return {};
  });
  on("POST", "/orgs/:slug/schedule/approval", async (ctx) => {
    const o = org(ctx);
    if (!o.hs) throw new HttpError(409, "M_UNKNOWN", "workspace not active");
    const b = await ctx.json();
    return gateway.schedule.addApproval(o.hs, str(b, "user_id", { max: 255 }), b);
  });
  // The user's AI: works on tasks, sends as the user under the user's policy, reads chats.
  gateway.ai.testRoutes(on, (ctx) => {
    const o = org(ctx);
    if (!o.hs) throw new HttpError(409, "M_UNKNOWN", "workspace not active");
    return o.hs;
  });
  // The unified MCP entry: its configured address, and connections an AI client made through it.
  on("POST", "/mcp/config", async (ctx) => {
    const b = await ctx.json();
    if (b.mcp_url !== undefined) cloud.mcp.mcp_url = b.mcp_url === null ? null : str(b, "mcp_url", { max: 500 });
    if (b.brand_domain !== undefined) cloud.mcp.brand_domain = str(b, "brand_domain", { max: 200 });
    return {};
  });
  on("POST", "/mcp/connections", async (ctx) => {
    const b = await ctx.json();
    const user = cloud.userByEmail(str(b, "email", { max: 255 }));
    if (!user) throw new HttpError(404, "NOT_FOUND", "no such cloud user");
    const c = {
      id: "mc" + randomBytes(6).toString("hex"),
      user: user.id,
      org: str(b, "org", { max: 100 }),
      client_kind: str(b, "client_kind", { optional: true, max: 40 }) || "claude",
      client_name: str(b, "client_name", { optional: true, max: 100 }) || "Claude",
      status: b.status === "revoked" ? ("revoked" as const) : ("active" as const),
      created_at: typeof b.created_at === "number" ? b.created_at : Date.now(),
    };
    cloud.mcp.connections.push(c);
    return c;
  });
  on("POST", "/provisioning", async (ctx) => {
    const step = str(await ctx.json(), "fail_step", { optional: true, max: 20 });
    cloud.orgs.failStep = step || null;
    return {};
  });
  return r;
}
