// QR sign-in through the cloud relay, opened on the new device's side with WebCrypto exactly as
// the client does: ECDH P-256, HKDF-SHA-256 (salt = relay id), AES-GCM with the relay id as
// additional data.
import { describe, expect, test } from "vitest";
import { QR_HKDF_INFO } from "../src/qr";
import { CloudUser, MatrixUser, WEB, gatewayUrl, http } from "../src/testkit";

const subtle = globalThis.crypto.subtle;
const enc = new TextEncoder();
const fromB64url = (s: string) => Buffer.from(s.replace(/-/g, "+").replace(/_/g, "/").padEnd(Math.ceil(s.length / 4) * 4, "="), "base64");

interface Sealed {
  epk: JsonWebKey;
  iv: string;
  ct: string;
}

async function open(priv: CryptoKey, sealed: Sealed, relayId: string, aad = relayId): Promise<Record<string, unknown>> {
  const epk = await subtle.importKey("jwk", sealed.epk, { name: "ECDH", namedCurve: "P-256" }, false, []);
  const bits = await subtle.deriveBits({ name: "ECDH", public: epk }, priv, 256);
  const hkdf = await subtle.importKey("raw", bits, "HKDF", false, ["deriveKey"]);
  const key = await subtle.deriveKey({ name: "HKDF", hash: "SHA-256", salt: enc.encode(relayId), info: enc.encode(QR_HKDF_INFO) }, hkdf, { name: "AES-GCM", length: 256 }, false, ["decrypt"]);
  const plain = await subtle.decrypt({ name: "AES-GCM", iv: fromB64url(sealed.iv), additionalData: enc.encode(aad) }, key, fromB64url(sealed.ct));
  return JSON.parse(new TextDecoder().decode(plain));
}

async function newDevice() {
  const pair = (await subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, false, ["deriveBits"])) as CryptoKeyPair;
  const { kty, crv, x, y } = await subtle.exportKey("jwk", pair.publicKey);
  const start = await http<{ id: string; secret: string; expires_in: number }>("POST", `${WEB}/_cloud/qr/start`, {
    body: { device_name: "Qevo Linux 桌面端", kind: "desktop", pubkey: { kty, crv, x, y } },
    headers: { "user-agent": "Mozilla/5.0 (X11; Linux x86_64) Chrome/140.0" },
  });
  expect(start.status).toBe(200);
  const { id, secret } = start.body;
  const poll = (state: string) => http<{ state: string; sealed?: Sealed; org?: { slug: string; homeserver: string }; user?: { displayname: string } }>("POST", `${WEB}/_cloud/qr/poll`, { body: { id, secret, state } });
  return { priv: pair.privateKey, id, poll };
}

