// The one module that owns calls: the current call, the incoming list, the toast and a join request
// live in one store. Ringing, answers and records are Matrix events of the conversation; media
// flows through a LiveKit room whose token comes from the gateway's call service.
import { useSyncExternalStore } from "react";
import type { MatrixClient, MatrixEvent, Room } from "matrix-js-sdk";
import {
  ConnectionState,
  DisconnectReason,
  EngineEvent,
  MediaDeviceFailure,
  Room as LkRoom,
  RoomEvent,
  ScreenSharePresets,
  Track,
  VideoPreset,
  type Participant,
  type RemoteParticipant,
  type RemoteTrackPublication,
} from "livekit-client";
import {
  CALL_EVENT,
  CALL_KEY,
  CALL_MSGTYPE,
  RING_LIFETIME_MS,
  callKindLabel,
  callRecordText,
  isFinalCallState,
  meetingChatRef,
  newCallId,
  parseCallEvent,
  userIdFromIdentity,
  type CallKind,
  type CallMode,
  type CallRecord,
} from "../core/CallCodec";
import { takeCallEvents } from "../core/callEvents";
import { dmPeer, isGroup, roomTitle } from "../core/conversations";
import { userName } from "../core/people";
import { getClient, myId } from "../core/sessions";
import { trackFeature } from "../shell/hello";
import { t } from "../shell/i18n";
import { showNotification } from "../shell/platform";
import { callSummary, callToken, prefetchCallToken, reportCallEvent, type CallRef, type CallTokenReply } from "./callApi";
import { playTone, setRepeatingTone, type RepeatingTone } from "./tones";

export interface MeetingRoomMetadata {
  host: string | null;
  locked: boolean;
  group: string | null;
  removed: string[];
  knocks: Array<{ user_id: string; name: string }>;
}

export interface MeetingChatLine {
  mid: string;
  sender: string;
  name: string;
  text: string;
  ts: number;
  guest: boolean;
}

export type CallPhase = "outgoing" | "connecting" | "connected" | "ended";

export interface ActiveCall {
  roomId: string;
  chatRoomId: string;
  callId: string;
  kind: CallKind;
  mode: CallMode;
  caller: string;
  peer: string | null;
  role: "caller" | "callee";
  phase: CallPhase;
  wantCam: boolean;
  lk: LkRoom;
  minimized: boolean;
  reconnecting: boolean;
  guest: boolean;
  meta: MeetingRoomMetadata;
  chat: MeetingChatLine[];
  chatUnread: number;
  panel: null | "members" | "chat";
  view: "auto" | "grid" | "speaker";
  pinned: string | null;
  bw: 0 | 1 | 2;
  bwManual: boolean;
  reactions: Array<{ id: number; emoji: string; name: string; x: number }>;
  seen: Set<string>;
  sharedSeen: boolean;
  timers: Array<ReturnType<typeof setTimeout>>;
  meetingStartedAt?: number;
  connectedAt?: number;
  endText: string;
  notice?: string;
  closing: boolean;
  endingAll: boolean;
  goodSince?: number;
  poorSince?: number;
  audioBlocked: boolean;
  // Remote participants as the room's events told them; the room forgets them once disconnected.
  remotes: Set<string>;
}

export interface IncomingCall {
  roomId: string;
  lkRoomId: string;
  callId: string;
  kind: CallKind;
  mode: CallMode;
  ring: boolean;
  from: string;
  startedAt: number;
  expiresAt: number;
}

export type KnockStatus = "ask" | "sending" | "pending" | "denied" | "locked" | "ended" | "error";

export interface KnockRequest {
  ref: CallRef;
  kind: CallKind;
  status: KnockStatus;
  error: string;
}

export interface CallSnapshot {
  active: ActiveCall | null;
  incoming: IncomingCall[];
  toast: string;
  knock: KnockRequest | null;
  version: number;
}

export const CONNECT_TIMEOUT_MS = 20_000;
export const PEER_GONE_MS = 6_000;
export const DROP_ENDED_MS = 1_600;
export const SUMMARY_WAIT_MS = 1_500;
const DEVICES_KEY = "dovrask.call.devices";
const FAKE_KEY = "dovrask.call.fake";

// ---- the store --------------------------------------------------------------------

export const endedCalls = new Set<string>();
export const dismissedMeetings = new Set<string>();
export const pausedVideo = new Set<unknown>();

const state: { active: ActiveCall | null; incoming: IncomingCall[]; toast: string; knock: KnockRequest | null } = {
  active: null,
  incoming: [],
  toast: "",
  knock: null,
};
let snapshot: CallSnapshot = { ...state, version: 0 };
const listeners = new Set<() => void>();
let notifyQueued = false;

export function bump(): void {
  snapshot = { ...state, version: snapshot.version + 1 };
  if (notifyQueued) return;
  notifyQueued = true;
  queueMicrotask(() => {
    notifyQueued = false;
    for (const l of [...listeners]) l();
  });
}

export function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function getSnapshot(): CallSnapshot {
  return snapshot;
}

export function useCallState(): CallSnapshot {
  return useSyncExternalStore(subscribe, getSnapshot);
}

export function activeCall(): ActiveCall | null {
  return state.active;
}

export function setKnock(knock: KnockRequest | null): void {
  state.knock = knock;
  bump();
}

