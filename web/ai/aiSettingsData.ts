// What the AI assistant page shows about grants and activity: the scope and label tables, the
// pairing of grants with connections on the unified MCP entry, and the cloud calls for those.
import { api } from "../onboarding/cloud";
import { locale, t } from "../shell/i18n";
import type { AiGrant, AiScopeGroup } from "./AiGatewayApi";
import type { AiPolicy } from "./aiPolicy";
import { ruleLabel } from "./aiRulesData";
import { timeAgo } from "../shell/uiFormat";

export interface McpConnection {
  id: string;
  org?: string;
  client_kind?: string;
  client_name?: string;
  status?: string;
  created_at?: number;
}

export interface AiActivityItem {
  id: string;
  ts: number;
  agent?: string;
  action?: string;
  target?: string;
  summary?: string;
  decision?: string;
  rules?: Array<{ rule: string; label: string }>;
}

export const AI_SETTINGS_SECTIONS = ["apps", "tasks", "rules", "flow", "vip", "audit", "org", "service"] as const;
export type AiSettingsSection = (typeof AI_SETTINGS_SECTIONS)[number];

export function sectionLabel(s: AiSettingsSection): string {
  // text-pairs
  const labels: Record<AiSettingsSection, [string, string]> = {
    apps: ["已授权的 AI", "Authorized AIs"],
    tasks: ["交给 AI 的事", "Tasks for AI"],
    rules: ["授权规则", "Permission rules"],
    flow: ["信息保护", "Data protection"],
    vip: ["重要联系人", "Key contacts"],
    audit: ["操作记录", "Activity log"],
    org: ["组织管控", "Org controls"],
    service: ["AI 服务", "AI service"],
  };
  return t(...labels[s]); // text-pairs
}

const group = (id: string, label: string, read: Array<[string, number]>, write: Array<[string, number]>): AiScopeGroup => ({
  id,
  label,
  read: read.map(([scope, tools]) => ({ scope, tools })),
  write: write.map(([scope, tools]) => ({ scope, tools })),
});

export function aiScopeGroups(): AiScopeGroup[] {
  return [
    group("messages", t("消息与会话", "Messages and chats"), [["messages.read", 7]], [["messages.send", 5], ["conversations.manage", 1]]),
    group("contacts", t("通讯录与组织架构", "Contacts and org structure"), [["contacts.read", 2]], []),
    group("drive", t("网盘", "Drive"), [["drive.read", 3]], [["drive.write", 4]]),
    group("tasks", t("AI 待办（交给我的 AI）", "AI to-dos (Hand to my AI)"), [], [["tasks", 2]]),
    group("groups", t("群管理", "Group management"), [], [["groups.manage", 2]]),
    group("meetings", t("会议", "Meetings"), [], [["meetings", 5]]),
    group("work", t("审批与复盘", "Approvals and reviews"), [], [["work.approval", 4], ["work.review", 3]]),
    group("sites", t("站点（内部小系统）", "Sites (internal tools)"), [["sites.read", 3]], [["sites.write", 5]]),
    group("org", t("组织管理（管理员）", "Organization management (admins)"), [], [["org.manage", 5]]),
  ];
}

/** The built-in scope groups (texts in the language at load). */
export const AI_SCOPE_GROUPS = aiScopeGroups();

// text-pairs
export const AI_SCOPE_DESCRIPTIONS: Record<string, [string, string]> = {
  "messages.read": ["读消息：看会话、读和搜聊天记录、整理未读", "Read messages: view chats, read and search history, sort unread"],
  "conversations.manage": ["整理你的会话：置顶、标未读、免打扰", "Organize your chats: pin, mark unread, mute"],
  "contacts.read": ["查通讯录：找同事、看部门和上下级", "Look up contacts: find colleagues, see departments and reporting lines"],
  "drive.read": ["读网盘：找文件、读内容、看谁能访问", "Read Drive: find files, read content, see who has access"],
  "drive.write": ["存入、整理、分享文件（对外和大群的分享先问你）", "Save, organize and share files (asks before sharing externally or with large groups)"],
  tasks: ["处理你「交给我的 AI」的事：查看、领取、完成", "Handle things you “Hand to my AI”: view, claim, complete"],
  "groups.manage": ["以你的名义建群、管群（公告、移人等先问你）", "Create and manage groups as you (asks before announcements, removing people, etc.)"],
  meetings: ["约会议、取消会议、整理会议纪要", "Schedule and cancel meetings, write up meeting notes"],
  "work.approval": ["查看和发起审批（发起先问你，审批决定必须你本人确认）", "View and submit approval requests (asks before submitting; approval decisions need you)"],
  "work.review": ["读写你的季度复盘草稿（提交需你确认）", "Read and write your quarterly review drafts (submitting needs your approval)"],
  "sites.read": ["查看内部小系统和里面的数据", "View internal tools and their data"],
  "sites.write": ["建、改内部小系统并发布（改谁能看先问你）", "Create, change and publish internal tools (asks before changing who can see them)"],
  "org.manage": ["以管理员身份调整组织架构（先问你）", "Adjust org structure as an admin (asks you first)"],
};

