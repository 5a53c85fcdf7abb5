// A call's LiveKit session: starting, answering and joining, the room's events, the meeting chat
// saved in the room, and leaving with its final record. Media flows through a LiveKit room whose
// token comes from the gateway's call service; the room's media settings, the store, the incoming
// rings and the Matrix events of a call live beside it.
import type { MatrixClient, MatrixEvent, Room } from "matrix-js-sdk";
import {
  ConnectionState,
  DisconnectReason,
  EngineEvent,
  RoomEvent,
  Track,
  type Participant,
  type RemoteParticipant,
  type RemoteTrackPublication,
} from "livekit-client";
import { RING_LIFETIME_MS, isFinalCallState, meetingChatRef, newCallId, parseCallEvent, userIdFromIdentity, type CallKind } from "../core/CallCodec";
import { takeCallEvents } from "../core/callEvents";
import { dmPeer, isGroup } from "../core/conversations";
import { userName } from "../core/people";
import { getClient, myId } from "../core/sessions";
import { trackFeature } from "../shell/hello";
import { t } from "../shell/i18n";
import { callToken, reportCallEvent, type CallRef, type CallTokenReply } from "./callApi";
import {
  activeCall,
  bump,
  dismissedMeetings,
  endedCalls,
  isCurrent,
  retone,
  running,
  showCallToast,
  state,
  subscribe,
  useCallState,
  type ActiveCall,
  type IncomingCall,
} from "./callStore";
import { deviceId, finalRecord, ongoingMeeting, recordContent, sendRecord, sendSignal, speaksFor } from "./callSignals";
import { addSavedChatLine, loadMeetingChat } from "./meetingChat";
import { tell, windowAction } from "./callWindowActions";
import { savedLabels } from "./savedDevices";
import { addIncoming, removeIncoming } from "./incomingCalls";
import { callProblem, callsUnsupported } from "./support";
import { deviceErrorText, noMicrophoneText } from "./deviceErrors";
import { closeCallWindow, focusCallWindow, onCallWindowEvent, openCallWindow, usesCallWindow, type CallWindowEvent } from "./callWindowLink";
import { keepCallWindowWarm } from "./callWindowWarm";
import { namesFor, rosterFor, windowTitle } from "./callRoster";
import { lang } from "../shell/i18n";
import { playTone } from "./tones";
import { callFeatures } from "./callFeatureSlot";
import { enableLocalMedia, fakeMedia, newLkRoom } from "./callMedia";
import { emptyMeta, parseMetadata } from "./callLayout";

export const CONNECT_TIMEOUT_MS = 20_000;
export const PEER_GONE_MS = 6_000;
export const DROP_ENDED_MS = 1_600;

function later(call: ActiveCall, ms: number, fn: () => void): void {
  call.timers.push(setTimeout(fn, ms));
}

function clearTimers(call: ActiveCall): void {
  for (const timer of call.timers) clearTimeout(timer);
  call.timers = [];
}

// ---- helpers ----------------------------------------------------------------------

export function refOf(call: Pick<ActiveCall, "roomId" | "callId" | "chatRoomId">): CallRef {
  return { room_id: call.roomId, call_id: call.callId, ...(call.chatRoomId !== call.roomId ? { via: call.chatRoomId } : {}) };
}

export { parseMetadata };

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
    external: usesCallWindow(),
  };
}

const remoteUsers = (call: ActiveCall) => [...call.remotes].map(userIdFromIdentity);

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

// ---- starting, answering, joining ----------------------------------------------------

function restore(call: ActiveCall): void {
  if (call.external) {
    focusCallWindow().catch((e: unknown) => console.warn("[call] 无法切到通话窗口", e));
    return;
  }
  call.minimized = false;
  bump();
}

// Runs `go` once this window is known to carry a call; otherwise says why and sends nothing.
function whenSupported(go: () => void): void {
  void callProblem(fakeMedia()).then((problem) => (problem ? showCallToast(problem, 4_000) : go()));
}

