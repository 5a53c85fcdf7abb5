// The gateway's assistant service ("/_dovrask/assist/..."): its configuration and meeting minutes.
// Minutes are built from what the meeting really left behind: the ended-meeting record (attendees,
// duration) and the meeting chat saved to the group, which stands in for a transcript.
import type { Caller } from "./calls";
import { refusal } from "./assistRefusals";
import { HttpError, Router, type Ctx } from "./http";
import { records } from "./persist";

// Flipped by the tests through the test routes.
export const assistSwitches = { minutes: true, quota: false, enabled: true, translate: true, summarize: true, triage: true, residency: false, nokey: false, triageHold: false };

const MODEL = "devstack-minutes";

/** One call of the assistant that went through, for the workspace's usage and audit. */
export interface AssistUse {
  feature: "translate" | "summarize" | "triage" | "minutes";
  rooms: string[];
  items: number;
  chars: number;
  points: number;
  ms: number;
}


interface Minutes {
  title: string;
  started_at: number;
  duration_min: number;
  participants: string[];
  overview: string;
  decisions: string[];
  todos: Array<{ text: string; owner?: string; due?: string }>;
  points: string[];
  transcript: Array<{ start: number; speaker: string; text: string }>;
  model: { label: string };
  stt: string;
  by: string;
  at: number;
}

interface HsEvent {
  type: string;
  sender: string;
  origin_server_ts: number;
  content: Record<string, unknown>;
}

export interface MeetingTodo {
  task: string;
  due?: string;
  done: boolean;
  room_id: string;
  meeting?: string;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

export class AssistService {
  private readonly kept = new Map<string, Minutes & { room_id: string }>();
  // Voice transcription is offered only where the recogniser is installed (set by the process).
  voiceOn: () => Promise<boolean> = async () => false;
  // Whether the caller administers the workspace (set by the process).
  isAdmin: (c: Caller) => boolean = () => false;
  // The workspace's own AI settings (set by the process): `gate` throws when a feature may not run,
  // `onUse` counts a call that went through, `features` says what each feature runs on now.
  gate: (c: Caller, feature: AssistUse["feature"]) => void = () => undefined;
  onUse: (c: Caller, use: AssistUse) => void = () => undefined;
  features: (c: Caller) => { enabled: boolean; features: Partial<Record<AssistUse["feature"], { enabled: boolean; model: string }>> } = () => ({ enabled: true, features: {} });

  constructor(
    private readonly auth: (ctx: Ctx) => Promise<Caller>,
    private readonly titleOf: (roomId: string, callId: string) => string | undefined,
  ) {
    records.keepFields("minutes", this, ["kept"]);
  }

