// The workspace gateway stand-in ("/_dovrask/<service>/..." on port 8010): hello pings, done marks,
// message search, QR sign-in and devices. Every authenticated call asks the workspace's homeserver
// whose token it is (/account/whoami); user ids in bodies are never trusted.
import type { Cloud } from "./cloud";
import type { Homeserver } from "./homeserver";
import { CardService } from "./cardService";
import { DirectoryService } from "./directoryService";
import { ManageService } from "./manageService";
import { ManagePolicy } from "./managePolicy";
import { DRIVE_PATH, DriveService } from "./driveService";
import { previewRoutes, shareRoutes } from "./driveLinks";
import { uploadRoutes } from "./driveUploads";
import { trashRoutes } from "./driveTrash";
import { GroupService } from "./groupService";
import { HttpError, Router, bearer, bool, str, type Ctx } from "./http";
import { publicBase, type Org } from "./orgs";
import { parseUserAgent, sealLogin, type QrCode } from "./qr";
import { WorkService } from "./workService";
import { ScheduleService } from "./schedule";
import { OrgPolicy } from "./orgPolicy";
import { AiService } from "./aiService";
import { SitesService } from "./sitesService";
import { records } from "./persist";

import type { Caller } from "./caller";

export type { Caller };

export interface HelloPing {
  slug: string;
  user_id: string;
  platform?: string;
  version?: string;
  features?: string[];
  at: number;
}

interface QrDevice {
  userId: string;
  device_id: string;
  ip: string;
  location: string | null;
  created: string;
}

interface MessageEvent {
  event_id: string;
  sender: string;
  origin_server_ts: number;
  content: Record<string, unknown>;
}

interface Indexed {
  roomId: string;
  eventId: string;
  sender: string;
  ts: number;
  body: string;
  edited: boolean;
}

const SCAN_LIMIT = 3000;

export class Gateway {
  readonly pings: HelloPing[] = [];
  readonly schedule = new ScheduleService();
  private readonly devices: QrDevice[] = [];
  readonly group = new GroupService();
  readonly cards = new CardService();
  readonly work = new WorkService((slug) => this.directory.structureOf(slug));
  readonly directory: DirectoryService;
  readonly manage: ManageService;
  readonly policies: ManagePolicy;
  readonly policy = new OrgPolicy();
  readonly ai = new AiService();
  readonly drive: DriveService;
  readonly sites = new SitesService();

  constructor(
    private readonly cloud: Cloud,
    driveDir: string,
  ) {
    this.directory = new DirectoryService(cloud);
    this.manage = new ManageService(this.directory);
    this.drive = new DriveService(driveDir, this.directory);
    this.policies = new ManagePolicy(this.manage, this.policy, this.directory, this.drive, this.ai);
    records.keepFields("gateway", this, ["pings", "devices"]);
    this.drive.sitesIn = (c, folder) => this.sites.entriesIn(c, folder);
    this.sites.deptsOf = (slug, user) => this.directory.deptNamesOf(slug, user);
    this.manage.structure.hosts = { drive: this.drive, sites: this.sites, ai: this.ai.controls };
  }

  private orgFor(ctx: Ctx): { org: Org; hs: Homeserver } {
    const org = this.cloud.orgs.forHost(ctx.host);
    if (!org || !org.hs || org.status !== "active") throw new HttpError(404, "M_NOT_FOUND", "找不到这个组织");
    return { org, hs: org.hs };
  }

  async auth(ctx: Ctx): Promise<Caller> {
    const { org, hs } = this.orgFor(ctx);
    const token = bearer(ctx.req);
    if (!token) throw new HttpError(401, "M_MISSING_TOKEN", "未登录");
    const who = await hs.whoami(token);
    if (!who) throw new HttpError(401, "M_UNKNOWN_TOKEN", "登录已失效，请重新登录");
    return { org, hs, token, userId: who.user_id };
  }

