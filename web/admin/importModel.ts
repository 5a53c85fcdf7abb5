// What the import page does to a table before the server sees it, and how its template reads.
import { t } from "../shell/i18n";
import { normaliseHeader, type SheetSpec, type SheetTable } from "./SheetCodec";

export interface TemplateColumn {
  key: string;
  label: string;
  required: boolean;
  hint?: string;
}

const ACCOUNT_WORDS = ["账号", "用户名", "账户", "account", "user", "userid", "user_id", "id"];
const emailWords = () => [t("邮箱", "Email"), t("邮件", "Email"), "email", "e-mail", "mail"].map(normaliseHeader);

/**
 * Fills empty account cells from e-mail addresses of active members. Every row is first padded or
 * cut to the header's length, so an added account column lines up with the header.
 */
export function matchEmails(table: SheetTable, byEmail: Map<string, string>): { table: SheetTable; missing: string[] } {
  const header = table[0]!.map(normaliseHeader);
  const words = emailWords();
  const emailAt = header.findIndex((h) => words.includes(h));
  if (emailAt < 0) return { table, missing: [] };
  const width = table[0]!.length;
  const rows = table.map((row) => Array.from({ length: width }, (_, i) => row[i] ?? ""));
  let accountAt = header.findIndex((h) => ACCOUNT_WORDS.includes(h));
  if (accountAt < 0) {
    accountAt = width;
    rows.forEach((row, i) => row.push(i === 0 ? "账号" : ""));
  }
  const missing = new Set<string>();
  for (let r = 1; r < rows.length; r++) {
    const row = rows[r]!;
    const email = row[emailAt]!.trim().toLowerCase();
    if (row[accountAt]!.trim() || !email) continue;
    const mxid = byEmail.get(email);
    if (mxid) row[accountAt] = mxid;
    else missing.add(email);
  }
  return { table: rows, missing: [...missing] };
}

// The template's headers are Chinese and the file must carry them; what each means, and its hint, the
// client says in the page's language.
// text-pairs
const COLUMN_TEXTS: Record<string, { meaning: [string, string]; hint?: [string, string] }> = {
  account: { meaning: ["账号", "Account"], hint: ["用户名或完整账号，如 zhangsan 或 @zhangsan:服务器；没有账号时用邮箱找人", "Username or full account, e.g. zhangsan or @zhangsan:server; without an account the email finds the person"] },
  email: { meaning: ["邮箱", "Email"], hint: ["写进成员资料", "Goes into the member’s profile"] },
  name: { meaning: ["姓名", "Name"], hint: ["只用来核对，不会改名", "Only for checking; names aren’t changed"] },
  depts: { meaning: ["部门", "Departments"], hint: ["层级用 /，多个部门用 ;，第一个为主部门；不存在的部门会新建", "Use / for levels and ; between departments; the first is primary; missing departments are created"] },
  title: { meaning: ["职位", "Title"] },
  manager: { meaning: ["直属上级", "Manager"], hint: ["上级的账号", "The manager’s account"] },
  head: { meaning: ["是否部门负责人", "Department head?"], hint: ["是 / 否：是否为主部门的负责人", "yes / no: whether they head their primary department"] },
  employee_no: { meaning: ["工号", "Employee ID"] },
  hire_date: { meaning: ["入职日期", "Start date"] },
  location: { meaning: ["办公地点", "Location"] },
  phone: { meaning: ["手机号", "Phone"] },
};

/** What a template column means in the page's language, or null when that is its header itself. */
export function columnMeaning(c: TemplateColumn): string | null {
  const pair = COLUMN_TEXTS[c.key]?.meaning;
  const meaning = pair ? t(...pair) : null; // text-pairs
  return meaning && meaning !== c.label ? meaning : null;
}

/** A template column's hint in the page's language; a column the client does not know keeps the server's. */
export function columnHint(c: TemplateColumn): string {
  const pair = COLUMN_TEXTS[c.key]?.hint;
  return pair ? t(...pair) : (c.hint ?? ""); // text-pairs
}

const headerCell = (c: TemplateColumn, required: string) => {
  const meaning = columnMeaning(c);
  return (meaning ? t("{header}（即{meaning}）", "{header} ({meaning})", { header: c.label, meaning }) : c.label) + (c.required ? required : "");
};

const EXAMPLES = [
  ["zhangwei", "", "张伟", "产品研发中心/前端组", "前端工程师", "lina", "否", "E0101", "2024-03-01", "Singapore"],
  ["lina", "", "李娜", "产品研发中心/前端组;技术委员会", "前端负责人", "wangqiang", "是", "E0057", "2022-07-15", "Singapore"],
];

export function templateSheets(columns: TemplateColumn[]): SheetSpec[] {
  return [
    { name: t("成员", "Members"), rows: [columns.map((c) => c.label + (c.required ? "*" : "")), ...EXAMPLES], widths: [14, 22, 10, 30, 14, 12, 10, 10, 12, 12] },
    {
      name: t("填写说明", "Instructions"),
      rows: [
        [t("列", "Column"), t("说明", "Description")],
        ...columns.map((c) => [headerCell(c, t("（必填）", " (required)")), columnHint(c)]),
        [],
        [t("通用规则", "General rules"), t("留空 = 不修改；填「-」= 清空。第 2、3 行是示例，导入前请删除。", "Empty = no change; “-” = clear. Rows 2 and 3 are examples; delete them before importing.")],
        [t("安全", "Safety"), t("导入前会先预览，逐行显示会改什么；执行后可在「批量导入」里一键撤销。", "You’ll see a preview first showing what each row will change; after importing you can undo it in one click under Bulk import.")],
      ],
      widths: [16, 80],
    },
  ];
}

// What the engine throws (a string too long to build, a request that never left) says nothing to an
// admin; errors the program wrote, its own classes or plain ones, carry texts meant to be shown.
const ENGINE_ERRORS = [TypeError, RangeError, SyntaxError, ReferenceError, EvalError, URIError];

/** The text the import page shows for a failure. */
export function importErrorText(e: unknown): string {
  const engine = !(e instanceof Error) || ENGINE_ERRORS.some((kind) => e instanceof kind) || (typeof DOMException !== "undefined" && e instanceof DOMException);
  return engine || !e.message ? t("操作失败，请重试", "Something went wrong. Please try again") : e.message;
}

/** The AI that ran an import, without the "ai:" prefix and the "|confirmed" mark. */
export const viaAgent = (via: string) => via.replace(/^ai:/, "").replace(/\|confirmed$/, "");
