import { describe, expect, it, vi } from "vitest";
import type { SessionRecord } from "../core/index";

async function load() {
  vi.resetModules();
  localStorage.setItem("qevo.lang", "zh");
  return import("./QrLoginApi");
}

const ID = "abcdefghij_-12";

describe("parseQrUrl", () => {
  it.each([
    [`http://localhost:8008/_cloud/qr/open#v=2&i=${ID}`, { kind: "cloud", host: "localhost:8008", id: ID }],
    [`  https://acme.example.com/_dovrask/qrlogin/open#v=1&s=acme.example.com&i=${ID} `, { kind: "direct", host: "acme.example.com", serverName: "acme.example.com", id: ID }],
    [`https://acme.example.com/_dovrask/qrlogin/open#v=1&s=acme&i=abcdefghi`, null],
    [`https://acme.example.com/_dovrask/qrlogin/open#v=2&s=acme&i=${ID}`, null],
    [`https://x.example/_cloud/qr/open#v=2&i=${ID}!`, null],
    [`ftp://x.example/_cloud/qr/open#v=2&i=${ID}`, null],
    ["not a url", null],
  ])("%s", async (text, parsed) => {
    const { parseQrUrl } = await load();
    expect(parseQrUrl(text)).toEqual(parsed);
  });
});

describe("accounts for a scanned code", () => {
  const acc = (userId: string, homeserver: string, org: boolean): SessionRecord => ({ userId, deviceId: "D", homeserver, accessToken: "t", org: org ? { slug: "s", name: "S" } : null });
  const list = [acc("@a:acme.qevo.localhost", "http://acme.qevo.localhost:8008", true), acc("@b:beta.qevo.localhost", "http://beta.qevo.localhost:8008", true), acc("@c:own.example", "https://own.example", false)];

  it("cloud codes match workspace accounts below the relay's host, without its app. label", async () => {
    const { sessionsForCloudQr } = await load();
    expect(sessionsForCloudQr({ kind: "cloud", host: "app.qevo.localhost:8008", id: ID }, list).map((a) => a.userId)).toEqual(["@a:acme.qevo.localhost", "@b:beta.qevo.localhost"]);
    expect(sessionsForCloudQr({ kind: "cloud", host: "other.example", id: ID }, list)).toEqual([]);
  });

  it("direct codes match the account on that server name", async () => {
    const { sessionForDirectQr } = await load();
    expect(sessionForDirectQr({ kind: "direct", host: "own.example", serverName: "own.example", id: ID }, list)?.userId).toBe("@c:own.example");
  });
});

describe("direct mode addresses", () => {
  it.each([
    ["https://chat.example.com", true],
    ["http://localhost:8010", true],
    ["http://acme.qevo.localhost:8010", true],
    ["http://127.0.0.1:8010", true],
    ["http://chat.example.com", false],
    ["http://10.0.0.5:8010", false],
  ])("%s is allowed: %s", async (base, allowed) => {
    const { assertSafeBase } = await load();
    if (allowed) expect(() => assertSafeBase(base)).not.toThrow();
    else expect(() => assertSafeBase(base)).toThrow(expect.objectContaining({ code: "M_INSECURE" }));
  });
});

// Seals as the relay does: a fresh P-256 key, HKDF-SHA-256 with the id as salt, AES-GCM with `aad`.
async function seal(peer: JsonWebKey, id: string, login: unknown, aad = id, info = "dovrask-qr-login-v1") {
  const enc = new TextEncoder();
  const b64 = (b: ArrayBuffer | Uint8Array) => btoa(String.fromCharCode(...new Uint8Array(b))).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  const mine = await crypto.subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, true, ["deriveBits"]);
  const pub = await crypto.subtle.importKey("jwk", peer, { name: "ECDH", namedCurve: "P-256" }, false, []);
  const bits = await crypto.subtle.deriveBits({ name: "ECDH", public: pub }, mine.privateKey, 256);
  const hk = await crypto.subtle.importKey("raw", bits, "HKDF", false, ["deriveKey"]);
  const key = await crypto.subtle.deriveKey({ name: "HKDF", hash: "SHA-256", salt: enc.encode(id), info: enc.encode(info) }, hk, { name: "AES-GCM", length: 256 }, false, ["encrypt"]);
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const ct = await crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: enc.encode(aad) }, key, enc.encode(JSON.stringify(login)));
  const epk = await crypto.subtle.exportKey("jwk", mine.publicKey);
  return { epk: { kty: "EC", crv: "P-256", x: epk.x, y: epk.y }, iv: b64(iv), ct: b64(ct) };
}

describe("sealed logins", () => {
  const login = { access_token: "syt_x", refresh_token: "r", expires_in_ms: 60000, user_id: "@a:acme", device_id: "DEV" };

  it("opens a login sealed to this code's key and refuses one bound to another id or label", async () => {
    const { newQrKeyPair, publicJwk, openSealed } = await load();
    const pair = await newQrKeyPair();
    expect(pair.privateKey.extractable).toBe(false);
    const jwk = await publicJwk(pair);
    expect(Object.keys(jwk).sort()).toEqual(["crv", "kty", "x", "y"]);
    expect(await openSealed(pair.privateKey, ID, await seal(jwk, ID, login))).toEqual(login);
    await expect(openSealed(pair.privateKey, ID, await seal(jwk, ID, login, "another-id-123"))).rejects.toThrow();
    await expect(openSealed(pair.privateKey, ID, await seal(jwk, ID, login, ID, "other-label"))).rejects.toThrow();
  });
});