  async member(c: Caller, roomId: string): Promise<void> {
    const r = await c.hs.call<{ joined?: Record<string, unknown> }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(roomId)}/joined_members`, c.token).catch(() => ({}) as { joined?: Record<string, unknown> });
    if (!r.joined || !(c.userId in r.joined)) throw new HttpError(403, "M_FORBIDDEN", "你不在这个会话里");
  }

  private async name(c: Caller, userId: string): Promise<string> {
    const p = await c.hs.call<{ displayname?: string }>("GET", `/_matrix/client/v3/profile/${encodeURIComponent(userId)}`, c.token).catch(() => ({}) as { displayname?: string });
    return p.displayname || userId;
  }

  private async create(c: Caller, body: Record<string, unknown>): Promise<{ minutes: Minutes }> {
    const roomId = str(body.room_id);
    const callId = str(body.call_id);
    const eventId = str(body.event_id);
    if (!roomId.startsWith("!") || !callId || !eventId.startsWith("$")) throw refusal(400, "M_BAD_JSON", "missing_meeting");
    if (!assistSwitches.minutes) throw new HttpError(403, "DOVRASK_ASSIST_OFF", "管理员没有开启 AI 会议纪要");
    if (assistSwitches.quota) throw new HttpError(429, "DOVRASK_ASSIST_QUOTA", "本月 AI 额度已用完，请联系管理员");
    await this.member(c, roomId);
    this.gate(c, "minutes");
    const enc = encodeURIComponent(roomId);
    const record = await c.hs.call<HsEvent>("GET", `/_matrix/client/v3/rooms/${enc}/event/${encodeURIComponent(eventId)}`, c.token).catch(() => null);
    const info = (record?.content["com.dovrask.call"] ?? {}) as Record<string, unknown>;
    if (info.call_id !== callId || info.state !== "meeting_ended") throw refusal(400, "M_BAD_JSON", "not_meeting_end");
    const attendees = Array.isArray(info.attendees) ? info.attendees.filter((a): a is string => typeof a === "string") : [];
    const durationMs = typeof info.duration_ms === "number" ? info.duration_ms : 0;
    const startedAt = typeof info.started_at === "number" ? info.started_at : record!.origin_server_ts - durationMs;

    const page = await c.hs.call<{ chunk: HsEvent[] }>("GET", `/_matrix/client/v3/rooms/${enc}/messages?dir=b&limit=500`, c.token);
    const names = new Map<string, string>();
    const nameOf = async (id: string) => names.get(id) ?? names.set(id, await this.name(c, id)).get(id)!;
    const transcript: Minutes["transcript"] = [];
    for (const e of page.chunk.reverse()) {
      const tag = e.content["com.dovrask.meeting"] as { call_id?: unknown; guest?: { name?: unknown } } | undefined;
      if (e.type !== "m.room.message" || tag?.call_id !== callId) continue;
      const guest = str(tag.guest?.name);
      const body = str(e.content.body);
      const text = guest ? body.replace(/^.*?（访客）：/, "") : body;
      transcript.push({ start: Math.max(0, Math.round((e.origin_server_ts - startedAt) / 1000)), speaker: guest || (await nameOf(e.sender)), text });
    }
    // Lines the speakers marked as decisions or to-dos ("待办：@name 任务") become those; the rest are points.
    const decisions: string[] = [];
    const todos: Minutes["todos"] = [];
    const points: string[] = [];
    for (const { text } of transcript) {
      const rest = text.replace(/^[^:：]+[:：]\s*/, "");
      if (/^(决定|Decision)[:：]/i.test(text)) decisions.push(rest);
      else if (/^(待办|To-?do)[:：]/i.test(text)) {
        const owner = /^@(\S+)\s+/.exec(rest);
        todos.push(owner ? { text: rest.slice(owner[0].length), owner: owner[1] } : { text: rest });
      } else if (points.length < 8) points.push(text);
    }
    const participants = await Promise.all(attendees.map(nameOf));
    const title = this.titleOf(roomId, callId) || str(body.room_name) || "会议";
    const minutes: Minutes = {
      title,
      started_at: startedAt,
      duration_min: Math.max(1, Math.round(durationMs / 60_000)),
      participants,
      overview: `${participants.length} 人参会，会中共 ${transcript.length} 条发言。`,
      decisions,
      todos,
      points,
      transcript,
      model: { label: MODEL },
      stt: "mock",
      by: c.userId,
      at: Date.now(),
    };
    this.kept.set(`${roomId}|${callId}`, { ...minutes, room_id: roomId });
    this.onUse(c, { feature: "minutes", rooms: [roomId], items: transcript.length, chars: transcript.reduce((n, l) => n + l.text.length, 0), points: Math.max(1, Math.ceil(transcript.length / 10)), ms: 0 });
    const lines = [`【AI 会议纪要】${title}`, minutes.overview, ...decisions.map((d) => `决定：${d}`), ...todos.map((t) => `待办：${t.owner ? "@" + t.owner + " " : ""}${t.text}`)];
    await c.hs.call("PUT", `/_matrix/client/v3/rooms/${enc}/send/m.room.message/minutes${Date.now()}`, c.token, { msgtype: "m.text", body: lines.join("\n") }).catch(() => undefined);
    return { minutes };
  }

  /** The to-dos of kept minutes in the caller's rooms that name the caller as owner. */
  async todosFor(c: Caller, days: number): Promise<MeetingTodo[]> {
    const joined = new Set((await c.hs.call<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms", c.token)).joined_rooms);
    const me = await this.name(c, c.userId);
    const since = Date.now() - days * 86_400_000;
    const out: MeetingTodo[] = [];
    for (const m of this.kept.values()) {
      if (!joined.has(m.room_id) || m.at < since) continue;
      for (const t of m.todos) if (t.owner === me) out.push({ task: t.text, ...(t.due ? { due: t.due } : {}), done: false, room_id: m.room_id, meeting: m.title });
    }
    return out;
  }

  routes(): Router {
    const r = new Router("/_dovrask/assist");
    r.on("GET", "/config", async (ctx) => {
      const c = await this.auth(ctx);
      const own = this.features(c);
      // A feature is on when the test switches and the workspace's settings both allow it.
      const on = (f: AssistUse["feature"], model: string) => ({ enabled: assistSwitches[f] && (own.features[f]?.enabled ?? true), model: own.features[f]?.model || model });
      return {
        enabled: assistSwitches.enabled && own.enabled,
        features: {
          minutes: on("minutes", MODEL),
          translate: on("translate", "devstack-translate"),
          summarize: on("summarize", "devstack-summary"),
          triage: on("triage", "devstack-triage"),
        },
        voice: { enabled: await this.voiceOn() },
        is_admin: this.isAdmin(c),
        langs: {},
      };
    });
    r.on("GET", "/minutes", async (ctx) => {
      const c = await this.auth(ctx);
      const roomId = ctx.url.searchParams.get("room_id") ?? "";
      await this.member(c, roomId);
      const kept = this.kept.get(`${roomId}|${ctx.url.searchParams.get("call_id") ?? ""}`);
      if (!kept) return {};
      const { room_id: _room, ...minutes } = kept;
      return { minutes };
    });
    r.on("POST", "/minutes", async (ctx) => this.create(await this.auth(ctx), await ctx.json()));
    return r;
  }
}
