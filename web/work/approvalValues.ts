// How approval records read on screen: money in its currency, values, flow step descriptions.
import { t } from "../shell/i18n";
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

const grouping = new Intl.NumberFormat("en-US", { maximumFractionDigits: 2 });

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