describe("QR relay", () => {
  test("a confirmed code hands the new device a sealed login only it can open, once", async () => {
    const phone = await (await CloudUser.signIn(undefined, "扫码人")).enter("acme");
    const device = await newDevice();

    const scan = await phone.gateway<{ device: { os: string; browser: string; kind: string }; user: { displayname: string } }>("POST", "/qrlogin/relay/scan", { id: device.id });
    expect(scan.status).toBe(200);
    expect(scan.body.device).toMatchObject({ os: "Linux", browser: "Chrome", kind: "desktop" });
    expect((await device.poll("pending")).body).toMatchObject({ state: "scanned", user: { displayname: "扫码人" } });

    // Someone else's account may neither take over nor confirm the scanned code.
    const stranger = await MatrixUser.create("acme");
    expect((await stranger.gateway("POST", "/qrlogin/relay/scan", { id: device.id })).status).toBe(409);
    expect((await stranger.gateway("POST", "/qrlogin/relay/confirm", { id: device.id })).status).toBe(403);

    expect((await phone.gateway("POST", "/qrlogin/relay/confirm", { id: device.id })).status).toBe(200);
    const confirmed = (await device.poll("scanned")).body;
    expect(confirmed.state).toBe("confirmed");
    expect(confirmed.org).toMatchObject({ slug: "acme", homeserver: "http://acme.qevo.localhost:8008" });

    await expect(open(device.priv, confirmed.sealed!, device.id, `${device.id}x`)).rejects.toThrow();
    const login = await open(device.priv, confirmed.sealed!, device.id);
    expect(login).toMatchObject({ user_id: phone.userId });
    expect(typeof login.refresh_token).toBe("string");
    const desktop = new MatrixUser(confirmed.org!.homeserver, String(login.user_id), String(login.access_token), String(login.device_id));
    expect(await desktop.api("GET", "/_matrix/client/v3/account/whoami")).toMatchObject({ user_id: phone.userId, device_id: login.device_id });

    expect((await device.poll("confirmed")).body).toMatchObject({ state: "claimed", sealed: null });

    // The device signed in by QR is listed for its owner only, and its owner can sign it out.
    const listed = await phone.gateway<{ devices: Array<{ device_id: string }> }>("GET", "/qrlogin/devices");
    expect(listed.body.devices.map((d) => d.device_id)).toContain(login.device_id);
    expect((await stranger.gateway("POST", "/qrlogin/devices/revoke", { device_id: login.device_id })).body).toMatchObject({ errcode: "M_NOT_FOUND", error: "没有这台设备" });
    expect((await phone.gateway("POST", "/qrlogin/devices/revoke", { device_id: login.device_id })).body).toEqual({ pending: false });
    expect((await desktop.call("GET", "/_matrix/client/v3/account/whoami")).status).toBe(401);
  });

  test("a direct-mode code is confirmed only through the gateway that issued it and hands over the login once", async () => {
    const phone = await MatrixUser.create("acme", { displayname: "直连扫码" });
    const elsewhere = await MatrixUser.create("beta");
    const start = await http<{ id: string; secret: string; server_name: string }>("POST", `${gatewayUrl("acme")}/_dovrask/qrlogin/start`, { body: { device_name: "Qevo 网页版", kind: "web" } });
    expect(start.body.server_name).toBe("acme.qevo.localhost");
    const { id, secret } = start.body;
    const poll = (state: string) => http<{ state: string; login: { user_id: string; access_token: string } | null }>("POST", `${gatewayUrl("acme")}/_dovrask/qrlogin/poll`, { body: { id, secret, state } });

    expect((await elsewhere.gateway("POST", "/qrlogin/scan", { id })).body).toMatchObject({ errcode: "DOVRASK_QR_EXPIRED" });
    expect((await phone.gateway("POST", "/qrlogin/relay/scan", { id })).status).toBe(404);
    expect((await phone.gateway("POST", "/qrlogin/scan", { id })).status).toBe(200);
    expect((await phone.gateway("POST", "/qrlogin/confirm", { id })).status).toBe(200);
    const { login } = (await poll("scanned")).body;
    expect(login?.user_id).toBe(phone.userId);
    expect((await poll("confirmed")).body).toEqual({ state: "claimed", user: expect.any(Object), login: null });
  });

  test("the relay refuses what it cannot use", async () => {
    const device = await newDevice();
    const cases: Array<[string, string, unknown, number, string]> = [
      ["private key in the JWK", "/qr/start", { device_name: "x", kind: "web", pubkey: { kty: "EC", crv: "P-256", x: "AA", y: "AA", d: "AA" } }, 400, "BAD_REQUEST"],
      ["point not on the curve", "/qr/start", { device_name: "x", kind: "web", pubkey: { kty: "EC", crv: "P-256", x: "AAAA", y: "AAAA" } }, 400, "BAD_REQUEST"],
      ["wrong secret", "/qr/poll", { id: device.id, secret: "nope", state: "pending" }, 404, "QR_NOT_FOUND"],
      ["not an object", "/qr/poll", [1, 2], 400, "BAD_REQUEST"],
    ];
    for (const [what, path, body, status, code] of cases) {
      const r = await http("POST", `${WEB}/_cloud${path}`, { body });
      expect([what, r.status, r.body.error]).toEqual([what, status, code]);
      expect(typeof r.body.message).toBe("string");
    }
  });
});
