// The policy pages' arithmetic: sizes, bars, list texts, the AI policy's diff and the watermark tile.
import { t } from "../shell/i18n";
import { fixed } from "../shell/uiFormat";

export const GIB = 1024 ** 3;

/** Storage sizes: no decimals from 10 GB up, one below, then MB and whole KB. */
export function storageSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined) return t("不限", "Unlimited");
  if (bytes >= GIB) return `${fixed(bytes / GIB, bytes >= 10 * GIB ? 0 : 1)} GB`;
  if (bytes >= 1_048_576) return `${fixed(bytes / 1_048_576, 1)} MB`;
  if (bytes > 0) return `${Math.max(1, Math.ceil(bytes / 1024))} KB`;
  return "0";
}

export function nsLabel(ns: string): string {
  if (ns === "drive") return t("网盘", "Drive");
  if (ns === "site" || ns === "sites") return t("站点", "Sites");
  return ns;
}

export function usageBar(ratio: number, warned = false, neutral = false): { colour: string; width: string } {
  const r = Math.min(1, Math.max(0, Number.isFinite(ratio) ? ratio : 0));
  const colour = warned || (!neutral && r >= 0.9) ? "var(--danger)" : !neutral && r >= 0.7 ? "var(--warn, #f59e0b)" : "var(--brand)";
  return { colour, width: `${r > 0 ? Math.max(2, r * 100) : 0}%` };
}

export const gbToBytes = (gb: number) => Math.round(gb * GIB);

/** A number field's value: rounded when asked, never below 0, 0 when unreadable. */
export function fieldNumber(text: string, round = false): number {
  const n = Number(text);
  if (!text.trim() || !Number.isFinite(n)) return 0;
  return Math.max(0, round ? Math.round(n) : n);
}

/** A keyword text split on runs of commas, semicolons (either width) and white space. */
export function splitList(text: string): string[] {
  return text
    .split(/[,，;；\s]+/)
    .map((x) => x.trim())
    .filter(Boolean);
}

export const joinList = (list: readonly string[]) => list.join("，");

/** A label without a trailing full-width parenthesised part ("VS Code（Copilot）" → "VS Code"). */
export const withoutTrailingParens = (label: string) => label.replace(/\s*（[^（）]*）\s*$/, "");

type Level = "" | "ask" | "deny";

export interface AiPolicySettings {
  ai_enabled: boolean;
  allowed_clients: string[];
  ai_users: { mode: "all" | "some" | "none"; depts: Array<{ id: string; name?: string }>; users: Array<{ user_id: string; name?: string }> };
  min_levels: Record<string, Level>;
  external: "ask" | "deny";
  flow: { allow_raw: boolean; approval_fields: string[]; site_fields: string[]; drive_folders: string[]; sites: string[] };
  paused_all: { by_name?: string; at: number; reason?: string } | null;
  paused_users: Array<{ user_id: string; name: string; by_name?: string; at: number; reason?: string }>;
}

export interface AiPolicyEdit {
  ai_enabled: boolean;
  allowed_clients: string[];
  users_mode: "all" | "some" | "none";
  users_depts: string[];
  users_people: string[];
  min_levels: Record<string, Level>;
  external: "ask" | "deny";
  allow_raw: boolean;
  approval_fields: string;
  site_fields: string;
  drive_folders: string;
  sites: string;
}

const FLOW_LISTS = ["approval_fields", "site_fields", "drive_folders", "sites"] as const;

