// The records of a review module page and the small rules the page, the coach and the draft dialog
// share: when a section counts as empty, new goal ids, and a comment's text as a goal.
import { isRichEmpty } from "../shell/RichText";
import type { Attachment as WorkAttachment } from "../shell/Attachments";

export type SectionKey = "data" | "good" | "problems" | "plan" | "support";

export interface MetricTable {
  columns: string[];
  rows: string[][];
}

export interface ReviewGoal {
  id: string;
  objective: string;
  owner: string;
  krs: { id: string; text: string }[];
  carried?: boolean;
  from_comment?: boolean;
}

export interface ReviewDoc {
  sections: {
    data?: { html?: string; table?: MetricTable };
    good?: { html?: string };
    problems?: { html?: string };
    plan?: { goals?: ReviewGoal[] };
    support?: { html?: string };
  };
  attachments: WorkAttachment[];
}

export interface ReviewComment {
  id: string;
  section: SectionKey;
  quote: string;
  body: string;
  author: string;
  created: number;
  parent?: string;
  resolved: boolean;
  goal_id?: string;
}

export interface CoachMessage {
  id: string;
  role: "user" | "ai";
  text: string;
  qkey?: string;
  section?: SectionKey;
  patch?: { section: SectionKey; question?: unknown };
  applied?: boolean;
  at: number;
}

export type ModuleStatus = "not_started" | "drafting" | "submitted" | "reviewed";

export interface ReviewModuleData {
  module: {
    id: string;
    name: string;
    kind: "module" | "person";
    owner: string;
    status: ModuleStatus;
    doc?: ReviewDoc | null;
    version: number;
    score?: string;
    review_note?: string;
    reviewed_by?: string;
    reviewed?: number | null;
    updated?: number | null;
    updated_by?: string;
    updated_via?: string;
  };
  cycle: { id: string; name: string; status: "open" | "reviewing" | "archived" };
  perms: { edit?: boolean; submit?: boolean; reopen?: boolean; review?: boolean; comment?: boolean; see_all?: boolean; role?: "owner" | "participant" | "all" };
  names?: Record<string, string>;
  comments?: ReviewComment[];
  members?: { user_id: string }[];
  prev?: { cycle_name: string; status: ModuleStatus; doc?: ReviewDoc | null } | null;
}

/** A module without a document, or whose document has no sections, starts empty. */
export function docOf(raw: ReviewDoc | null | undefined): ReviewDoc {
  if (!raw || !raw.sections || typeof raw.sections !== "object") return { sections: {}, attachments: raw?.attachments ?? [] };
  return { sections: raw.sections, attachments: raw.attachments ?? [] };
}

export function sectionEmpty(doc: ReviewDoc, key: SectionKey): boolean {
  const s = doc.sections;
  if (key === "plan") return !(s.plan?.goals ?? []).some((g) => g.objective.trim() !== "");
  if (key === "data") return isRichEmpty(s.data?.html) && !(s.data?.table?.rows ?? []).some((row) => row.some((cell) => cell.trim() !== ""));
  return isRichEmpty(s[key]?.html);
}

export function newGoalId(now = Date.now()): string {
  let tail = "";
  for (let i = 0; i < 3; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return "g" + now.toString(36) + tail;
}

/** A comment's body as a goal: its first clause, without the words that only say it is a plan. */
export function goalFromComment(body: string): string {
  const first = body.split(/[，,。；;\n]/)[0] ?? "";
  return first.replace(/^(下季度|建议|要|需要)+/, "").trim().slice(0, 60);
}

export const goalLine = (g: ReviewGoal): string => [g.objective, ...g.krs.map((k) => k.text).filter(Boolean)].join("；");

export type CycleStatus = "open" | "reviewing" | "archived";
export type Progress = Partial<Record<ModuleStatus, number>>;

export interface ReviewCycle {
  id: string;
  name: string;
  status: CycleStatus;
  due?: number | null;
  see_all?: boolean;
  module_count?: number;
  progress?: Progress;
  my_modules?: { id: string; name: string; status: ModuleStatus }[];
}

export interface CycleModule {
  id: string;
  name: string;
  kind: "module" | "person";
  owner: string;
  members?: { user_id: string }[];
  status: ModuleStatus;
  score?: string;
  filled?: number;
  comments_open?: number;
  updated?: number | null;
}

export interface CycleDetail {
  cycle: { id: string; name: string; status: CycleStatus; due?: number | null; created_by: string; managers?: string[] };
  modules?: CycleModule[];
  names?: Record<string, string>;
  see_all?: boolean;
  manage?: boolean;
}

export type SummaryItem = { module: string; text: string; metric?: boolean };
export interface CycleSummary {
  headline?: string;
  common?: string[];
  problems?: SummaryItem[];
  supports?: SummaryItem[];
  goals?: SummaryItem[];
}

export interface CompareReply {
  key?: string;
  items?: { id: string; cycle_name: string; status: ModuleStatus; score?: string; doc?: ReviewDoc | null }[];
}
