// Client of the gateway's built-in assistant: one request function, the cached configuration,
// the operations, and the one rule that words any assistant failure for the user.
import { apiBase } from "../core/index";
import { authFetch } from "../core/gateway";
import { t } from "../shell/i18n";

export class AssistError extends Error {
  constructor(
    message: string,
    readonly code: string,
    readonly status: number,
  ) {
    super(message);
  }
}

export async function assistFetch<T = Record<string, unknown>>(method: string, op: string, body?: unknown): Promise<T> {
  const init: RequestInit = { method };
  if (body !== undefined) {
    init.headers = { "content-type": "application/json" };
    init.body = JSON.stringify(body);
  }
  const res = await authFetch(`${apiBase}/_dovrask/assist/${op}`, init);
  let reply: Record<string, unknown> = {};
  try {
    const parsed: unknown = await res.json();
    if (parsed && typeof parsed === "object") reply = parsed as Record<string, unknown>;
  } catch {
    // an unparsable reply counts as empty
  }
  if (!res.ok) {
    const message = typeof reply.error === "string" && reply.error ? reply.error : `HTTP ${res.status}`;
    throw new AssistError(message, typeof reply.errcode === "string" && reply.errcode ? reply.errcode : "M_UNKNOWN", res.status);
  }
  return reply as T;
}

export interface AssistFeature {
  enabled?: boolean;
  model?: string;
}

export interface AssistConfig {
  enabled?: boolean;
  features?: Partial<Record<"translate" | "summarize" | "triage" | "minutes", AssistFeature>>;
  voice?: { enabled?: boolean };
  is_admin?: boolean;
  langs?: Record<string, unknown>;
}

export const CONFIG_TTL_MS = 60_000;
const OFF: AssistConfig = { enabled: false, features: {}, is_admin: false, langs: {} };
let cached: { promise: Promise<AssistConfig>; at: number } | null = null;

/** The configuration, shared by every caller for a minute; a failure reads as "assistant off" for that minute. */
export function assistConfig(force = false): Promise<AssistConfig> {
  if (!cached || force || Date.now() - cached.at > CONFIG_TTL_MS) {
    cached = { at: Date.now(), promise: assistFetch<AssistConfig>("GET", "config").catch(() => OFF) };
  }
  return cached.promise;
}

/** Whether the assistant and one of its features are on. */
export function featureOn(config: AssistConfig, feature: keyof NonNullable<AssistConfig["features"]>): boolean {
  return config.enabled === true && config.features?.[feature]?.enabled === true;
}

export interface MinutesTodo {
  text: string;
  owner?: string;
  due?: string;
}

export interface MeetingMinutes {
  title: string;
  started_at: number;
  duration_min: number;
  participants: string[];
  overview: string;
  decisions: string[];
  todos: MinutesTodo[];
  points: string[];
  transcript: Array<{ start: number; speaker: string; text: string }>;
  model: { label: string };
  stt: string;
  by: string;
  at: number;
}

export async function getMinutes(roomId: string, callId: string): Promise<MeetingMinutes | undefined> {
  const query = new URLSearchParams({ room_id: roomId, call_id: callId });
  return (await assistFetch<{ minutes?: MeetingMinutes }>("GET", `minutes?${query}`)).minutes;
}

export async function createMinutes(request: { room_id: string; call_id: string; event_id: string; room_name: string }): Promise<MeetingMinutes | undefined> {
  return (await assistFetch<{ minutes?: MeetingMinutes }>("POST", "minutes", request)).minutes;
}

const OWN_TEXT = new Set(["DOVRASK_ASSIST_OFF", "DOVRASK_ASSIST_QUOTA", "DOVRASK_ASSIST_RESIDENCY", "DOVRASK_ASSIST_NOKEY"]);

export function assistErrorText(error: unknown): string {
  const e = error as { code?: unknown; status?: unknown; message?: unknown } | null;
  if (e && typeof e === "object") {
    if (typeof e.code === "string" && OWN_TEXT.has(e.code) && typeof e.message === "string") return e.message;
    if (e.status === 403) return t("没有权限读取这个会话", "No permission to read this chat");
    if (error instanceof Error && error.message) return t("AI 暂时不可用：{error}", "AI is unavailable right now: {error}", { error: error.message });
  }
  return t("AI 暂时不可用，请稍后再试", "AI is unavailable right now. Try again later");
}
