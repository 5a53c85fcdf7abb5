// The client of the gateway's work service: requests and their error, the change signal the work
// screens and the approval cards in chat share, the data hook and the approval operations.
import { useCallback, useEffect, useRef, useState } from "react";
import { apiBase } from "../core/index";
import { GatewayError, authFetch, gatewayReply } from "../core/gateway";

export { APPROVAL_STATUS } from "../shell/ui";

export class WorkError extends GatewayError {}

export async function workFetch<T = Record<string, unknown>>(path: string, options: { method?: string; body?: unknown } = {}): Promise<T> {
  const method = options.method ?? (options.body !== undefined ? "POST" : "GET");
  const res = await authFetch(`${apiBase}/_dovrask/work${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
  });
  return gatewayReply<T>(res, (status, message) => new WorkError(status, message));
}

export const WORK_CHANGED = "work:changed";

export function emitWorkChanged(): void {
  window.dispatchEvent(new Event(WORK_CHANGED));
}

export interface WorkQuery<T> {
  loading: boolean;
  data?: T;
  error?: unknown;
  reload: () => void;
  set: (data: T) => void;
}

/** Runs the loader on mount, on dependency changes, on reload and on every work change; a superseded answer is dropped. */
export function useWorkQuery<T>(loader: () => Promise<T>, deps: unknown[]): WorkQuery<T> {
  const [state, setState] = useState<{ loading: boolean; data?: T; error?: unknown }>({ loading: true });
  const run = useRef(0);
  const latest = useRef(loader);
  latest.current = loader;
  const reload = useCallback(() => {
    const mine = ++run.current;
    setState((s) => ({ ...s, loading: true }));
    latest.current().then(
      (data) => mine === run.current && setState({ data, loading: false }),
      (error: unknown) => mine === run.current && setState({ error, loading: false }),
    );
  }, []);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(reload, deps);
  useEffect(() => {
    window.addEventListener(WORK_CHANGED, reload);
    return () => {
      window.removeEventListener(WORK_CHANGED, reload);
      run.current++;
    };
  }, [reload]);
  const set = useCallback((data: T) => {
    run.current++;
    setState({ data, loading: false });
  }, []);
  return { ...state, reload, set };
}

export interface ApprovalTaskRef {
  id: string;
  status: string;
  [key: string]: unknown;
}

export interface ApprovalDetail {
  instance?: { id?: string; status?: string; [key: string]: unknown };
  tasks?: ApprovalTaskRef[];
  [key: string]: unknown;
}

const withInstance = (r: ApprovalDetail) => (r && r.instance ? r : undefined);

export const approvalApi = {
  templates: (all = false) => workFetch<{ templates?: unknown[] }>("/approval/templates" + (all ? "?all=1" : "")).then((r) => r.templates ?? []),
  saveTemplate: (template: Record<string, unknown>, id?: string) =>
    workFetch(id ? `/approval/templates/${id}` : "/approval/templates", { method: id ? "PUT" : "POST", body: template }).then(() => undefined),
  autofill: (text: string) => workFetch<{ template_id?: string; form?: Record<string, unknown>; notes?: string[] }>("/approval/autofill", { body: { text } }),
  submit: (request: { template_id: string; form: Record<string, unknown>; cc: string[]; ai_filled?: unknown }) => workFetch<{ instance: { id: string } }>("/approval/instances", { body: request }),
  get: (id: string) => workFetch<ApprovalDetail>(`/approval/instances/${id}`),
  list: (box: "todo" | "done" | "mine" | "cc", q = "") => workFetch<{ items?: unknown[]; names?: Record<string, string> }>(`/approval/list?box=${box}` + (q ? "&q=" + encodeURIComponent(q) : "")),
  decide: (task: string, action: "approve" | "reject" | "transfer" | "addsign", body: Record<string, unknown> = {}) => workFetch<ApprovalDetail>(`/approval/tasks/${task}/${action}`, { body }),
  comment: (id: string, text: string) => workFetch<ApprovalDetail>(`/approval/instances/${id}/comment`, { body: { text } }).then(withInstance),
  withdraw: (id: string) => workFetch<ApprovalDetail>(`/approval/instances/${id}/withdraw`, { body: {} }).then(withInstance),
  urge: (id: string) => workFetch<ApprovalDetail>(`/approval/instances/${id}/urge`, { body: {} }).then(withInstance),
};
