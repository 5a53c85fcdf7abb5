// The client of the gateway's work service: requests and their error, the change signal the work
// screens and the approval cards in chat share, the data hook and the approval operations.
import { useCallback, useEffect, useRef, useState } from "react";
import { apiBase } from "../core/index";
import { GatewayError, authFetch, gatewayReply } from "../core/gateway";

import { t } from "../shell/i18n";
import type { CoachMessage, CompareReply, CycleDetail, CycleSummary, ReviewCycle, ReviewDoc, ReviewModuleData } from "./reviewDoc";

export { APPROVAL_STATUS, REVIEW_STATUS_TONE } from "../shell/workplaceTags";
export { uploadAttachment, type Attachment as WorkAttachment } from "../shell/Attachments";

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
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter, not a node: bumping the latest value drops every load still on its way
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

// Ids come from routes and replies, so each one stays a single path segment.
const seg = encodeURIComponent;

const withInstance = (r: ApprovalDetail) => (r && r.instance ? r : undefined);

export const approvalApi = {
  templates: (all = false) => workFetch<{ templates?: unknown[] }>("/approval/templates" + (all ? "?all=1" : "")).then((r) => r.templates ?? []),
  saveTemplate: (template: Record<string, unknown>, id?: string) =>
    workFetch(id ? `/approval/templates/${seg(id)}` : "/approval/templates", { method: id ? "PUT" : "POST", body: template }).then(() => undefined),
  autofill: (text: string) => workFetch<{ template_id?: string; form?: Record<string, unknown>; notes?: string[] }>("/approval/autofill", { body: { text } }),
  submit: (request: { template_id: string; form: Record<string, unknown>; cc: string[]; ai_filled?: unknown }) => workFetch<{ instance: { id: string } }>("/approval/instances", { body: request }),
  get: <T = ApprovalDetail>(id: string) => workFetch<T>(`/approval/instances/${seg(id)}`),
  list: (box: "todo" | "done" | "mine" | "cc", q = "") => workFetch<{ items?: unknown[]; names?: Record<string, string> }>(`/approval/list?box=${box}` + (q ? "&q=" + encodeURIComponent(q) : "")),
  decide: (task: string, action: "approve" | "reject" | "transfer" | "addsign", body: Record<string, unknown> = {}) => workFetch<ApprovalDetail>(`/approval/tasks/${seg(task)}/${action}`, { body }),
  comment: (id: string, text: string) => workFetch<ApprovalDetail>(`/approval/instances/${seg(id)}/comment`, { body: { text } }).then(withInstance),
  withdraw: (id: string) => workFetch<ApprovalDetail>(`/approval/instances/${seg(id)}/withdraw`, { body: {} }).then(withInstance),
  urge: (id: string) => workFetch<ApprovalDetail>(`/approval/instances/${seg(id)}/urge`, { body: {} }).then(withInstance),
};