export function knockRequest(): KnockRequest | null {
  return state.knock;
}

let toastTimer: ReturnType<typeof setTimeout> | null = null;
export function showCallToast(text: string, ms = 2_500): void {
  state.toast = text;
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    state.toast = "";
    bump();
  }, ms);
  bump();
}

const isCurrent = (call: ActiveCall) => state.active === call;
const running = () => (state.active && state.active.phase !== "ended" ? state.active : null);

function later(call: ActiveCall, ms: number, fn: () => void): void {
  call.timers.push(setTimeout(fn, ms));
}

function clearTimers(call: ActiveCall): void {
  for (const timer of call.timers) clearTimeout(timer);
  call.timers = [];
}

// ---- tones ------------------------------------------------------------------------

export function wantedTone(active: ActiveCall | null, incoming: IncomingCall[]): RepeatingTone {
  if (active?.phase === "outgoing") return "outgoing";
  if (!active && incoming.some((c) => c.mode === "direct" || c.ring)) return "incoming";
  return null;
}

function retone(): void {
  setRepeatingTone(wantedTone(state.active, state.incoming));
}

// ---- helpers ----------------------------------------------------------------------

export function refOf(call: Pick<ActiveCall, "roomId" | "callId" | "chatRoomId">): CallRef {
  return { room_id: call.roomId, call_id: call.callId, ...(call.chatRoomId !== call.roomId ? { via: call.chatRoomId } : {}) };
}

export function parseMetadata(raw: string | undefined, previous: MeetingRoomMetadata): MeetingRoomMetadata {
  if (!raw) return previous;
  let data: unknown;
  try {
    data = JSON.parse(raw);
  } catch {
    return previous;
  }
  if (!data || typeof data !== "object") return previous;
  const m = data as Record<string, unknown>;
  const knocks = Array.isArray(m.knocks)
    ? m.knocks.filter((k): k is { user_id: string; name: string } => !!k && typeof k.user_id === "string").map((k) => ({ user_id: k.user_id, name: typeof k.name === "string" ? k.name : k.user_id }))
    : [];
  return {
    host: typeof m.host === "string" ? m.host : null,
    locked: m.locked === true,
    group: typeof m.group === "string" ? m.group : null,
    removed: Array.isArray(m.removed) ? m.removed.filter((x): x is string => typeof x === "string") : [],
    knocks,
  };
}

const emptyMeta = (): MeetingRoomMetadata => ({ host: null, locked: false, group: null, removed: [], knocks: [] });

function savedDevices(): { audioinput?: string; videoinput?: string; audiooutput?: string } {
  try {
    const raw = JSON.parse(localStorage.getItem(DEVICES_KEY) ?? "{}") as unknown;
    return raw && typeof raw === "object" ? (raw as Record<string, string>) : {};
  } catch {
    return {};
  }
}

export function saveDevice(kind: "audioinput" | "videoinput" | "audiooutput", deviceId: string): void {
  try {
    localStorage.setItem(DEVICES_KEY, JSON.stringify({ ...savedDevices(), [kind]: deviceId }));
  } catch {
    // storage blocked: the choice lasts for this call only
  }
}

export function savedDevice(kind: "audioinput" | "videoinput" | "audiooutput"): string | undefined {
  return savedDevices()[kind];
}

export function fakeMedia(): boolean {
  try {
    return localStorage.getItem(FAKE_KEY) === "1";
  } catch {
    return false;
  }
}

function newLkRoom(): LkRoom {
  const devices = savedDevices();
  return new LkRoom({
    adaptiveStream: true,
    dynacast: true,
    audioCaptureDefaults: { echoCancellation: true, noiseSuppression: true, autoGainControl: true, ...(devices.audioinput ? { deviceId: devices.audioinput } : {}) },
    videoCaptureDefaults: { resolution: { width: 1280, height: 720 }, ...(devices.videoinput ? { deviceId: devices.videoinput } : {}) },
    ...(devices.audiooutput ? { audioOutput: { deviceId: devices.audiooutput } } : {}),
    publishDefaults: {
      simulcast: true,
      videoSimulcastLayers: [new VideoPreset(320, 180, 160_000, 20), new VideoPreset(640, 360, 450_000, 20)],
      dtx: true,
      red: true,
      screenShareEncoding: ScreenSharePresets.h1080fps15.encoding,
    },
  });
}

function newCall(fields: Pick<ActiveCall, "roomId" | "chatRoomId" | "callId" | "kind" | "mode" | "caller" | "peer" | "role" | "phase" | "wantCam"> & { meetingStartedAt?: number }): ActiveCall {
  return {
    ...fields,
    lk: newLkRoom(),
    minimized: false,
    reconnecting: false,
    guest: false,
    meta: emptyMeta(),
    chat: [],
    chatUnread: 0,
    panel: null,
    view: "auto",
    pinned: null,
    bw: 0,
    bwManual: false,
    reactions: [],
    seen: new Set([myId()]),
    sharedSeen: false,
    timers: [],
    endText: "",
    closing: false,
    endingAll: false,
    audioBlocked: false,
    remotes: new Set(),
  };
}

function deviceId(): string {
  try {
    return getClient().getDeviceId() ?? "";
  } catch {
    return "";
  }
}

