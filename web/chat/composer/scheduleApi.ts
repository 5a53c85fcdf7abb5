// The gateway's schedule service: create, list, move, send now and cancel scheduled messages.
import { apiBase, authFetch } from "../../core/gateway";
import { t } from "../../shell/i18n";

export interface ScheduledMessage {
  id: string;
  room_id: string;
  content: Record<string, unknown>;
  send_at: number;
  tz?: string;
  target_label?: string;
  status: string;
  summary?: string;
  agent?: string;
  error?: string;
}

export class ScheduleError extends Error {
  constructor(readonly status: number, message: string) {
    super(message);
  }
}

type Fetch = (input: string, init?: RequestInit) => Promise<Response>;

export function createScheduleApi(fetcher: Fetch = authFetch, base: () => string = () => apiBase) {
  async function call<T>(method: "GET" | "POST", path: string, body?: unknown): Promise<T> {
    const init: RequestInit = { method };
    if (body !== undefined) {
      init.headers = { "content-type": "application/json" };
      init.body = JSON.stringify(body);
    }
    const res = await fetcher(base() + "/_dovrask/schedule" + path, init);
    let data: Record<string, unknown> = {};
    try {
      data = (await res.json()) as Record<string, unknown>;
    } catch {
      // an empty or non-JSON reply
    }
    if (!res.ok) {
      const text = typeof data.error === "string" && data.error ? data.error : res.status === 404 ? t("服务器还不支持定时发送", "The server doesn’t support scheduled messages yet") : "HTTP " + res.status;
      throw new ScheduleError(res.status, text);
    }
    return data as T;
  }
  const one = (id: string) => "/" + encodeURIComponent(id);
  return {
    create: (item: { room_id: string; content: Record<string, unknown>; send_at: number; tz?: string; target_label?: string }) =>
      call<ScheduledMessage>("POST", "", { room_id: item.room_id, content: item.content, send_at: item.send_at, ...(item.tz ? { tz: item.tz } : {}), target_label: item.target_label }),
    list: async (roomId?: string) => (await call<{ items?: ScheduledMessage[] }>("GET", roomId ? "?room_id=" + encodeURIComponent(roomId) : "")).items ?? [],
    update: (id: string, at: { send_at: number; tz: string }) => call<ScheduledMessage>("POST", one(id), at),
    sendNow: async (id: string) => void (await call("POST", one(id) + "/send", {})),
    cancel: async (id: string) => void (await call("POST", one(id) + "/cancel", {})),
  };
}

export const scheduleApi = createScheduleApi();