/** messages.send depends on the policy: what it would ask about right now. */
export function sendScopeText(policy: AiPolicy): string {
  if (policy.paused) return t("以你的名义发消息、文件（你已暂停 AI 代发，现在发不出去）", "Send messages and files as you (you’ve paused AI sending, so it can’t send now)");
  const level = (key: string) => policy.levels[key] ?? "auto";
  if (level("dm") !== "auto" || level("group") !== "auto") return t("以你的名义发消息、文件（每条都先问你）", "Send messages and files as you (asks you every time)");
  // text-pairs
  const names: Array<[string, string, string]> = [
    ["vip", "重要联系人", "Key contacts"],
    ["large_group", "大群", "Large groups"],
    ["external", "外部联系人", "External contacts"],
    ["file", "发文件", "Sending files"],
    ["mention_all", "@所有人", "@everyone"],
  ];
  const items = names.filter(([key]) => level(key) !== "auto").map(([, zh, en]) => t(zh, en)); // text-pairs
  if (!items.length) return t("以你的名义发消息、文件", "Send messages and files as you");
  return t("以你的名义发消息、文件（{items}先问你）", "Send messages and files as you (asks first for {items})", { items: items.join(t("、", ", ")) });
}

export function scopeText(scope: string, policy: AiPolicy): string {
  if (scope === "messages.send") return sendScopeText(policy);
  const pair = AI_SCOPE_DESCRIPTIONS[scope];
  return pair ? t(...pair) : scope; // text-pairs
}

export const AI_CLIENT_COLORS: Record<string, string> = { claude: "#d97757", chatgpt: "#10a37f", cursor: "#1f2329", vscode: "#2f80ed", local: "#8f959e" };
export const clientColor = (kind?: string) => (kind && AI_CLIENT_COLORS[kind]) || "#4f6bed";

type Pairs = Record<string, [string, string]>;
/** The label of a code the server may send with its own label: the client's text when it has one. */
const label = (table: Pairs, key: string | undefined, sent?: string): string => (key && table[key] ? t(...table[key]!) : (sent ?? key ?? "")); // text-pairs

