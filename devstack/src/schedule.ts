// The gateway's schedule service: per-user scheduled messages, mirrored into the user's global
// account data "com.dovrask.scheduled" after every change and delivered at their time as the
// user (the homeserver admin's login-as-user), marked with the content key of the same name.
import { randomBytes } from "node:crypto";
import type { Homeserver } from "./homeserver";
import { HttpError, str, type Ctx, type Router } from "./http";
import { records, refill } from "./persist";

export interface ScheduleCaller {
  hs: Homeserver;
  token: string;
  userId: string;
}

export interface ScheduledItem {
  id: string;
  room_id: string;
  content: Record<string, unknown>;
  send_at: number;
  tz?: string;
  target_label?: string;
  status: string;
  summary: string;
  agent?: string;
  error?: string;
}

interface Owner {
  hs: Homeserver;
  items: ScheduledItem[];
  // Ids already delivered, so a late "send now" or "cancel" gets an error rather than a 404.
  delivered: Set<string>;
  token?: string;
}

const KEY = "com.dovrask.scheduled";
const TICK_MS = 1_000;

function summaryOf(content: Record<string, unknown>): string {
  const kinds: Record<string, string> = { "m.image": "[图片]", "m.video": "[视频]", "m.audio": "[语音]", "m.file": "[文件]" };
  const body = typeof content.body === "string" ? content.body.replace(/\s+/g, " ").trim() : "";
  const kind = kinds[String(content.msgtype)];
  const text = kind ? `${kind} ${body}`.trim() : body;
  return text.length > 100 ? text.slice(0, 100) + "…" : text;
}

function isZone(tz: string): boolean {
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: tz });
    return true;
  } catch {
    return false;
  }
}

function sendAt(b: Record<string, unknown>): number {
  const v = b.send_at;
  if (typeof v !== "number" || !Number.isFinite(v) || v <= 0) throw new HttpError(400, "BAD_REQUEST", "send_at 格式不对");
  return Math.round(v);
}

function zoneOf(b: Record<string, unknown>): string | undefined {
  const tz = str(b, "tz", { optional: true, max: 64 });
  if (tz && !isZone(tz)) throw new HttpError(400, "BAD_REQUEST", "tz 不是有效的时区");
  return tz || undefined;
}

export class ScheduleService {
  private readonly owners = new Map<string, Owner>();
  private readonly timer: NodeJS.Timeout;

  constructor(private readonly now: () => number = Date.now) {
    this.timer = setInterval(() => void this.deliverDue(), TICK_MS);
    this.timer.unref();
    records.keep("schedule", () => new Map([...this.owners].map(([k, o]) => [k, { ...o, token: undefined }])), (d) => refill(this.owners, d));
  }

  stop(): void {
    clearInterval(this.timer);
  }

  routes(r: Router, auth: (ctx: Ctx) => Promise<ScheduleCaller>): void {
    r.on("POST", "/schedule", async (ctx) => {
      const c = await auth(ctx);
      const b = await ctx.json();
      const roomId = str(b, "room_id", { max: 255 });
      const content = b.content;
      if (!content || typeof content !== "object" || Array.isArray(content) || typeof (content as { msgtype?: unknown }).msgtype !== "string" || typeof (content as { body?: unknown }).body !== "string") {
        throw new HttpError(400, "BAD_REQUEST", "content 格式不对");
      }
      if (JSON.stringify(content).length > 60_000) throw new HttpError(413, "M_TOO_LARGE", "消息太长");
      await this.mustBeJoined(c, roomId);
      const item: ScheduledItem = {
        id: "s" + randomBytes(8).toString("hex"),
        room_id: roomId,
        content: content as Record<string, unknown>,
        send_at: sendAt(b),
        tz: zoneOf(b),
        target_label: str(b, "target_label", { optional: true, max: 100 }) || undefined,
        status: "pending",
        summary: summaryOf(content as Record<string, unknown>),
      };
      const owner = this.owner(c.userId, c.hs);
      owner.items.push(item);
      await this.mirror(c.userId);
      return item;
    });

    r.on("GET", "/schedule", async (ctx) => {
      const c = await auth(ctx);
      const room = ctx.url.searchParams.get("room_id");
      const items = this.owner(c.userId, c.hs).items.filter((i) => !room || i.room_id === room);
      return { items: [...items].sort((a, b) => a.send_at - b.send_at) };
    });

    r.on("POST", "/schedule/:id", async (ctx) => {
      const c = await auth(ctx);
      const b = await ctx.json();
      const item = this.mustFind(c, ctx.params.id!);
      if (item.status === "sending") throw new HttpError(409, "DOVRASK_SENDING", "这条消息正在发送，不能再改时间");
      item.send_at = sendAt(b);
      const tz = zoneOf(b);
      if (tz) item.tz = tz;
      if (item.status === "failed") {
        item.status = "pending";
        delete item.error;
      }
      await this.mirror(c.userId);
      return item;
    });

    r.on("POST", "/schedule/:id/send", async (ctx) => {
      const c = await auth(ctx);
      const item = this.mustFind(c, ctx.params.id!);
      if (item.status === "sending") throw new HttpError(409, "DOVRASK_SENDING", "这条消息正在发送");
      if (item.status === "approval") throw new HttpError(409, "DOVRASK_NEEDS_APPROVAL", "这条消息还等你确认");
      await this.deliver(c.userId, item);
      if (item.status === "failed") throw new HttpError(502, "DOVRASK_SEND_FAILED", item.error ?? "发送失败");
      return {};
    });

    r.on("POST", "/schedule/:id/cancel", async (ctx) => {
      const c = await auth(ctx);
      const item = this.mustFind(c, ctx.params.id!);
      if (item.status === "sending") throw new HttpError(409, "DOVRASK_SENDING", "这条消息正在发送，不能取消");
      const owner = this.owner(c.userId, c.hs);
      owner.items = owner.items.filter((i) => i !== item);
      await this.mirror(c.userId);
      return {};
    });
  }

