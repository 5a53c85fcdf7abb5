// What a summary covers (the menu's choices and their labels) and how the header button looks.
import { t } from "../shell/i18n";
import type { SummaryRequest } from "./AssistApi";

export const PROMINENT_MISSED = 8;
export const WEEK_MS = 168 * 3_600_000;

export interface SummaryChoice {
  mode: SummaryRequest["mode"];
  count?: number;
  from_ts?: number;
  to_ts?: number;
  label: string;
}

export function unreadChoice(missed: number): SummaryChoice {
  return { mode: "unread", count: missed, label: t("{n} 条未读", "{n} unread", { n: missed }) };
}

export function recentChoice(count: 50 | 200): SummaryChoice {
  return { mode: "recent", count, label: count === 50 ? t("最近 50 条", "Last 50 messages") : t("最近 200 条", "Last 200 messages") };
}

export function todayChoice(now = new Date()): SummaryChoice {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  return { mode: "range", from_ts: midnight, to_ts: now.getTime(), label: t("今天", "Today") };
}

export function weekChoice(now = Date.now()): SummaryChoice {
  return { mode: "range", from_ts: now - WEEK_MS, to_ts: now, label: t("最近 7 天", "Last 7 days") };
}

/** A local date-and-time field's value ("YYYY-MM-DDTHH:MM") for a moment. */
export function localInput(ms: number): string {
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
}

/** The custom range, or null unless both fields are filled and From comes before To. */
export function rangeChoice(from: string, to: string): SummaryChoice | null {
  if (!from || !to) return null;
  const a = new Date(from).getTime();
  const b = new Date(to).getTime();
  if (!Number.isFinite(a) || !Number.isFinite(b) || a >= b) return null;
  return { mode: "range", from_ts: a, to_ts: b, label: t("{from} 至 {to}", "{from} to {to}", { from: from.replace("T", " "), to: to.replace("T", " ") }) };
}

/** The request for a choice: fields that do not apply stay out. */
export function summaryRequest(roomId: string, roomName: string, choice: SummaryChoice): SummaryRequest {
  const { label: _label, ...rest } = choice;
  return { room_id: roomId, room_name: roomName, ...rest };
}

export interface ButtonLook {
  prominent: boolean;
  text: string;
  title: string;
}

export function summaryButton(summaries: boolean, missed: number): ButtonLook {
  if (summaries && missed >= PROMINENT_MISSED) {
    const n = missed > 99 ? "99+" : String(missed);
    return { prominent: true, text: t("总结 {n} 条未读", "Summarize {n} unread", { n }), title: t("有 {n} 条未读，让 AI 先总结", "{n} unread. Let AI summarize first", { n }) };
  }
  return { prominent: false, text: "", title: t("AI：总结 / 翻译", "AI: summarize / translate") };
}
