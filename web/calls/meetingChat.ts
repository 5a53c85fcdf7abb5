// The meeting chat's lines: as they come in, and as the group keeps them (read back at connect).
import type { MatrixEvent } from "matrix-js-sdk";
import { meetingChatRef } from "../core/CallCodec";
import { userName } from "../core/people";
import { myId } from "../core/sessions";
import { unreadAfter } from "./callLayout";
import { roomOf } from "./callSignals";
import { bump, type ActiveCall, type MeetingChatLine } from "./callStore";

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
  call.chatUnread = unreadAfter(call.chatUnread, line, call.panel === "chat", myId());
  bump();
  return true;
}

export function addSavedChatLine(call: ActiveCall, event: MatrixEvent): void {
  const line = savedLine(event, call.meta.host);
  if (line) addChatLine(call, line);
}

// Read once the meeting's host is known. A line that came in before that was read without knowing
// whether the host had kept it for a guest, so the saved copy is read again in its place.
export function loadMeetingChat(call: ActiveCall): void {
  const room = roomOf(call.chatRoomId);
  if (!room) return;
  for (const event of room.getLiveTimeline().getEvents()) {
    if (meetingChatRef(event)?.call_id !== call.callId) continue;
    const line = savedLine(event, call.meta.host);
    if (!line) continue;
    const at = call.chat.findIndex((l) => l.mid === line.mid);
    if (at < 0) addChatLine(call, line);
    else call.chat = call.chat.map((l, i) => (i === at ? line : l));
  }
  call.chatUnread = 0;
  bump();
}
