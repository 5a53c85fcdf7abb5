// The QR-login service's device requests (and, re-exported, the name this client gives its devices).
import { type SessionRecord, apiBaseFor } from "../core/index";
import { sessionFetch } from "../core/gateway";
import { t } from "../shell/i18n";

export { deviceName, type DeviceEnv } from "../core/deviceName";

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