export function aiPolicyEdit(s: AiPolicySettings): AiPolicyEdit {
  return {
    ai_enabled: s.ai_enabled,
    allowed_clients: [...s.allowed_clients],
    users_mode: s.ai_users.mode,
    users_depts: s.ai_users.depts.map((d) => d.id),
    users_people: s.ai_users.users.map((u) => u.user_id),
    min_levels: { ...s.min_levels },
    external: s.external,
    allow_raw: s.flow.allow_raw,
    approval_fields: joinList(s.flow.approval_fields),
    site_fields: joinList(s.flow.site_fields),
    drive_folders: joinList(s.flow.drive_folders),
    sites: joinList(s.flow.sites),
  };
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/** What Save sends: only what changed; a cap taken away goes as the empty text. */
export function aiPolicyDiff(was: AiPolicyEdit, now: AiPolicyEdit): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (was.ai_enabled !== now.ai_enabled) out.ai_enabled = now.ai_enabled;
  if (!sameList(was.allowed_clients, now.allowed_clients)) out.allowed_clients = now.allowed_clients;
  if (was.users_mode !== now.users_mode || !sameList(was.users_depts, now.users_depts) || !sameList(was.users_people, now.users_people)) out.ai_users = { mode: now.users_mode, depts: now.users_depts, users: now.users_people };
  const levels: Record<string, Level> = {};
  for (const k of new Set([...Object.keys(was.min_levels), ...Object.keys(now.min_levels)])) if ((was.min_levels[k] ?? "") !== (now.min_levels[k] ?? "")) levels[k] = now.min_levels[k] ?? "";
  if (Object.keys(levels).length) out.min_levels = levels;
  if (was.external !== now.external) out.external = now.external;
  const flow: Record<string, unknown> = {};
  if (was.allow_raw !== now.allow_raw) flow.allow_raw = now.allow_raw;
  for (const k of FLOW_LISTS) if (!sameList(splitList(was[k]), splitList(now[k]))) flow[k] = splitList(now[k]);
  if (Object.keys(flow).length) out.flow = flow;
  return out;
}

/** The preview's tile: the sample without & < > " ' in a 200 × 100 SVG, percent-encoded as a data URL. */
export function previewTile(sample: string): string {
  const text = sample.replace(/[&<>"']/g, "");
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">` +
    `<text x="100" y="55" text-anchor="middle" transform="rotate(-18 100 50)" font-family="-apple-system,'PingFang SC',sans-serif" font-size="13" fill="rgba(128,128,128,0.35)">${text}</text></svg>`;
  return "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg);
}

export interface AiAuditItem {
  id: string;
  user_id: string;
  name: string;
  agent: string;
  category: string;
  category_label: string;
  action_label: string;
  at: number;
  target?: string;
  rooms?: number;
  decision_label?: string;
  rules?: string[];
  client_label?: string;
}

/** The second line of an AI audit row, its parts separated by an ideographic space. */
export function auditDetail(item: AiAuditItem): string {
  const parts: string[] = [];
  if (item.target) parts.push(t("对象：", "Target: ") + item.target);
  if ((item.rooms ?? 0) > 0) parts.push(t("读了 {n} 个会话", "Read {n} chats", { n: item.rooms ?? 0 }));
  if (item.decision_label) parts.push(t("结果：", "Result: ") + item.decision_label);
  if (item.rules?.length) parts.push(t("命中：", "Matched: ") + item.rules.join(t("、", ", ")));
  let line = parts.join("\u3000");
  if (item.client_label) line += " · " + withoutTrailingParens(item.client_label);
  return line;
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function merged(base: unknown, edit: unknown, stored: unknown): unknown {
  if (same(edit, base)) return stored;
  if (!isRecord(base) || !isRecord(edit) || !isRecord(stored)) return edit;
  const out: Record<string, unknown> = {};
  for (const k of new Set([...Object.keys(stored), ...Object.keys(edit)])) {
    const v = merged(base[k], edit[k], stored[k]);
    if (v !== undefined) out[k] = v;
  }
  return out;
}

/**
 * An admin's edits carried onto a newer stored copy of the page: what they changed since `base` keeps
 * their value (a record field by field, so two people editing different entries both keep theirs),
 * everything else takes the stored one. `moved` names the fields someone else changed since `base`.
 */
export function rebaseEdits<E>(base: E, edit: E, stored: E): { edit: E; moved: Array<keyof E & string> } {
  const was: Record<string, unknown> = isRecord(base) ? base : {};
  const moved = (isRecord(stored) ? Object.keys(stored) : []).filter((k) => !same(was[k], (stored as Record<string, unknown>)[k])) as Array<keyof E & string>;
  return { edit: merged(base, edit, stored) as E, moved };
}