  routes(): Router {
    const r = new Router("/_dovrask");

    r.on("POST", "/hello", async (ctx) => {
      const c = await this.auth(ctx);
      const b = await ctx.json();
      const ping: HelloPing = { slug: c.org.slug, user_id: c.userId, at: Date.now() };
      if (b.features !== undefined) {
        const f = b.features;
        if (!Array.isArray(f) || f.length > 20 || f.some((x) => typeof x !== "string" || x.length > 64)) throw new HttpError(400, "BAD_REQUEST", "features 格式不对");
        ping.features = f as string[];
      } else {
        ping.platform = str(b, "platform", { max: 20 });
        ping.version = str(b, "version", { optional: true, max: 100 });
      }
      this.pings.push(ping);
      if (this.pings.length > 1000) this.pings.shift();
      return {};
    });

    r.on("POST", "/conv/done", async (ctx) => {
      const c = await this.auth(ctx);
      const b = await ctx.json();
      const roomId = str(b, "room_id", { max: 255 });
      const done = bool(b, "done");
      if (!roomId.startsWith("!")) throw new HttpError(400, "BAD_REQUEST", "room_id 格式不对");
      const rooms = await c.hs.call<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms", c.token);
      if (!rooms.joined_rooms.includes(roomId)) throw new HttpError(403, "M_FORBIDDEN", "你不在这个会话里");
      const path = `/_matrix/client/v3/user/${encodeURIComponent(c.userId)}/rooms/${encodeURIComponent(roomId)}/account_data/com.dovrask.done`;
      await c.hs.call("PUT", path, c.token, { done, at: Date.now(), by: "me" });
      return {};
    });

    r.on("POST", "/search", async (ctx) => this.search(await this.auth(ctx), await ctx.json()));

    this.qrRoutes(r);
    this.group.routes(r, (ctx) => this.auth(ctx));
    this.cards.routes(r, (ctx) => this.auth(ctx));
    this.work.routes(r, (ctx) => this.auth(ctx));
    this.schedule.routes(r, (ctx) => this.auth(ctx));
    this.directory.routes(r, (ctx) => this.auth(ctx));
    this.manage.routes(r, (ctx) => this.auth(ctx));
    this.policies.routes(r, (ctx) => this.auth(ctx));
    this.policy.routes(r, (ctx) => this.auth(ctx));
    this.ai.routes(r, (ctx) => this.auth(ctx));
    this.drive.routes(r, (ctx) => this.auth(ctx));
    uploadRoutes(this.drive, r, DRIVE_PATH, (ctx) => this.auth(ctx));
    previewRoutes(this.drive, r, DRIVE_PATH, (ctx) => this.auth(ctx));
    shareRoutes(this.drive, r, DRIVE_PATH, (ctx) => this.auth(ctx));
    trashRoutes(this.drive, r, (ctx) => this.auth(ctx));
    this.sites.routes(r, (ctx) => this.auth(ctx));
    return r;
  }

