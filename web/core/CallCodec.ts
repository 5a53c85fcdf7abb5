import { t } from "../shell/i18n";
import { DEFAULT_HOMESERVER } from "./index";

export const CALL_EVENT = "com.dovrask.call";
export const CALL_MSGTYPE = "com.dovrask.call";
export const CALL_KEY = "com.dovrask.call";
export const MEETING_KEY = "com.dovrask.meeting";
export const RING_LIFETIME_MS = 30000;

export type CallState =
  | "ringing" | "accepted" | "rejected" | "cancelled" | "missed" | "busy" | "failed" | "ended"
  | "meeting_started" | "meeting_ended" | "upgraded";
export type CallKind = "voice" | "video";
export type CallMode = "direct" | "meeting";

export interface CallRecord {
  call_id: string;
  state?: CallState | string;
  kind?: CallKind;
  mode?: CallMode;
  caller?: string;
  invitees?: string[];
  lifetime?: number;
  started_at?: number;
  lk_room?: string;
  group_id?: string;
  duration_ms?: number;
  attendees?: string[];
  shared?: unknown;
  ended_by?: string;
  device_id?: string;
}

export type CallSignal = CallRecord & { state: CallState | string };

export interface MeetingChatRef {
  call_id: string;
  mid: string;
  guest?: unknown;
}

// The slice of a Matrix event the codec reads; matrix-js-sdk's MatrixEvent fits it.
export interface CallEventLike {
  getType(): string;
  getSender(): string | null | undefined;
  getContent(): Record<string, unknown>;
}

export function parseCallEvent(event: CallEventLike): { info: CallRecord; visible: boolean } | null {
  const content = event.getContent() ?? {};
  const type = event.getType();
  if (type === CALL_EVENT) {
    if (typeof content.call_id !== "string" || !content.call_id || typeof content.state !== "string" || !content.state) {
      return null;
    }
    // A signal speaks for its sender only: a caller named in the content could ring as someone else.
    const info = { kind: "voice", mode: "direct", ...content, caller: event.getSender() ?? undefined } as CallRecord;
    return { info, visible: false };
  }
  if (type === "m.room.message" && content.msgtype === CALL_MSGTYPE) {
    const record = content[CALL_KEY] as CallRecord | undefined;
    if (record && typeof record === "object" && typeof record.call_id === "string" && record.call_id) {
      return { info: record, visible: true };
    }
  }
  return null;
}

const NON_FINAL = new Set(["ringing", "accepted", "meeting_started", "upgraded"]);

