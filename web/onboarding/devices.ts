// The name this client gives its Matrix devices, and the QR-login service's device requests.
import { BRAND, type SessionRecord, apiBaseFor } from "../core/index";
import { sessionFetch } from "../core/gateway";
import { t } from "../shell/i18n";
import { hostBridge } from "../shell/hostBridge";
import { mobileShell } from "../shell/mobile";

export interface DeviceEnv {
  userAgent: string;
  desktopHost: boolean;
  native: "android" | "ios" | null;
}

function currentEnv(): DeviceEnv {
  const shell = mobileShell();
  return {
    userAgent: globalThis.navigator?.userAgent ?? "",
    desktopHost: hostBridge() !== undefined,
    native: shell?.isNative && shell.platform !== "web" ? shell.platform : null,
  };
}

function osName(ua: string): string {
  if (ua.includes("Windows")) return "Windows";
  if (ua.includes("Macintosh") || ua.includes("Mac OS X")) return "Mac";
  if (ua.includes("Linux")) return "Linux";
  return t("电脑", "Computer");
}

function browserName(ua: string): string {
  for (const [token, name] of [["Edg/", "Edge"], ["Firefox/", "Firefox"], ["Chrome/", "Chrome"], ["Safari/", "Safari"]]) {
    if (ua.includes(token!)) return name!;
  }
  return t("浏览器", "Browser");
}

export function deviceName(env: DeviceEnv = currentEnv()): string {
  const os = osName(env.userAgent);
  if (env.desktopHost) return BRAND + " " + os + " " + t("桌面端｜小写", "desktop");
  if (env.native === "android") return BRAND + " Android App";
  if (env.native === "ios") return BRAND + " iOS App";
  return BRAND + " " + t("网页版｜小写", "web") + "（" + os + " · " + browserName(env.userAgent) + "）";
}

export class QrApiError extends Error {
  readonly status: number;
  readonly code: string;

  constructor(status: number, code: string, message: string) {
    super(message);
    this.name = "QrApiError";
    this.status = status;
    this.code = code;
  }
}

export interface GatewayDevice {
  device_id: string;
  ip?: string;
  location?: string;
  created?: string | number;
}

export interface DeviceList {
  devices: GatewayDevice[];
  revoked: Array<{ device_id: string }>;
}

async function qrRequest<T>(account: SessionRecord, path: string, init: RequestInit = {}): Promise<T> {
  const reply = await sessionFetch(account.userId, apiBaseFor(account.homeserver) + "/_dovrask/qrlogin" + path, init);
  let body: Record<string, unknown> = {};
  try {
    body = ((await reply.json()) as Record<string, unknown> | null) ?? {};
  } catch {
    body = {};
  }
  if (!reply.ok) {
    const message = typeof body.error === "string" && body.error
      ? body.error
      : t("请求失败（{status}）", "Request failed ({status})", { status: reply.status });
    throw new QrApiError(reply.status, typeof body.errcode === "string" ? body.errcode : "M_UNKNOWN", message);
  }
  return body as T;
}

export async function listDevices(account: SessionRecord): Promise<DeviceList> {
  const reply = await qrRequest<Partial<DeviceList>>(account, "/devices");
  return { devices: reply.devices ?? [], revoked: reply.revoked ?? [] };
}

export async function revokeDevice(account: SessionRecord, deviceId: string): Promise<{ pending: boolean }> {
  const reply = await qrRequest<{ pending?: boolean }>(account, "/devices/revoke", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ device_id: deviceId }),
  });
  return { pending: reply.pending === true };
}
