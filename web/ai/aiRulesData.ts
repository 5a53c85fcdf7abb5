// The rules that the permission sections apply to typed values and levels.
import { t } from "../shell/i18n";
import { AI_RULE_GROUPS, type AiLevel, type AiRule } from "./aiPolicy";

export const LEVEL_RANK: Record<AiLevel, number> = { auto: 0, ask: 1, deny: 2 };

/** The organisation's minimum when it is stricter than the user's level. */
export function orgLimit(userLevel: AiLevel, orgMin: AiLevel | undefined): AiLevel | null {
  return orgMin && LEVEL_RANK[orgMin] > LEVEL_RANK[userLevel] ? orgMin : null;
}

/** The typed group size: rounded; not a number or 0 gives 20; at least 2. */
export function parseThreshold(text: string): number {
  const n = Math.round(Number(text));
  if (!Number.isFinite(n) || n === 0 || text.trim() === "") return 20;
  return Math.max(2, n);
}

/** Trusted domains: split at ASCII or full-width commas and white space, empty parts dropped. */
export function splitDomains(text: string): string[] {
  return text
    .split(/[,，\s]+/)
    .map((d) => d.trim())
    .filter(Boolean);
}

/** A limit field's value to send: rounded and above 0 and changed, else nothing. */
export function limitToSend(text: string, current: number | undefined): number | null {
  const n = Math.round(Number(text));
  return text.trim() !== "" && Number.isFinite(n) && n > 0 && n !== current ? n : null;
}

export function groupCounts(rules: AiRule[], levels: Record<string, AiLevel>): { ask: number; deny: number; auto: number; changed: number } {
  const c = { ask: 0, deny: 0, auto: 0, changed: 0 };
  for (const r of rules) {
    const level = levels[r.key] ?? r.def;
    c[level]++;
    if (level !== r.def) c.changed++;
  }
  return c;
}

/** Every rule of the table at its default: data-flow levels are not part of it and stay. */
export function defaultRuleLevels(): Record<string, AiLevel> {
  const levels: Record<string, AiLevel> = {};
  for (const g of AI_RULE_GROUPS) for (const r of g.rules) levels[r.key] = r.def;
  return levels;
}

/** Search results offered for adding: not the user, not already listed, at most 6. */
export function offerable<T extends { userId: string }>(results: T[], me: string, listed: string[]): T[] {
  const skip = new Set([me, ...listed]);
  return results.filter((p) => !skip.has(p.userId)).slice(0, 6);
}

// The data-flow rules: locked at "ask" at the least, shown apart from the rule table.
// text-pairs
export const AI_LOCKED_RULES: Array<{ key: string; label: [string, string]; hint: [string, string] }> = [
  {
    key: "flow_leak",
    label: ["内容可能超出收件人的权限（越级）", "Content may exceed the recipient’s permissions (over-reach)"],
    hint: [
      "AI 最近读过的东西（别人的复盘、对方不在的群里的聊天、对方无权看的文件和审批……），收件人有任何一项本来看不到，就转给你确认",
      "If the AI recently read anything a recipient can’t normally see (others’ reviews, chats in groups they’re not in, files and approvals they can’t access…), it goes to you for confirmation",
    ],
  },
  {
    key: "flow_sensitive",
    label: ["AI 刚读过敏感内容", "AI just read sensitive content"],
    hint: ["别人的复盘、审批金额和附件、组织管理后台、标为机密的文件和站点：读过之后发给任何人都先问你", "Others’ reviews, approval amounts and attachments, the admin console, files and sites marked confidential: after reading these, it asks you before sending to anyone"],
  },
  {
    key: "behalf_scope",
    label: ["代答时发给对方以外的人", "Sending to someone other than the person when replying on your behalf"],
    hint: ["代答模式下 AI 只能读你和对方都能看的内容；要发给别人先问你", "In reply-on-behalf mode the AI can only read what both you and the other person can see; it asks you before sending to anyone else"],
  },
];

/** A rule the gateway names with its own (Chinese) label: the client's text when it knows the rule. */
export function ruleLabel(r: { rule: string; label?: string }): string {
  const own = AI_RULE_GROUPS.flatMap((g) => g.rules).find((x) => x.key === r.rule);
  if (own) return own.label;
  const locked = AI_LOCKED_RULES.find((x) => x.key === r.rule);
  if (locked) return t(...locked.label); // text-pairs
  if (r.rule === "other_triggered") return t("他人触发的回复", "Replies triggered by others");
  return r.label || r.rule;
}
