// Client of the gateway's built-in assistant: one request function, the cached configuration,
// the operations, and the one rule that words any assistant failure for the user.
import { apiBase, apiBaseFor, currentSession, listSessions } from "../core/index";
import { authFetch, sessionFetch } from "../core/gateway";
import { t } from "../shell/i18n";

export class AssistError extends Error {
  constructor(
    message: string,
    readonly code: string,
    readonly status: number,
    /** Why the service refused, for refusals the client words itself. */
    readonly reason?: string,
    /** The values the refusal's text names (a vendor, say). */
    readonly values?: Record<string, string>,
  ) {
    super(message);
  }
}

export type AssistFetch = <T = Record<string, unknown>>(method: string, op: string, body?: unknown) => Promise<T>;

export const assistFetch: AssistFetch = (method, op, body) => assistRequest((init) => authFetch(`${apiBase}/_dovrask/assist/${op}`, init), method, body);

/**
 * The assistant of the workspace `slug` through that workspace's own session, whichever workspace is
 * open; the open one's when no slug is given.
 */
export function assistFetchFor(slug?: string): AssistFetch {
  if (!slug || currentSession()?.org?.slug === slug) return assistFetch;
  return (method, op, body) => {
    const account = listSessions().find((s) => s.org?.slug === slug);
    if (!account) return Promise.reject(new AssistError(t("没有登录该组织", "Not signed in to this organization"), "M_FORBIDDEN", 0));
    return assistRequest((init) => sessionFetch(account.userId, `${apiBaseFor(account.homeserver)}/_dovrask/assist/${op}`, init), method, body);
  };
}