function recordContent(record: CallRecord, name = ""): Record<string, unknown> {
  return { msgtype: CALL_MSGTYPE, body: callRecordText(record, name), [CALL_KEY]: { ...record, device_id: deviceId() } };
}

export async function sendRecord(roomId: string, record: CallRecord, name = ""): Promise<void> {
  try {
    await getClient().sendEvent(roomId, "m.room.message" as never, recordContent(record, name) as never);
  } catch (e) {
    console.error("[call] 记录发送失败", e);
  }
}

export function sendSignal(roomId: string, content: Record<string, unknown>): Promise<unknown> {
  return getClient().sendEvent(roomId, CALL_EVENT as never, { ...content, device_id: deviceId() } as never);
}

function roomOf(roomId: string): Room | null {
  try {
    return getClient().getRoom(roomId);
  } catch {
    return null;
  }
}

const remoteUsers = (call: ActiveCall) => [...call.lk.remoteParticipants.values()].map((p) => userIdFromIdentity(p.identity));

// ---- incoming events ----------------------------------------------------------------

let watched: MatrixClient | null = null;
let detachWatched: (() => void) | null = null;

export function watchCallEvents(client: MatrixClient): () => void {
  if (watched === client && detachWatched) return detachWatched;
  detachWatched?.();
  // The chat core collects each client's call events from its first sync, so a ring that came
  // before the call layer loaded is handed over here, in order with what followed it.
  const release = takeCallEvents(client, handleEvent);
  watched = client;
  const detach = () => {
    release();
    if (watched === client) {
      watched = null;
      detachWatched = null;
    }
  };
  detachWatched = detach;
  return detach;
}

function eventAge(event: MatrixEvent): number {
  const local = event.getLocalAge?.();
  return typeof local === "number" && Number.isFinite(local) ? local : Date.now() - event.getTs();
}

const END_TEXTS: Record<string, () => string> = {
  rejected: () => t("对方已拒绝", "Declined"),
  ended: () => t("对方已挂断", "The other person hung up"),
  busy: () => t("对方忙线中", "Busy"),
  cancelled: () => t("对方已取消", "Cancelled by caller"),
  missed: () => t("未接听", "No answer"),
  failed: () => t("连接失败", "Connection failed"),
};

// A final record counts only from someone with a part in the call: a member of the room could
// otherwise end anyone's call with a forged record.
function speaksFor(sender: string, callId: string): boolean {
  if (sender === myId()) return true;
  const call = state.active;
  if (call?.callId === callId) return sender === call.caller || sender === call.peer || sender === call.meta.host || call.seen.has(sender);
  return state.incoming.some((c) => c.callId === callId && c.from === sender) || !!seenInMeeting.get(callId)?.has(sender);
}

export function handleEvent(event: MatrixEvent, roomId: string): void {
  const parsed = parseCallEvent(event);
  const call = state.active;
  if (!parsed) {
    const ref = meetingChatRef(event);
    if (ref && call && ref.call_id === call.callId && roomId === call.chatRoomId) addSavedChatLine(call, event);
    return;
  }
  const { info, visible } = parsed;
  const me = myId();
  const sender = event.getSender() ?? "";
  const mine = sender === me;
  const here = mine && info.device_id === deviceId();
  const age = eventAge(event);

  if (visible && info.state === "upgraded") {
    if (call?.callId === info.call_id && call.mode === "direct" && info.group_id && !here && speaksFor(sender, info.call_id)) switchToMeeting(call, info.group_id);
    return;
  }
  if (visible && isFinalCallState(info.state)) {
    if (!speaksFor(sender, info.call_id)) return;
    endedCalls.add(info.call_id);
    removeIncoming(info.call_id);
    if (call?.callId === info.call_id && call.mode === "direct" && !call.closing && !here) {
      void endCall(call, null, (END_TEXTS[info.state ?? ""] ?? (() => t("通话已结束", "Call ended")))());
    }
    return;
  }
  if (!visible && info.state === "ringing") {
    if (mine || age > RING_LIFETIME_MS || endedCalls.has(info.call_id)) return;
    if (Array.isArray(info.invitees) && !info.invitees.includes(me)) return;
    const meeting = info.mode === "meeting";
    addIncoming({
      roomId,
      lkRoomId: meeting ? info.lk_room || roomId : roomId,
      callId: info.call_id,
      kind: info.kind === "video" ? "video" : "voice",
      mode: meeting ? "meeting" : "direct",
      ring: meeting,
      from: sender,
      startedAt: meeting ? info.started_at || event.getTs() : event.getTs(),
      expiresAt: Date.now() + RING_LIFETIME_MS - age,
    });
    return;
  }
  if (!visible && info.state === "accepted") {
    if (mine && !here) removeIncoming(info.call_id);
    if (call?.callId === info.call_id && call.caller === me && !mine && call.phase === "outgoing") {
      clearTimers(call);
      call.phase = "connecting";
      startConnectTimer(call);
      if (call.peer && remoteUsers(call).includes(call.peer)) markConnected(call);
      retone();
      bump();
    }
    return;
  }
  if (visible && info.state === "meeting_started") {
    if (mine || age > RING_LIFETIME_MS || endedCalls.has(info.call_id)) return;
    addIncoming({
      roomId,
      lkRoomId: info.lk_room || roomId,
      callId: info.call_id,
      kind: info.kind === "video" ? "video" : "voice",
      mode: "meeting",
      ring: false,
      from: sender,
      startedAt: info.started_at || event.getTs(),
      expiresAt: Date.now() + RING_LIFETIME_MS - age,
    });
  }
}