// A running call of this room comes back to the front; any other is in the way.
function busyWith(room: Room): boolean {
  const current = running();
  if (!current) return false;
  if (current.roomId === room.roomId || current.chatRoomId === room.roomId) restore(current);
  else showCallToast(t("你正在通话中，请先挂断", "You’re already in a call. Hang up first"));
  return true;
}

export function startCall(room: Room, kind: CallKind): void {
  trackFeature(kind === "video" ? "call_video" : "call_voice");
  if (!busyWith(room)) whenSupported(() => busyWith(room) || placeCall(room, kind));
}

function placeCall(room: Room, kind: CallKind): void {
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
  const ring = () => {
    sendSignal(room.roomId, { call_id: call.callId, kind, mode: "direct", caller: me, state: "ringing", invitees: [peer], lifetime: RING_LIFETIME_MS }).catch((e: unknown) => {
      if (isCurrent(call) && !call.closing) void endCall(call, null, t("呼叫失败：{error}", "Call failed: {error}", { error: errorMessage(e) }));
    });
  };
  // The desktop's call window finds its own devices: the peer is rung once it has found a microphone.
  if (call.external) unrung.set(call, ring);
  else ring();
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
  whenSupported(() => enterMeeting(lkRoomId, callId, kind, startedAt, starter, chatRoomId));
}

function enterMeeting(lkRoomId: string, callId: string, kind: CallKind, startedAt?: number, starter?: string, chatRoomId?: string): void {
  if (state.active?.callId === callId && state.active.phase !== "ended") return;
  if (running()) hangUp();
  state.incoming = state.incoming.filter((c) => c.callId !== callId);
  state.knock = null;
  const call = newCall({ roomId: lkRoomId, chatRoomId: chatRoomId || lkRoomId, callId, kind, mode: "meeting", caller: starter ?? "", peer: null, role: "callee", phase: "connecting", wantCam: kind === "video", meetingStartedAt: startedAt });
  setActive(call);
  void connect(call);
}

export function answerCall(entry: IncomingCall, withVideo = entry.kind === "video"): void {
  trackFeature("call_answer");
  // The card stays, so that a window that cannot answer can still decline.
  const unsupported = callsUnsupported();
  if (unsupported) return showCallToast(unsupported, 4_000);
  removeIncoming(entry.callId);
  if (entry.mode === "meeting") {
    joinMeeting(entry.lkRoomId, entry.callId, withVideo ? "video" : "voice", entry.startedAt, entry.from, entry.roomId);
    return;
  }
  if (endedCalls.has(entry.callId)) {
    showCallToast(t("通话已结束", "Call ended"));
    return;
  }
  whenSupported(() => answerDirect(entry, withVideo));
}

function answerDirect(entry: IncomingCall, withVideo: boolean): void {
  if (endedCalls.has(entry.callId) || state.active?.callId === entry.callId) return;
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
    if (call.external) {
      await openCallWindow(callWindowSession(call, reply));
      return;
    }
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
    // A connection that never came up records only its own failure, and only in a direct call:
    // a meeting goes on for the others, and the service writes its end.
    const recordState = code.startsWith("DV_") || call.mode === "meeting" ? null : "failed";
    void endCall(call, recordState, text);
  }
}

export { deviceErrorText };

// ---- LiveKit room events --------------------------------------------------------------

