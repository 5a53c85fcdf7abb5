// The gateway's call and meet services ("/_dovrask/call/...", "/_dovrask/meet/..."): LiveKit tokens
// for members of a call's room, the meeting's host controls, join requests by link, participant
// status and summaries, and scheduled meetings. Membership is asked of the workspace's homeserver
// with the caller's own token; LiveKit is the real server of this run, and its webhooks say who is
// in a call: attendance, the host's hand-over and the meeting's end record come from there.
import { randomBytes } from "node:crypto";
import { AccessToken, DataPacket_Kind, RoomServiceClient, TrackType, WebhookReceiver, type ParticipantInfo, type WebhookEvent } from "livekit-server-sdk";
import type { Homeserver } from "./homeserver";
import { HttpError, Router, readBody, type Ctx } from "./http";
import type { LiveKit } from "./livekit";
import { publicBase, type Org } from "./orgs";
import { records } from "./persist";

export interface Caller {
  org: Org;
  hs: Homeserver;
  token: string;
  userId: string;
}

interface Knock {
  user_id: string;
  name: string;
}

// One call (or meeting) in its own LiveKit room, named "{room id}|{call id}" so that a token
// reaches that call only.
interface CallState {
  roomId: string;
  callId: string;
  // The workspace whose homeserver gets the meeting's end record.
  org: string;
  host: string | null;
  locked: boolean;
  group: string | null;
  removed: Set<string>;
  knocks: Knock[];
  admitted: Set<string>;
  denied: Set<string>;
  // Who LiveKit saw join, in order; and the identities in the room now.
  joined: Set<string>;
  present: Set<string>;
  guests: Set<string>;
  shared: boolean;
  ended: boolean;
  endedBy: string | null;
  recorded: boolean;
  startedAt: number;
}

interface Meeting {
  id: string;
  title: string;
  room_id: string;
  start_ts: number;
  duration_min: number;
  kind: "voice" | "video";
  organizer: string;
  via: string;
  link: string;
  call_id: string;
  cancelled: boolean;
}

const CALL_ID = /^[A-Za-z0-9_-]{1,64}$/;
const HOST_ACTIONS = new Set(["mute_all", "mute", "remove", "lock", "unlock", "admit", "deny", "transfer", "end"]);
const DURATIONS = new Set([15, 30, 45, 60, 90, 120]);
const DAY_MS = 86_400_000;
// Kept short: LiveKit renews the token of whoever is still in the room.
const TOKEN_TTL = "10m";
const MEETING_STARTED_SCAN = 200;

const denied = (code: string, message: string) => new HttpError(403, code, message);
const userOf = (identity: string) => identity.split("|")[0] ?? identity;
const lkRoom = (s: Pick<CallState, "roomId" | "callId">) => `${s.roomId}|${s.callId}`;
const enc = encodeURIComponent;
const two = (n: number) => String(n).padStart(2, "0");