export const reviewApi = {
  cycles: () => workFetch<{ cycles?: ReviewCycle[]; can_create?: boolean }>("/review/cycles"),
  createCycle: (body: Record<string, unknown>) => workFetch<{ cycle: { id: string } }>("/review/cycles", { body }),
  cycle: (id: string) => workFetch<CycleDetail>(`/review/cycles/${seg(id)}`),
  updateCycle: (id: string, body: Record<string, unknown>) => workFetch(`/review/cycles/${seg(id)}`, { method: "PUT", body }).then(() => undefined),
  summary: (id: string) => workFetch<CycleSummary>(`/review/cycles/${seg(id)}/summary`),
  module: (id: string) => workFetch<ReviewModuleData>(`/review/modules/${seg(id)}`),
  saveDoc: (id: string, doc: unknown, version: number) => workFetch<{ version: number; status: string }>(`/review/modules/${seg(id)}/doc`, { method: "PUT", body: { doc, version } }),
  setup: (id: string, body: Record<string, unknown>) => workFetch(`/review/modules/${seg(id)}/setup`, { method: "PUT", body }),
  submit: (id: string) => workFetch<ReviewModuleData>(`/review/modules/${seg(id)}/submit`, { body: {} }),
  reopen: (id: string) => workFetch<ReviewModuleData>(`/review/modules/${seg(id)}/reopen`, { body: {} }),
  review: (id: string, body: { score: string; note: string }) => workFetch<ReviewModuleData>(`/review/modules/${seg(id)}/review`, { body }),
  compare: (id: string) => workFetch<CompareReply>(`/review/modules/${seg(id)}/compare`),
  comment: (id: string, body: { section: string; body: string; quote?: string; parent?: string }) => workFetch<ReviewModuleData>(`/review/modules/${seg(id)}/comments`, { body }),
  resolve: (commentId: string, on = true) => workFetch<ReviewModuleData>(`/review/comments/${seg(commentId)}/${on ? "resolve" : "unresolve"}`, { body: {} }),
  toGoal: (commentId: string, body: { objective: string; krs: string[] }) => workFetch<ReviewModuleData>(`/review/comments/${seg(commentId)}/to-goal`, { body }),
  ai: (id: string) => workFetch<{ messages?: CoachMessage[] }>(`/review/modules/${seg(id)}/ai`),
  aiNext: (id: string) => workFetch<{ messages?: CoachMessage[] }>(`/review/modules/${seg(id)}/ai/next`, { body: {} }),
  aiAnswer: (id: string, text: string, qkey?: string) => workFetch<{ messages?: CoachMessage[] }>(`/review/modules/${seg(id)}/ai/answer`, { body: qkey ? { text, qkey } : { text } }),
  aiApply: (id: string, messageId: string) => workFetch<{ messages?: CoachMessage[]; version: number; doc: ReviewDoc }>(`/review/modules/${seg(id)}/ai/apply`, { body: { id: messageId } }),
  aiDraft: (id: string, notes: string) => workFetch<{ doc?: ReviewDoc; used_prev?: boolean }>(`/review/modules/${seg(id)}/ai/draft`, { body: { notes } }),
};

export interface WorkSettings {
  admins: string[];
  builtin_admins: string[];
  review_viewers: string[];
}

export const settingsApi = {
  get: () => workFetch<WorkSettings>("/settings"),
  put: (body: { admins: string[]; review_viewers: string[] }) => workFetch("/settings", { method: "PUT", body }).then(() => undefined),
};

export interface WorkMe {
  counts?: {
    approval?: { todo?: number; cc_unread?: number };
    review?: { todo?: number; to_review?: number; items?: { id: string; name: string; cycle_name: string; due?: number | string }[]; review_items?: { id: string; name: string; cycle_name: string }[] };
  };
  roles?: { admin?: boolean; review_viewer?: boolean };
  bot?: boolean;
}

export const fetchMe = () => workFetch<WorkMe>("/me");

const label = (zh: string, en: string) => ({ get name() { return t(zh, en); } }); // text-pairs

// text-pairs
export const REVIEW_SECTIONS: { key: "data" | "good" | "problems" | "plan" | "support"; readonly name: string; readonly hint: string }[] = [
  ["data", "数据回顾", "Data review", "核心指标：目标、实际、上季度，以及一句话结论", "Key metrics: target, actual, last quarter, plus a one-line takeaway"],
  ["good", "做得好的", "What went well", "最重要的 1–3 个成果，带数字；可复制的经验", "Your top 1–3 results with numbers; lessons worth repeating"],
  ["problems", "问题与原因", "Problems and causes", "问题 → 根因 → 改进动作；别只写现象", "Problem → root cause → fix; don’t just describe symptoms"],
  ["plan", "下季度计划", "Next quarter’s plan", "目标 + 可衡量的关键结果 + 负责人", "Goals + measurable key results + owners"],
  ["support", "需要的支持", "Support needed", "需要公司或其他团队提供的人、钱、资源、决策", "People, budget, resources or decisions needed from the company or other teams"],
].map(([key, zh, en, hintZh, hintEn]) => ({
  key: key as "data",
  get name() { return t(zh!, en!); }, // text-pairs
  get hint() { return t(hintZh!, hintEn!); }, // text-pairs
}));

// text-pairs
export const REVIEW_MODULE_STATUS = {
  not_started: label("未开始", "Not started"),
  drafting: label("填写中", "In progress"),
  submitted: label("已提交", "Submitted"),
  reviewed: label("已评审", "Reviewed"),
};

// text-pairs
export const REVIEW_CYCLE_STATUS = {
  open: label("填写中", "In progress"),
  reviewing: label("评审中", "In review"),
  archived: label("已归档", "Archived"),
};
