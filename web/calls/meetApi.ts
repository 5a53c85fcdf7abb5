// Client of the gateway's meet service: scheduled meetings and the to-dos taken from AI minutes.
// Scheduling and cancelling also post a plain notice to the meeting's room.
import { authFetch } from "../core/gateway";
import { sendText } from "../core/conversations";
import { locale, t } from "../shell/i18n";
import { callServiceBase } from "./callApi";

export interface ScheduledMeeting {
  id: string;
  title: string;
  room_id: string;
  start_ts: number;
  duration_min: number;
  kind: "voice" | "video";
  organizer: string;
  via: string;
  link: string;
}

export interface MeetingTodo {
  task: string;
  due?: string;
  done: boolean;
  room_id: string;
  meeting?: string;
}

export async function meetRequest<T = Record<string, unknown>>(method: string, path: string, body?: unknown): Promise<T> {
  const init: RequestInit = { method };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers = { "content-type": "application/json" };
  }
  const res = await authFetch(`${callServiceBase()}/_dovrask/meet/${path}`, init);
  let reply: Record<string, unknown> = {};
  try {
    const parsed: unknown = await res.json();
    if (parsed && typeof parsed === "object") reply = parsed as Record<string, unknown>;
  } catch {
    // an unparsable reply counts as empty
  }
  if (res.status < 200 || res.status > 299) throw new Error(typeof reply.error === "string" && reply.error ? reply.error : `HTTP ${res.status}`);
  return reply as T;
}

export function formatMeetingTime(ms: number): string {
  return new Date(ms).toLocaleString(locale, { month: "numeric", day: "numeric", weekday: "short", hour: "2-digit", minute: "2-digit", hour12: false });
}

export async function listMeetings(opts: { days?: number; includePast?: boolean; roomId?: string } = {}): Promise<ScheduledMeeting[]> {
  const query = new URLSearchParams({ days: String(opts.days ?? 30) });
  if (opts.includePast) query.set("include_past", "1");
  if (opts.roomId) query.set("room_id", opts.roomId);
  const r = await meetRequest<{ meetings?: ScheduledMeeting[] }>("GET", `list?${query}`);
  return Array.isArray(r.meetings) ? r.meetings : [];
}

export async function meetingTodos(days = 30): Promise<MeetingTodo[]> {
  const r = await meetRequest<{ todos?: MeetingTodo[] }>("GET", `todos?mine=1&days=${days}`);
  return Array.isArray(r.todos) ? r.todos : [];
}

export interface MeetingPlan {
  title: string;
  start: number | null;
  duration: number;
  kind: "voice" | "video";
  agenda?: string;
}

export function scheduleNotice(meeting: ScheduledMeeting, plan: MeetingPlan): string {
  const now = plan.start === null;
  const head = "【" + (now ? t("会议进行中", "Meeting in progress") : t("会议邀请", "Meeting invite")) + "】" + meeting.title;
  const when = now ? t("现在", "Now") : formatMeetingTime(meeting.start_ts) + t("，{n} 分钟", ", {n} min", { n: meeting.duration_min });
  const agenda = plan.agenda ? t("议程：", "Agenda: ") + plan.agenda + "\n" : "";
  return `${head}\n${t("时间：", "Time: ")}${when}\n${agenda}${t("点击入会：", "Join: ")}${meeting.link}`;
}

export function cancelNotice(meeting: ScheduledMeeting): string {
  const when = formatMeetingTime(meeting.start_ts);
  return "【" + t("会议取消", "Meeting cancelled") + "】" + meeting.title + t("（原定 {when}）", " (was {when})", { when });
}

/** The service stored the change but its notice did not reach the chat; `repost` tries the notice again. */
export class MeetingNoticeError extends Error {
  constructor(
    readonly meeting: ScheduledMeeting,
    private readonly notice: string,
    cause: unknown,
    // The stored change was a cancellation, not a booking.
    readonly cancelled = false,
  ) {
    super(cause instanceof Error && cause.message ? cause.message : String(cause));
  }

  repost(): Promise<unknown> {
    return sendText(this.meeting.room_id, this.notice);
  }
}

export const cancelledUnsent = (e: MeetingNoticeError) => t("会议已取消，但通知没能发到会话里：{error}", "Cancelled, but the notice couldn’t be posted: {error}", { error: e.message });

async function postNotice(meeting: ScheduledMeeting, notice: string, cancelled = false): Promise<void> {
  try {
    await sendText(meeting.room_id, notice);
  } catch (e) {
    throw new MeetingNoticeError(meeting, notice, e, cancelled);
  }
}

export async function scheduleMeeting(roomId: string, plan: MeetingPlan): Promise<ScheduledMeeting> {
  const body: Record<string, unknown> = { room_id: roomId, title: plan.title, duration_min: plan.duration, kind: plan.kind };
  if (plan.start !== null) body.start_ts = plan.start;
  const { meeting } = await meetRequest<{ meeting: ScheduledMeeting }>("POST", "schedule", body);
  await postNotice(meeting, scheduleNotice(meeting, plan));
  return meeting;
}

export async function cancelMeeting(meeting: ScheduledMeeting): Promise<void> {
  await meetRequest("POST", `m/${encodeURIComponent(meeting.id)}/cancel`, {});
  await postNotice(meeting, cancelNotice(meeting), true);
}

/** Over once start + duration has passed; running from the start until then; soon when the start is under 15 minutes away. */
export function meetingPhase(m: ScheduledMeeting, now = Date.now()): "over" | "running" | "soon" | "later" {
  if (m.start_ts + m.duration_min * 60_000 <= now) return "over";
  if (m.start_ts <= now) return "running";
  return m.start_ts - now < SOON_MS ? "soon" : "later";
}

export const SOON_MS = 900_000;

export const meetApi = { meetingPhase, meetRequest, listMeetings, meetingTodos, scheduleMeeting, cancelMeeting, formatMeetingTime };