function bindRoom(call: ActiveCall): void {
  const lk = call.lk;
  const update = () => {
    if (isCurrent(call)) bump();
  };
  lk.on(RoomEvent.ParticipantConnected, (p: RemoteParticipant) => {
    remoteJoined(call, p.identity);
    update();
  });
  lk.on(RoomEvent.ParticipantDisconnected, (p: RemoteParticipant) => {
    remoteLeft(call, p.identity);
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
    void callFeatures().then((m) => isCurrent(call) && m.onData(call, payload, sender ? lk.remoteParticipants.get(sender) : undefined, topic, !sender));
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
  lk.on(RoomEvent.Disconnected, (reason?: DisconnectReason) => disconnected(call, reason));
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

function remoteJoined(call: ActiveCall, identity: string): void {
  call.seen.add(userIdFromIdentity(identity));
  call.remotes.add(identity);
  if (call.mode === "direct" && (call.phase === "outgoing" || call.phase === "connecting") && userIdFromIdentity(identity) === call.peer) {
    clearTimers(call);
    markConnected(call);
  } else if (call.mode === "meeting" && call.phase === "connected") playTone("joined");
}

function remoteLeft(call: ActiveCall, identity: string): void {
  call.remotes.delete(identity);
  if (call.pinned === identity) call.pinned = null;
  if (call.mode === "meeting") playTone("left");
  else if (call.phase === "connected" && userIdFromIdentity(identity) === call.peer) {
    later(call, PEER_GONE_MS, () => {
      if (isCurrent(call) && !call.closing && call.mode === "direct" && !remoteUsers(call).includes(call.peer ?? "")) void endCall(call, "ended", t("对方已离开", "The other person left"));
    });
  }
}

function disconnected(call: ActiveCall, reason?: DisconnectReason): void {
  if (!isCurrent(call) || call.closing || call.endingAll || reason === DisconnectReason.CLIENT_INITIATED) return;
  if (reason === DisconnectReason.PARTICIPANT_REMOVED) void endCall(call, null, t("你已被主持人移出会议", "The host removed you from the meeting"));
  else if (reason === DisconnectReason.ROOM_DELETED) {
    endedCalls.add(call.callId);
    void endCall(call, null, t("主持人已结束会议", "The host ended the meeting"));
  } else {
    const text = reason === DisconnectReason.DUPLICATE_IDENTITY ? t("已在其它设备入会", "Joined on another device") : t("网络已断开，请检查网络后重新加入", "Disconnected. Check your network and rejoin");
    // A direct call that never came up failed; it was not hung up.
    void endCall(call, call.mode === "direct" && !call.connectedAt ? "failed" : leavingState(call), text);
  }
}

// ---- the host's call window ------------------------------------------------------------

function callWindowSession(call: ActiveCall, reply: CallTokenReply) {
  const names = namesFor(call);
  return {
    url: reply.url,
    token: reply.token,
    call_id: call.callId,
    kind: call.kind,
    mode: call.mode,
    title: windowTitle(call, names),
    ...(call.peer ? { peer: call.peer } : {}),
    me: myId(),
    lang,
    camera: call.wantCam,
    devices: savedLabels(),
    names,
  };
}

const joinReported = new WeakSet<ActiveCall>();
// Outgoing direct calls of the call window whose ring waits for the window's microphone check.
const unrung = new WeakMap<ActiveCall, () => void>();

// What the call window reports, applied as the room's own events would be here.
export function onCallWindow(event: CallWindowEvent): void {
  const call = state.active;
  if (!call?.external || call.closing) return;
  switch (event.type) {
    case "ready": {
      const ring = unrung.get(call);
      if (!ring) return;
      unrung.delete(call);
      // Nothing was sent yet: a call without a microphone ends here, as in the main window.
      if (event.microphone === false) return void endCall(call, null, noMicrophoneText());
      ring();
      return;
    }
    case "unstartable":
      // The browser went before it showed the call page: no network was involved.
      return void endCall(call, unrung.has(call) || call.mode === "meeting" ? null : "failed", t("通话窗口无法启动（{browser}）", "The call window couldn’t start ({browser})", { browser: event.browser ?? "" }));
    case "update": {
      if (event.connected && !joinReported.has(call)) {
        joinReported.add(call);
        void reportCallEvent(refOf(call), "join");
        if (call.mode === "meeting") markConnected(call);
        // The meeting's host is known from here on: guests' lines kept by the host read as theirs.
        if (typeof event.metadata === "string") call.meta = parseMetadata(event.metadata, call.meta);
        loadMeetingChat(call);
        void tell(rosterFor(call));
        if (call.chat.length > 0) void tell({ type: "chat", lines: call.chat });
      }
      const now = new Set(event.remotes ?? []);
      for (const identity of now) if (!call.remotes.has(identity)) remoteJoined(call, identity);
      for (const identity of [...call.remotes]) if (!now.has(identity)) remoteLeft(call, identity);
      if (typeof event.reconnecting === "boolean") call.reconnecting = event.reconnecting;
      // The meeting's host, lock and join requests, as the call window's room has them.
      if (typeof event.metadata === "string") call.meta = parseMetadata(event.metadata, call.meta);
      if (event.shared && !call.sharedSeen) {
        call.sharedSeen = true;
        void reportCallEvent(refOf(call), "share");
      }
      bump();
      return;
    }
    case "ended": {
      const reasons: Record<string, DisconnectReason> = { removed: DisconnectReason.PARTICIPANT_REMOVED, room_deleted: DisconnectReason.ROOM_DELETED, duplicate: DisconnectReason.DUPLICATE_IDENTITY };
      if (event.reason === "hangup") return hangUp();
      if (event.reason === "failed") return void endCall(call, call.mode === "direct" ? "failed" : null, t("连接失败：{error}", "Connection failed: {error}", { error: event.error ?? "" }));
      return disconnected(call, reasons[event.reason ?? ""] ?? DisconnectReason.UNKNOWN_REASON);
    }
    case "action":
      return windowAction(call, event, isMeetingHost(call));
    case "closed":
      return hangUp();
    case "lost":
      // The browser went away under the call: a lost connection, never a normal end.
      return disconnected(call, DisconnectReason.UNKNOWN_REASON);
  }
}

if (usesCallWindow()) {
  onCallWindowEvent(onCallWindow);
  subscribe(keepCallWindowWarm);
}

// ---- upgrade -------------------------------------------------------------------------

export function switchToMeeting(call: ActiveCall, groupId: string): void {
  if (call.mode !== "direct") return;
  call.mode = "meeting";
  call.chatRoomId = groupId;
  call.meetingStartedAt = call.connectedAt ?? Date.now();
  // The call window follows: it becomes the meeting's, with the group's members.
  if (call.external) void tell(rosterFor(call));
  showCallToast(t("已转为多人会议", "Switched to a group meeting"));
}

// ---- leaving and the final record ---------------------------------------------------------

// A meeting's end is written by the call service once its LiveKit room is empty.
export function leavingState(call: ActiveCall): string | null {
  if (call.mode === "meeting") return null;
  return call.phase === "outgoing" ? "cancelled" : "ended";
}

export function hangUp(): void {
  void leaveCall();
}

/** Hangs up the current call; settles once its record is written. */
export function leaveCall(): Promise<void> {
  const call = state.active;
  if (!call || call.closing) return Promise.resolve();
  // A ring never sent leaves nothing to record.
  const recordState = unrung.has(call) ? null : leavingState(call);
  const text = call.mode === "meeting" ? t("已离开会议", "Left the meeting") : call.phase === "outgoing" ? t("已取消", "Cancelled") : t("通话已结束", "Call ended");
  return endCall(call, recordState, text);
}

export async function endCall(call: ActiveCall, recordState: string | null, text: string): Promise<void> {
  if (call.closing) return;
  call.closing = true;
  clearTimers(call);
  if (call.mode === "direct") endedCalls.add(call.callId);
  call.phase = "ended";
  call.endText = text;
  playTone("end");
  if (call.external) closeCallWindow().catch((e: unknown) => console.warn("[call] 无法关闭通话窗口", e));
  else void call.lk.disconnect().catch(() => undefined);
  retone();
  bump();
  setTimeout(() => {
    if (state.active === call) {
      state.active = null;
      retone();
      bump();
    }
  }, DROP_ENDED_MS);
  if (recordState) await sendRecord(call.chatRoomId, finalRecord(call, recordState, Date.now()));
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

export function markMeetingDismissed(callId: string): void {
  dismissedMeetings.add(callId);
  bump();
}

// ---- page hide and push actions ----------------------------------------------------------------

function onPageHide(): void {
  const call = state.active;
  if (!call || call.closing) return;
  call.closing = true;
  const recordState = leavingState(call);
  // The call window goes with the page that keeps its records.
  if (call.external) closeCallWindow().catch(() => undefined);
  else void call.lk.disconnect().catch(() => undefined);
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
  ongoingMeeting,
  markMeetingDismissed,
  showCallToast,
  watchCallEvents,
};

export { ConnectionState };