async function assistRequest<T>(send: (init: RequestInit) => Promise<Response>, method: string, body?: unknown): Promise<T> {
  const init: RequestInit = { method };
  if (body !== undefined) {
    init.headers = { "content-type": "application/json" };
    init.body = JSON.stringify(body);
  }
  const res = await send(init);
  let reply: Record<string, unknown> = {};
  try {
    const parsed: unknown = await res.json();
    if (parsed && typeof parsed === "object") reply = parsed as Record<string, unknown>;
  } catch {
    // an unparsable reply counts as empty
  }
  if (!res.ok) {
    const message = typeof reply.error === "string" && reply.error ? reply.error : `HTTP ${res.status}`;
    const reason = typeof reply.reason === "string" ? reply.reason : undefined;
    const values = Object.fromEntries(Object.entries(reply).filter((e): e is [string, string] => typeof e[1] === "string" && !["error", "errcode", "reason"].includes(e[0])));
    throw new AssistError(message, typeof reply.errcode === "string" && reply.errcode ? reply.errcode : "M_UNKNOWN", res.status, reason, values);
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
let cached: { promise: Promise<AssistConfig>; at: number; owner: string } | null = null;

/**
 * The configuration, shared by every caller for a minute; a failure reads as "assistant off" for that
 * minute. It belongs to the account it was read for: after a switch the next caller reads afresh, so
 * no workspace sees another's features or admin right.
 */
export function assistConfig(force = false): Promise<AssistConfig> {
  const owner = currentSession()?.userId ?? "";
  if (!cached || force || cached.owner !== owner || Date.now() - cached.at > CONFIG_TTL_MS) {
    cached = { at: Date.now(), owner, promise: assistFetch<AssistConfig>("GET", "config").catch(() => OFF) };
  }
  return cached.promise;
}

/** Whether the assistant and one of its features are on. */
export function featureOn(config: AssistConfig, feature: keyof NonNullable<AssistConfig["features"]>): boolean {
  return config.enabled === true && config.features?.[feature]?.enabled === true;
}

/** Voice transcription has its own flag at the top level; the assistant's `enabled` is not consulted. */
export function voiceOn(config: AssistConfig): boolean {
  return config.voice?.enabled === true;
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

export interface TranslateResult {
  text?: string;
  same?: boolean;
  model?: string;
}

export interface TranslateReply {
  results?: Record<string, TranslateResult>;
  model?: { label?: string };
}

export function translate(roomId: string, items: Array<{ event_id: string; text: string }>, target: string): Promise<TranslateReply> {
  return assistFetch<TranslateReply>("POST", "translate", { room_id: roomId, items, target });
}

export interface SummaryItem {
  text: string;
  refs?: string[];
}

export interface SummaryTodo extends SummaryItem {
  owner?: string;
  due?: string;
}

export interface SummaryRequest {
  room_id: string;
  room_name: string;
  mode: "unread" | "recent" | "range";
  count?: number;
  from_ts?: number;
  to_ts?: number;
}

export interface SummaryReply {
  summary?: { overview?: string; conclusions?: SummaryItem[]; todos?: SummaryTodo[]; questions?: SummaryItem[] };
  range?: { count?: number };
  model?: { label?: string; mock?: boolean };
  usage?: { points?: number };
}

export function summarize(request: SummaryRequest): Promise<SummaryReply> {
  return assistFetch<SummaryReply>("POST", "summarize", request);
}

export interface TriageRoom {
  room_id: string;
  name: string;
  dm: boolean;
  unread: number;
  highlight: number;
  last_event_id: string;
  members: number;
}

export type TriageBucket = "act" | "know" | "skip";

export interface TriageItem {
  room_id: string;
  room_name?: string;
  bucket: TriageBucket;
  reason?: string;
  summary?: string;
  refs?: string[];
  model?: string;
  unread?: number;
}

export interface TriageReply {
  items?: TriageItem[];
  pending?: string[];
  error?: string;
}

export function triage(rooms: TriageRoom[]): Promise<TriageReply> {
  return assistFetch<TriageReply>("POST", "triage", { rooms });
}

const OWN_TEXT = new Set(["DOVRASK_ASSIST_OFF", "DOVRASK_ASSIST_QUOTA", "DOVRASK_ASSIST_RESIDENCY", "DOVRASK_ASSIST_NOKEY"]);

// Refusals the service names by a reason: the client says them in the page's language (the service's
// text is Chinese only), still behind "AI is unavailable right now".
// text-pairs
export const ASSIST_REASON_TEXTS: Record<string, [string, string]> = {
  missing_meeting: ["缺少会议参数", "The meeting details are missing"],
  not_meeting_end: ["这条记录不是这次会议的结束记录", "This record isn’t the end of this meeting"],
  too_many_items: ["每次最多 15 条，且要指定目标语言", "At most 15 messages at a time, with a target language"],
  unknown_mode: ["不认识的总结方式", "Unknown kind of summary"],
  too_many_rooms: ["每次最多 60 个会话", "At most 60 chats at a time"],
  missing_voice: ["缺少语音消息参数", "The voice message details are missing"],
  busy: ["上一条语音还在转文字，请稍后再试", "The previous voice message is still being transcribed. Try again shortly"],
  voice_not_found: ["找不到这条语音消息", "Voice message not found"],
  not_voice: ["这条消息不是语音", "This message isn’t a voice message"],
  audio_gone: ["语音文件取不到了", "The voice file can’t be fetched anymore"],
  undecodable: ["无法解码这段语音，不是能识别的音频", "Can’t decode this voice message; it isn’t audio that can be read"],
  too_long: ["语音超过 5 分钟，不能转文字", "Voice messages over 5 minutes can’t be transcribed"],
  timed_out: ["语音识别超时", "Speech recognition timed out"],
  failed: ["语音识别出错了", "Speech recognition failed"],
  no_model: ["模型不存在", "The chosen model doesn’t exist"],
  upstream: ["连不上 {vendor}：测试环境不能连接外部模型", "Can’t reach {vendor}: the test environment can’t connect to outside models"],
};

export function assistErrorText(error: unknown): string {
  const e = error as { code?: unknown; status?: unknown; message?: unknown; reason?: unknown; values?: Record<string, string> } | null;
  if (e && typeof e === "object") {
    if (typeof e.code === "string" && OWN_TEXT.has(e.code) && typeof e.message === "string") return e.message;
    if (e.status === 403) return t("没有权限读取这个会话", "No permission to read this chat");
    // A refusal the client knows by its reason is worded in the page's language, not the server's.
    const own = typeof e.reason === "string" && Object.hasOwn(ASSIST_REASON_TEXTS, e.reason) ? ASSIST_REASON_TEXTS[e.reason] : undefined;
    const message = own ? t(own[0], own[1], e.values) : error instanceof Error ? error.message : ""; // text-pairs
    if (message) return t("AI 暂时不可用：{error}", "AI is unavailable right now: {error}", { error: message });
  }
  return t("AI 暂时不可用，请稍后再试", "AI is unavailable right now. Try again later");
}
