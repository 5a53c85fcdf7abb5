// Client of the gateway's "ai" service: drafts, data flow, grants, the server's policy view,
// organisation controls, OAuth clients and the activity log.
import type { AiDraft } from "./aiPolicy";
import { AiServiceError, post, serviceFetch } from "./serviceFetch";

/** A failed call: the server's text, its status and the parsed body (which may carry the draft). */
export { AiServiceError as AiGatewayError };

const ai = <T>(path: string, init?: RequestInit) => serviceFetch<T>("ai", path, init);
const enc = encodeURIComponent;

export interface AiGrant {
  id: string;
  kind?: string;
  client_kind?: string;
  client_kind_label?: string;
  client_name?: string;
  agent_label?: string;
  device_id?: string;
  scopes?: string[];
  effective_scopes?: string[];
  status?: string;
  status_reason?: string;
  created?: number;
  last_used?: number;
  /** When it was revoked (ms); `status` says whether it is. */
  revoked?: number;
  via_broker?: boolean;
  verified?: boolean;
  /** Why the organisation blocks this AI. */
  blocked_by_org?: string;
}

export interface AiOrgControls {
  settings: Record<string, unknown>;
  client_kinds?: unknown;
  scopes?: Record<string, { label: string }>;
  is_org_admin?: boolean;
}

export type DraftOutcome = Pick<AiDraft, "status" | "edited" | "room_id" | "error" | "feedback">;

export async function aiDraftHistory(n = 20): Promise<AiDraft[]> {
  const r = await ai<{ drafts?: AiDraft[] }>(`/drafts?status=all&limit=${n}`);
  return Array.isArray(r.drafts) ? r.drafts : [];
}

export function approveAiDraft(id: string, content?: string): Promise<{ draft: DraftOutcome }> {
  return ai(`/drafts/${enc(id)}/approve`, post(content !== undefined ? { content } : {}));
}

export function rejectAiDraft(id: string, feedback?: string): Promise<{ draft: DraftOutcome }> {
  return ai(`/drafts/${enc(id)}/reject`, post(feedback ? { feedback } : {}));
}

export const aiFlowState = () => ai<Record<string, unknown>>("/flow");
export const clearAiFlow = (device?: string) => ai("/flow/clear", post(device ? { device } : {}));
export interface AiScopeGroup {
  id: string;
  label: string;
  read: Array<{ scope: string; tools: number }>;
  write: Array<{ scope: string; tools: number }>;
}

export const listAiGrants = () => ai<{ grants: AiGrant[]; groups?: AiScopeGroup[]; org_ai_enabled?: boolean; org_block?: { error: string } }>("/grants");
export const aiServerPolicy = () => ai<{ policy?: Record<string, unknown> }>("/policy");
export const pauseAiGrant = (id: string) => ai(`/grants/${enc(id)}/pause`, post({}));
export const resumeAiGrant = (id: string) => ai(`/grants/${enc(id)}/resume`, post({}));
export const revokeAiGrant = (id: string) => ai(`/grants/${enc(id)}/revoke`, post({}));
export const setAiGrantScopes = (id: string, scopes: string[]) => ai(`/grants/${enc(id)}/scopes`, post({ scopes }));
export const getAiOrgControls = () => ai<AiOrgControls>("/org");
export const saveAiOrgControls = (changes: Record<string, unknown>) => ai<{ settings: Record<string, unknown> }>("/org", { method: "PUT", body: JSON.stringify(changes) });
export const createAiOAuthClient = (name: string, redirectUrl: string) =>
  ai<{ client_id: string; client_secret: string; authorization_url?: string; token_url?: string; scope?: string }>("/oauth-clients", post({ name, redirect_uris: [redirectUrl] }));

export async function aiActivityLog(n = 50, device?: string): Promise<Array<Record<string, unknown>>> {
  const r = await ai<{ items?: Array<Record<string, unknown>> }>(`/audit?limit=${n}${device ? "&device=" + enc(device) : ""}`);
  return Array.isArray(r.items) ? r.items : [];
}