export function isFinalCallState(state: string | undefined): boolean {
  return !NON_FINAL.has(state ?? "");
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatCallDuration(ms: number): string {
  const s = Math.max(0, Math.round((Number(ms) || 0) / 1000));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = s % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${two(minutes)}:${two(seconds)}`;
}

export function callKindLabel(kind: string | undefined, mode: string | undefined): string {
  const video = kind === "video";
  if (mode === "meeting") return video ? t("视频会议", "Video meeting") : t("语音会议", "Audio meeting");
  return video ? t("视频通话", "Video call") : t("语音通话", "Voice call");
}

const durationText = (info: CallRecord) =>
  t("通话时长 {d}", "Duration {d}", { d: formatCallDuration(info.duration_ms ?? 0) });
const meetingEndedText = (info: CallRecord) =>
  t("会议已结束，时长 {d}", "Meeting ended, duration {d}", { d: formatCallDuration(info.duration_ms ?? 0) });

export function callRecordText(info: CallRecord, name = ""): string {
  const label = "[" + callKindLabel(info.kind, info.mode) + "]";
  const with_ = (text: string) => label + " " + text;
  switch (info.state) {
    case "ended": return with_(durationText(info));
    case "missed": return with_(t("未接听", "No answer"));
    case "rejected": return with_(t("已拒绝｜通话", "Declined"));
    case "cancelled": return with_(t("已取消", "Cancelled"));
    case "busy": return with_(t("对方忙线", "Busy"));
    case "failed": return with_(t("连接失败", "Connection failed"));
    case "meeting_started": return with_(t("{name} 发起了会议", "{name} started a meeting", { name }));
    case "meeting_ended": {
      const n = info.attendees?.length ?? 0;
      return with_(meetingEndedText(info) + (n > 0 ? t("，{n} 人参会", ", {n} attended", { n }) : ""));
    }
    case "upgraded": return with_(t("已转为多人会议", "Switched to a group meeting"));
    default: return label;
  }
}

export function callStateText(info: CallRecord, myId: string | null | undefined, callerName = ""): string {
  const mine = !!myId && myId === info.caller;
  switch (info.state) {
    case "ended": return durationText(info);
    case "missed": return mine ? t("对方未接听", "No answer") : t("未接来电", "Missed call");
    case "rejected": return mine ? t("对方已拒绝", "Declined") : t("已拒绝｜通话", "Declined");
    case "cancelled": return mine ? t("已取消", "Cancelled") : t("对方已取消", "Cancelled by caller");
    case "busy": return mine ? t("对方忙线中", "Busy") : t("忙线未接听", "Missed (busy)");
    case "failed": return t("连接失败", "Connection failed");
    case "meeting_started":
      return t("{name} 发起了{kind}", "{name} started: {kind}", {
        name: callerName || t("有人", "Someone"),
        kind: callKindLabel(info.kind, "meeting"),
      });
    case "meeting_ended": return meetingEndedText(info);
    case "upgraded": return t("已转为多人会议", "Switched to a group meeting");
    default: return callKindLabel(info.kind, info.mode);
  }
}

export function callPreview(event: CallEventLike, myId: string | null | undefined, nameOf: (userId: string) => string): string | null {
  const parsed = parseCallEvent(event);
  if (!parsed || !parsed.visible) return null;
  const { info } = parsed;
  return "[" + callKindLabel(info.kind, info.mode) + "] " + callStateText(info, myId, info.caller ? nameOf(info.caller) : "");
}

export function newCallId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  return Array.from(bytes, (b) => b.toString(36).padStart(2, "0")).join("").slice(0, 20);
}

export function userIdFromIdentity(identity: string): string {
  const bar = identity.indexOf("|");
  return bar >= 0 ? identity.slice(0, bar) : identity;
}

export function meetingChatRef(event: CallEventLike): MeetingChatRef | null {
  if (event.getType() !== "m.room.message") return null;
  const ref = event.getContent()?.[MEETING_KEY] as MeetingChatRef | undefined;
  return ref && typeof ref === "object" && ref.call_id && ref.mid ? ref : null;
}

export function meetingLink(mediaRoomId: string, callId: string, viaRoomId?: string, kind: CallKind = "video"): string {
  const query = new URLSearchParams({ k: kind });
  if (viaRoomId && viaRoomId !== mediaRoomId) query.set("via", viaRoomId);
  return `${DEFAULT_HOMESERVER.replace(/\/+$/, "")}/#/meet/${encodeURIComponent(mediaRoomId)}/${callId}?${query}`;
}

const MEET_LINK = /#\/meet\/([^/?#]+)\/([A-Za-z0-9_-]{1,64})(?![A-Za-z0-9_-])(?:\?([^#\s]*))?/;

export function parseMeetingLink(text: string): { lkRoomId: string; callId: string; via?: string; kind: CallKind } | null {
  const m = MEET_LINK.exec(text);
  if (!m) return null;
  let lkRoomId = m[1];
  try {
    lkRoomId = decodeURIComponent(lkRoomId);
  } catch {
    // left as written
  }
  if (!lkRoomId.startsWith("!")) return null;
  const query = new URLSearchParams(m[3] ?? "");
  const via = query.get("via") ?? undefined;
  return { lkRoomId, callId: m[2], ...(via ? { via } : {}), kind: query.get("k") === "voice" ? "voice" : "video" };
}

export const CallCodec = {
  CALL_EVENT, CALL_MSGTYPE, CALL_KEY, MEETING_KEY, RING_LIFETIME_MS,
  parseCallEvent, isFinalCallState, formatCallDuration, callKindLabel, callRecordText, callStateText,
  callPreview, newCallId, userIdFromIdentity, meetingChatRef, meetingLink, parseMeetingLink,
};