function removeIncoming(callId: string): void {
  const next = state.incoming.filter((c) => c.callId !== callId);
  if (next.length === state.incoming.length) return;
  state.incoming = next;
  retone();
  bump();
}

function incomingText(entry: IncomingCall, name: string): string {
  const kind = callKindLabel(entry.kind, entry.mode);
  if (entry.mode === "meeting") return entry.ring ? t("{name} 邀请你加入{kind}", "{name} invited you to join: {kind}", { name, kind }) : t("{name} 发起了{kind}", "{name} started: {kind}", { name, kind });
  return t("邀请你{kind}", "Incoming {kind}", { kind });
}

export function incomingTitle(entry: IncomingCall): string {
  const room = roomOf(entry.roomId);
  if (entry.mode === "meeting" && room) return roomTitle(room);
  return userName(entry.from, room);
}

export function incomingBody(entry: IncomingCall): string {
  return incomingText(entry, userName(entry.from, roomOf(entry.roomId)));
}

function addIncoming(entry: IncomingCall): void {
  if (state.incoming.some((c) => c.callId === entry.callId) || state.active?.callId === entry.callId) return;
  const ref: CallRef = { room_id: entry.lkRoomId, call_id: entry.callId, ...(entry.roomId !== entry.lkRoomId ? { via: entry.roomId } : {}) };
  const token = prefetchCallToken(ref);
  token.catch(() => undefined);
  // A ring that points at another LiveKit room shows only once the service agrees it may be reached.
  if (ref.via) {
    token.then(
      () => showIncoming(entry),
      () => undefined,
    );
    return;
  }
  showIncoming(entry);
}

function showIncoming(entry: IncomingCall): void {
  if (state.incoming.some((c) => c.callId === entry.callId) || state.active?.callId === entry.callId || endedCalls.has(entry.callId)) return;
  state.incoming = [...state.incoming, entry];
  if ((entry.mode === "meeting" && !entry.ring) || running()) playTone("chime");
  retone();
  setTimeout(() => removeIncoming(entry.callId), Math.max(1_000, entry.expiresAt - Date.now()));
  if (document.visibilityState === "hidden" || !document.hasFocus()) {
    const roomId = entry.roomId;
    void showNotification(incomingTitle(entry), incomingBody(entry), () => (location.hash = "#/chat/" + encodeURIComponent(roomId)), { kind: "call", roomId } as never).catch(() => undefined);
  }
  bump();
}

// ---- starting, answering, joining ----------------------------------------------------

function restore(call: ActiveCall): void {
  call.minimized = false;
  bump();
}

export function startCall(room: Room, kind: CallKind): void {
  trackFeature(kind === "video" ? "call_video" : "call_voice");
  const current = running();
  if (current) {
    if (current.roomId === room.roomId || current.chatRoomId === room.roomId) restore(current);
    else showCallToast(t("你正在通话中，请先挂断", "You’re already in a call. Hang up first"));
    return;
  }
  const me = myId();
  if (isGroup(room)) {
    const ongoing = ongoingMeeting(room);
    if (ongoing) {
      joinMeeting(ongoing.lkRoomId, ongoing.callId, kind, ongoing.startedAt, ongoing.starter, room.roomId);
      return;
    }
    const now = Date.now();
    const call = newCall({ roomId: room.roomId, chatRoomId: room.roomId, callId: newCallId(), kind, mode: "meeting", caller: me, peer: null, role: "caller", phase: "connecting", wantCam: kind === "video", meetingStartedAt: now });
    setActive(call);
    void sendRecord(room.roomId, { call_id: call.callId, kind, mode: "meeting", caller: me, state: "meeting_started", started_at: now }, userName(me, room));
    void connect(call);
    return;
  }
  const peer = dmPeer(room);
  if (!peer) {
    showCallToast(t("找不到通话对象", "Can’t find the person to call"));
    return;
  }
  const call = newCall({ roomId: room.roomId, chatRoomId: room.roomId, callId: newCallId(), kind, mode: "direct", caller: me, peer, role: "caller", phase: "outgoing", wantCam: kind === "video" });
  setActive(call);
  sendSignal(room.roomId, { call_id: call.callId, kind, mode: "direct", caller: me, state: "ringing", invitees: [peer], lifetime: RING_LIFETIME_MS }).catch((e: unknown) => {
    if (isCurrent(call) && !call.closing) void endCall(call, null, t("呼叫失败：{error}", "Call failed: {error}", { error: errorMessage(e) }));
  });
  later(call, RING_LIFETIME_MS, () => {
    if (isCurrent(call) && call.phase === "outgoing" && !call.closing) void endCall(call, "missed", t("对方无应答", "No answer"));
  });
  void connect(call);
}

function setActive(call: ActiveCall): void {
  state.active = call;
  state.incoming = state.incoming.filter((c) => c.callId !== call.callId);
  bindRoom(call);
  retone();
  bump();
}

