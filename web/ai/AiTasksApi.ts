// Client of the gateway's "aitasks" service. The tasks themselves are shown from the account data
// the server mirrors ("com.dovrask.ai_tasks"); replies here are not read.
import type { MatrixClient } from "matrix-js-sdk";
import { post, serviceFetch } from "./serviceFetch";

export { AiServiceError as AiTasksError } from "./serviceFetch";

export type AiTaskStatus = "pending" | "processing" | "needs_you" | "done" | "cancelled";

export interface AiTask {
  id: string;
  status: AiTaskStatus | string;
  note?: string;
  excerpt?: string;
  room_label?: string;
  room_id?: string;
  event_id?: string;
  sender_name?: string;
  created?: number;
  due?: number | null;
  claimed_by?: string;
  question?: string;
  result_draft?: unknown;
  result?: string;
  feedback?: string;
}

export const AI_TASKS_TYPE = "com.dovrask.ai_tasks";
const tasks = <T = unknown>(path: string, init?: RequestInit) => serviceFetch<T>("aitasks", path, init);
const enc = encodeURIComponent;

export const createAiTask = (roomId: string, eventId: string, note: string, due: number | null) => tasks("", post({ room_id: roomId, event_id: eventId, note: note.trim(), due }));
export const cancelAiTask = (id: string) => tasks(`/${enc(id)}/cancel`, post({}));
export const answerAiTask = (id: string, text: string) => tasks(`/${enc(id)}/answer`, post({ text }));
export const listAiTasks = () => tasks("?status=all");

export function readAiTasks(client: MatrixClient | null): { items: AiTask[]; counts: Record<string, number> } {
  const c = client?.getAccountData(AI_TASKS_TYPE as never)?.getContent() as { items?: unknown; counts?: unknown } | undefined;
  return { items: Array.isArray(c?.items) ? (c.items as AiTask[]) : [], counts: c?.counts && typeof c.counts === "object" ? (c.counts as Record<string, number>) : {} };
}

export const isActiveTask = (task: AiTask) => task.status === "pending" || task.status === "processing" || task.status === "needs_you";

const HOUR = 3_600_000;

/** The deadline presets of the hand-to-AI dialog, in order; `due` is computed at submit. */
// text-pairs
export const DUE_PRESETS: Array<{ key: string; zh: string; en: string; due: (now: Date) => number | null }> = [
  { key: "none", zh: "不限", en: "No deadline", due: () => null },
  { key: "hour", zh: "1 小时内", en: "Within 1 hour", due: (now) => now.getTime() + HOUR },
  {
    key: "today",
    zh: "今天下班前",
    en: "By end of today",
    due: (now) => {
      const six = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 18, 0, 0, 0).getTime();
      return six > now.getTime() ? six : now.getTime() + HOUR;
    },
  },
  { key: "tomorrow", zh: "明天上午", en: "Tomorrow morning", due: (now) => new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 10, 0, 0, 0).getTime() },
];
