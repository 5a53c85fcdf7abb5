// The gateway's group service: who confirmed reading a group's current announcement, reminders
// to those who have not, and the announcement history read back from the room's past states.
import { HttpError, Router, str, type Ctx } from "./http";
import type { Caller } from "./caller";
import { records } from "./persist";

const ANNOUNCEMENT = "com.dovrask.announcement";

interface StateEvent {
  type: string;
  state_key?: string;
  sender: string;
  event_id: string;
  origin_server_ts: number;
  content: Record<string, unknown>;
}

export interface RoomView {
  state: StateEvent[];
  joined: Map<string, string>; // user id -> display name
  power: (userId: string) => number;
  current: StateEvent | null;
}

const enc = encodeURIComponent;

// The room as the caller sees it; the homeserver refuses anyone who is not in it.
export async function roomView(c: Caller, roomId: string): Promise<RoomView> {
  if (!roomId.startsWith("!")) throw new HttpError(400, "BAD_REQUEST", "room_id 格式不对");
  const state = await c.hs.call<StateEvent[]>("GET", `/_matrix/client/v3/rooms/${enc(roomId)}/state`, c.token);
  const joined = new Map<string, string>();
  for (const e of state) {
    if (e.type === "m.room.member" && e.content.membership === "join" && e.state_key) {
      joined.set(e.state_key, typeof e.content.displayname === "string" ? e.content.displayname : e.state_key);
    }
  }
  if (!joined.has(c.userId)) throw new HttpError(403, "M_FORBIDDEN", "你不在这个群里");
  const pl = state.find((e) => e.type === "m.room.power_levels")?.content ?? {};
  const users = (pl.users ?? {}) as Record<string, number>;
  // From room version 12 the creators stand above every power level.
  const create = state.find((e) => e.type === "m.room.create");
  const creators = new Set<string>();
  if (create && !/^([1-9]|10|11)$/.test(String(create.content.room_version ?? "1"))) {
    creators.add(create.sender);
    for (const id of Array.isArray(create.content.additional_creators) ? create.content.additional_creators : []) if (typeof id === "string") creators.add(id);
  }
  const power = (userId: string) =>
    creators.has(userId) ? Infinity : typeof users[userId] === "number" ? users[userId]! : typeof pl.users_default === "number" ? pl.users_default : 0;
  const cur = state.find((e) => e.type === ANNOUNCEMENT && e.state_key === "") ?? null;
  const current = cur && typeof cur.content.id === "string" && typeof cur.content.text === "string" && cur.content.text ? cur : null;
  return { state, joined, power, current };
}

function announceLevel(view: RoomView): number {
  const pl = view.state.find((e) => e.type === "m.room.power_levels")?.content ?? {};
  const events = (pl.events ?? {}) as Record<string, number>;
  return typeof events[ANNOUNCEMENT] === "number" ? events[ANNOUNCEMENT]! : typeof pl.state_default === "number" ? pl.state_default : 50;
}

export class GroupService {
  // room id -> announcement id -> reader -> when
  private readonly reads = new Map<string, Map<string, Map<string, number>>>();

  constructor() {
    records.keepFields("announcements", this, ["reads"]);
  }

  private readersOf(roomId: string, id: string): Map<string, number> {
    let room = this.reads.get(roomId);
    if (!room) this.reads.set(roomId, (room = new Map()));
    let set = room.get(id);
    if (!set) room.set(id, (set = new Map()));
    return set;
  }

  private tally(roomId: string, view: RoomView) {
    const cur = view.current!;
    const id = cur.content.id as string;
    const readers = this.readersOf(roomId, id);
    const read: Array<{ user_id: string; name: string; ts: number }> = [];
    const unread: Array<{ user_id: string; name: string; ts: number }> = [];
    for (const [userId, name] of view.joined) {
      if (userId === cur.sender) continue;
      const at = readers.get(userId);
      if (at !== undefined) read.push({ user_id: userId, name, ts: at });
      else unread.push({ user_id: userId, name, ts: 0 });
    }
    read.sort((a, b) => b.ts - a.ts);
    return { id, read, unread };
  }

  routes(r: Router, auth: (ctx: Ctx) => Promise<Caller>): void {
    r.on("GET", "/group/:room/announcement", async (ctx) => {
      const c = await auth(ctx);
      const roomId = ctx.params.room!;
      const view = await roomView(c, roomId);
      const history = Math.min(100, Math.max(0, Number(ctx.url.searchParams.get("history") ?? 20) || 0));
      let current: Record<string, unknown> | null = null;
      if (view.current) {
        const { id, read, unread } = this.tally(roomId, view);
        current = { id, my_read: this.readersOf(roomId, id).has(c.userId), read_count: read.length, unread_count: unread.length };
        // Names are shown only to the owner, admins and the poster.
        if (view.power(c.userId) >= 50 || view.current.sender === c.userId) Object.assign(current, { read, unread });
      }
      return { current, history: history > 0 ? await this.history(c, roomId, view, history) : [] };
    });

    r.on("POST", "/group/:room/announcement/ack", async (ctx) => {
      const c = await auth(ctx);
      const id = str(await ctx.json(), "id", { max: 64 });
      await roomView(c, ctx.params.room!);
      this.readersOf(ctx.params.room!, id).set(c.userId, Date.now());
      return {};
    });

    r.on("POST", "/group/:room/announcement/remind", async (ctx) => {
      const c = await auth(ctx);
      const roomId = ctx.params.room!;
      const view = await roomView(c, roomId);
      if (!view.current) throw new HttpError(404, "M_NOT_FOUND", "当前没有群公告");
      if (view.power(c.userId) < announceLevel(view) && view.current.sender !== c.userId) throw new HttpError(403, "M_FORBIDDEN", "你没有提醒的权限");
      const { unread } = this.tally(roomId, view);
      if (unread.length > 0) {
        const title = String(view.current.content.title || view.current.content.text).split("\n")[0];
        await c.hs.call("PUT", `/_matrix/client/v3/rooms/${enc(roomId)}/send/m.room.message/remind-${Date.now()}`, c.token, {
          msgtype: "m.notice",
          body: `提醒：请查看群公告「${title}」 ` + unread.map((u) => u.name).join(" "),
          "m.mentions": { user_ids: unread.map((u) => u.user_id) },
        });
      }
      return { reminded: unread.length };
    });
  }

  private async history(c: Caller, roomId: string, view: RoomView, limit: number) {
    const filter = enc(JSON.stringify({ types: [ANNOUNCEMENT] }));
    const page = await c.hs.call<{ chunk: StateEvent[] }>("GET", `/_matrix/client/v3/rooms/${enc(roomId)}/messages?dir=b&limit=${limit + 1}&filter=${filter}`, c.token);
    return page.chunk
      .filter((e) => e.type === ANNOUNCEMENT && e.state_key === "" && e.event_id !== view.current?.event_id)
      .slice(0, limit)
      .map((e) => {
        const cleared = typeof e.content.id !== "string" || !e.content.text;
        return {
          event_id: e.event_id,
          by_name: view.joined.get(e.sender) ?? e.sender,
          ts: e.origin_server_ts,
          cleared,
          ...(cleared ? {} : { title: String(e.content.title ?? ""), text: String(e.content.text) }),
        };
      });
  }
}