  // ---- test switches ----

  /** Delivers every pending item now (of one user, or of everyone), whatever its time. */
  async deliverNow(userId?: string, keepMirror = false): Promise<number> {
    let n = 0;
    for (const [id, owner] of this.owners) {
      if (userId && id !== userId) continue;
      for (const item of owner.items.filter((i) => i.status === "pending")) {
        await this.deliver(id, item, !keepMirror);
        n++;
      }
    }
    return n;
  }

  async fail(itemId: string, error: string): Promise<void> {
    for (const [userId, owner] of this.owners) {
      const item = owner.items.find((i) => i.id === itemId);
      if (!item) continue;
      item.status = "failed";
      item.error = error;
      await this.mirror(userId);
      return;
    }
    throw new HttpError(404, "M_NOT_FOUND", "没有这条定时消息");
  }

  async addApproval(hs: Homeserver, userId: string, b: Record<string, unknown>): Promise<ScheduledItem> {
    const content = (b.content && typeof b.content === "object" ? b.content : { msgtype: "m.text", body: str(b, "body", { max: 4000 }) }) as Record<string, unknown>;
    const item: ScheduledItem = {
      id: "s" + randomBytes(8).toString("hex"),
      room_id: str(b, "room_id", { max: 255 }),
      content,
      send_at: sendAt(b),
      tz: zoneOf(b),
      status: "approval",
      summary: summaryOf(content),
      agent: str(b, "agent", { max: 100 }),
    };
    this.owner(userId, hs).items.push(item);
    await this.mirror(userId);
    return item;
  }

  // ---- inside ----

  private owner(userId: string, hs: Homeserver): Owner {
    let o = this.owners.get(userId);
    if (!o) this.owners.set(userId, (o = { hs, items: [], delivered: new Set() }));
    return o;
  }

  private mustFind(c: ScheduleCaller, id: string): ScheduledItem {
    const owner = this.owner(c.userId, c.hs);
    const item = owner.items.find((i) => i.id === id);
    if (item) return item;
    if (owner.delivered.has(id)) throw new HttpError(409, "DOVRASK_ALREADY_SENT", "这条定时消息已经发出了");
    throw new HttpError(404, "M_NOT_FOUND", "没有这条定时消息");
  }

  private async mustBeJoined(c: ScheduleCaller, roomId: string): Promise<void> {
    if (!roomId.startsWith("!")) throw new HttpError(400, "BAD_REQUEST", "room_id 格式不对");
    const rooms = await c.hs.call<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms", c.token);
    if (!rooms.joined_rooms.includes(roomId)) throw new HttpError(403, "M_FORBIDDEN", "你不在这个会话里");
  }

  // The service acts when the user is away, so it holds a token of its own for each user.
  private async tokenFor(userId: string, owner: Owner, fresh = false): Promise<string> {
    if (owner.token && !fresh) return owner.token;
    const r = await owner.hs.call<{ access_token: string }>("POST", `/_synapse/admin/v1/users/${encodeURIComponent(userId)}/login`, owner.hs.adminToken, {});
    owner.token = r.access_token;
    return r.access_token;
  }

  private async asUser<T>(userId: string, method: string, path: string, body: unknown): Promise<T> {
    const owner = this.owners.get(userId)!;
    try {
      return await owner.hs.call<T>(method, path, await this.tokenFor(userId, owner), body);
    } catch (e) {
      if (!(e instanceof HttpError) || e.status !== 401) throw e;
      return owner.hs.call<T>(method, path, await this.tokenFor(userId, owner, true), body);
    }
  }

  private async mirror(userId: string): Promise<void> {
    const owner = this.owners.get(userId);
    if (!owner) return;
    const items = [...owner.items].sort((a, b) => a.send_at - b.send_at);
    await this.asUser(userId, "PUT", `/_matrix/client/v3/user/${encodeURIComponent(userId)}/account_data/${KEY}`, { items });
  }

  private async deliver(userId: string, item: ScheduledItem, mirror = true): Promise<void> {
    const owner = this.owners.get(userId)!;
    item.status = "sending";
    delete item.error;
    if (mirror) await this.mirror(userId).catch(() => undefined);
    try {
      const txn = `sched-${item.id}`;
      await this.asUser(userId, "PUT", `/_matrix/client/v3/rooms/${encodeURIComponent(item.room_id)}/send/m.room.message/${txn}`, { ...item.content, [KEY]: { id: item.id } });
      owner.items = owner.items.filter((i) => i !== item);
      owner.delivered.add(item.id);
      records.changed();
    } catch (e) {
      item.status = "failed";
      item.error = e instanceof Error ? e.message : String(e);
    }
    if (mirror) await this.mirror(userId).catch(() => undefined);
  }

  private async deliverDue(): Promise<void> {
    const now = this.now();
    for (const [userId, owner] of this.owners) {
      for (const item of owner.items.filter((i) => i.status === "pending" && i.send_at <= now)) await this.deliver(userId, item);
    }
  }
}
