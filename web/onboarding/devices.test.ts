import { afterEach, describe, expect, it, vi } from "vitest";
import type { SessionRecord } from "../core/index";

async function load() {
  vi.resetModules();
  localStorage.setItem("qevo.lang", "zh");
  return import("./devices");
}

const WIN_CHROME = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";
const LINUX_CHROME = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";
const EDGE = WIN_CHROME + " Edg/120.0";
const MAC_SAFARI = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";

describe("deviceName", () => {
  it.each([
    [{ userAgent: WIN_CHROME, desktopHost: true, native: null }, "Qevo Windows 桌面端"],
    [{ userAgent: LINUX_CHROME, desktopHost: false, native: null }, "Qevo 网页版（Linux · Chrome）"],
    [{ userAgent: EDGE, desktopHost: false, native: null }, "Qevo 网页版（Windows · Edge）"],
    [{ userAgent: MAC_SAFARI, desktopHost: false, native: null }, "Qevo 网页版（Mac · Safari）"],
    [{ userAgent: "curl/8", desktopHost: false, native: null }, "Qevo 网页版（电脑 · 浏览器）"],
    [{ userAgent: LINUX_CHROME, desktopHost: false, native: "android" as const }, "Qevo Android App"],
  ])("%j", async (env, name) => {
    const { deviceName } = await load();
    expect(deviceName(env)).toBe(name);
  });
});

describe("device requests", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("revokes through the account's gateway and reports the service's error text", async () => {
    const account: SessionRecord = { userId: "@me:acme.test", deviceId: "D", homeserver: "http://acme.test:8008/", accessToken: "tok" };
    const sent: Array<[string, RequestInit]> = [];
    const replies = [
      new Response(JSON.stringify({ pending: true })),
      new Response(JSON.stringify({ errcode: "M_NOT_FOUND", error: "设备不存在" }), { status: 404 }),
      new Response("<html>", { status: 502 }),
    ];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => (sent.push([url, init]), replies.shift()!));
    const devices = await load();
    const index = await import("../core/index");
    await index.saveSessions([account]);

    expect(await devices.revokeDevice(account, "QR1")).toEqual({ pending: true });
    expect(sent[0]![0]).toBe("http://acme.test:8010/_dovrask/qrlogin/devices/revoke");
    expect(JSON.parse(sent[0]![1].body as string)).toEqual({ device_id: "QR1" });
    expect(new Headers(sent[0]![1].headers).get("authorization")).toBe("Bearer tok");
    await expect(devices.revokeDevice(account, "QR2")).rejects.toMatchObject({ status: 404, code: "M_NOT_FOUND", message: "设备不存在" });
    await expect(devices.listDevices(account)).rejects.toMatchObject({ status: 502, code: "M_UNKNOWN", message: "请求失败（502）" });
  });
});