export function joinMeeting(lkRoomId: string, callId: string, kind: CallKind, startedAt?: number, starter?: string, chatRoomId?: string): void {
  const current = state.active;
  if (current && current.callId === callId && current.phase !== "ended") {
    restore(current);
    return;
  }
  if (running()) hangUp();
  state.incoming = state.incoming.filter((c) => c.callId !== callId);
  state.knock = null;
  const call = newCall({ roomId: lkRoomId, chatRoomId: chatRoomId || lkRoomId, callId, kind, mode: "meeting", caller: starter ?? "", peer: null, role: "callee", phase: "connecting", wantCam: kind === "video", meetingStartedAt: startedAt });
  setActive(call);
  void connect(call);
}

export function answerCall(entry: IncomingCall, withVideo = entry.kind === "video"): void {
  trackFeature("call_answer");
  removeIncoming(entry.callId);
  if (entry.mode === "meeting") {
    joinMeeting(entry.lkRoomId, entry.callId, withVideo ? "video" : "voice", entry.startedAt, entry.from, entry.roomId);
    return;
  }
  if (endedCalls.has(entry.callId)) {
    showCallToast(t("通话已结束", "Call ended"));
    return;
  }
  if (running()) hangUp();
  sendSignal(entry.roomId, { call_id: entry.callId, state: "accepted" }).catch(() => undefined);
  const call = newCall({ roomId: entry.roomId, chatRoomId: entry.roomId, callId: entry.callId, kind: entry.kind, mode: "direct", caller: entry.from, peer: entry.from, role: "callee", phase: "connecting", wantCam: withVideo });
  setActive(call);
  startConnectTimer(call);
  void connect(call);
}

export function declineCall(entry: IncomingCall): void {
  removeIncoming(entry.callId);
  if (entry.mode !== "direct") return;
  endedCalls.add(entry.callId);
  void sendRecord(entry.roomId, { call_id: entry.callId, kind: entry.kind, mode: "direct", caller: entry.from, state: "rejected" });
}

export function dismissIncoming(entry: IncomingCall): void {
  removeIncoming(entry.callId);
}

function startConnectTimer(call: ActiveCall): void {
  later(call, CONNECT_TIMEOUT_MS, () => {
    if (isCurrent(call) && call.phase === "connecting" && !call.closing) void endCall(call, "failed", t("连接超时", "Connection timed out"));
  });
}

function markConnected(call: ActiveCall): void {
  if (call.closing || call.phase === "connected" || call.phase === "ended") return;
  call.phase = "connected";
  call.connectedAt = Date.now();
  retone();
  bump();
}

function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function errorCode(e: unknown): string {
  const code = (e as { code?: unknown } | null)?.code;
  return typeof code === "string" ? code : "";
}

// ---- connecting --------------------------------------------------------------------

async function connect(call: ActiveCall): Promise<void> {
  try {
    const ref = refOf(call);
    const reply: CallTokenReply = await callToken(ref, call.role === "caller");
    if (!isCurrent(call) || call.closing) return;
    call.guest = reply.guest === true;
    if (call.mode === "meeting" && !call.meetingStartedAt && reply.started_at) call.meetingStartedAt = reply.started_at;
    await call.lk.connect(reply.url, reply.token, { autoSubscribe: true });
    if (!isCurrent(call) || call.closing) {
      void call.lk.disconnect().catch(() => undefined);
      return;
    }
    call.meta = parseMetadata(call.lk.metadata, call.meta);
    for (const p of call.lk.remoteParticipants.values()) {
      call.seen.add(userIdFromIdentity(p.identity));
      call.remotes.add(p.identity);
    }
    void reportCallEvent(ref, "join");
    loadMeetingChat(call);
    await call.lk.startAudio().catch(() => undefined);
    call.audioBlocked = !call.lk.canPlaybackAudio;
    await enableLocalMedia(call);
    if (!isCurrent(call) || call.closing) return;
    if (call.mode === "meeting" || (call.peer && remoteUsers(call).includes(call.peer))) markConnected(call);
    void import("./bandwidth").then((m) => isCurrent(call) && !call.closing && m.startQualitySampler(call));
    bump();
  } catch (e) {
    console.error("[call] 连接失败", e);
    if (!isCurrent(call) || call.closing) return;
    const code = errorCode(e);
    const error = errorMessage(e);
    const text =
      code === "DV_LOCKED"
        ? t("会议已锁定，无法加入", "The meeting is locked. You can’t join")
        : code === "DV_REMOVED"
          ? t("你已被主持人移出该会议", "The host removed you from this meeting")
          : code === "DV_ENDED"
            ? t("会议已结束", "The meeting has ended")
            : t("连接失败：{error}", "Connection failed: {error}", { error });
    const recordState = code.startsWith("DV_") ? null : call.mode === "direct" && call.role === "caller" && call.phase === "outgoing" ? "failed" : leavingState(call);
    void endCall(call, recordState, text);
  }
}

export function deviceErrorText(e: unknown): string {
  const failure = MediaDeviceFailure.getFailure(e as Error);
  if (failure === MediaDeviceFailure.PermissionDenied) return t("没有麦克风/摄像头权限，请在系统或浏览器设置里允许", "No microphone/camera permission. Allow it in your system or browser settings");
  if (failure === MediaDeviceFailure.NotFound) return t("没有检测到麦克风或摄像头", "No microphone or camera detected");
  if (failure === MediaDeviceFailure.DeviceInUse) return t("设备被其它应用占用", "The device is in use by another app");
  return t("设备不可用：{error}", "Device unavailable: {error}", { error: errorMessage(e) });
}

