// The AI permission rules as data, shared by the gateway (which decides every AI action with it)
// and the settings pages (which show it): each rule's default level and the system minimums that
// no user or organisation setting can lower. No texts here: each side words the rules itself.
export type AiLevel = "auto" | "ask" | "deny";

export const AI_RULE_DEFAULTS: Readonly<Record<string, AiLevel>> = {
  dm: "auto",
  group: "auto",
  large_group: "ask",
  vip: "ask",
  external: "ask",
  external_link: "ask",
  file: "ask",
  mention_all: "ask",
  create_group: "auto",
  invite: "auto",
  announce: "ask",
  room_info: "ask",
  kick: "ask",
  room_admin: "ask",
  room_settings: "deny",
  recall_own: "ask",
  redact_others: "deny",
  approval_submit: "ask",
  approval_decide: "ask",
  approval_followup: "ask",
  review_write: "auto",
  review_submit: "ask",
  work_admin: "ask",
  conv_organize: "auto",
  mute: "ask",
  org_change: "ask",
  org_import: "ask",
  org_status: "ask",
};

// "Auto" on these still asks first; the data-flow rules are locked at that too.
export const AI_SYSTEM_MINIMUMS: Readonly<Record<string, AiLevel>> = {
  flow_leak: "ask",
  flow_sensitive: "ask",
  behalf_scope: "ask",
  external: "ask",
  external_link: "ask",
  large_group: "ask",
  approval_decide: "ask",
  review_submit: "ask",
  org_import: "ask",
  org_status: "ask",
};

const RANK: Record<AiLevel, number> = { auto: 0, ask: 1, deny: 2 };
const isLevel = (v: unknown): v is AiLevel => typeof v === "string" && v in RANK;

export const stricterLevel = (a: AiLevel, b: AiLevel): AiLevel => (RANK[b] > RANK[a] ? b : a);

/** A rule's level: the user's choice (else the default), raised to the organisation's and the system's minimums. */
export function ruleLevel(key: string, chosen: unknown, orgMin?: unknown): AiLevel {
  let level: AiLevel = isLevel(chosen) ? chosen : (AI_RULE_DEFAULTS[key] ?? "ask");
  if (isLevel(orgMin)) level = stricterLevel(level, orgMin);
  const floor = AI_SYSTEM_MINIMUMS[key];
  return floor ? stricterLevel(level, floor) : level;
}
