// The work stand-in's built-in approval templates and its deterministic one-sentence autofill.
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
