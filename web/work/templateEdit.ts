// The template editor's rules: field keys, options typed as one text, moves, types and the
// defaults of new templates, fields, steps and conditions.
import { t } from "../shell/i18n";
import type { ApprovalField, ApprovalTemplate, FieldType, FlowNode } from "./approvalValues";

// text-pairs
export const FIELD_TYPES: { type: FieldType; zh: string; en: string }[] = [
  { type: "text", zh: "单行文本", en: "Single-line text" },
  { type: "textarea", zh: "多行文本", en: "Multi-line text" },
  { type: "number", zh: "数字", en: "Number" },
  { type: "money", zh: "金额", en: "Amount" },
  { type: "date", zh: "日期", en: "Date" },
  { type: "select", zh: "单选", en: "Single choice" },
  { type: "multiselect", zh: "多选", en: "Multiple choice" },
  { type: "attachment", zh: "附件", en: "Attachments" },
];

export const typeLabel = (type: FieldType) => {
  const x = FIELD_TYPES.find((f) => f.type === type);
  return x ? t(x.zh, x.en) : type; // text-pairs
};

export const TEMPLATE_COLORS = ["#3b82f6", "#f59e0b", "#10b981", "#ef4444", "#6d5efc", "#0ea5e9", "#ec4899", "#64748b"];
export const TEMPLATE_ICONS = ["custom", "leave", "expense", "purchase", "seal", "report", "notice", "task"];
export const CONDITION_OPS = [">", ">=", "<", "<=", "="] as const;

export type TemplateDraft = Omit<ApprovalTemplate, "id"> & { id?: string };

export function blankTemplate(): TemplateDraft {
  return {
    name: "", icon: "custom", color: "#6d5efc", category: t("其他", "Other"), description: "",
    fields: [{ key: "f1", label: t("事由", "Reason"), type: "textarea", required: true }],
    flow: [{ id: "n1", name: t("直属主管", "Direct manager"), type: "manager", users: [], mode: "or" }],
    cc: [], enabled: true,
  };
}

/** "f" and the smallest number from the field count plus one upward that no field uses. */
export function nextFieldKey(fields: ApprovalField[]): string {
  const used = new Set(fields.map((f) => f.key));
  let n = fields.length + 1;
  while (used.has("f" + n)) n++;
  return "f" + n;
}

/** Options typed as one text: split at either comma, trimmed, empty pieces dropped. */
export const splitOptions = (text: string) => text.split(/[,，]/).map((x) => x.trim()).filter(Boolean);

const defaultOptions = () => [t("选项 1", "Option 1"), t("选项 2", "Option 2")];
const hasOptions = (type: FieldType) => type === "select" || type === "multiselect";

export function newField(type: FieldType, fields: ApprovalField[]): ApprovalField {
  const field: ApprovalField = { key: nextFieldKey(fields), label: typeLabel(type), type, required: false };
  return hasOptions(type) ? { ...field, options: defaultOptions() } : field;
}

/** A choice type keeps its options (or gets two defaults); any other type drops them. */
export function withType(field: ApprovalField, type: FieldType): ApprovalField {
  const { options, ...rest } = field;
  return hasOptions(type) ? { ...rest, type, options: options?.length ? options : defaultOptions() } : { ...rest, type };
}

/** Moves one item by one place, stopping at the ends. */
export function moveItem<T>(list: T[], index: number, by: -1 | 1): T[] {
  const to = index + by;
  if (to < 0 || to >= list.length) return list;
  const out = [...list];
  [out[index], out[to]] = [out[to]!, out[index]!];
  return out;
}

export const numericFields = (fields: ApprovalField[]) => fields.filter((f) => f.type === "number" || f.type === "money");

export function defaultCondition(fields: ApprovalField[]): FlowNode["when"] {
  const first = numericFields(fields)[0];
  return first ? { field: first.key, op: ">", value: 5000 } : undefined;
}

// The time alone repeats when two steps are added within one millisecond.
export const newNode = (): FlowNode => ({
  id: "n" + Date.now().toString(36) + Math.random().toString(36).slice(2, 6),
  name: t("审批人", "Approver"), type: "user", users: [], mode: "or",
});