function durationText(ms: number): string {
  const s = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(s / 3600);
  return (h > 0 ? `${h}:` : "") + `${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

function text(body: Record<string, unknown>, key: string): string {
  const v = body[key];
  return typeof v === "string" ? v : "";
}

export class CallService {
  private readonly calls = new Map<string, CallState>();
  private readonly meetings: Meeting[] = [];
  private readonly api: RoomServiceClient | null;
  // The to-dos that AI minutes gave the caller; the assistant service fills this in.
  todos: (c: Caller, days: number) => Promise<unknown[]> = async () => [];

  private readonly hooks: WebhookReceiver | null;

  constructor(
    private readonly livekit: LiveKit | null,
    private readonly auth: (ctx: Ctx) => Promise<Caller>,
    private readonly homeserverOf: (org: string) => Homeserver | null = () => null,
  ) {
    this.api = livekit ? new RoomServiceClient(livekit.apiUrl, livekit.apiKey, livekit.apiSecret) : null;
    records.keepFields("calls", this, ["calls", "meetings"]);
    this.hooks = livekit ? new WebhookReceiver(livekit.apiKey, livekit.apiSecret) : null;
  }

  private lk(): RoomServiceClient {
    if (!this.api || !this.livekit?.running) throw new HttpError(503, "M_UNKNOWN", "通话服务暂时不可用");
    return this.api;
  }

  // ---- membership -------------------------------------------------------------

  private async isMember(c: Caller, roomId: string): Promise<boolean> {
    try {
      const r = await c.hs.call<{ joined?: Record<string, unknown> }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(roomId)}/joined_members`, c.token);
      return !!r.joined && c.userId in r.joined;
    } catch (e) {
      // Only the homeserver's answer about the room means "not in it"; a homeserver that fails or
      // cannot be reached is an outage the caller may retry, never a verdict that drops a ring for good.
      if (e instanceof HttpError && e.status < 500) return false;
      console.error("[devstack] joined_members:", e);
      throw new HttpError(503, "M_UNKNOWN", "通话服务暂时不可用");
    }
  }

  private async displayName(c: Caller): Promise<string> {
    try {
      const p = await c.hs.call<{ displayname?: string }>("GET", `/_matrix/client/v3/profile/${encodeURIComponent(c.userId)}`, c.token);
      return p.displayname || c.userId;
    } catch {
      return c.userId;
    }
  }

  // A room reached through another room (an upgraded call's group) counts only once the two were linked.
  private async reaches(c: Caller, ref: { room_id: string; via: string }, state: CallState | undefined): Promise<boolean> {
    if (!ref.via || ref.via === ref.room_id) return this.isMember(c, ref.room_id);
    if (state?.group !== ref.via) return false;
    return this.isMember(c, ref.via);
  }

  private readRef(body: Record<string, unknown>): { room_id: string; call_id: string; via: string } {
    const ref = { room_id: text(body, "room_id"), call_id: text(body, "call_id"), via: text(body, "via") };
    if (!ref.room_id.startsWith("!") || !CALL_ID.test(ref.call_id) || (ref.via && !ref.via.startsWith("!"))) {
      throw new HttpError(400, "M_BAD_JSON", "缺少或错误的通话参数");
    }
    return ref;
  }

  private async body(ctx: Ctx): Promise<Record<string, unknown>> {
    return ctx.method === "GET" ? Object.fromEntries(ctx.url.searchParams) : await ctx.json();
  }

  // ---- LiveKit bookkeeping ------------------------------------------------------

  // An unanswered LiveKit is an error, never "nobody here": that would end a live meeting.
  private async participants(state: CallState): Promise<ParticipantInfo[]> {
    const lk = this.lk();
    try {
      return await lk.listParticipants(lkRoom(state));
    } catch (e) {
      if ((e as { status?: unknown }).status === 404) return [];
      console.error("[devstack] participants:", e);
      throw new HttpError(503, "M_UNKNOWN", "通话服务暂时不可用");
    }
  }

  // A backstop for a missed webhook: a call that had people in it and has nobody left is over.
  private async checkEnded(state: CallState): Promise<void> {
    if (state.ended || state.joined.size === 0) return;
    const present = await this.participants(state);
    state.present = new Set(present.map((p) => p.identity));
    if (present.length === 0) await this.finish(state);
  }

  private async publishMeta(state: CallState): Promise<void> {
    const meta = { call_id: state.callId, host: state.host, locked: state.locked, group: state.group, removed: [...state.removed], knocks: state.knocks };
    try {
      await this.lk().createRoom({ name: lkRoom(state), emptyTimeout: 300 });
      await this.lk().updateRoomMetadata(lkRoom(state), JSON.stringify(meta));
    } catch (e) {
      console.error("[devstack] room metadata:", e);
    }
  }

  private async sendHost(state: CallState, message: Record<string, unknown>, toUsers?: string[]): Promise<void> {
    const present = await this.participants(state);
    const identities = toUsers ? present.filter((p) => toUsers.includes(userOf(p.identity))).map((p) => p.identity) : [];
    if (toUsers && identities.length === 0) return;
    try {
      await this.lk().sendData(lkRoom(state), new TextEncoder().encode(JSON.stringify(message)), DataPacket_Kind.RELIABLE, { topic: "host", destinationIdentities: identities });
    } catch (e) {
      console.error("[devstack] host message:", e);
    }
  }

  private stateOf(ref: { room_id: string; call_id: string }): CallState | undefined {
    return this.calls.get(`${ref.room_id}|${ref.call_id}`);
  }

  private newState(ref: { room_id: string; call_id: string }, org: string, host: string | null): CallState {
    const state: CallState = {
      roomId: ref.room_id,
      callId: ref.call_id,
      org,
      host,
      locked: false,
      group: null,
      removed: new Set(),
      knocks: [],
      admitted: new Set(),
      denied: new Set(),
      joined: new Set(),
      present: new Set(),
      guests: new Set(),
      shared: false,
      ended: false,
      endedBy: null,
      recorded: false,
      startedAt: Date.now(),
    };
    this.calls.set(`${ref.room_id}|${ref.call_id}`, state);
    return state;
  }

  // ---- call operations ----------------------------------------------------------

  private async token(c: Caller, body: Record<string, unknown>) {
    const ref = this.readRef(body);
    const create = body.create === true;
    let state = this.stateOf(ref);
    if (state?.removed.has(c.userId)) throw denied("DV_REMOVED", "你已被主持人移出该会议");
    if (state) await this.checkEnded(state);
    if (state?.ended) throw denied("DV_ENDED", "会议已结束");
    const member = await this.reaches(c, ref, state);
    const guest = !member && !!state?.admitted.has(c.userId);
    if (!member && !guest) throw denied("DV_NOT_MEMBER", "你不是该会议所在群的成员");
    if (state?.locked && state.host !== c.userId && !state.joined.has(c.userId) && !guest) throw denied("DV_LOCKED", "会议已锁定，无法加入");
    // A booked meeting is hosted by its organizer; any other call by whoever placed it. A ring's
    // prefetch may come first and leaves the host open; nobody takes a host that is set.
    const organizer = this.organizerOf(ref);
    if (!state) state = this.newState(ref, c.org.slug, organizer ?? (create ? c.userId : null));
    else if (create && !state.host && state.joined.size === 0) state.host = c.userId;
    if (guest) state.guests.add(c.userId);
    await this.publishMeta(state);

    // Name and guest flag are the service's: the participant can change neither.
    const at = new AccessToken(this.livekit!.apiKey, this.livekit!.apiSecret, {
      identity: `${c.userId}|${ref.call_id}`,
      name: await this.displayName(c),
      ttl: TOKEN_TTL,
      ...(guest ? { metadata: JSON.stringify({ guest: true }) } : {}),
    });
    at.addGrant({ roomJoin: true, room: lkRoom(state), canPublish: true, canSubscribe: true, canPublishData: true, canUpdateOwnMetadata: false });
    return { url: this.livekit!.url, token: await at.toJwt(), ...(guest ? { guest: true } : {}), started_at: state.startedAt };
  }

  private async known(c: Caller, body: Record<string, unknown>): Promise<{ ref: ReturnType<CallService["readRef"]>; state: CallState }> {
    const ref = this.readRef(body);
    const state = this.stateOf(ref);
    const allowed = state && ((await this.reaches(c, ref, state)) || state.admitted.has(c.userId));
    if (!state || !allowed) throw new HttpError(404, "M_NOT_FOUND", "找不到这个通话");
    return { ref, state };
  }

  private async status(c: Caller, body: Record<string, unknown>) {
    const ref = this.readRef(body);
    const state = this.stateOf(ref);
    if (!(await this.reaches(c, ref, state)) && !state?.admitted.has(c.userId)) throw denied("DV_NOT_MEMBER", "你不是该会议所在群的成员");
    if (!state) return { participants: [] };
    return { participants: (await this.participants(state)).map((p) => ({ identity: p.identity })) };
  }

  // Attendance is LiveKit's: a reported join changes nothing. A raised hand is written by the
  // service, since participants cannot change their own attributes.
  private async event(c: Caller, body: Record<string, unknown>) {
    const { state } = await this.known(c, body);
    const kind = text(body, "kind");
    if (kind === "share") state.shared = true;
    else if (kind === "hand") {
      const identity = `${c.userId}|${state.callId}`;
      if (!state.present.has(identity) && !(await this.participants(state)).some((p) => p.identity === identity)) throw denied("M_FORBIDDEN", "你不在会议中");
      await this.lk().updateParticipant(lkRoom(state), identity, { attributes: { hand: body.raised === true ? String(Date.now()) : "" } });
    } else if (kind !== "join") throw new HttpError(400, "M_BAD_JSON", "未知的事件");
    return {};
  }

  private async link(c: Caller, body: Record<string, unknown>) {
    const ref = this.readRef(body);
    const group = text(body, "group_id");
    const state = this.stateOf(ref);
    if (!state || !group.startsWith("!")) throw new HttpError(404, "M_NOT_FOUND", "找不到这个通话");
    if (!(await this.isMember(c, ref.room_id)) || !(await this.isMember(c, group))) throw denied("DV_NOT_MEMBER", "你不是该会议所在群的成员");
    state.group = group;
    await this.publishMeta(state);
    return {};
  }

  private async host(c: Caller, body: Record<string, unknown>) {
    const { state } = await this.known(c, body);
    const action = text(body, "action");
    const target = text(body, "target");
    if (!HOST_ACTIONS.has(action)) throw new HttpError(400, "M_BAD_JSON", "未知的操作");
    if (state.host !== c.userId) throw denied("M_FORBIDDEN", "只有主持人可以这样做");
    if (state.ended) throw denied("DV_ENDED", "会议已结束");
    const needsTarget = !["mute_all", "lock", "unlock", "end"].includes(action);
    if (needsTarget && !target.startsWith("@")) throw new HttpError(400, "M_BAD_JSON", "缺少操作对象");
    const present = await this.participants(state);
    const lk = this.lk();

    const muteAudio = async (p: ParticipantInfo): Promise<boolean> => {
      let muted = false;
      for (const track of p.tracks) {
        if (track.type !== TrackType.AUDIO || track.muted) continue;
        await lk.mutePublishedTrack(lkRoom(state), p.identity, track.sid, true).catch(() => undefined);
        muted = true;
      }
      return muted;
    };

    switch (action) {
      case "mute_all": {
        let muted = 0;
        for (const p of present) if (userOf(p.identity) !== c.userId && (await muteAudio(p))) muted++;
        // The host keeps the microphone and is not told it was muted.
        await this.sendHost(state, { type: "muted", all: true }, present.map((p) => userOf(p.identity)).filter((u) => u !== c.userId));
        return { muted };
      }
      case "mute":
        for (const p of present) if (userOf(p.identity) === target) await muteAudio(p);
        await this.sendHost(state, { type: "muted" }, [target]);
        return {};
      case "remove":
        if (target === c.userId) throw new HttpError(400, "M_BAD_JSON", "不能移出自己");
        state.removed.add(target);
        state.admitted.delete(target);
        await this.sendHost(state, { type: "removed", user_id: target, name: present.find((p) => userOf(p.identity) === target)?.name ?? target });
        for (const p of present) if (userOf(p.identity) === target) await lk.removeParticipant(lkRoom(state), p.identity).catch(() => undefined);
        break;
      case "lock":
      case "unlock":
        state.locked = action === "lock";
        break;
      case "admit":
      case "deny":
        // Only someone who asked is let in or declined; a second answer to the same request changes nothing.
        if (!state.knocks.some((k) => k.user_id === target)) {
          if ((action === "admit" ? state.admitted : state.denied).has(target)) return {};
          throw new HttpError(400, "M_BAD_JSON", "对方没有申请加入");
        }
        state.knocks = state.knocks.filter((k) => k.user_id !== target);
        (action === "admit" ? state.admitted : state.denied).add(target);
        (action === "admit" ? state.denied : state.admitted).delete(target);
        break;
      case "transfer":
        if (!present.some((p) => userOf(p.identity) === target) || state.guests.has(target)) throw new HttpError(400, "M_BAD_JSON", "对方不在会议中");
        state.host = target;
        break;
      case "end":
        state.endedBy = c.userId;
        state.ended = true;
        await lk.deleteRoom(lkRoom(state)).catch(() => undefined);
        await this.finish(state);
        return { attendees: [...state.joined], shared: state.shared };
    }
    await this.publishMeta(state);
    return {};
  }

  // ---- what LiveKit reports ------------------------------------------------------------

  private async webhook(ctx: Ctx): Promise<unknown> {
    if (!this.hooks) throw new HttpError(404, "M_NOT_FOUND", "找不到这个接口");
    let event: WebhookEvent;
    try {
      event = await this.hooks.receive((await readBody(ctx.req)).toString("utf8"), ctx.req.headers.authorization);
    } catch {
      throw new HttpError(401, "M_UNKNOWN_TOKEN", "签名不对");
    }
    const state = event.room ? this.calls.get(event.room.name) : undefined;
    if (!state) return {};
    const identity = event.participant?.identity ?? "";
    const user = userOf(identity);
    if (event.event === "participant_joined" && identity) {
      // A removed participant may still hold a token LiveKit accepts.
      if (state.removed.has(user) || state.ended) {
        await this.lk().removeParticipant(lkRoom(state), identity).catch(() => undefined);
        return {};
      }
      state.joined.add(user);
      state.present.add(identity);
    } else if (event.event === "participant_left" && identity) {
      state.present.delete(identity);
      if (state.present.size === 0) await this.finish(state);
      else if (state.host === user) await this.handHost(state);
    } else if (event.event === "room_finished" && state.joined.size > 0) {
      state.present.clear();
      await this.finish(state);
    }
    return {};
  }

  // A host who left without handing over: the host goes to whoever joined first and is still in.
  private async handHost(state: CallState): Promise<void> {
    const inside = new Set([...state.present].map(userOf));
    const next = [...state.joined].find((u) => inside.has(u) && u !== state.host && !state.guests.has(u));
    if (!next) return;
    state.host = next;
    await this.publishMeta(state);
  }

  // The call is over: once, a meeting gets its end record, written by the one who started it.
  private async finish(state: CallState): Promise<void> {
    state.ended = true;
    if (state.recorded) return;
    state.recorded = true;
    await this.writeEnd(state).catch((e: unknown) => console.error("[devstack] meeting end record:", e));
  }

  private async startRecord(hs: Homeserver, room: string, callId: string): Promise<{ sender: string; info: Record<string, unknown> } | null> {
    const filter = JSON.stringify({ types: ["m.room.message"] });
    const page = await hs.call<{ chunk?: Array<{ sender: string; content: Record<string, unknown> }> }>(
      "GET",
      `/_synapse/admin/v1/rooms/${enc(room)}/messages?dir=b&limit=${MEETING_STARTED_SCAN}&filter=${enc(filter)}`,
      hs.adminToken,
    );
    for (const e of page.chunk ?? []) {
      const info = e.content["com.dovrask.call"] as Record<string, unknown> | undefined;
      if (info && info.call_id === callId && info.state === "meeting_started") return { sender: e.sender, info };
    }
    return null;
  }

  private async writeEnd(state: CallState): Promise<void> {
    const hs = this.homeserverOf(state.org);
    if (!hs || state.joined.size === 0) return;
    const chat = state.group ?? state.roomId;
    const started = await this.startRecord(hs, chat, state.callId);
    const booked = this.meetings.find((m) => m.room_id === state.roomId && m.call_id === state.callId);
    // A direct call's two sides write their own record.
    if (!started && !booked) return;
    const kind = (started?.info.kind ?? booked?.kind) === "video" ? "video" : "voice";
    const startedAt = typeof started?.info.started_at === "number" ? started.info.started_at : state.startedAt;
    const attendees = [...state.joined];
    const durationMs = Math.max(0, Date.now() - startedAt);
    const record = {
      call_id: state.callId,
      kind,
      mode: "meeting",
      caller: typeof started?.info.caller === "string" ? started.info.caller : (booked?.organizer ?? ""),
      state: "meeting_ended",
      duration_ms: durationMs,
      attendees,
      shared: state.shared,
      ...(chat !== state.roomId ? { lk_room: state.roomId } : {}),
      ...(state.endedBy ? { ended_by: state.endedBy } : {}),
    };
    const label = kind === "video" ? "视频会议" : "语音会议";
    const body = `[${label}] 会议已结束，时长 ${durationText(durationMs)}${attendees.length > 0 ? `，${attendees.length} 人参会` : ""}`;
    const content = { msgtype: "com.dovrask.call", body, "com.dovrask.call": record };
    const authors = [...new Set([started?.sender ?? booked?.organizer, state.host, ...attendees].filter((u): u is string => !!u))];
    for (const author of authors) {
      if (await this.sendAs(hs, author, chat, content)) return;
    }
    throw new Error(`nobody of the meeting could write to ${chat}`);
  }

  private async sendAs(hs: Homeserver, userId: string, room: string, content: Record<string, unknown>): Promise<boolean> {
    let token = "";
    try {
      token = (await hs.call<{ access_token: string }>("POST", `/_synapse/admin/v1/users/${enc(userId)}/login`, hs.adminToken, {})).access_token;
      await hs.call("PUT", `/_matrix/client/v3/rooms/${enc(room)}/send/m.room.message/meeting-end-${randomBytes(6).toString("hex")}`, token, content);
      return true;
    } catch {
      return false;
    } finally {
      if (token) await hs.call("POST", "/_matrix/client/v3/logout", token).catch(() => undefined);
    }
  }

  private async knock(c: Caller, body: Record<string, unknown>) {
    const ref = this.readRef(body);
    const state = this.stateOf(ref);
    if (state) await this.checkEnded(state);
    if (!state || state.ended) throw denied("DV_ENDED", "会议已结束");
    if (state.removed.has(c.userId)) throw denied("DV_REMOVED", "你已被主持人移出该会议");
    if (state.locked) throw denied("DV_LOCKED", "会议已锁定，暂时无法加入");
    const name = await this.displayName(c);
    state.denied.delete(c.userId);
    if (!state.knocks.some((k) => k.user_id === c.userId)) state.knocks.push({ user_id: c.userId, name });
    await this.publishMeta(state);
    if (state.host) await this.sendHost(state, { type: "knock", name }, [state.host]);
    return {};
  }

  private async knockStatus(c: Caller, body: Record<string, unknown>) {
    const ref = this.readRef(body);
    const state = this.stateOf(ref);
    if (state) await this.checkEnded(state);
    if (!state) return { status: "denied", ended: true };
    const status = state.admitted.has(c.userId) ? "approved" : state.denied.has(c.userId) ? "denied" : "pending";
    return { status, ended: state.ended };
  }

  // ---- meet service ------------------------------------------------------------------

  private async schedule(c: Caller, body: Record<string, unknown>) {
    const roomId = text(body, "room_id");
    const title = text(body, "title").trim();
    const duration = body.duration_min;
    const kind = body.kind === "voice" ? "voice" : body.kind === "video" ? "video" : null;
    const start = body.start_ts === undefined ? Date.now() : body.start_ts;
    if (!title || title.length > 200) throw new HttpError(400, "M_BAD_JSON", "写一下会议主题");
    if (typeof duration !== "number" || !DURATIONS.has(duration) || !kind || typeof start !== "number") throw new HttpError(400, "M_BAD_JSON", "会议参数不对");
    if (!(await this.isMember(c, roomId))) throw denied("DV_NOT_MEMBER", "你不是这个会话的成员");
    const callId = randomBytes(10).toString("hex");
    const meeting: Meeting = {
      id: randomBytes(8).toString("hex"),
      title,
      room_id: roomId,
      start_ts: start,
      duration_min: duration,
      kind,
      organizer: c.userId,
      via: "",
      link: `${publicBase(c.org.slug)}/#/meet/${encodeURIComponent(roomId)}/${callId}?k=${kind}`,
      call_id: callId,
      cancelled: false,
    };
    this.meetings.push(meeting);
    return { meeting: this.show(meeting) };
  }

  private show(m: Meeting) {
    const { cancelled: _cancelled, call_id: _callId, ...rest } = m;
    return rest;
  }

  meetingTitle(roomId: string, callId: string): string | undefined {
    return this.meetings.find((m) => m.room_id === roomId && m.call_id === callId)?.title;
  }

  private organizerOf(ref: { room_id: string; call_id: string }): string | null {
    return this.meetings.find((m) => !m.cancelled && m.room_id === ref.room_id && m.call_id === ref.call_id)?.organizer ?? null;
  }

  private async list(c: Caller, q: URLSearchParams) {
    const days = Math.min(Math.max(Number(q.get("days") ?? 30) || 30, 1), 366);
    const past = q.get("include_past") === "1";
    const room = q.get("room_id");
    const joined = new Set((await c.hs.call<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms", c.token)).joined_rooms);
    const now = Date.now();
    const meetings = this.meetings.filter((m) => {
      if (m.cancelled || !joined.has(m.room_id) || (room && m.room_id !== room)) return false;
      const end = m.start_ts + m.duration_min * 60_000;
      return m.start_ts <= now + days * DAY_MS && (past ? end > now - days * DAY_MS : end > now);
    });
    return { meetings: meetings.sort((a, b) => a.start_ts - b.start_ts).map((m) => this.show(m)) };
  }

  private cancel(c: Caller, id: string) {
    const m = this.meetings.find((x) => x.id === id && !x.cancelled && x.room_id);
    if (!m) throw new HttpError(404, "M_NOT_FOUND", "找不到这个会议");
    if (m.organizer !== c.userId) throw denied("M_FORBIDDEN", "只有发起人可以取消会议");
    if (m.start_ts <= Date.now()) throw new HttpError(400, "M_BAD_JSON", "会议已经开始");
    m.cancelled = true;
    return {};
  }

  routes(): Router {
    const r = new Router("/_dovrask");
    const on = (method: string, path: string, fn: (c: Caller, body: Record<string, unknown>) => Promise<unknown>) =>
      r.on(method, path, async (ctx) => fn(await this.auth(ctx), await this.body(ctx)));
    on("POST", "/call/token", (c, b) => this.token(c, b));
    on("GET", "/call/status", (c, b) => this.status(c, b));
    on("GET", "/call/summary", async (c, b) => {
      const { state } = await this.known(c, b);
      return { attendees: [...state.joined], shared: state.shared };
    });
    on("POST", "/call/event", (c, b) => this.event(c, b));
    on("POST", "/call/link", (c, b) => this.link(c, b));
    on("POST", "/call/host", (c, b) => this.host(c, b));
    on("POST", "/call/knock", (c, b) => this.knock(c, b));
    r.on("POST", "/call/livekit", (ctx) => this.webhook(ctx));
    on("GET", "/call/knock", (c, b) => this.knockStatus(c, b));
    r.on("GET", "/meet/list", async (ctx) => this.list(await this.auth(ctx), ctx.url.searchParams));
    r.on("GET", "/meet/todos", async (ctx) => {
      const c = await this.auth(ctx);
      const days = Math.min(Math.max(Number(ctx.url.searchParams.get("days") ?? 30) || 30, 1), 366);
      return { todos: await this.todos(c, days) };
    });
    on("POST", "/meet/schedule", (c, b) => this.schedule(c, b));
    r.on("POST", "/meet/m/:id/cancel", async (ctx) => this.cancel(await this.auth(ctx), ctx.params.id ?? ""));
    return r;
  }
}
