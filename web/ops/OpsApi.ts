// The operator API: every call goes through the cloud client with the shared cloud session.
import { CloudError, api as cloudApi } from "../onboarding/cloud";

export interface OpsModule {
  id: string;
  name: string;
  desc: string;
}

export interface OperatorIdentity {
  user: { email: string };
  role: string;
  role_name: string;
  perms: string[];
  modules: OpsModule[];
  otp_required: boolean;
  twofa: boolean;
  brand: string;
}

export type Json = Record<string, unknown>;

/** "?a=1&b=2" from the given parameters without the absent and empty ones; "" when none remain. */
export function query(params: Record<string, string | number | undefined | null>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== "") q.set(k, String(v));
  const s = q.toString();
  return s ? `?${s}` : "";
}

const enc = encodeURIComponent;

const otpListeners = new Set<() => void>();

/** Called whenever the server asks for the second factor again (its trust ran out while the console was open). */
export function onOtpRequired(listener: () => void): () => void {
  otpListeners.add(listener);
  return () => void otpListeners.delete(listener);
}

async function api<T = Json>(method: string, path: string, body?: unknown): Promise<T> {
  try {
    return await cloudApi<T>(method, path, body);
  } catch (err) {
    if (err instanceof CloudError && err.code === "OTP_REQUIRED") for (const listener of [...otpListeners]) listener();
    throw err;
  }
}

export const OpsApi = {
  me: () => api<OperatorIdentity>("GET", "/platform/me"),
  overview: (days: number, includeTest: boolean) => api<Json>("GET", `/platform/overview${query({ days, include_test: includeTest ? 1 : 0 })}`),
  orgs: (p: { q?: string; status?: string; plan?: string; tag?: string; sort?: string }) => api<{ orgs: Json[]; total: number }>("GET", `/platform/orgs${query(p)}`),
  org: (slug: string) => api<Json>("GET", `/platform/orgs/${enc(slug)}`),
  requests: (status: string) => api<{ requests: Json[]; org_review: boolean | null }>("GET", `/platform/requests?status=${enc(status)}`),
  users: (q: string) => api<{ users: Json[] }>("GET", `/platform/users${query({ q })}`),
  audit: (limit = 200) => api<{ audit: Json[] }>("GET", `/platform/audit?limit=${limit}`),
  operators: () => api<{ operators: Json[]; modules: OpsModule[] }>("GET", "/platform/operators"),
  action: <T = Json>(name: string, body: Json) => api<T>("POST", `/platform/actions/${enc(name)}`, body),
  pending: () => api<{ pending: Json[] }>("GET", "/platform/pending"),
  decidePending: (id: number | string, approve: boolean) => api<{ status: string }>("POST", `/platform/pending/${enc(String(id))}`, { approve }),
  alerts: () => api<{ alerts: Json[] }>("GET", "/platform/alerts"),
  errors: (status: string) => api<{ errors: Json[] }>("GET", `/platform/errors?status=${enc(status)}`),
  feedback: (status: string) => api<{ feedback: Json[] }>("GET", `/platform/feedback?status=${enc(status)}`),
  prefs: () => api<Json>("GET", "/platform/prefs"),
  setPrefs: (changed: Json) => api<Json>("PUT", "/platform/prefs", changed),
  testAlert: () => api<{ im: string; email: string; phone: string }>("POST", "/platform/alerts/test", {}),
  sendDigest: () => api("POST", "/platform/digest/send", {}),
  orgWeekly: () => api<{ enabled: boolean; preview?: { title: string; body: string }; preview_org?: string }>("GET", "/platform/org-weekly"),
  setOrgWeekly: (enabled: boolean) => api("PUT", "/platform/org-weekly", { enabled }),
  pricing: () => api<Json>("GET", "/platform/pricing"),
  pricingPreview: (policy: Json) => api<{ impact: Json }>("POST", "/platform/pricing/preview", policy),
  twofaSetup: () => api<{ secret: string; otpauth: string }>("POST", "/platform/2fa/setup", {}),
  twofa: (op: "enable" | "disable" | "verify", code: string) => api("POST", `/platform/2fa/${op}`, { code }),
  announcements: () => api<{ announcements: Json[] }>("GET", "/platform/announcements"),
  announcePreview: (audience: string, orgs: string[]) => api<{ orgs: number; recipients: number }>("GET", `/platform/announcements/preview${query({ audience, orgs: orgs.join(",") })}`),
  tokens: () => api<{ tokens: Json[]; mcp_url: string | null }>("GET", "/platform/tokens"),
  createToken: (name: string) => api<{ token: string }>("POST", "/platform/tokens", { name }),
  revokeToken: (id: string) => api("DELETE", `/platform/tokens/${enc(id)}`),
};
