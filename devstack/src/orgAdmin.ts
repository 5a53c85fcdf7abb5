// Running a workspace through the cloud: its settings, plan and seats, join requests, members and
// their roles, invitations, avatar and the requests to the platform. Owners and administrators
// only; an administrator never acts on the owner or on other administrators.
import type { Accounts } from "./accounts";
import { HttpError, readBody, str, type Ctx, type Router } from "./http";
import { records } from "./persist";
import { BRAND_DOMAIN, type CloudUser, type Member, type Org, type Orgs } from "./orgs";

const DAY = 86_400_000;
const PUBLIC_MAIL = ["gmail", "googlemail", "outlook", "hotmail", "live", "yahoo", "icloud", "qq", "163", "126", "foxmail", "sina", "proton"];
const AVATAR_MAX = 2 << 20;
const FREE_SEATS = 50;

export const isPublicMailDomain = (domain: string) => PUBLIC_MAIL.includes(domain.toLowerCase().split(".")[0] ?? "");

interface PlanRequest {
  id: number;
  kind: "seat_increase" | "verification";
  status: "pending" | "approved" | "rejected";
  payload: Record<string, unknown>;
  decisionNote: string;
  created: number;
}

interface AdminState {
  plan: string;
  seatLimit: number | null;
  avatar: { type: string; data: Buffer; version: number } | null;
  requests: PlanRequest[];
  joined: Map<string, number>;
}