async function enableLocalMedia(call: ActiveCall): Promise<void> {
  const { setMicEnabled, setCameraEnabled } = await import("./meetingFeatures");
  await setMicEnabled(true);
  if (call.wantCam) await setCameraEnabled(true);
}

// ---- LiveKit room events --------------------------------------------------------------

function bindRoom(call: ActiveCall): void {
  const lk = call.lk;
  const update = () => {
    if (isCurrent(call)) bump();
  };
  lk.on(RoomEvent.ParticipantConnected, (p: RemoteParticipant) => {
    call.seen.add(userIdFromIdentity(p.identity));
    call.remotes.add(p.identity);
    if (call.mode === "direct" && (call.phase === "outgoing" || call.phase === "connecting") && userIdFromIdentity(p.identity) === call.peer) {
      clearTimers(call);
      markConnected(call);
    } else if (call.mode === "meeting" && call.phase === "connected") playTone("joined");
    update();
  });
  lk.on(RoomEvent.ParticipantDisconnected, (p: RemoteParticipant) => {
    call.remotes.delete(p.identity);
    if (call.pinned === p.identity) call.pinned = null;
    if (call.mode === "meeting") playTone("left");
    else if (call.phase === "connected" && userIdFromIdentity(p.identity) === call.peer) {
      later(call, PEER_GONE_MS, () => {
        if (isCurrent(call) && !call.closing && call.mode === "direct" && !remoteUsers(call).includes(call.peer ?? "")) void endCall(call, "ended", t("对方已离开", "The other person left"));
      });
    }
    update();
  });
  lk.on(RoomEvent.TrackSubscribed, (_track, pub: RemoteTrackPublication, p: RemoteParticipant) => {
    if (call.bw > 0) void import("./bandwidth").then((m) => m.applyVideoPolicy(call, pub, p));
  });
  lk.on(RoomEvent.LocalTrackPublished, (pub) => {
    if (pub.source === Track.Source.ScreenShare) {
      call.sharedSeen = true;
      void reportCallEvent(refOf(call), "share");
    }
    update();
  });
  lk.on(RoomEvent.ParticipantAttributesChanged, (changed: Record<string, string>, p: Participant) => {
    if (p !== lk.localParticipant && changed.hand) showCallToast(t("{name} 举手了 ✋", "{name} raised a hand ✋", { name: p.name || userName(userIdFromIdentity(p.identity)) }));
    update();
  });
  lk.on(RoomEvent.RoomMetadataChanged, (raw: string) => {
    const before = call.meta.knocks.length;
    call.meta = parseMetadata(raw, call.meta);
    if (call.meta.knocks.length > before && call.meta.host === myId()) playTone("chime");
    update();
  });
  // The sender is read from the packet itself: a participant's packet that arrives before its join
  // is announced has no participant object and would otherwise pass for the call service's.
  lk.engine.on(EngineEvent.DataPacketReceived, (packet: { participantIdentity: string; value: { case?: string; value?: unknown } }) => {
    if (packet.value.case !== "user") return;
    const { payload, topic } = packet.value.value as { payload: Uint8Array; topic?: string };
    const sender = packet.participantIdentity;
    void import("./meetingFeatures").then((m) => isCurrent(call) && m.onData(call, payload, sender ? lk.remoteParticipants.get(sender) : undefined, topic, !sender));
  });
  lk.on(RoomEvent.SignalReconnecting, () => {
    call.reconnecting = true;
    update();
  });
  lk.on(RoomEvent.Reconnecting, () => {
    call.reconnecting = true;
    update();
  });
  lk.on(RoomEvent.Reconnected, () => {
    call.reconnecting = false;
    if (isCurrent(call)) showCallToast(t("网络已恢复，已重新连接", "Back online and reconnected"));
  });
  lk.on(RoomEvent.MediaDevicesError, (e: Error) => {
    call.notice = deviceErrorText(e);
    update();
  });
  lk.on(RoomEvent.AudioPlaybackStatusChanged, () => {
    call.audioBlocked = !lk.canPlaybackAudio;
    update();
  });
  lk.on(RoomEvent.Disconnected, (reason?: DisconnectReason) => {
    if (!isCurrent(call) || call.closing || call.endingAll || reason === DisconnectReason.CLIENT_INITIATED) return;
    if (reason === DisconnectReason.PARTICIPANT_REMOVED) void endCall(call, null, t("你已被主持人移出会议", "The host removed you from the meeting"));
    else if (reason === DisconnectReason.ROOM_DELETED) {
      endedCalls.add(call.callId);
      void endCall(call, null, t("主持人已结束会议", "The host ended the meeting"));
    } else {
      const text = reason === DisconnectReason.DUPLICATE_IDENTITY ? t("已在其它设备入会", "Joined on another device") : t("网络已断开，请检查网络后重新加入", "Disconnected. Check your network and rejoin");
      void endCall(call, leavingState(call), text);
    }
  });
  for (const ev of [
    RoomEvent.TrackSubscribed,
    RoomEvent.TrackUnsubscribed,
    RoomEvent.TrackMuted,
    RoomEvent.TrackUnmuted,
    RoomEvent.TrackPublished,
    RoomEvent.TrackUnpublished,
    RoomEvent.LocalTrackUnpublished,
    RoomEvent.ActiveSpeakersChanged,
    RoomEvent.ConnectionQualityChanged,
    RoomEvent.ParticipantNameChanged,
    RoomEvent.ParticipantMetadataChanged,
    RoomEvent.ActiveDeviceChanged,
    RoomEvent.VideoPlaybackStatusChanged,
  ]) {
    lk.on(ev, update);
  }
}

