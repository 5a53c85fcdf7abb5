// A call's Matrix events: signals that ring and answer, the records that stay in the conversation,
// whose final record counts, and the meeting a group's records say is still on.
import type { Room } from "matrix-js-sdk";
import { CALL_EVENT, CALL_KEY, CALL_MSGTYPE, callRecordText, parseCallEvent, type CallKind, type CallRecord } from "../core/CallCodec";
import { isGroup } from "../core/conversations";
import { getClient, myId } from "../core/sessions";
import { dismissedMeetings, endedCalls, state, type ActiveCall } from "./callStore";

export function deviceId(): string {
  try {
    return getClient().getDeviceId() ?? "";
  } catch {
    return "";
  }
}

export function recordContent(record: CallRecord, name = ""): Record<string, unknown> {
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

export function roomOf(roomId: string): Room | null {
  try {
    return getClient().getRoom(roomId);
  } catch {
    return null;
  }
}

// A final record counts only from someone with a part in the call: a member of the room could
// otherwise end anyone's call with a forged record.
export function speaksFor(sender: string, callId: string): boolean {
  if (sender === myId()) return true;
  const call = state.active;
  if (call?.callId === callId) return sender === call.caller || sender === call.peer || sender === call.meta.host || call.seen.has(sender);
  return state.incoming.some((c) => c.callId === callId && c.from === sender) || !!seenInMeeting.get(callId)?.has(sender);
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