// text-pairs
export const AI_ACTION_LABELS: Pairs = {
  send_message: ["发消息", "Send message"],
  send_other: ["发消息", "Send message"],
  send_file: ["发文件", "Sending files"],
  schedule_message: ["定时消息", "Scheduled message"],
  schedule_send: ["定时消息发出", "Scheduled message sent"],
  schedule_cancel: ["取消定时消息", "Cancel scheduled message"],
  schedule_update: ["改定时消息", "Change scheduled message"],
  read: ["读取", "Read"],
  reaction: ["表情回应", "Reaction"],
  recall_own: ["撤回消息", "Recall message"],
  redact_others: ["删除别人的消息", "Delete others’ messages"],
  favorite: ["收藏", "Favorite"],
  conv_organize: ["整理会话", "Organize chats"],
  mute: ["免打扰", "Mute"],
  create_group: ["建群", "Create group"],
  invite: ["拉人进群", "Add people to group"],
  announce: ["群公告", "Group announcement"],
  room_info: ["改群资料", "Edit group info"],
  kick: ["移出群成员", "Remove group member"],
  room_admin: ["设群管理员", "Set group admin"],
  room_settings: ["改群设置", "Change group settings"],
  draft: ["委托卡", "Request card"],
  oauth: ["授权", "Authorize"],
  approval_submit: ["发起审批", "Submit approval"],
  approval_approve: ["审批", "Approval"],
  approval_withdraw: ["撤回审批", "Withdraw approval"],
  review_write: ["写复盘草稿", "Write review draft"],
  review_submit: ["提交复盘", "Submit review"],
  meeting_schedule: ["约会议", "Schedule meeting"],
  meeting_cancel: ["取消会议", "Cancel meeting"],
  meeting_minutes: ["会议纪要", "Meeting notes"],
  ai_task: ["AI 待办", "AI to-do"],
  drive_save: ["存入网盘", "Save to Drive"],
  drive_trash: ["删到回收站", "Move to trash"],
  drive_share: ["分享文件", "Share file"],
  org_change: ["调整组织架构", "Adjust org structure"],
  org_import: ["导入组织架构", "Import org structure"],
  org_status: ["停用/恢复成员", "Deactivate/restore member"],
  "site.site_build": ["建站点", "Create site"],
  "site.site_publish": ["发布站点", "Publish site"],
  "site.site_permissions": ["改站点权限", "Change site permissions"],
  "site.site_public": ["公开站点", "Make site public"],
  gateway_api: ["调用管理接口", "Call admin API"],
  account: ["改账号设置", "Change account settings"],
  admin: ["管理操作", "Admin action"],
  raw: ["其他操作", "Other action"],
};

export type Tone = "green" | "neutral" | "amber" | "red";
const toned = (tone: Tone, zh: string, en: string) => ({ tone, pair: [zh, en] as [string, string] });

// text-pairs
const DECISIONS: Record<string, { tone: Tone; pair: [string, string] }> = {
  auto: toned("green", "已执行", "Done"),
  read: toned("neutral", "已读取", "Read"),
  claim: toned("neutral", "已领取", "Claimed"),
  ask: toned("amber", "等你确认", "Awaiting you"),
  approved: toned("green", "你已批准", "You approved"),
  edited: toned("green", "你改后发出", "Sent after your edits"),
  rejected: toned("neutral", "你已拒绝", "You declined"),
  cancelled: toned("neutral", "AI 已撤回", "AI withdrew"),
  deny: toned("red", "已拦截", "Blocked"),
  rate_limited: toned("red", "太频繁被拦", "Blocked: too frequent"),
  anomaly: toned("red", "异常被拦", "Blocked: anomaly"),
  failed: toned("red", "失败", "Failed"),
  approved_oauth: toned("neutral", "已授权", "Authorized"),
  revoked: toned("neutral", "已撤销", "Revoked"),
  paused: toned("neutral", "已暂停", "Paused"),
  resumed: toned("neutral", "已恢复", "Resumed"),
};

// text-pairs
const LOG_DECISIONS: Record<string, { tone: Tone; pair: [string, string] }> = {
  auto: toned("neutral", "自动发出", "Sent automatically"),
  ask: toned("amber", "提交确认", "Sent for approval"),
  approved: toned("neutral", "你已批准", "You approved"),
  edited: toned("neutral", "你改后发出", "Sent after your edits"),
  rejected: toned("neutral", "你已拒绝", "You declined"),
  cancelled: toned("neutral", "Claude 撤回", "Claude withdrew"),
  deny: toned("red", "已拦截", "Blocked"),
  read: toned("neutral", "读取", "Read"),
  anomaly: toned("red", "自动暂停", "Auto-paused"),
  rate_limited: toned("red", "超频被拦", "Blocked: too frequent"),
  revoked: toned("neutral", "已撤销", "Revoked"),
  resumed: toned("neutral", "已恢复", "Resumed"),
  changed: toned("neutral", "已修改", "Changed"),
  failed: toned("red", "失败", "Failed"),
  injection_alert: toned("red", "疑似注入", "Possible injection"),
  behalf_begin: toned("neutral", "进入代答", "Started replying on your behalf"),
  behalf_end: toned("neutral", "结束代答", "Stopped replying on your behalf"),
  flow_ask: toned("amber", "越级待确认", "Over-reach awaiting approval"),
};

