// Authenticated requests to the gateway services and the refresh of Matrix access tokens.
import { t } from "../shell/i18n";
import {
  type SessionRecord,
  DEFAULT_HOMESERVER,
  clientHolder,
  listSessions,
  saveSessions,
} from "./index";

export { apiBase, apiBaseFor } from "./index";

// The gateway services' error reply; each client turns it into its own error.
export interface GatewayErrorBody {
  error?: string;
  errcode?: string;
}

export const REFRESH_MARGIN_MS = 600_000;
export const TOKEN_CHECK_MS = 60_000;

// What the chat core holds per account; it registers itself here so this module never imports it.
export interface TokenHolders {
  liveToken(userId: string): string | undefined;
  pollerToken(userId: string): string | undefined;
  pushTokens(record: SessionRecord): void;
  expire(userId: string): void;
}

let holders: TokenHolders = {
  liveToken: () => undefined,
  pollerToken: () => undefined,
  pushTokens: () => undefined,
  expire: () => undefined,
};

export function bindTokenHolders(next: TokenHolders): void {
  holders = next;
}

type Input = string | URL | Request;

function bearerOf(init: RequestInit | undefined): string | null {
  const value = new Headers(init?.headers).get("authorization");
  if (!value) return null;
  const token = value.replace(/^bearer\s+/i, "");
  return token || null;
}

function withToken(init: RequestInit, token: string): RequestInit {
  const headers = new Headers(init.headers);
  headers.set("authorization", "Bearer " + token);
  return { ...init, headers };
}

// A refused request is sent again, so a body that can be read only once is buffered first.
export async function replayable(input: Input, init: RequestInit = {}): Promise<[string | URL, RequestInit]> {
  let url: string | URL = input as string | URL;
  let next = init;
  if (typeof Request !== "undefined" && input instanceof Request) {
    url = input.url;
    const body = input.body ? await input.clone().arrayBuffer() : undefined;
    next = {
      method: input.method,
      headers: input.headers,
      signal: input.signal,
      credentials: input.credentials,
      ...init,
      body: init.body ?? body,
    };
  }
  if (typeof ReadableStream !== "undefined" && next.body instanceof ReadableStream) {
    const { duplex: _d, ...rest } = next as RequestInit & { duplex?: string };
    next = { ...rest, body: await new Response(next.body).arrayBuffer() };
  }
  return [url, next];
}

export async function errcodeOf(reply: Response): Promise<string | undefined> {
  try {
    const body = (await reply.clone().json()) as GatewayErrorBody | null;
    return typeof body?.errcode === "string" ? body.errcode : undefined;
  } catch {
    return undefined;
  }
}

export async function retryAfterRefresh(
  userId: string,
  url: string | URL,
  init: RequestInit | undefined,
  reply: Response,
): Promise<Response> {
  if (reply.status !== 401) return reply;
  const carried = bearerOf(init);
  if (!carried) return reply;
  if ((await errcodeOf(reply)) !== "M_UNKNOWN_TOKEN") return reply;
  const fresh = await refreshSession(userId, carried).catch(() => null);
  if (!fresh || fresh === carried) return reply;
  return fetch(url, withToken(init ?? {}, fresh));
}

async function send(userId: string, token: string, input: Input, init: RequestInit): Promise<Response> {
  const [url, body] = await replayable(input, init);
  const first = withToken(body, token);
  return retryAfterRefresh(userId, url, first, await fetch(url, first));
}

export async function authFetch(input: Input, init: RequestInit = {}): Promise<Response> {
  const record = clientHolder.hasClient() ? clientHolder.current() : null;
  if (!record) throw new Error(t("未登录", "Not signed in"));
  return send(record.userId, record.accessToken, input, init);
}

export async function sessionFetch(userId: string, input: Input, init: RequestInit = {}): Promise<Response> {
  const stored = listSessions().find((r) => r.userId === userId);
  if (!stored) throw new Error(t("没有登录该组织", "Not signed in to this organization"));
  return send(userId, holders.liveToken(userId) ?? stored.accessToken, input, init);
}

const inFlight = new Map<string, Promise<string | null>>();

export function refreshSession(userId: string, usedToken?: string): Promise<string | null> {
  const running = inFlight.get(userId);
  if (running) return running;
  const run = doRefresh(userId, usedToken).finally(() => inFlight.delete(userId));
  inFlight.set(userId, run);
  return run;
}