// ---- meeting chat saved in the room --------------------------------------------------

export const MEETING_CHAT_MAX = 4_000;

// A line saved for a guest is the guest's only when the meeting's host saved it; anyone else's is their own.
function savedLine(event: MatrixEvent, host: string | null): MeetingChatLine | null {
  const ref = meetingChatRef(event);
  if (!ref) return null;
  const content = event.getContent();
  const byHost = !!host && event.getSender() === host;
  const guest = byHost && ref.guest && typeof ref.guest === "object" ? (ref.guest as { user_id?: unknown; name?: unknown }) : null;
  let text = typeof content.body === "string" ? content.body : "";
  let sender = event.getSender() ?? "";
  let name = userName(sender);
  if (guest && typeof guest.user_id === "string") {
    sender = guest.user_id;
    name = typeof guest.name === "string" ? guest.name : sender;
    const cut = text.indexOf("（访客）：");
    if (cut >= 0) text = text.slice(cut + "（访客）：".length);
  }
  return { mid: ref.mid, sender, name, text: text.slice(0, MEETING_CHAT_MAX), ts: event.getTs(), guest: !!guest };
}

export function addChatLine(call: ActiveCall, line: MeetingChatLine): boolean {
  if (call.chat.some((l) => l.mid === line.mid)) return false;
  call.chat = [...call.chat, line].sort((a, b) => a.ts - b.ts).slice(-500);
  if (call.panel !== "chat" && line.sender !== myId()) call.chatUnread++;
  bump();
  return true;
}

function addSavedChatLine(call: ActiveCall, event: MatrixEvent): void {
  const line = savedLine(event, call.meta.host);
  if (line) addChatLine(call, line);
}

function loadMeetingChat(call: ActiveCall): void {
  const room = roomOf(call.chatRoomId);
  if (!room) return;
  for (const event of room.getLiveTimeline().getEvents()) {
    if (meetingChatRef(event)?.call_id === call.callId) addSavedChatLine(call, event);
  }
  call.chatUnread = 0;
}

// ---- upgrade -------------------------------------------------------------------------

export function switchToMeeting(call: ActiveCall, groupId: string): void {
  if (call.mode !== "direct") return;
  call.mode = "meeting";
  call.chatRoomId = groupId;
  call.meetingStartedAt = call.connectedAt ?? Date.now();
  showCallToast(t("已转为多人会议", "Switched to a group meeting"));
}

// ---- leaving and the final record ---------------------------------------------------------

export function leavingState(call: ActiveCall): string | null {
  if (call.mode === "meeting") return call.remotes.size === 0 && !call.guest ? "meeting_ended" : null;
  return call.phase === "outgoing" ? "cancelled" : "ended";
}

export function hangUp(): void {
  const call = state.active;
  if (!call || call.closing) return;
  const recordState = leavingState(call);
  const text = call.mode === "meeting" ? t("已离开会议", "Left the meeting") : call.phase === "outgoing" ? t("已取消", "Cancelled") : t("通话已结束", "Call ended");
  void endCall(call, recordState, text);
}

export function finalRecord(call: ActiveCall, recordState: string, now: number, extra: { attendees?: string[]; shared?: boolean; ended_by?: string } = {}): CallRecord {
  const start = call.mode === "meeting" ? (call.meetingStartedAt ?? call.connectedAt) : call.connectedAt;
  const record: CallRecord = { call_id: call.callId, kind: call.kind, mode: call.mode, caller: call.caller, state: recordState };
  if (recordState === "ended" || recordState === "meeting_ended") record.duration_ms = start ? Math.max(0, now - start) : 0;
  if (call.mode === "meeting" && call.chatRoomId !== call.roomId) record.lk_room = call.roomId;
  if (recordState === "meeting_ended") {
    record.attendees = [...new Set([...(extra.attendees ?? []), ...call.seen])];
    record.shared = call.sharedSeen || extra.shared === true;
    if (extra.ended_by) record.ended_by = extra.ended_by;
  }
  return record;
}

function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T | null> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    promise.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      () => {
        clearTimeout(timer);
        resolve(null);
      },
    );
  });
}

export async function endCall(call: ActiveCall, recordState: string | null, text: string, extra: { attendees?: string[]; shared?: boolean; ended_by?: string } = {}): Promise<void> {
  if (call.closing) return;
  call.closing = true;
  clearTimers(call);
  if (call.mode === "direct" || recordState === "meeting_ended") endedCalls.add(call.callId);
  call.phase = "ended";
  call.endText = text;
  playTone("end");
  void call.lk.disconnect().catch(() => undefined);
  retone();
  bump();
  setTimeout(() => {
    if (state.active === call) {
      state.active = null;
      retone();
      bump();
    }
  }, DROP_ENDED_MS);
  if (!recordState) return;
  let merged = extra;
  if (recordState === "meeting_ended" && !extra.attendees) {
    const summary = await withTimeout(callSummary(refOf(call)), SUMMARY_WAIT_MS);
    if (summary) merged = { ...extra, attendees: summary.attendees, shared: summary.shared };
  }
  const record = finalRecord(call, recordState, Date.now(), merged);
  await sendRecord(call.chatRoomId, record);
}

