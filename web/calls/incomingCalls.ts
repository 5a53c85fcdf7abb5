// Incoming rings: the list of calls and meetings that ask for an answer, their texts, tones and
// notification, and how long each stays.
import { callKindLabel } from "../core/CallCodec";
import { roomTitle } from "../core/conversations";
import { userName } from "../core/people";
import { t } from "../shell/i18n";
import { showNotification } from "../shell/platform";
import { chatRoute } from "../shell/route";
import { CallServiceError, prefetchCallToken, type CallRef } from "./callApi";
import { bump, endedCalls, retone, running, state, type IncomingCall } from "./callStore";
import { roomOf } from "./callSignals";
import { playTone } from "./tones";

function keepIncoming(keep: (c: IncomingCall) => boolean): void {
  const next = state.incoming.filter(keep);
  if (next.length === state.incoming.length) return;
  state.incoming = next;
  retone();
  bump();
}

export function removeIncoming(callId: string): void {
  keepIncoming((c) => c.callId !== callId);
}

// Already listed, unless this is the ring for me of a meeting listed only by its notice: the ring
// takes the notice's place, whichever of the two the service confirmed first.
function listed(entry: IncomingCall): boolean {
  const shown = state.incoming.find((c) => c.callId === entry.callId);
  return !!shown && (shown.ring || !entry.ring);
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

export function addIncoming(entry: IncomingCall): void {
  if (listed(entry) || state.active?.callId === entry.callId) return;
  const ref: CallRef = { room_id: entry.lkRoomId, call_id: entry.callId, ...(entry.roomId !== entry.lkRoomId ? { via: entry.roomId } : {}) };
  const token = prefetchCallToken(ref);
  token.catch(() => undefined);
  // A ring that points at another LiveKit room shows only once the service agrees it may be reached.
  if (ref.via) {
    void reachable(ref, entry, token).then((yes) => yes && showIncoming(entry));
    return;
  }
  showIncoming(entry);
}

const REACH_RETRY_MS = 2_000;

// The service refusing settles it; a service that cannot answer (down, busy, its homeserver slow)
// is asked again while the ring lasts, or the ring would be lost for good.
async function reachable(ref: CallRef, entry: IncomingCall, token: Promise<unknown>): Promise<boolean> {
  for (;;) {
    try {
      await token;
      return true;
    } catch (e) {
      const refused = e instanceof CallServiceError && e.status < 500 && e.status !== 429;
      if (refused || Date.now() + REACH_RETRY_MS >= entry.expiresAt) return false;
    }
    await new Promise((resolve) => setTimeout(resolve, REACH_RETRY_MS));
    if (endedCalls.has(entry.callId) || state.active?.callId === entry.callId) return false;
    token = prefetchCallToken(ref);
  }
}

function showIncoming(entry: IncomingCall): void {
  if (listed(entry) || state.active?.callId === entry.callId || endedCalls.has(entry.callId)) return;
  state.incoming = [...state.incoming.filter((c) => c.callId !== entry.callId), entry];
  if ((entry.mode === "meeting" && !entry.ring) || running()) playTone("chime");
  retone();
  setTimeout(() => keepIncoming((c) => c !== entry), Math.max(1_000, entry.expiresAt - Date.now()));
  if (document.visibilityState === "hidden" || !document.hasFocus()) {
    const roomId = entry.roomId;
    void showNotification(incomingTitle(entry), incomingBody(entry), () => (location.hash = chatRoute(roomId)), { kind: "call", roomId } as never).catch(() => undefined);
  }
  bump();
}
