// Client of the gateway's call service: LiveKit tokens, host actions, join requests, participant
// status and meeting summaries. Tokens asked for when a ring arrives wait in a short cache so that
// answering does not wait for the service.
import { currentHomeserver } from "../core/index";
import { authFetch } from "../core/gateway";

export interface CallRef {
  room_id: string;
  call_id: string;
  via?: string;
}

export interface CallTokenReply {
  url: string;
  token: string;
  guest?: boolean;
  started_at?: number;
}

export interface CallSummary {
  attendees: string[];
  shared: boolean;
}

export interface KnockStatus {
  status: string;
  ended: boolean;
}

export type HostAction = "mute_all" | "mute" | "remove" | "lock" | "unlock" | "admit" | "deny" | "transfer" | "end";

export class CallServiceError extends Error {
  constructor(
    message: string,
    readonly code: string,
    readonly status: number,
  ) {
    super(message);
    this.name = "CallServiceError";
  }
}

export const TOKEN_CACHE_MS = 60_000;

export function callServiceBase(): string {
  return currentHomeserver().replace(/:8008\/?$/, ":8010").replace(/\/$/, "");
}

type Fields = Record<string, string | number | boolean | null | undefined>;

function present(fields: Fields): Record<string, string | number | boolean> {
  const out: Record<string, string | number | boolean> = {};
  for (const [k, v] of Object.entries(fields)) if (v !== undefined && v !== null && v !== "") out[k] = v;
  return out;
}

async function readJson(res: Response): Promise<Record<string, unknown>> {
  try {
    const body: unknown = await res.json();
    return body && typeof body === "object" ? (body as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export async function callRequest<T = Record<string, unknown>>(method: string, op: string, fields: Fields): Promise<T> {
  const sent = present(fields);
  let url = `${callServiceBase()}/_dovrask/call/${op}`;
  const init: RequestInit = { method };
  if (method === "GET") {
    const query = new URLSearchParams(Object.entries(sent).map(([k, v]) => [k, String(v)])).toString();
    if (query) url += `?${query}`;
  } else {
    init.body = JSON.stringify(sent);
    init.headers = { "content-type": "application/json" };
  }
  const res = await authFetch(url, init);
  const body = await readJson(res);
  if (res.status < 200 || res.status > 299) {
    const message = typeof body.error === "string" && body.error ? body.error : `HTTP ${res.status}`;
    const code = typeof body.errcode === "string" && body.errcode ? body.errcode : "M_UNKNOWN";
    throw new CallServiceError(message, code, res.status);
  }
  return body as T;
}

function refFields(ref: CallRef): Fields {
  return { room_id: ref.room_id, call_id: ref.call_id, via: ref.via };
}

// ---- token cache ------------------------------------------------------------

const tokenCache = new Map<string, Promise<CallTokenReply>>();

function cacheKey(ref: CallRef): string {
  return `${ref.room_id}/${ref.call_id}/${ref.via ?? ""}`;
}

function dropIfSame(key: string, pending: Promise<CallTokenReply>): void {
  if (tokenCache.get(key) === pending) tokenCache.delete(key);
}

export function prefetchCallToken(ref: CallRef): Promise<CallTokenReply> {
  const key = cacheKey(ref);
  const pending = callRequest<CallTokenReply>("POST", "token", refFields(ref));
  tokenCache.set(key, pending);
  pending.catch(() => dropIfSame(key, pending));
  setTimeout(() => dropIfSame(key, pending), TOKEN_CACHE_MS);
  return pending;
}

export function callToken(ref: CallRef, create = false): Promise<CallTokenReply> {
  const key = cacheKey(ref);
  const cached = create ? undefined : tokenCache.get(key);
  tokenCache.delete(key);
  return cached ?? callRequest<CallTokenReply>("POST", "token", { ...refFields(ref), create: create || undefined });
}

// ---- other operations ---------------------------------------------------------

export async function callParticipants(ref: CallRef): Promise<Array<{ identity: string }>> {
  const r = await callRequest<{ participants?: Array<{ identity: string }> }>("GET", "status", refFields(ref));
  return Array.isArray(r.participants) ? r.participants : [];
}

export async function callSummary(ref: CallRef): Promise<CallSummary> {
  const r = await callRequest<Partial<CallSummary>>("GET", "summary", refFields(ref));
  return { attendees: Array.isArray(r.attendees) ? r.attendees : [], shared: r.shared === true };
}

export async function reportCallEvent(ref: CallRef, kind: "join" | "share"): Promise<void> {
  try {
    await callRequest("POST", "event", { ...refFields(ref), kind });
  } catch {
    // bookkeeping only: the call goes on without it
  }
}

export async function setCallHand(ref: CallRef, raised: boolean): Promise<void> {
  await callRequest("POST", "event", { ...refFields(ref), kind: "hand", raised });
}

export async function linkCallGroup(ref: CallRef, groupId: string): Promise<void> {
  await callRequest("POST", "link", { ...refFields(ref), group_id: groupId });
}

export function postHostAction(ref: CallRef, action: HostAction, target?: string): Promise<{ muted?: number; attendees?: string[]; shared?: boolean }> {
  return callRequest("POST", "host", { ...refFields(ref), action, target });
}

export async function postKnock(ref: CallRef): Promise<void> {
  await callRequest("POST", "knock", refFields(ref));
}

export async function getKnock(ref: CallRef): Promise<KnockStatus> {
  const r = await callRequest<Partial<KnockStatus>>("GET", "knock", refFields(ref));
  return { status: typeof r.status === "string" ? r.status : "pending", ended: r.ended === true };
}

export const callApi = {
  callServiceBase,
  callRequest,
  callToken,
  prefetchCallToken,
  callParticipants,
  callSummary,
  reportCallEvent,
  setCallHand,
  linkCallGroup,
  postHostAction,
  postKnock,
  getKnock,
};