// ---- window state -------------------------------------------------------------------------

export function minimizeCall(): void {
  if (state.active) {
    state.active.minimized = true;
    bump();
  }
}

export function restoreCall(): void {
  if (state.active) restore(state.active);
}

export function clearCallNotice(): void {
  if (state.active) {
    state.active.notice = undefined;
    bump();
  }
}

export function isMeetingHost(call: ActiveCall | null = state.active): boolean {
  return !!call && call.mode === "meeting" && call.meta.host === myId();
}

export function meetingLinkRef(): { lkRoomId: string; callId: string; via?: string; kind: CallKind } | null {
  const call = state.active;
  if (!call) return null;
  return { lkRoomId: call.roomId, callId: call.callId, ...(call.chatRoomId !== call.roomId ? { via: call.chatRoomId } : {}), kind: call.kind };
}

export function markMeetingDismissed(callId: string): void {
  dismissedMeetings.add(callId);
  bump();
}

export interface OngoingMeeting {
  lkRoomId: string;
  callId: string;
  kind: CallKind;
  startedAt: number;
  starter: string;
}

// Who the meeting banner saw in each meeting: a record ending a meeting counts only from its
// starter or someone seen in it, so a member who never joined cannot end it for everyone else.
const seenInMeeting = new Map<string, Set<string>>();

export function noteMeetingPeople(callId: string, users: string[]): void {
  const set = seenInMeeting.get(callId) ?? new Set<string>();
  for (const u of users) set.add(u);
  seenInMeeting.set(callId, set);
}

function endsMeeting(sender: string, callId: string, starter: string): boolean {
  if (sender === starter || sender === myId()) return true;
  const call = state.active;
  return (call?.callId === callId && call.seen.has(sender)) || !!seenInMeeting.get(callId)?.has(sender);
}

/** The room's newest meeting record, when no later trusted record ended it and nobody dismissed it. */
export function ongoingMeeting(room: Room): OngoingMeeting | null {
  if (!isGroup(room)) return null;
  const enders = new Map<string, string[]>();
  const events = room.getLiveTimeline().getEvents();
  for (let i = events.length - 1; i >= 0; i--) {
    const parsed = parseCallEvent(events[i]!);
    if (!parsed?.visible) continue;
    const { info } = parsed;
    const sender = events[i]!.getSender() ?? "";
    if (info.state === "meeting_ended") enders.set(info.call_id, [...(enders.get(info.call_id) ?? []), sender]);
    if (info.state !== "meeting_started") continue;
    const ended = (enders.get(info.call_id) ?? []).some((s) => endsMeeting(s, info.call_id, sender));
    if (ended || endedCalls.has(info.call_id) || dismissedMeetings.has(info.call_id)) return null;
    return { lkRoomId: info.lk_room || room.roomId, callId: info.call_id, kind: info.kind === "video" ? "video" : "voice", startedAt: info.started_at || events[i]!.getTs(), starter: sender };
  }
  return null;
}

// ---- page hide and push actions ----------------------------------------------------------------

function onPageHide(): void {
  const call = state.active;
  if (!call || call.closing) return;
  call.closing = true;
  const recordState = leavingState(call);
  void call.lk.disconnect().catch(() => undefined);
  if (!recordState) return;
  try {
    const client = getClient();
    const now = Date.now();
    const url = `${client.getHomeserverUrl().replace(/\/+$/, "")}/_matrix/client/v3/rooms/${encodeURIComponent(call.chatRoomId)}/send/m.room.message/call-${call.callId}-${now}`;
    void fetch(url, {
      method: "PUT",
      keepalive: true,
      headers: { authorization: `Bearer ${client.getAccessToken() ?? ""}`, "content-type": "application/json" },
      body: JSON.stringify(recordContent(finalRecord(call, recordState, now))),
    }).catch(() => undefined);
  } catch {
    // signed out meanwhile: nothing to record
  }
}

function onPushCall(e: Event): void {
  const detail = (e as CustomEvent<{ call_id?: string; action?: string }>).detail;
  if (!detail?.call_id || detail.action === "tap") return;
  const until = Date.now() + 10_000;
  const look = () => {
    const entry = state.incoming.find((c) => c.callId === detail.call_id);
    if (entry) {
      if (detail.action === "answer") answerCall(entry);
      else declineCall(entry);
    } else if (Date.now() < until) setTimeout(look, 300);
  };
  look();
}

if (typeof window !== "undefined") {
  window.addEventListener("pagehide", onPageHide);
  window.addEventListener("push-call", onPushCall);
}

export const CallEngine = {
  useCallState,
  activeCall,
  startCall,
  joinMeeting,
  answerCall,
  declineCall,
  dismissIncoming,
  hangUp,
  minimizeCall,
  restoreCall,
  clearCallNotice,
  isMeetingHost,
  meetingLinkRef,
  ongoingMeeting,
  markMeetingDismissed,
  showCallToast,
  watchCallEvents,
};

export { ConnectionState };
