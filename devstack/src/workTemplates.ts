// The work stand-in's built-in approval templates, the check of templates that admins edit, and
// its deterministic one-sentence autofill.
import { HttpError } from "./http";

export interface Field {
  key: string;
  label: string;
  type: "text" | "textarea" | "number" | "money" | "date" | "select" | "multiselect" | "attachment";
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

export interface Template {
  id: string;
  name: string;
  icon: string;
  color: string;
  category: string;
  description: string;
  title_tpl: string;
  fields: Field[];
  flow: FlowNode[];
  cc: string[];
  enabled: boolean;
  builtin: boolean;
}

const reason: Field = { key: "reason", label: "事由", type: "textarea", required: true };
const currency: Field = { key: "currency", label: "币种", type: "select", options: ["CNY", "SGD", "USD"] };
const manager: FlowNode = { id: "n_manager", name: "直属主管", type: "manager", mode: "or" };
const adminOver = (field: string): FlowNode => ({ id: "n_admin", name: "管理员复核", type: "admin", mode: "or", when: { field, op: ">", value: 5000 } });

export function builtinTemplates(): Template[] {
  const base = { cc: [], enabled: true, builtin: true, category: "常用" };
  return [
    {
      ...base, id: "tpl_leave", name: "请假", icon: "leave", color: "#3b82f6", description: "年假、事假、病假、调休", title_tpl: "{applicant}的请假申请",
      fields: [
        { key: "leave_type", label: "请假类型", type: "select", required: true, options: ["年假", "事假", "病假", "调休"] },
        { key: "start", label: "开始日期", type: "date", required: true },
        { key: "end", label: "结束日期", type: "date" },
        { key: "days", label: "天数", type: "number", required: true },
        reason,
      ],
      flow: [manager, { id: "n_head", name: "部门负责人", type: "manager", mode: "or", when: { field: "days", op: ">", value: 3 } }],
    },
    {
      ...base, id: "tpl_expense", name: "报销", icon: "expense", color: "#f59e0b", description: "差旅、交通、餐饮等费用报销", title_tpl: "{applicant}的报销 {amount}",
      fields: [
        { key: "expense_type", label: "费用类型", type: "select", required: true, options: ["交通", "餐饮", "住宿", "其他"] },
        { key: "amount", label: "金额", type: "money", required: true },
        currency,
        { key: "date", label: "发生日期", type: "date" },
        reason,
        { key: "receipts", label: "票据", type: "attachment" },
      ],
      flow: [manager, adminOver("amount")],
    },
    {
      ...base, id: "tpl_purchase", name: "采购", icon: "purchase", color: "#10b981", description: "办公用品、设备采购", title_tpl: "{applicant}的采购申请",
      fields: [
        { key: "item", label: "采购物品", type: "text", required: true },
        { key: "quantity", label: "数量", type: "number", required: true },
        { key: "budget", label: "预算", type: "money", required: true },
        currency,
        reason,
      ],
      flow: [manager, adminOver("budget")],
    },
    {
      ...base, id: "tpl_seal", name: "用印", icon: "seal", color: "#ef4444", description: "公章、合同章、财务章", title_tpl: "{applicant}的用印申请",
      fields: [
        { key: "seal_type", label: "印章类型", type: "select", required: true, options: ["公章", "合同章", "财务章"] },
        { key: "document", label: "文件名称", type: "text", required: true },
        { key: "copies", label: "份数", type: "number", required: true },
        reason,
      ],
      flow: [manager, { id: "n_admin", name: "管理员", type: "admin", mode: "or" }],
    },
  ];
}

const firstNumber = (text: string, unit = ""): number | undefined => {
  const m = text.match(new RegExp(`(\\d+(?:\\.\\d+)?)\\s*${unit}`));
  return m ? Number(m[1]) : undefined;
};

/** Picks the template a sentence asks for and fills what it can tell; no match gives only notes. */
export function autofill(text: string): { template_id?: string; form: Record<string, unknown>; notes: string[] } {
  const lower = text.toLowerCase();
  const form: Record<string, unknown> = { reason: text };
  if (/请假|年假/.test(text)) {
    const days = firstNumber(text, "天");
    if (days !== undefined) form.days = days;
    form.leave_type = /年假/.test(text) ? "年假" : /病假/.test(text) ? "病假" : "事假";
    return { template_id: "tpl_leave", form, notes: days === undefined ? ["没写天数，请补上"] : [] };
  }
  if (/报销/.test(text) || lower.includes("taxi")) {
    const amount = firstNumber(text);
    if (amount !== undefined) form.amount = amount;
    if (/出租|打车/.test(text) || lower.includes("taxi")) form.expense_type = "交通";
    if (/新加坡/.test(text) || lower.includes("singapore")) form.currency = "SGD";
    return { template_id: "tpl_expense", form, notes: amount === undefined ? ["没写金额，请补上"] : ["票据需要手动上传"] };
  }
  if (/采购/.test(text)) {
    const budget = firstNumber(text, "元");
    if (budget !== undefined) form.budget = budget;
    const qty = firstNumber(text, "[台个件份]");
    if (qty !== undefined) form.quantity = qty;
    return { template_id: "tpl_purchase", form, notes: [] };
  }
  if (/盖章|盖.*章|用印/.test(text)) {
    const copies = firstNumber(text, "份");
    if (copies !== undefined) form.copies = copies;
    const doc = text.match(/《([^》]+)》/);
    if (doc) form.document = doc[1];
    form.seal_type = /合同章/.test(text) ? "合同章" : /财务章/.test(text) ? "财务章" : "公章";
    return { template_id: "tpl_seal", form, notes: [] };
  }
  return { form: {}, notes: [] };
}

const FIELD_TYPES = new Set(["text", "textarea", "number", "money", "date", "select", "multiselect", "attachment"]);
const ICONS = new Set(["custom", "leave", "expense", "purchase", "seal", "report", "notice", "task"]);
const OPS = new Set([">", ">=", "<", "<=", "="]);
const MXID = /^@[^:\s]+:[^\s]+$/;

function bad(message: string): never {
  throw new HttpError(400, "BAD_REQUEST", message);
}

const text = (v: unknown, what: string, max: number, required = false): string => {
  if (v === undefined || v === null) v = "";
  if (typeof v !== "string" || v.length > max || (required && !v.trim())) bad(what);
  return v.trim();
};

const people = (v: unknown, what: string): string[] => {
  if (v === undefined) return [];
  if (!Array.isArray(v) || v.length > 100 || v.some((u) => typeof u !== "string" || !MXID.test(u))) bad(what);
  return [...new Set(v as string[])];
};

/** Checks an edited template from an admin and gives the record to store; throws a text saying what is wrong. */
export function parseTemplate(body: Record<string, unknown>): Omit<Template, "id" | "builtin"> {
  if (!Array.isArray(body.fields) || body.fields.length > 50) bad("字段格式不对");
  const keys = new Set<string>();
  const fields: Field[] = body.fields.map((raw: unknown) => {
    const f = (raw ?? {}) as Record<string, unknown>;
    const key = text(f.key, "字段标识格式不对", 40, true);
    if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(key) || keys.has(key)) bad("字段标识格式不对或重复");
    keys.add(key);
    if (typeof f.type !== "string" || !FIELD_TYPES.has(f.type)) bad("字段类型不对");
    const type = f.type as Field["type"];
    const field: Field = { key, label: text(f.label, "请填写字段名称", 50, true), type, required: f.required === true };
    if (type === "select" || type === "multiselect") {
      if (!Array.isArray(f.options) || !f.options.length || f.options.length > 50 || f.options.some((o) => typeof o !== "string" || !o.trim() || o.length > 50)) bad(`「${field.label}」需要选项`);
      field.options = (f.options as string[]).map((o) => o.trim());
    }
    const placeholder = text(f.placeholder, "字段提示太长", 100);
    if (placeholder) field.placeholder = placeholder;
    return field;
  });
  const numeric = new Set(fields.filter((f) => f.type === "number" || f.type === "money").map((f) => f.key));
  if (!Array.isArray(body.flow) || !body.flow.length || body.flow.length > 20) bad("至少需要一个审批节点");
  const ids = new Set<string>();
  const flow: FlowNode[] = body.flow.map((raw: unknown) => {
    const n = (raw ?? {}) as Record<string, unknown>;
    const id = text(n.id, "节点格式不对", 40, true);
    if (ids.has(id)) bad("节点重复");
    ids.add(id);
    if (n.type !== "manager" && n.type !== "user" && n.type !== "admin") bad("节点类型不对");
    const node: FlowNode = { id, name: text(n.name, "请填写节点名称", 50, true), type: n.type, mode: n.mode === "and" ? "and" : "or" };
    if (n.type === "user") {
      node.users = people(n.users, "审批人格式不对");
      if (!node.users.length) bad(`「${node.name}」还没选审批人`);
    }
    const note = text(n.note, "节点说明太长", 200);
    if (note) node.note = note;
    if (n.when !== undefined && n.when !== null) {
      const w = n.when as Record<string, unknown>;
      if (typeof w.field !== "string" || !numeric.has(w.field) || typeof w.op !== "string" || !OPS.has(w.op) || typeof w.value !== "number" || !Number.isFinite(w.value)) {
        bad(`「${node.name}」的条件要用数字或金额字段`);
      }
      node.when = { field: w.field, op: w.op as NonNullable<FlowNode["when"]>["op"], value: w.value };
    }
    return node;
  });
  const color = text(body.color, "颜色格式不对", 7);
  if (!/^#[0-9a-fA-F]{6}$/.test(color)) bad("颜色格式不对");
  const icon = text(body.icon, "图标不对", 20);
  if (!ICONS.has(icon)) bad("图标不对");
  return {
    name: text(body.name, "请填写模板名称", 50, true), icon, color,
    category: text(body.category, "分组太长", 30), description: text(body.description, "说明太长", 200), title_tpl: text(body.title_tpl, "标题格式太长", 200),
    fields, flow, cc: people(body.cc, "抄送人格式不对"), enabled: body.enabled !== false,
  };
}
