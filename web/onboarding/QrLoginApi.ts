// QR sign-in: the QR texts, the new device's requests (cloud relay or the workspace gateway) and
// the signed-in side's requests, plus opening the relay's sealed login.
import type { LoginReply } from "../core/accounts";
import { DEFAULT_HOMESERVER, LAST_SERVER_KEY, type SessionOrg, type SessionRecord, apiBaseFor, listSessions } from "../core/index";
import { sessionFetch } from "../core/gateway";
import { t } from "../shell/i18n";
import { CLOUD } from "./cloud";
import { QrApiError } from "./devices";

export { QrApiError };

// The relay seals with the same label.
export const QR_HKDF_INFO = "dovrask-qr-login-v1";

export type QrState = "pending" | "scanned" | "confirmed" | "cancelled" | "expired" | "claimed";

export interface ParsedQr {
  kind: "cloud" | "direct";
  host: string;
  id: string;
  serverName?: string;
}

const ID_RE = /^[A-Za-z0-9_-]{10,64}$/;
const SERVER_RE = /^[A-Za-z0-9_.:-]{1,255}$/;

export const cloudQrText = (id: string, cloud: string = CLOUD) => cloud + "/qr/open#v=2&i=" + encodeURIComponent(id);

export function qrOpenUrl(homeserver: string, serverName: string, id: string): string {
  return homeserver.replace(/\/$/, "") + "/_dovrask/qrlogin/open#v=1&s=" + encodeURIComponent(serverName) + "&i=" + encodeURIComponent(id);
}

export function parseQrUrl(text: string): ParsedQr | null {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  const q = new URLSearchParams(url.hash.replace(/^#/, ""));
  const id = q.get("i") ?? "";
  if (!ID_RE.test(id)) return null;
  if (url.pathname.endsWith("/_cloud/qr/open") && q.get("v") === "2") return { kind: "cloud", host: url.host, id };
  const s = q.get("s") ?? "";
  if (url.pathname.endsWith("/_dovrask/qrlogin/open") && q.get("v") === "1" && SERVER_RE.test(s)) return { kind: "direct", host: url.host, serverName: s, id };
  return null;
}

// ---- new device ------------------------------------------------------------

export interface StartReply {
  id: string;
  secret: string;
  server_name?: string;
  expires_in: number;
}

export interface PollReply {
  state: QrState;
  user?: { displayname?: string; avatar?: string | null } | null;
  org?: { slug: string; name: string; avatar?: string | null; homeserver: string } | null;
  sealed?: { epk: JsonWebKey; iv: string; ct: string } | null;
  login?: LoginReply | null;
}

const isLoopback = (host: string) => host === "localhost" || host === "127.0.0.1" || host === "[::1]" || host.endsWith(".localhost");

/** Logins come back in the poll reply, so plain http is used only where nothing leaves the machine. */
export function assertSafeBase(base: string): void {
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    throw new QrApiError(0, "M_INVALID_URL", t("连接不上服务器，请检查网络或服务器地址", "Can’t reach the server. Check your network or the server address"));
  }
  if (url.protocol === "https:" || (url.protocol === "http:" && isLoopback(url.hostname))) return;
  throw new QrApiError(0, "M_INSECURE", t("扫码登录需要 https 地址", "QR sign-in needs an https address"));
}

async function jsonBody(reply: Response): Promise<Record<string, unknown>> {
  try {
    return ((await reply.json()) as Record<string, unknown> | null) ?? {};
  } catch {
    return {};
  }
}

// The relay answers in the cloud's error shape {error: code, message}, the gateway in its own {errcode, error}.
async function checked<T>(reply: Response, relay = false): Promise<T> {
  const data = await jsonBody(reply);
  if (reply.ok) return data as T;
  const code = relay ? data.error : data.errcode;
  const text = relay ? data.message : data.error;
  throw new QrApiError(
    reply.status,
    typeof code === "string" && code ? code : "M_UNKNOWN",
    typeof text === "string" && text ? text : t("请求失败（{status}）", "Request failed ({status})", { status: reply.status }),
  );
}

async function post<T>(url: string, body: unknown, init: { signal?: AbortSignal; keepalive?: boolean; relay?: boolean } = {}): Promise<T> {
  const reply = await fetch(url, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
    signal: init.signal,
    keepalive: init.keepalive,
  });
  return checked<T>(reply, init.relay);
}

export const relayStart = (body: { device_name: string; kind: string; pubkey: JsonWebKey }) => post<StartReply>(CLOUD + "/qr/start", body, { relay: true });
export const relayPoll = (id: string, secret: string, state: string, signal?: AbortSignal) => post<PollReply>(CLOUD + "/qr/poll", { id, secret, state }, { relay: true, signal });
export const relayAbandon = (id: string, secret: string) => post(CLOUD + "/qr/abandon", { id, secret }, { relay: true, keepalive: true }).catch(() => undefined);

export function qrStart(base: string, device_name: string, kind: string): Promise<StartReply> {
  assertSafeBase(base);
  return post<StartReply>(base + "/_dovrask/qrlogin/start", { device_name, kind });
}

export function qrPoll(base: string, id: string, secret: string, state: string, signal?: AbortSignal): Promise<PollReply> {
  assertSafeBase(base);
  return post<PollReply>(base + "/_dovrask/qrlogin/poll", { id, secret, state }, { signal });
}

