// The rules that the permission sections apply to typed values and levels.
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
