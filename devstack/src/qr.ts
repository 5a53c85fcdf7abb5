// QR sign-in codes: the cloud relay (login sealed to the new device's P-256 key) and the direct
// mode of a workspace gateway (login handed over as is).
import { createCipheriv, createECDH, createPublicKey, hkdfSync, randomBytes, timingSafeEqual, type JsonWebKey } from "node:crypto";
import type { MatrixLogin } from "./homeserver";
import { HttpError } from "./http";

// The HKDF info label; the new device derives its key with the same text.
export const QR_HKDF_INFO = "dovrask-qr-login-v1";
export const QR_TTL_MS = 120_000;
const LONG_POLL_MS = 20_000;

export type QrState = "pending" | "scanned" | "confirmed" | "cancelled" | "expired" | "claimed";

export interface SealedLogin {
  epk: JsonWebKey;
  iv: string;
  ct: string;
}

export interface QrCode {
  id: string;
  secret: string;
  mode: "cloud" | "direct";
  slug: string; // direct mode: the workspace whose gateway issued it
  pubkey: JsonWebKey | null;
  deviceName: string;
  kind: "desktop" | "web";
  userAgent: string;
  ip: string;
  created: number;
  expiresAt: number;
  state: QrState;
  scanner: { slug: string; userId: string; displayname: string; avatar: string } | null;
  sealed: SealedLogin | null;
  login: MatrixLogin | null;
  org: { slug: string; name: string; avatar: string | null; homeserver: string } | null;
  waiters: Set<() => void>;
}

// Seals the login for the holder of `pub`: ECDH with a fresh key, HKDF-SHA-256 (salt = relay id),
// AES-256-GCM with the relay id as additional data; iv and ciphertext+tag in base64url.
export function sealLogin(pub: JsonWebKey, relayId: string, login: MatrixLogin): SealedLogin {
  const peer = createPublicKey({ key: pub, format: "jwk" });
  const peerRaw = peer.export({ format: "der", type: "spki" }).subarray(-65);
  const ecdh = createECDH("prime256v1");
  ecdh.generateKeys();
  const shared = ecdh.computeSecret(peerRaw);
  const key = Buffer.from(hkdfSync("sha256", shared, Buffer.from(relayId, "utf8"), Buffer.from(QR_HKDF_INFO, "utf8"), 32));
  const iv = randomBytes(12);
  const cipher = createCipheriv("aes-256-gcm", key, iv);
  cipher.setAAD(Buffer.from(relayId, "utf8"));
  const ct = Buffer.concat([cipher.update(JSON.stringify(login), "utf8"), cipher.final(), cipher.getAuthTag()]);
  const epkRaw = ecdh.getPublicKey();
  const epk: JsonWebKey = {
    kty: "EC",
    crv: "P-256",
    x: epkRaw.subarray(1, 33).toString("base64url"),
    y: epkRaw.subarray(33, 65).toString("base64url"),
  };
  return { epk, iv: iv.toString("base64url"), ct: ct.toString("base64url") };
}

// Accepts only a public P-256 key in the JWK form the client sends.
export function checkPubkey(v: unknown): JsonWebKey {
  const k = v as JsonWebKey;
  if (typeof v !== "object" || v === null || k.kty !== "EC" || k.crv !== "P-256" || typeof k.x !== "string" || typeof k.y !== "string" || "d" in k) {
    throw new HttpError(400, "BAD_REQUEST", "公钥格式不对");
  }
  try {
    createPublicKey({ key: { kty: "EC", crv: "P-256", x: k.x, y: k.y }, format: "jwk" });
  } catch {
    throw new HttpError(400, "BAD_REQUEST", "公钥格式不对");
  }
  return { kty: "EC", crv: "P-256", x: k.x, y: k.y };
}

export class QrCodes {
  private readonly codes = new Map<string, QrCode>();
  private readonly starts = new Map<string, number[]>();

  start(init: Pick<QrCode, "mode" | "slug" | "pubkey" | "deviceName" | "kind" | "userAgent" | "ip">): QrCode {
    const now = Date.now();
    const recent = (this.starts.get(init.ip) ?? []).filter((t) => now - t < 60_000);
    if (recent.length >= 30) throw new HttpError(429, "M_LIMIT_EXCEEDED", "刷新太频繁，请稍后再试");
    recent.push(now);
    this.starts.set(init.ip, recent);
    this.sweep();
    const code: QrCode = {
      ...init,
      id: randomBytes(16).toString("base64url"),
      secret: randomBytes(24).toString("base64url"),
      created: now,
      expiresAt: now + QR_TTL_MS,
      state: "pending",
      scanner: null,
      sealed: null,
      login: null,
      org: null,
      waiters: new Set(),
    };
    this.codes.set(code.id, code);
    return code;
  }

  private sweep(): void {
    const now = Date.now();
    for (const [id, c] of this.codes) if (now - c.expiresAt > 10 * 60_000) this.codes.delete(id);
  }

  private refresh(c: QrCode): void {
    if (Date.now() >= c.expiresAt && (c.state === "pending" || c.state === "scanned")) this.set(c, "expired");
  }

  set(c: QrCode, state: QrState): void {
    c.state = state;
    for (const w of c.waiters) w();
    c.waiters.clear();
  }

  // The new device's view: id and secret must both match; a wrong secret looks like an unknown id.
  owned(id: unknown, secret: unknown, mode: QrCode["mode"]): QrCode | undefined {
    if (typeof id !== "string" || typeof secret !== "string") throw new HttpError(400, "BAD_REQUEST", "请求格式不对");
    const c = this.codes.get(id);
    if (!c || c.mode !== mode) return undefined;
    const a = Buffer.from(c.secret);
    const b = Buffer.from(secret);
    return a.length === b.length && timingSafeEqual(a, b) ? c : undefined;
  }

  // The signed-in side's view, by id only (the id is what the QR code shows).
  byId(id: string, mode: QrCode["mode"]): QrCode | undefined {
    const c = this.codes.get(id);
    if (!c || c.mode !== mode) return undefined;
    this.refresh(c);
    return c;
  }

  // Long poll: answers at once when the state differs from the one the device last saw.
  async poll(c: QrCode, seen: string, signal: AbortSignal): Promise<QrCode> {
    this.refresh(c);
    if (c.state === seen && (c.state === "pending" || c.state === "scanned")) {
      await new Promise<void>((resolve) => {
        const done = () => {
          clearTimeout(timer);
          c.waiters.delete(done);
          signal.removeEventListener("abort", done);
          resolve();
        };
        const timer = setTimeout(done, Math.min(LONG_POLL_MS, Math.max(0, c.expiresAt - Date.now()) + 50));
        c.waiters.add(done);
        signal.addEventListener("abort", done);
      });
      this.refresh(c);
    }
    return c;
  }

  // A confirmed login is handed out once; later polls see "claimed".
  claim(c: QrCode): void {
    if (c.state === "confirmed") {
      c.state = "claimed";
      c.sealed = null;
      c.login = null;
    }
  }

  abandon(c: QrCode): void {
    this.codes.delete(c.id);
    this.set(c, "cancelled");
  }
}

export function parseUserAgent(ua: string): { os: string; browser: string } {
  const os = /Windows/.test(ua) ? "Windows" : /Macintosh|Mac OS X/.test(ua) ? "Mac" : /Linux/.test(ua) ? "Linux" : "未知系统";
  const browser = /Edg\//.test(ua) ? "Edge" : /Firefox\//.test(ua) ? "Firefox" : /Chrome\//.test(ua) ? "Chrome" : /Safari\//.test(ua) ? "Safari" : "";
  return { os, browser };
}