export const qrAbandon = (base: string, id: string, secret: string) => post(base + "/_dovrask/qrlogin/abandon", { id, secret }, { keepalive: true }).catch(() => undefined);

// ---- sealed login ----------------------------------------------------------

export function base64urlDecode(text: string): Uint8Array<ArrayBuffer> {
  let b = text.replace(/-/g, "+").replace(/_/g, "/");
  while (b.length % 4) b += "=";
  const raw = atob(b);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

export function newQrKeyPair(): Promise<CryptoKeyPair> {
  return crypto.subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, false, ["deriveBits"]);
}

export async function publicJwk(pair: CryptoKeyPair): Promise<JsonWebKey> {
  const jwk = await crypto.subtle.exportKey("jwk", pair.publicKey);
  return { kty: "EC", crv: "P-256", x: jwk.x, y: jwk.y };
}

export async function openSealed(privateKey: CryptoKey, relayId: string, sealed: { epk: JsonWebKey; iv: string; ct: string }): Promise<LoginReply> {
  const utf8 = (s: string) => new TextEncoder().encode(s);
  const epk = await crypto.subtle.importKey("jwk", { kty: "EC", crv: "P-256", x: sealed.epk.x, y: sealed.epk.y }, { name: "ECDH", namedCurve: "P-256" }, false, []);
  const bits = await crypto.subtle.deriveBits({ name: "ECDH", public: epk }, privateKey, 256);
  const hkdf = await crypto.subtle.importKey("raw", bits, "HKDF", false, ["deriveKey"]);
  const key = await crypto.subtle.deriveKey({ name: "HKDF", hash: "SHA-256", salt: utf8(relayId), info: utf8(QR_HKDF_INFO) }, hkdf, { name: "AES-GCM", length: 256 }, false, ["decrypt"]);
  const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: base64urlDecode(sealed.iv), additionalData: utf8(relayId) }, key, base64urlDecode(sealed.ct));
  const login = JSON.parse(new TextDecoder().decode(plain)) as LoginReply;
  if (!login?.access_token || !login.user_id) throw new Error("sealed login without a token");
  return login;
}

// ---- choices ---------------------------------------------------------------

export function lastServer(): { homeserver: string; org: SessionOrg | null } {
  try {
    const parsed = JSON.parse(localStorage.getItem(LAST_SERVER_KEY) ?? "null") as { homeserver?: string; org?: SessionOrg | null } | null;
    if (parsed?.homeserver) return { homeserver: parsed.homeserver, org: parsed.org ?? null };
  } catch {
    // falls through to the default
  }
  return { homeserver: DEFAULT_HOMESERVER, org: null };
}

/** Cloud mode unless the last sign-in was a password sign-in to a server of its own. */
export function cloudModeChosen(cloud: string = CLOUD): boolean {
  if (!cloud) return false;
  try {
    const parsed = JSON.parse(localStorage.getItem(LAST_SERVER_KEY) ?? "null") as { homeserver?: string; org?: unknown } | null;
    return !parsed?.homeserver || !!parsed.org;
  } catch {
    return true;
  }
}

export function showQrFirst(inMobileApp: boolean): boolean {
  if (inMobileApp) return false;
  try {
    return !(matchMedia("(pointer: coarse)").matches && innerWidth < 768);
  } catch {
    return true;
  }
}

export function sessionForDirectQr(parsed: ParsedQr, sessions: SessionRecord[] = listSessions()): SessionRecord | undefined {
  return sessions.find((s) => s.userId.endsWith(":" + parsed.serverName));
}

export function sessionsForCloudQr(parsed: ParsedQr, sessions: SessionRecord[] = listSessions()): SessionRecord[] {
  const host = parsed.host.replace(/^app\./, "");
  return sessions.filter((s) => {
    if (!s.org || !s.homeserver) return false;
    try {
      return new URL(s.homeserver).host.endsWith("." + host);
    } catch {
      return false;
    }
  });
}

// ---- signed-in side --------------------------------------------------------

export interface ScanReply {
  device: { name?: string; kind?: "desktop" | "web"; os?: string; browser?: string; ip?: string; location?: string; created?: string | number; same_network?: boolean };
  user: { displayname?: string };
  expires_in: number;
}

async function signedIn<T>(account: SessionRecord, op: string, id: string, relay: boolean): Promise<T> {
  const url = apiBaseFor(account.homeserver) + "/_dovrask/qrlogin/" + (relay ? "relay/" : "") + op;
  const reply = await sessionFetch(account.userId, url, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ id }) });
  return checked<T>(reply);
}

export const qrScan = (account: SessionRecord, id: string, relay: boolean) => signedIn<ScanReply>(account, "scan", id, relay);
export const qrConfirm = (account: SessionRecord, id: string, relay: boolean) => signedIn(account, "confirm", id, relay);
export const qrCancel = (account: SessionRecord, id: string, relay: boolean) => signedIn(account, "cancel", id, relay).catch(() => undefined);

export const QrLoginApi = { parseQrUrl, qrOpenUrl, qrStart, qrPoll, qrAbandon, qrScan, qrConfirm, qrCancel, lastServer, showQrFirst, sessionForDirectQr, sessionsForCloudQr };
