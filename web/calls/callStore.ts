// The calls' one store: the current call, the incoming list, the toast and a join request, and the
// repeating tone they call for. Snapshots keep their identity until something changes.
import { useSyncExternalStore } from "react";
import type { Room as LkRoom } from "livekit-client";
import type { CallKind, CallMode } from "../core/CallCodec";
import type { CallRef } from "./callApi";
import { setRepeatingTone, type RepeatingTone } from "./tones";
import { tellCallWindow } from "./callWindowLink";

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
  // The media runs in the host's call window; this window keeps the records and the state.
  external: boolean;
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

// ---- the store --------------------------------------------------------------------

export const endedCalls = new Set<string>();
export const dismissedMeetings = new Set<string>();
export const pausedVideo = new Set<unknown>();

export const state: { active: ActiveCall | null; incoming: IncomingCall[]; toast: string; knock: KnockRequest | null } = {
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
  // A call in the host's call window is where the user looks: it shows the confirmation too.
  if (state.active?.external) tellCallWindow({ type: "toast", text }).catch(() => undefined);
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    state.toast = "";
    bump();
  }, ms);
  bump();
}

export const isCurrent = (call: ActiveCall) => state.active === call;
export const running = () => (state.active && state.active.phase !== "ended" ? state.active : null);

// ---- tones ------------------------------------------------------------------------

export function wantedTone(active: ActiveCall | null, incoming: IncomingCall[]): RepeatingTone {
  if (active?.phase === "outgoing") return "outgoing";
  if (!active && incoming.some((c) => c.mode === "direct" || c.ring)) return "incoming";
  return null;
}

export function retone(): void {
  setRepeatingTone(wantedTone(state.active, state.incoming));
}