// text-pairs
export const AI_LOG_ACTION_LABELS: Pairs = {
  send_message: ["发消息", "Send message"],
  send_file: ["发文件", "Send file"],
  create_group: ["建群", "Create group"],
  create_dm: ["建单聊", "Start direct chat"],
  invite: ["拉人", "Add people"],
  recall_own: ["撤回", "Recall"],
  redact_others: ["删别人消息", "Delete others’ messages"],
  room_settings: ["改群设置", "Change group settings"],
  announce: ["发群公告", "Post announcement"],
  announce_remind: ["提醒未读公告", "Remind unread"],
  announce_clear: ["撤下公告", "Remove announcement"],
  room_info: ["改群资料", "Edit group info"],
  kick: ["移出成员", "Remove member"],
  room_admin: ["设管理员", "Set admin"],
  account: ["改账号设置", "Change account settings"],
  draft: ["委托卡", "Request card"],
  read: ["读消息", "Read messages"],
  oauth: ["AI 授权", "AI authorization"],
  org_ai_settings: ["组织 AI 设置", "Organization AI settings"],
  org_change: ["改组织架构", "Change org structure"],
  org_import: ["批量导入", "Bulk import"],
  org_status: ["停用/重置登录", "Deactivate/reset sign-in"],
  injection: ["同事消息疑似诱导 AI", "Colleague message may be manipulating AI"],
  behalf: ["代答模式", "Reply-on-behalf mode"],
  flow: ["信息保护", "Data protection"],
};

// The server names its scopes and client kinds in Chinese; where the client knows the code it shows its own text.
// text-pairs
export const AI_SCOPE_LABELS: Pairs = {
  "messages.read": ["读消息", "Read messages"],
  "messages.send": ["发消息｜权限", "Send messages"],
  "conversations.manage": ["整理会话", "Organize chats"],
  "contacts.read": ["查通讯录", "Look up contacts"],
  "drive.read": ["读网盘", "Read Drive"],
  "drive.write": ["写网盘", "Write to Drive"],
  tasks: ["AI 待办", "AI to-dos"],
  "groups.manage": ["群管理", "Group management"],
  meetings: ["会议", "Meetings"],
  "work.approval": ["审批", "Approvals"],
  "work.review": ["复盘", "Reviews"],
  "sites.read": ["读站点", "Read sites"],
  "sites.write": ["写站点", "Write sites"],
  "org.manage": ["组织管理", "Organization management"],
};
// text-pairs
export const AI_CLIENT_KIND_LABELS: Pairs = { local: ["本机令牌", "Local token"] };

export const scopeLabel = (scope: string, sent?: string) => label(AI_SCOPE_LABELS, scope, sent);
export const clientKindLabel = (kind: string | undefined, sent?: string) => label(AI_CLIENT_KIND_LABELS, kind, sent);

/** A grant's name; a name that is only its kind's label (the server's default) reads as the kind. */
export function grantName(g: Pick<AiGrant, "client_name" | "agent_label" | "client_kind" | "client_kind_label">): string {
  const kind = clientKindLabel(g.client_kind, g.client_kind_label);
  const own = (name?: string) => (name && name === g.client_kind_label ? kind : name);
  return own(g.client_name) || own(g.agent_label) || kind || "AI";
}

export const actionLabel = (action?: string) => label(AI_ACTION_LABELS, action);
export const logActionLabel = (action?: string, sent?: string) => label(AI_LOG_ACTION_LABELS, action, sent);

/** The grant card's decision label; an authorizing action that was approved reads "Authorized". */
export function decisionLabel(item: Pick<AiActivityItem, "action" | "decision">): { text: string; tone: Tone } {
  const key = item.action === "oauth" && item.decision === "approved" ? "approved_oauth" : (item.decision ?? "");
  const d = DECISIONS[key];
  return d ? { text: t(...d.pair), tone: d.tone } : { text: key, tone: "neutral" }; // text-pairs
}

const FLOW_RULE_KEYS = new Set(["flow_leak", "flow_sensitive", "other_triggered", "behalf_scope"]);

/** An ask that a data-flow rule triggered shows as an over-reach awaiting approval. */
export function isFlowAsk(item: AiActivityItem): boolean {
  return item.decision === "ask" && (item.rules ?? []).some((r) => FLOW_RULE_KEYS.has(r.rule));
}