  private async search(c: Caller, b: Record<string, unknown>): Promise<Record<string, unknown>> {
    const q = str(b, "q", { max: 500 }).trim();
    const roomFilter = str(b, "room_id", { optional: true, max: 255 });
    const sender = str(b, "sender", { optional: true, max: 255 });
    const fromTs = num(b, "from_ts");
    const toTs = num(b, "to_ts");
    const sort = str(b, "sort", { optional: true, max: 20 });
    const cursor = str(b, "cursor", { optional: true, max: 20 });
    const limit = num(b, "limit") ?? 20;
    if (!Number.isInteger(limit) || limit < 1 || limit > 100) throw new HttpError(400, "BAD_REQUEST", "limit 格式不对");
    const offset = cursor ? Number(cursor) : 0;
    if (!Number.isInteger(offset) || offset < 0) throw new HttpError(400, "BAD_REQUEST", "cursor 格式不对");
    const words = q.toLowerCase().split(/\s+/).filter(Boolean);
    const empty = { results: [], count: 0, count_capped: false, rooms: {}, senders: {}, next_cursor: null };
    if (!words.length) return empty;

    const joined = (await c.hs.call<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms", c.token)).joined_rooms;
    const rooms = roomFilter ? joined.filter((id) => id === roomFilter) : joined;
    let capped = false;
    const hits: Array<{ m: Indexed; score: number; list: Indexed[]; index: number }> = [];
    for (const roomId of rooms) {
      const scan = await scanRoom(c.hs, c.token, roomId);
      capped ||= scan.capped;
      scan.list.forEach((m, index) => {
        if (sender && m.sender !== sender) return;
        if (fromTs !== undefined && m.ts < fromTs) return;
        if (toTs !== undefined && m.ts >= toTs) return;
        const lower = m.body.toLowerCase();
        if (!words.every((w) => lower.includes(w))) return;
        const score = words.reduce((n, w) => n + lower.split(w).length - 1, 0);
        hits.push({ m, score, list: scan.list, index });
      });
    }
    hits.sort((a, b) => (sort === "relevance" || sort === "rank" ? b.score - a.score || b.m.ts - a.m.ts : b.m.ts - a.m.ts));
    const roomsCount: Record<string, number> = {};
    const sendersCount: Record<string, number> = {};
    for (const h of hits) {
      roomsCount[h.m.roomId] = (roomsCount[h.m.roomId] ?? 0) + 1;
      sendersCount[h.m.sender] = (sendersCount[h.m.sender] ?? 0) + 1;
    }
    const withContext = b.context === 1;
    const page = hits.slice(offset, offset + limit).map(({ m, list, index }) => {
      const { snippet, highlights } = snippetOf(m.body, words);
      const ctxOf = (e: Indexed | undefined) => (e ? [{ sender: e.sender, body: e.body }] : []);
      return {
        room_id: m.roomId,
        event_id: m.eventId,
        sender: m.sender,
        ts: m.ts,
        body: m.body,
        snippet,
        highlights,
        context: withContext ? { before: ctxOf(list[index - 1]), after: ctxOf(list[index + 1]) } : { before: [], after: [] },
        edited: m.edited,
      };
    });
    return {
      results: page,
      count: hits.length,
      count_capped: capped,
      rooms: roomsCount,
      senders: sendersCount,
      next_cursor: offset + limit < hits.length ? String(offset + limit) : null,
    };
  }

  private qrRoutes(r: Router): void {
    const expired = () => new HttpError(404, "DOVRASK_QR_EXPIRED", "二维码已失效");

    r.on("POST", "/qrlogin/start", async (ctx) => {
      const { org, hs } = this.orgFor(ctx);
      const b = await ctx.json();
      const kind = str(b, "kind", { optional: true, max: 10 }) || "web";
      if (kind !== "desktop" && kind !== "web") throw new HttpError(400, "BAD_REQUEST", "kind 格式不对");
      const code = this.cloud.qr.start({
        mode: "direct",
        slug: org.slug,
        pubkey: null,
        deviceName: str(b, "device_name", { max: 200 }),
        kind,
        userAgent: String(ctx.req.headers["user-agent"] ?? "").slice(0, 400),
        ip: ctx.ip,
      });
      return { id: code.id, secret: code.secret, server_name: hs.serverName, expires_in: code.expiresAt - Date.now() };
    });

    r.on("POST", "/qrlogin/poll", async (ctx) => {
      const { org } = this.orgFor(ctx);
      const b = await ctx.json();
      const code = this.cloud.qr.owned(b.id, b.secret, "direct");
      if (!code || code.slug !== org.slug) throw expired();
      await this.cloud.qr.poll(code, str(b, "state", { optional: true, max: 20 }) || "pending", ctx.gone);
      const reply = {
        state: code.state,
        user: code.scanner ? { displayname: code.scanner.displayname, avatar: code.scanner.avatar || null } : null,
        login: code.state === "confirmed" ? code.login : null,
      };
      this.cloud.qr.claim(code);
      return reply;
    });

    r.on("POST", "/qrlogin/abandon", async (ctx) => {
      const { org } = this.orgFor(ctx);
      const b = await ctx.json();
      const code = this.cloud.qr.owned(b.id, b.secret, "direct");
      if (code && code.slug === org.slug && code.state !== "confirmed" && code.state !== "claimed") this.cloud.qr.abandon(code);
      return {};
    });

    // The signed-in side: the same three steps for both modes; only where the code lives differs.
    for (const relay of [false, true]) {
      const base = relay ? "/qrlogin/relay" : "/qrlogin";
      const find = async (ctx: Ctx): Promise<{ c: Caller; code: QrCode }> => {
        const c = await this.auth(ctx);
        const id = str(await ctx.json(), "id", { max: 100 });
        const code = this.cloud.qr.byId(id, relay ? "cloud" : "direct");
        if (!code || (!relay && code.slug !== c.org.slug)) throw expired();
        return { c, code };
      };

      r.on("POST", `${base}/scan`, async (ctx) => {
        const { c, code } = await find(ctx);
        if (code.state !== "pending" && code.state !== "scanned") throw expired();
        if (code.scanner && code.scanner.userId !== c.userId) throw new HttpError(409, "DOVRASK_QR_TAKEN", "二维码已被其他账号扫描");
        const profile = await c.hs.call<{ displayname?: string; avatar_url?: string }>("GET", `/_matrix/client/v3/profile/${encodeURIComponent(c.userId)}`, c.token).catch(() => ({}) as { displayname?: string; avatar_url?: string });
        code.scanner = { slug: c.org.slug, userId: c.userId, displayname: profile.displayname ?? c.userId, avatar: profile.avatar_url ?? "" };
        if (code.state === "pending") this.cloud.qr.set(code, "scanned");
        const { os, browser } = parseUserAgent(code.userAgent);
        return {
          device: {
            name: code.deviceName,
            kind: code.kind,
            os,
            browser,
            ip: code.ip,
            location: null,
            created: new Date(code.created).toISOString(),
            same_network: code.ip === ctx.ip,
          },
          user: { displayname: code.scanner.displayname },
          expires_in: Math.max(0, code.expiresAt - Date.now()),
        };
      });

      r.on("POST", `${base}/confirm`, async (ctx) => {
        const { c, code } = await find(ctx);
        if (code.state !== "scanned") throw expired();
        if (code.scanner?.userId !== c.userId || code.scanner.slug !== c.org.slug) throw new HttpError(403, "M_FORBIDDEN", "请先用这个账号扫码");
        const localpart = c.userId.slice(1, c.userId.lastIndexOf(":"));
        const login = await c.hs.jwtLogin(localpart, code.deviceName);
        this.devices.push({ userId: c.userId, device_id: login.device_id, ip: code.ip, location: null, created: new Date().toISOString() });
        if (relay) {
          code.sealed = sealLogin(code.pubkey!, code.id, login);
          code.org = { slug: c.org.slug, name: c.org.name, avatar: null, homeserver: publicBase(c.org.slug) };
        } else {
          code.login = login;
        }
        this.cloud.qr.set(code, "confirmed");
        return {};
      });

      r.on("POST", `${base}/cancel`, async (ctx) => {
        const { c, code } = await find(ctx);
        if (code.scanner && code.scanner.userId !== c.userId) throw new HttpError(403, "M_FORBIDDEN", "不能取消别人的登录");
        if (code.state === "pending" || code.state === "scanned") this.cloud.qr.set(code, "cancelled");
        return {};
      });
    }

    r.on("GET", "/qrlogin/devices", async (ctx) => {
      const c = await this.auth(ctx);
      const live = await this.deviceIds(c);
      const mine = this.devices.filter((d) => d.userId === c.userId && live.has(d.device_id));
      return { devices: mine.map(({ device_id, ip, location, created }) => ({ device_id, ip, location, created })), revoked: [] };
    });

    r.on("POST", "/qrlogin/devices/revoke", async (ctx) => {
      const c = await this.auth(ctx);
      const deviceId = str(await ctx.json(), "device_id", { max: 255 });
      // Only a device of the caller's own account; anyone else's looks like no device at all.
      if (!(await this.deviceIds(c)).has(deviceId)) throw new HttpError(404, "M_NOT_FOUND", "没有这台设备");
      await c.hs.call("DELETE", `/_synapse/admin/v2/users/${encodeURIComponent(c.userId)}/devices/${encodeURIComponent(deviceId)}`, c.hs.adminToken);
      return { pending: false };
    });
  }

  private async deviceIds(c: Caller): Promise<Set<string>> {
    const r = await c.hs.call<{ devices: Array<{ device_id: string }> }>("GET", `/_synapse/admin/v2/users/${encodeURIComponent(c.userId)}/devices`, c.hs.adminToken);
    return new Set(r.devices.map((d) => d.device_id));
  }
}

function num(b: Record<string, unknown>, key: string): number | undefined {
  const v = b[key];
  if (v === undefined || v === null) return undefined;
  if (typeof v !== "number" || !Number.isFinite(v)) throw new HttpError(400, "BAD_REQUEST", `${key} 格式不对`);
  return v;
}

// A room's text messages, oldest first, each with its latest edit applied; redacted ones drop out.
async function scanRoom(hs: Homeserver, token: string, roomId: string): Promise<{ list: Indexed[]; capped: boolean }> {
  const events: MessageEvent[] = [];
  let from: string | undefined;
  const filter = encodeURIComponent(JSON.stringify({ types: ["m.room.message"], lazy_load_members: true }));
  while (events.length < SCAN_LIMIT) {
    const page = await hs.call<{ chunk: MessageEvent[]; end?: string }>(
      "GET",
      `/_matrix/client/v3/rooms/${encodeURIComponent(roomId)}/messages?dir=b&limit=500&filter=${filter}${from ? `&from=${encodeURIComponent(from)}` : ""}`,
      token,
    );
    events.push(...page.chunk);
    if (!page.end || page.chunk.length === 0) return { list: index(roomId, events), capped: false };
    from = page.end;
  }
  return { list: index(roomId, events), capped: true };
}

function index(roomId: string, events: MessageEvent[]): Indexed[] {
  const edits = new Map<string, { body: string; ts: number }>();
  const list: Indexed[] = [];
  for (const e of events) {
    const rel = e.content["m.relates_to"] as { rel_type?: string; event_id?: string } | undefined;
    const fresh = e.content["m.new_content"] as { body?: unknown } | undefined;
    if (rel?.rel_type === "m.replace" && rel.event_id) {
      const prev = edits.get(rel.event_id);
      if (typeof fresh?.body === "string" && (!prev || prev.ts < e.origin_server_ts)) edits.set(rel.event_id, { body: fresh.body, ts: e.origin_server_ts });
      continue;
    }
    if (typeof e.content.body !== "string") continue;
    list.push({ roomId, eventId: e.event_id, sender: e.sender, ts: e.origin_server_ts, body: e.content.body, edited: false });
  }
  for (const m of list) {
    const edit = edits.get(m.eventId);
    if (edit) Object.assign(m, { body: edit.body, edited: true });
  }
  return list.reverse();
}

// A window of the body around the first hit, with the [start, end) ranges of every word in it.
export function snippetOf(body: string, words: string[]): { snippet: string; highlights: Array<[number, number]> } {
  const lower = body.toLowerCase();
  const first = Math.min(...words.map((w) => lower.indexOf(w)).filter((i) => i >= 0));
  const start = Math.max(0, first - 40);
  const end = Math.min(body.length, first + 80);
  const lead = start > 0 ? "…" : "";
  const snippet = lead + body.slice(start, end) + (end < body.length ? "…" : "");
  const text = snippet.toLowerCase();
  const ranges: Array<[number, number]> = [];
  for (const w of words) {
    for (let i = text.indexOf(w); i >= 0; i = text.indexOf(w, i + w.length)) ranges.push([i, i + w.length]);
  }
  ranges.sort((a, b) => a[0] - b[0]);
  const merged: Array<[number, number]> = [];
  for (const r of ranges) {
    const last = merged[merged.length - 1];
    if (last && r[0] <= last[1]) last[1] = Math.max(last[1], r[1]);
    else merged.push([r[0], r[1]]);
  }
  return { snippet, highlights: merged };
}
