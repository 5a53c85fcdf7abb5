// One request to a gateway service of the AI features: JSON both ways, the server's `error` text on
// failure (else the status), with the parsed body kept for callers that need the server's record.
import { apiBase, authFetch } from "../core/gateway";
import { t } from "../shell/i18n";

export class AiServiceError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly data: Record<string, unknown>,
  ) {
    super(message);
  }
}

const requestFailed = (status: number) => t("请求失败（{status}）", "Request failed ({status})", { status });

export async function serviceFetch<T>(service: string, path: string, init: RequestInit = {}, failText = requestFailed): Promise<T> {
  const headers = { ...(init.headers as Record<string, string> | undefined), "content-type": "application/json" };
  const res = await authFetch(`${apiBase}/_dovrask/${service}${path}`, { ...init, headers });
  let data: Record<string, unknown> = {};
  try {
    const parsed: unknown = await res.json();
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) data = parsed as Record<string, unknown>;
  } catch {
    data = {};
  }
  if (!res.ok) {
    const message = typeof data.error === "string" && data.error ? data.error : failText(res.status);
    throw new AiServiceError(message, res.status, data);
  }
  return data as T;
}

export const post = (body: unknown): RequestInit => ({ method: "POST", body: JSON.stringify(body) });
