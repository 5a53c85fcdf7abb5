// Per-workspace group rules and screen watermark (the directory service's "/rules" and
// "/security"), the homeserver-side check of new groups against those rules, the security bot
// that posts sign-in alerts, and the server side's own writes to a user's favourites.
import { randomBytes } from "node:crypto";
import type { Homeserver } from "./homeserver";
import { HttpError, type Ctx, type Router } from "./http";
import type { Org } from "./orgs";
import type { Caller } from "./caller";
import { records } from "./persist";

export interface GroupRules {
  create_group: "all" | "admins";
  max_members: number;
  mention_all: "group" | "group_admins" | "org_admins";
  recall_minutes: number;
}

export interface SecuritySetting {
  // Left as given, so a test can serve a malformed value to the client.
  watermark: unknown;
  text: string;
}

const DEFAULT_RULES: GroupRules = { create_group: "all", max_members: 0, mention_all: "group", recall_minutes: 1440 };
const SECURITY_BOT = "_dovrask_security";
const enc = encodeURIComponent;
let txn = 0;

export class OrgPolicy {
  private readonly rules = new Map<string, GroupRules>();
  private readonly security = new Map<string, SecuritySetting>();
  private readonly botRooms = new Map<string, string>();
  // The mark's text for a member when the workspace sets none of its own (the console lends it).
  markText: (c: Caller) => Promise<string> = async () => "";
  // Whether a new direct chat reaches someone the member may not start one with (the console lends it).
  directRefusal: (org: Org, userId: string, token: string, body: Record<string, unknown>) => Promise<string | null> = async () => null;

  constructor() {
    records.keepFields("policy", this, ["rules", "security", "botRooms"]);
  }

  rulesOf(slug: string): GroupRules {
    return this.rules.get(slug) ?? { ...DEFAULT_RULES };
  }

  setRules(slug: string, patch: Record<string, unknown>): GroupRules {
    const next = { ...this.rulesOf(slug) };
    if (patch.create_group === "all" || patch.create_group === "admins") next.create_group = patch.create_group;
    for (const key of ["max_members", "recall_minutes"] as const) {
      const v = patch[key];
      if (v === undefined) continue;
      if (typeof v !== "number" || !Number.isInteger(v) || v < 0) throw new HttpError(400, "BAD_REQUEST", `bad ${key}`);
      next[key] = v;
    }
    if (patch.mention_all === "group" || patch.mention_all === "group_admins" || patch.mention_all === "org_admins") next.mention_all = patch.mention_all;
    this.rules.set(slug, next);
    return next;
  }

  securityOf(slug: string): SecuritySetting {
    return this.security.get(slug) ?? { watermark: false, text: "" };
  }

  setSecurity(slug: string, b: Record<string, unknown>): void {
    this.security.set(slug, { watermark: b.watermark, text: typeof b.text === "string" ? b.text.slice(0, 200) : "" });
  }

  /** Owners and admins of the workspace in the cloud. */
  isOrgAdmin(org: Org, userId: string): boolean {
    for (const m of org.members.values()) {
      if (org.hs && org.hs.userId(m.localpart) === userId) return m.status === "active" && m.role !== "member";
    }
    return false;
  }

  /** The rule's text when a new group breaks it; direct chats are not groups. */
  refusal(org: Org, userId: string, body: Record<string, unknown>): string | null {
    if (body.is_direct === true || this.isOrgAdmin(org, userId)) return null;
    const rules = this.rulesOf(org.slug);
    if (rules.create_group === "admins") return "组织设置了仅管理员可以建群，需要建群请联系管理员";
    const invited = Array.isArray(body.invite) ? new Set(body.invite.filter((x) => typeof x === "string" && x !== userId)).size : 0;
    if (rules.max_members > 0 && invited + 1 > rules.max_members) return `超过组织设置的群人数上限（${rules.max_members} 人）`;
    return null;
  }

  routes(r: Router, auth: (ctx: Ctx) => Promise<Caller>): void {
    r.on("GET", "/directory/rules", async (ctx) => {
      const c = await auth(ctx);
      return { rules: this.rulesOf(c.org.slug), is_org_admin: this.isOrgAdmin(c.org, c.userId) };
    });
    r.on("GET", "/directory/security", async (ctx) => {
      const c = await auth(ctx);
      const set = this.securityOf(c.org.slug);
      return set.text ? set : { ...set, text: await this.markText(c) };
    });
  }

  private bot<T>(hs: Homeserver, method: string, path: string, body?: unknown): Promise<T> {
    return hs.call<T>(method, path + (path.includes("?") ? "&" : "?") + "user_id=" + enc(hs.userId(SECURITY_BOT)), hs.asToken, body);
  }

  /** The security bot posts a sign-in alert to the user in its direct chat with them. */
  async postAlert(hs: Homeserver, userId: string, alert: Record<string, unknown>): Promise<{ room_id: string; event_id: string }> {
    let room = this.botRooms.get(userId);
    if (!room) {
      await hs.call("POST", "/_matrix/client/v3/register", hs.asToken, { type: "m.login.application_service", username: SECURITY_BOT }).catch(() => undefined);
      await this.bot(hs, "PUT", `/_matrix/client/v3/profile/${enc(hs.userId(SECURITY_BOT))}/displayname`, { displayname: "安全助手" }).catch(() => undefined);
      room = (await this.bot<{ room_id: string }>(hs, "POST", "/_matrix/client/v3/createRoom", { preset: "trusted_private_chat", is_direct: true, invite: [userId] })).room_id;
      this.botRooms.set(userId, room);
    }
    const content = { msgtype: "m.notice", body: `新设备登录提醒：${String(alert.name ?? "")}`, "com.dovrask.login_alert": { at: Date.now(), ...alert } };
    const { event_id } = await this.bot<{ event_id: string }>(hs, "PUT", `/_matrix/client/v3/rooms/${enc(room)}/send/m.room.message/alert-${Date.now()}-${++txn}`, content);
    return { room_id: room, event_id };
  }

  /** What the user's AI does on the server side: put an item in front of the user's favourites. */
  async addFavorite(hs: Homeserver, userId: string, item: Record<string, unknown>): Promise<void> {
    const { access_token: token } = await hs.call<{ access_token: string }>("POST", `/_synapse/admin/v1/users/${enc(userId)}/login`, hs.adminToken, {});
    const path = `/_matrix/client/v3/user/${enc(userId)}/account_data/com.dovrask.favorites`;
    const current = await hs.call<{ items?: unknown[] }>("GET", path, token).catch(() => ({ items: [] }));
    const items = Array.isArray(current.items) ? current.items : [];
    const id = "f" + randomBytes(8).toString("hex");
    await hs.call("PUT", path, token, { items: [{ id, saved_at: Date.now(), type: "text", ...item }, ...items].slice(0, 1000), updated: Date.now() });
    await hs.call("POST", "/_matrix/client/v3/logout", token).catch(() => undefined);
  }
}