function homeserverBase(record: SessionRecord): string {
  return (record.homeserver || DEFAULT_HOMESERVER).replace(/\/+$/, "");
}

async function doRefresh(userId: string, usedToken?: string): Promise<string | null> {
  const stored = listSessions().find((r) => r.userId === userId);
  if (!stored) return null;
  const held = holders.liveToken(userId) ?? holders.pollerToken(userId);
  // Another caller already refreshed: hand out its token instead of refreshing again.
  if ((usedToken && usedToken !== stored.accessToken) || (held !== undefined && held !== stored.accessToken)) {
    holders.pushTokens(stored);
    return stored.accessToken;
  }
  if (!stored.refreshToken) return null;
  let reply: Response;
  try {
    reply = await fetch(homeserverBase(stored) + "/_matrix/client/v3/refresh", {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ refresh_token: stored.refreshToken }),
    });
  } catch {
    return null;
  }
  if (!reply.ok) {
    let body: GatewayErrorBody = {};
    try {
      body = ((await reply.json()) as GatewayErrorBody | null) ?? {};
    } catch {
      body = {};
    }
    if (reply.status === 401 || reply.status === 403 || body.errcode === "M_UNKNOWN_TOKEN") holders.expire(userId);
    return null;
  }
  let data: { access_token?: unknown; refresh_token?: unknown; expires_in_ms?: unknown };
  try {
    data = (await reply.json()) as typeof data;
  } catch {
    return null;
  }
  if (typeof data?.access_token !== "string" || !data.access_token) return null;
  const next: SessionRecord = { ...stored, accessToken: data.access_token };
  if (typeof data.refresh_token === "string" && data.refresh_token) next.refreshToken = data.refresh_token;
  if (typeof data.expires_in_ms === "number" && data.expires_in_ms > 0) next.expiresAt = Date.now() + data.expires_in_ms;
  else delete next.expiresAt;
  await updateSessionTokens(next);
  return next.accessToken;
}

export async function updateSessionTokens(record: SessionRecord): Promise<void> {
  const list = listSessions().map((r) =>
    r.userId === record.userId
      ? { ...r, accessToken: record.accessToken, refreshToken: record.refreshToken, expiresAt: record.expiresAt }
      : r,
  );
  for (const r of list) {
    if (r.refreshToken === undefined) delete r.refreshToken;
    if (r.expiresAt === undefined) delete r.expiresAt;
  }
  await saveSessions(list);
  holders.pushTokens(record);
}

export function refreshDueTokens(): void {
  if (globalThis.navigator?.onLine === false) return;
  const now = Date.now();
  for (const record of listSessions()) {
    if (record.expiresAt === undefined || !record.refreshToken) continue;
    if (record.expiresAt - now < REFRESH_MARGIN_MS) void refreshSession(record.userId).catch(() => null);
  }
}

// The periodic check and its window triggers; the chat core starts it once when it loads.
export function startTokenChecks(): () => void {
  const timer = setInterval(refreshDueTokens, TOKEN_CHECK_MS);
  const onVisible = () => {
    if (document.visibilityState === "visible") refreshDueTokens();
  };
  window.addEventListener("online", refreshDueTokens);
  window.addEventListener("focus", refreshDueTokens);
  document.addEventListener("visibilitychange", onVisible);
  return () => {
    clearInterval(timer);
    window.removeEventListener("online", refreshDueTokens);
    window.removeEventListener("focus", refreshDueTokens);
    document.removeEventListener("visibilitychange", onVisible);
  };
}

// ---- replies -------------------------------------------------------------------

/** A gateway service's failure: the server's text, else the status, and the status itself. */
export class GatewayError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

/** The reply as a record ({} when it is not JSON); an error status throws `make`(status, text). */
export async function gatewayReply<T>(res: Response, make: (status: number, message: string) => Error = (s, m) => new GatewayError(s, m)): Promise<T> {
  let body: Record<string, unknown> = {};
  try {
    const parsed: unknown = await res.json();
    if (parsed && typeof parsed === "object") body = parsed as Record<string, unknown>;
  } catch {
    body = {};
  }
  if (!res.ok) {
    throw make(res.status, typeof body.error === "string" && body.error ? body.error : t("请求失败（{status}）", "Request failed ({status})", { status: res.status }));
  }
  return body as T;
}
