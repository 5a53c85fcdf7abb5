// How approval records read on screen: money in its currency, values, flow step descriptions.
import { locale, t } from "../shell/i18n";
import { displayName } from "../shell/ui";

export type FieldType = "text" | "textarea" | "number" | "money" | "date" | "select" | "multiselect" | "attachment";

export interface ApprovalField {
  key: string;
  label: string;
  type: FieldType;
  required?: boolean;
  options?: string[];
  placeholder?: string;
}

export interface FlowNode {
  id: string;
  name: string;
  type: "manager" | "user" | "admin";
  users?: string[];
  mode: "or" | "and";
  note?: string;
  when?: { field: string; op: ">" | ">=" | "<" | "<=" | "="; value: number };
}

export interface ApprovalTemplate {
  id: string;
  name: string;
  icon: string;
  color: string;
  category?: string;
  description?: string;
  title_tpl?: string;
  fields: ApprovalField[];
  flow: FlowNode[];
  cc?: string[];
  enabled?: boolean;
  builtin?: boolean;
}

const SYMBOLS: Record<string, string> = { CNY: "¥", SGD: "S$", USD: "$" };

export const currencySymbol = (code: unknown): string => SYMBOLS[typeof code === "string" && code ? code : "CNY"] ?? "";

const grouping = new Intl.NumberFormat(locale, { maximumFractionDigits: 2 });

const isEmpty = (v: unknown) => v === undefined || v === null || v === "" || (Array.isArray(v) && v.length === 0);

/** One value as text: "—" when empty, money in the form's currency, lists joined. */
export function valueText(field: ApprovalField, value: unknown, form: Record<string, unknown>): string {
  if (isEmpty(value)) return "—";
  if (field.type === "money" && typeof value === "number") return currencySymbol(form.currency) + grouping.format(value);
  if (field.type === "attachment" && Array.isArray(value)) return t("{n} 个附件", "{n} attachments", { n: value.length });
  if (Array.isArray(value)) return value.map(String).join(t("、", ", "));
  return String(value);
}

/** The flow preview's line for a step: who decides, how they sign, and when it applies. */
export function flowStepText(node: FlowNode, fields: ApprovalField[], names?: Record<string, string>): string {
  const who =
    node.type === "manager" ? t("你的直属主管", "Your direct manager") : node.type === "admin" ? t("管理员", "Admin") : (node.users ?? []).map((u) => displayName(u, names)).join(t("、", ", "));
  const parts = [who];
  if ((node.users?.length ?? 0) > 1 || node.type !== "manager") parts.push(node.mode === "and" ? t("会签", "All approve") : t("或签", "Any approves"));
  if (node.when) {
    const label = fields.find((f) => f.key === node.when!.field)?.label ?? node.when.field;
    parts.push(t("仅当{cond}", "Only when {cond}", { cond: `${label}${node.when.op}${node.when.value}` }));
  }
  return parts.join(" · ");
}

export interface ApprovalInstance {
  id: string;
  serial: number;
  template_id: string;
  title: string;
  applicant: string;
  created: number;
  finished?: number | null;
  status: "pending" | "approved" | "rejected" | "withdrawn";
  step: number;
  flow: FlowNode[];
  fields: ApprovalField[];
  form: Record<string, unknown>;
  ai_filled?: boolean;
}

export interface ApprovalTask {
  id: string;
  step: number;
  mode: "or" | "and";
  assignee: string;
  status: "waiting" | "pending" | "approved" | "rejected" | "transferred" | "skipped" | "cancelled";
  added_by?: string;
  decided?: number | null;
  comment?: string;
}

export interface ApprovalEvent {
  action: string;
  actor: string;
  at: number;
  comment?: string;
  via?: string;
}

export interface ApprovalRecord {
  instance: ApprovalInstance;
  tasks: ApprovalTask[];
  events: ApprovalEvent[];
  names: Record<string, string>;
  cc: { user_id: string }[];
  my_task: ApprovalTask | null;
  can_withdraw: boolean;
}

const pair = (zh: string, en: string) => ({ get label() { return t(zh, en); } }); // text-pairs

// text-pairs
export const TASK_STATUS: Record<ApprovalTask["status"], { tone: "gray" | "blue" | "green" | "red"; readonly label: string }> = {
  waiting: { tone: "gray", ...pair("未开始", "Not started") },
  pending: { tone: "blue", ...pair("审批中", "Pending") },
  approved: { tone: "green", ...pair("已同意", "Approved") },
  rejected: { tone: "red", ...pair("已拒绝", "Rejected") },
  transferred: { tone: "gray", ...pair("已转交", "Forwarded") },
  skipped: { tone: "gray", ...pair("无需处理", "Not needed") },
  cancelled: { tone: "gray", ...pair("已取消", "Cancelled") },
};

// text-pairs
export const EVENT_LABEL: Record<string, { readonly label: string }> = {
  submit: pair("提交了申请", "submitted the request"),
  approve: pair("同意", "Approve"),
  reject: pair("拒绝", "Reject"),
  transfer: pair("转交", "Forward"),
  addsign: pair("加签", "Add approver"),
  comment: pair("评论", "Comment"),
  withdraw: pair("撤回了申请", "withdrew the request"),
  cc: pair("抄送", "CC"),
  finish: pair("审批通过", "Approved"),
  urge: pair("催办", "Remind"),
};

const TEMPLATE_COLORS: Record<string, string> = { tpl_leave: "#3b82f6", tpl_expense: "#f59e0b", tpl_purchase: "#10b981", tpl_seal: "#ef4444" };

/** The detail header's icon: the template id without its prefix, in the template's colour. */
export const templateLook = (templateId: string) => ({ icon: templateId.replace(/^tpl_/, ""), color: TEMPLATE_COLORS[templateId] ?? "#6366f1" });

export type StepDot = "red" | "green" | "ring" | "gray";

/** A flow step's dot: red on a rejection, green once settled with an approval, a ring while it is the open step. */
export function stepDot(step: number, tasks: ApprovalTask[], instance: Pick<ApprovalInstance, "status" | "step">): StepDot {
  const mine = tasks.filter((x) => x.step === step);
  if (mine.some((x) => x.status === "rejected")) return "red";
  const settled = ["approved", "skipped", "transferred", "cancelled"];
  if (mine.length && mine.every((x) => settled.includes(x.status)) && mine.some((x) => x.status === "approved")) return "green";
  if (instance.status === "pending" && instance.step === step) return "ring";
  return "gray";
}

/** How a step with several approvers signs; nothing for a single task. */
export function signingHint(tasks: ApprovalTask[]): string {
  if (tasks.length < 2) return "";
  return tasks.some((x) => x.mode === "and") ? t("会签：需所有人同意", "Everyone must approve") : t("或签：一人同意即可", "Any one approves");
}

/** The comments list: every comment, and decisions that came with a text. */
export const commentEvents = (events: ApprovalEvent[]) =>
  events.filter((e) => e.action === "comment" || (["approve", "reject", "transfer", "addsign"].includes(e.action) && Boolean(e.comment)));