/** The data-flow rules behind a flow ask, in the page's language. */
export const flowRuleLabels = (item: AiActivityItem): string =>
  (item.rules ?? [])
    .filter((r) => FLOW_RULE_KEYS.has(r.rule))
    .map(ruleLabel)
    .join(t("；", "; "));

export function logDecisionLabel(item: AiActivityItem): { text: string; tone: Tone } {
  const key = isFlowAsk(item) ? "flow_ask" : (item.decision ?? "");
  const d = LOG_DECISIONS[key];
  return d ? { text: t(...d.pair), tone: d.tone } : { text: key, tone: "neutral" }; // text-pairs
}

const NOT_DONE_DECISIONS = new Set(["read", "revoked", "resumed", "changed", "injection_alert", "behalf_begin", "behalf_end"]);

export function countsAsDone(item: AiActivityItem): boolean {
  return !NOT_DONE_DECISIONS.has(item.decision ?? "") && item.action !== "read" && item.action !== "oauth";
}

export const DAY_MS = 86_400_000;

export function doneLastDay(items: AiActivityItem[], now: number): number {
  return items.filter((i) => now - i.ts <= DAY_MS && countsAsDone(i)).length;
}

// ---- pairing grants with connections --------------------------------------------------

export const PAIR_WINDOW_MS = 900_000;

export interface Pairing {
  /** grant id → its connection */
  paired: Map<string, McpConnection>;
  /** grant ids whose connection was their only candidate and nobody else's */
  sure: Set<string>;
  orphans: McpConnection[];
}

export const isLiveGrant = (g: AiGrant) => g.status !== "revoked";

/** Greedy, in reply order: each brokered grant takes the nearest free active connection of its kind. */
export function matchConnectionToGrant(grants: AiGrant[], connections: McpConnection[]): Pairing {
  const taken = new Set<McpConnection>();
  const paired = new Map<string, McpConnection>();
  const candidatesOf = new Map<string, McpConnection[]>();
  const active = connections.filter((c) => c.status === "active");
  const near = (g: AiGrant, c: McpConnection) => c.client_kind === g.client_kind && typeof c.created_at === "number" && Math.abs(c.created_at - g.created!) <= PAIR_WINDOW_MS;
  for (const g of grants.filter(isLiveGrant)) {
    if (!g.via_broker || typeof g.created !== "number") continue;
    candidatesOf.set(g.id, active.filter((c) => near(g, c)));
    let best: McpConnection | undefined;
    for (const c of active) {
      if (taken.has(c) || !near(g, c)) continue;
      if (!best || Math.abs(c.created_at! - g.created) < Math.abs(best.created_at! - g.created)) best = c;
    }
    if (best) {
      taken.add(best);
      paired.set(g.id, best);
    }
  }
  const sure = new Set<string>();
  for (const [grantId, c] of paired) {
    const own = candidatesOf.get(grantId)!;
    const shared = [...candidatesOf].some(([other, list]) => other !== grantId && list.includes(c));
    if (own.length === 1 && !shared) sure.add(grantId);
  }
  return { paired, sure, orphans: active.filter((c) => !taken.has(c)) };
}

// ---- cloud calls ----------------------------------------------------------------------

export async function listMcpConnections(): Promise<McpConnection[]> {
  const r = await api<{ connections?: McpConnection[] }>("GET", "/mcp/connections");
  return Array.isArray(r.connections) ? r.connections : [];
}

export const revokeMcpConnection = (id: string) => api("POST", `/mcp/connections/${encodeURIComponent(id)}/revoke`, {});

// ---- times ----------------------------------------------------------------------------

const two = (n: number) => String(n).padStart(2, "0");

export function localDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** "Just now", minutes, hours, days (rounded) under 30 days, else the date. */
export function agoText(ms: number, now: number): string {
  return timeAgo(ms, now, "month", true) || localDate(ms);
}

/** Today: hours and minutes; else month and day. */
export function logTime(ms: number, now: number): string {
  const d = new Date(ms);
  const n = new Date(now);
  if (d.toDateString() === n.toDateString()) return `${two(d.getHours())}:${two(d.getMinutes())}`;
  return d.toLocaleDateString(locale, { month: "numeric", day: "numeric" });
}