// The image type its first bytes show, whatever the request claims.
function imageType(b: Buffer): string | null {
  if (b.length >= 8 && b.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return "image/png";
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return "image/jpeg";
  if (b.length >= 6 && /^GIF8[79]a$/.test(b.subarray(0, 6).toString("latin1"))) return "image/gif";
  if (b.length >= 12 && b.subarray(0, 4).toString("latin1") === "RIFF" && b.subarray(8, 12).toString("latin1") === "WEBP") return "image/webp";
  return null;
}

const iso = (ms: number | null | undefined) => (ms && Number.isFinite(ms) ? new Date(ms).toISOString() : null);

export interface Charge {
  state: "free" | "paid";
  monthly: number | null;
  reason: string;
}

export class OrgAdmin {
  private readonly states = new Map<string, AdminState>();
  private nextRequest = 1;
  /** What the platform charges the workspace; the platform's billing rules fill this in. */
  chargeOf: (org: Org) => Charge = () => ({ state: "free", monthly: 0, reason: "内测期间免费" });
  /** The most people the billing rules allow while the workspace is free (null: no cap). */
  freeSeatCap: (org: Org) => number | null = () => null;

  constructor(
    private readonly orgs: Orgs,
    private readonly accounts: Accounts,
    private readonly mail: (to: string, subject: string, text: string) => void,
  ) {
    records.keepFields("orgAdmin", this, ["states"]);
    records.keep("orgAdminRequests", () => this.nextRequest, (n: number) => (this.nextRequest = n));
  }

  stateOf(org: Org): AdminState {
    let s = this.states.get(org.slug);
    if (!s) this.states.set(org.slug, (s = { plan: "free", seatLimit: FREE_SEATS, avatar: null, requests: [], joined: new Map() }));
    return s;
  }

  avatarPath(org: Org): string | null {
    const a = this.states.get(org.slug)?.avatar;
    return a ? `/_cloud/orgs/${encodeURIComponent(org.slug)}/avatar?v=${a.version}` : null;
  }

  seatsUsed(org: Org): number {
    return [...org.members.values()].filter((m) => m.status === "active").length;
  }

  /** The seats the workspace may fill: its own limit or the free tier's cap, whichever is lower. */
  seatCap(org: Org): number | null {
    const caps = [this.stateOf(org).seatLimit, this.freeSeatCap(org)].filter((n): n is number => n !== null);
    return caps.length ? Math.min(...caps) : null;
  }

  seatsLeft(org: Org): number | null {
    const cap = this.seatCap(org);
    return cap === null ? null : Math.max(0, cap - this.seatsUsed(org));
  }

  /** What a newcomer is told when the workspace has no seat for them, or null. */
  fullProblem(org: Org): string | null {
    return this.seatsLeft(org) === 0 ? `「${org.name}」的席位已满（${this.seatCap(org)} 人），请联系管理员升级套餐` : null;
  }

  /** Every way into a workspace passes here before the member is added. */
  checkSeat(org: Org): void {
    const problem = this.fullProblem(org);
    if (problem) throw new HttpError(409, "SEATS_FULL", problem);
  }

  private admin(org: Org, user: CloudUser): Member {
    const m = org.members.get(user.id);
    if (!m || m.status !== "active" || m.role === "member") throw new HttpError(403, "FORBIDDEN", "需要管理员权限");
    return m;
  }

  // The member an action targets: never me, never the owner, never someone deactivated, and an
  // administrator only when I am the owner.
  private target(org: Org, me: Member, userId: string): Member {
    const m = org.members.get(userId);
    if (!m) throw new HttpError(404, "NOT_FOUND", "找不到这个成员");
    if (m.userId === me.userId || m.role === "owner" || m.status !== "active" || (m.role === "admin" && me.role !== "owner")) {
      throw new HttpError(403, "FORBIDDEN", "没有权限操作这个成员");
    }
    return m;
  }

  routes(r: Router, auth: (ctx: Ctx) => CloudUser): void {
    const load = (ctx: Ctx) => {
      const org = this.orgs.mustGet(ctx.params.slug!);
      const user = auth(ctx);
      return { org, user, me: this.admin(org, user) };
    };
    const users = this.accounts.users;

    r.on("GET", "/orgs/:slug/settings", (ctx) => {
      const { org, user } = load(ctx);
      return {
        org: { name: org.name, host: `${org.slug}.${BRAND_DOMAIN}`, server_name: org.hs?.serverName ?? `${org.slug}.${BRAND_DOMAIN}`, avatar: this.avatarPath(org), slug: org.slug },
        settings: { allow_domain_join: org.joinDomains.length > 0, allow_join_requests: org.acceptsRequests, approved_domains: org.joinDomains },
        my_domain: user.email.split("@")[1] ?? "",
        default_rooms: org.defaultRoom ? ["全员群"] : [],
      };
    });

    r.on("GET", "/orgs/:slug/billing", (ctx) => {
      const { org } = load(ctx);
      const s = this.stateOf(org);
      return { plan: s.plan, seats_used: this.seatsUsed(org), seat_limit: this.seatCap(org), charge: this.chargeOf(org) };
    });

    r.on("PATCH", "/orgs/:slug", async (ctx) => {
      const { org, user } = load(ctx);
      const b = await ctx.json();
      if (b.name !== undefined) {
        const name = str(b, "name", { max: 200 }).trim();
        if (name.length < 2 || name.length > 40) throw new HttpError(400, "NAME_INVALID", "组织名称 2–40 个字");
        org.name = name;
      }
      if (b.allow_join_requests !== undefined) {
        if (typeof b.allow_join_requests !== "boolean") throw new HttpError(400, "BAD_REQUEST", "请求格式不对");
        org.acceptsRequests = b.allow_join_requests;
      }
      if (b.allow_domain_join !== undefined) {
        if (typeof b.allow_domain_join !== "boolean") throw new HttpError(400, "BAD_REQUEST", "请求格式不对");
        const mine = user.email.split("@")[1] ?? "";
        if (!b.allow_domain_join) org.joinDomains = [];
        else {
          // Only the caller's own company domain: a public provider would let anyone in.
          if (isPublicMailDomain(mine)) throw new HttpError(400, "PUBLIC_DOMAIN", `${mine} 是公共邮箱，不能自动通过`);
          const list = b.approved_domains;
          if (!Array.isArray(list) || list.length !== 1 || list[0] !== mine) throw new HttpError(400, "BAD_REQUEST", "只能自动通过你自己的邮箱域名");
          org.joinDomains = [mine];
        }
      }
      return { ok: true };
    });

    r.on("PUT", "/orgs/:slug/avatar", async (ctx) => {
      const { org } = load(ctx);
      const data = await readBody(ctx.req, AVATAR_MAX);
      const type = imageType(data);
      const claimed = String(ctx.req.headers["content-type"] ?? "").split(";")[0]!.trim().toLowerCase();
      if (!type || type !== claimed) throw new HttpError(400, "AVATAR_INVALID", "头像只能是 PNG、JPEG、WebP 或 GIF 图片");
      const s = this.stateOf(org);
      s.avatar = { type, data, version: (s.avatar?.version ?? 0) + 1 };
      return { avatar: this.avatarPath(org) };
    });

    r.on("GET", "/orgs/:slug/avatar", (ctx) => {
      const a = this.states.get(this.orgs.mustGet(ctx.params.slug!).slug)?.avatar;
      if (!a) throw new HttpError(404, "NOT_FOUND", "没有头像");
      return { status: 200, raw: a.data, headers: { "content-type": a.type, "cache-control": "max-age=86400", "x-content-type-options": "nosniff" } };
    });

    r.on("GET", "/orgs/:slug/join-requests", (ctx) => {
      const { org } = load(ctx);
      const requests = [...org.joinRequests.values()]
        .filter((q) => q.status === "pending" && Date.now() - q.created <= 30 * DAY)
        .map((q) => {
          const u = users.get(q.userId);
          const email = u?.email ?? "";
          return { id: q.userId, name: u?.name ?? "", email, public_email: isPublicMailDomain(email.split("@")[1] ?? ""), note: q.note, created_at: iso(q.created) };
        });
      return { requests, seats_left: this.seatsLeft(org) };
    });

    r.on("POST", "/orgs/:slug/join-requests/decide", async (ctx) => {
      const { org } = load(ctx);
      const b = await ctx.json();
      const note = str(b, "note", { optional: true, max: 200 }).trim();
      if (!Array.isArray(b.ids) || b.ids.some((id) => typeof id !== "string") || b.ids.length > 200) throw new HttpError(400, "BAD_REQUEST", "请求格式不对");
      if (typeof b.approve !== "boolean") throw new HttpError(400, "BAD_REQUEST", "请求格式不对");
      if (b.ids.length === 0) throw new HttpError(400, "NONE_SELECTED", "没有选中申请");
      if (![...org.joinRequests.values()].some((q) => q.status === "pending")) throw new HttpError(404, "NO_REQUEST", "没有待审批的申请");
      const pending = [...new Set(b.ids as string[])].map((id) => org.joinRequests.get(id)).filter((q) => q?.status === "pending");
      if (!pending.length) throw new HttpError(409, "ALREADY_DECIDED", "这些申请已经处理过了");
      const skipped = b.ids.length - pending.length;
      if (!b.approve) {
        for (const q of pending) {
          q!.status = "rejected";
          q!.decisionNote = note;
          q!.retryAt = Date.now() + 7 * DAY;
          const u = users.get(q!.userId);
          if (u) this.mail(u.email, `加入「${org.name}」的申请没有通过`, note || "管理员没有通过你的申请。");
        }
        return skipped ? { ok: true, error: "这些申请已经处理过了" } : { ok: true };
      }
      const s = this.stateOf(org);
      const left = this.seatsLeft(org);
      if (left !== null) {
        if (left <= 0) throw new HttpError(409, "SEATS_FULL", `「${org.name}」的席位已满，请先升级套餐`);
        if (left < pending.length) throw new HttpError(409, "SEATS_SHORT", `席位只剩 ${left} 个，选中了 ${pending.length} 人`);
      }
      for (const q of pending) {
        const u = users.get(q!.userId);
        if (!u) continue;
        q!.status = "approved";
        q!.decisionNote = note;
        await this.orgs.addMember(org, u, "member");
        s.joined.set(u.id, Date.now());
      }
      return skipped ? { ok: true, error: "这些申请已经处理过了" } : { ok: true };
    });

    r.on("GET", "/orgs/:slug/members", (ctx) => {
      const { org, user } = load(ctx);
      const joined = this.stateOf(org).joined;
      const members = [...org.members.values()].map((m) => {
        const u = users.get(m.userId);
        // mxid: the member's account on the workspace's homeserver, which the structure import fills in by e-mail.
        const mxid = m.matrixReady && org.hs ? `@${m.localpart}:${org.hs.serverName}` : undefined;
        return { user_id: m.userId, mxid, name: u?.name ?? "", email: u?.email ?? "", role: m.role, status: m.status, joined_at: iso(joined.get(m.userId) ?? (m.role === "owner" ? org.created : null)), me: m.userId === user.id };
      });
      return { members };
    });

    r.on("POST", "/orgs/:slug/members/:uid/role", async (ctx) => {
      const { org, me } = load(ctx);
      const role = str(await ctx.json(), "role", { max: 10 });
      if (role !== "admin" && role !== "member") throw new HttpError(400, "BAD_REQUEST", "角色不对");
      this.target(org, me, ctx.params.uid!).role = role;
      return { ok: true };
    });

    r.on("POST", "/orgs/:slug/members/:uid/deactivate", async (ctx) => {
      const { org, me } = load(ctx);
      const m = this.target(org, me, ctx.params.uid!);
      // The homeserver account goes first: a member marked off while still able to sign in is worse.
      if (m.matrixReady && org.hs) {
        await org.hs.call("POST", `/_synapse/admin/v1/deactivate/${encodeURIComponent(org.hs.userId(m.localpart))}`, org.hs.adminToken, { erase: false });
      }
      m.status = "deactivated";
      return { ok: true };
    });

    r.on("GET", "/orgs/:slug/invites", (ctx) => {
      const { org } = load(ctx);
      const now = Date.now();
      const invites = [...org.invites.values()]
        .filter((i) => !i.revoked && (i.maxUses === null || i.uses < i.maxUses))
        .map((i) => ({
          id: i.code,
          kind: i.kind,
          email: i.email ?? null,
          uses: i.uses,
          max_uses: i.maxUses,
          role: i.role,
          by: users.get(i.inviterId)?.name || users.get(i.inviterId)?.email || "",
          created_at: iso(i.created),
          expires_at: iso(i.expiresAt),
          expired: now > i.expiresAt,
        }));
      return { invites };
    });

    r.on("DELETE", "/orgs/:slug/invites/:id", (ctx) => {
      const { org } = load(ctx);
      const inv = org.invites.get(ctx.params.id!);
      if (!inv) throw new HttpError(404, "NOT_FOUND", "找不到这个邀请");
      inv.revoked = true;
      return { ok: true };
    });

    r.on("GET", "/orgs/:slug/requests", (ctx) => {
      const { org } = load(ctx);
      const requests = [...this.stateOf(org).requests].reverse().map((q) => ({
        id: q.id,
        kind: q.kind,
        kind_name: q.kind === "seat_increase" ? "增加席位" : "企业认证",
        status: q.status,
        payload: q.payload,
        decision_note: q.decisionNote,
        created_at: iso(q.created),
      }));
      return { requests };
    });

    r.on("POST", "/orgs/:slug/requests", async (ctx) => {
      const { org } = load(ctx);
      const s = this.stateOf(org);
      const b = await ctx.json();
      const kind = str(b, "kind", { max: 20 });
      let payload: Record<string, unknown>;
      if (kind === "seat_increase") {
        if (s.seatLimit === null) throw new HttpError(400, "NO_LIMIT", "当前套餐不限席位");
        const seats = b.seats;
        if (typeof seats !== "number" || !Number.isInteger(seats) || seats <= s.seatLimit || seats > 100_000) throw new HttpError(400, "SEATS_INVALID", `席位数要大于现在的 ${s.seatLimit} 个`);
        payload = { seats, reason: str(b, "reason", { optional: true, max: 500 }).trim() };
      } else if (kind === "verification") {
        const company = str(b, "company_name", { max: 200 }).trim();
        const regNo = str(b, "reg_no", { max: 100 }).trim();
        if (company.length < 2 || !regNo) throw new HttpError(400, "BAD_REQUEST", "请填写公司全称和注册号");
        payload = { company_name: company, reg_no: regNo, contact: str(b, "contact", { optional: true, max: 200 }).trim() };
      } else throw new HttpError(400, "BAD_REQUEST", "申请类型不对");
      if (s.requests.some((q) => q.kind === kind && q.status === "pending")) throw new HttpError(409, "ALREADY_PENDING", "已有一个申请在审核中");
      s.requests.push({ id: this.nextRequest++, kind, status: "pending", payload, decisionNote: "", created: Date.now() });
      return { ok: true };
    });
  }
}
