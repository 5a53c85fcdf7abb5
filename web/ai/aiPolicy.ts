// The user's AI policy (account data the gateway enforces), the server-written drafts inbox and
// alerts, and the addresses given to outside AI clients. Saves show at once through a short-lived
// optimistic copy and are written one after another, per account.
import type { MatrixClient } from "matrix-js-sdk";
import { apiBase } from "../core/gateway";
import { currentLiveClient, getClient, isReady, myId } from "../core/sessions";
import { t } from "../shell/i18n";
import { AI_RULE_DEFAULTS, type AiLevel } from "./aiRuleTable";

export type { AiLevel };

export interface AiRule {
  key: string;
  label: string;
  hint?: string;
  def: AiLevel;
}

export interface AiPolicy {
  paused: boolean;
  vip: string[];
  external: unknown[];
  group_threshold: number;
  levels: Record<string, AiLevel>;
  flow: Record<string, unknown> & { raw?: Record<string, unknown> };
  [other: string]: unknown;
}

export type AiPolicyPatch = Partial<Omit<AiPolicy, "levels" | "flow">> & { levels?: Record<string, AiLevel>; flow?: Record<string, unknown> & { raw?: Record<string, unknown> } };

export interface AiDraft {
  id: string;
  kind: string;
  content?: Record<string, unknown>;
  target_label?: string;
  to_user?: string;
  member_count?: number;
  summary?: string;
  agent?: string;
  reason?: string;
  rules?: Array<{ rule: string; level: string; label: string }>;
  room_id?: string;
  created: number;
  decided?: number;
  status: string;
  edited?: boolean;
  final_content?: Record<string, unknown>;
  feedback?: string;
  error?: string;
}

export interface AiAlert {
  kind: string;
  reason?: string;
  agent?: string;
  ts?: number;
}

export const AI_POLICY_TYPE = "com.dovrask.ai_policy";
export const AI_INBOX_TYPE = "com.dovrask.ai_inbox";
export const AI_ALERTS_TYPE = "com.dovrask.ai_alerts";
const COPY_MS = 15_000;

export const AI_LEVEL_LABELS: Record<AiLevel, string> = {
  get auto() {
    return t("自动", "Auto");
  },
  get ask() {
    return t("先问我", "Ask me first");
  },
  get deny() {
    return t("禁止", "Block");
  },
};

// The default levels come from the table the gateway decides with.
const rule = (key: string, label: string, hint?: string): AiRule => ({ key, label, def: AI_RULE_DEFAULTS[key] ?? "ask", ...(hint ? { hint } : {}) });

/** Built on each call so the texts follow the language. */
export function aiRuleGroups(): Array<{ label: string; rules: AiRule[] }> {
  return [
    {
      label: t("发消息 / 发文件", "Send messages / files"),
      rules: [
        rule("dm", t("发给普通同事（单聊）", "Send to colleagues (direct)")),
        rule("group", t("发到群聊", "Send to group chats"), t("不超过人数阈值的群", "Groups up to the size threshold")),
        rule("large_group", t("发到大群", "Send to large groups"), t("超过人数阈值", "Above the size threshold")),
        rule("vip", t("发给重要联系人", "Send to key contacts"), t("包括有重要联系人在的群", "Including groups with key contacts in them")),
        rule("external", t("涉及外部联系人", "Involves external contacts"), t("其他公司 / 服务器的账号", "Accounts at other companies / servers")),
        rule("external_link", t("内容含外部链接", "Content contains external links"), t("防止把聊天内容拼进链接外泄", "Stops chat content from leaking via links")),
        rule("file", t("发文件 / 图片", "Send files / images"), t("防止 AI 被诱导把本机文件发出去", "Stops the AI from being tricked into sending local files")),
        rule("mention_all", t("@所有人", "@everyone")),
      ],
    },
    {
      label: t("群和成员", "Groups and members"),
      rules: [
        rule("create_group", t("建群", "Create group")),
        rule("invite", t("拉人进群", "Add people to group")),
        rule("announce", t("发群公告", "Post announcement"), t("发布/编辑/撤下公告、提醒未读", "Post/edit/remove announcements, remind unread")),
        rule("room_info", t("改群资料", "Edit group info"), t("群名、群简介、群头像", "Group name, description, photo")),
        rule("kick", t("移出群成员", "Remove group member")),
        rule("room_admin", t("设/取消群管理员", "Set/remove group admin")),
        rule("room_settings", t("改群权限设置", "Change group permissions"), t("群设置开关、转让群主、退群、解散", "Group setting switches, transfer ownership, leave, disband")),
      ],
    },
    {
      label: t("撤回 / 删除", "Recall / delete"),
      rules: [rule("recall_own", t("撤回自己发的消息", "Recall your own messages")), rule("redact_others", t("删除 / 撤回别人的消息", "Delete / recall others’ messages"))],
    },
    {
      label: t("审批 / 季度复盘", "Approvals / quarterly review"),
      rules: [
        rule("approval_submit", t("以你的名义发起审批", "Submit approval requests as you")),
        rule("approval_decide", t("审批（同意 / 拒绝 / 转交 / 加签）", "Approve (approve / reject / forward / add approvers)"), t("最低「先问我」：AI 永远不能直接批", "At least “Ask me first”: AI can never approve directly")),
        rule("approval_followup", t("评论、催办、撤回你发起的审批", "Comment, remind, withdraw your requests")),
        rule("review_write", t("写你的季度复盘草稿、复盘评论", "Write your quarterly review drafts and review comments"), t("只是草稿，界面显示「经 AI」", "Drafts only; shown as “via AI”")),
        rule("review_submit", t("提交 / 撤回提交季度复盘", "Submit / withdraw quarterly review"), t("最低「先问我」", "At least “Ask me first”")),
        rule("work_admin", t("发起 / 调整复盘周期、分配模块", "Start / adjust review cycles, assign modules")),
      ],
    },
    {
      label: t("整理会话", "Organize chats"),
      rules: [rule("conv_organize", t("置顶、标为未读 / 已读", "Pin, mark unread / read"), t("只影响你自己的会话列表", "Only affects your own chat list")), rule("mute", t("会话免打扰（开 / 关）", "Mute chats (on / off)"))],
    },
    {
      label: t("组织架构（你是管理员时）", "Org structure (when you’re an admin)"),
      rules: [
        rule("org_change", t("调整组织架构", "Adjust org structure"), t("建/改/删部门、调人、设职位和上级", "Create/edit/delete departments, move people, set titles and managers")),
        rule("org_import", t("批量导入组织架构", "Bulk import org structure"), t("最低「先问我」", "At least “Ask me first”")),
        rule("org_status", t("停用 / 恢复成员、重置登录", "Deactivate / restore members, reset sign-in"), t("最低「先问我」", "At least “Ask me first”")),
      ],
    },
  ];
}

/** The rule groups in display order (texts in the language at load; `aiRuleGroups` follows a switch). */
export const AI_RULE_GROUPS = aiRuleGroups();

const FLOW_RULES = new Set(["flow_leak", "flow_sensitive", "other_triggered", "behalf_scope"]);

export function isFlowRule(key: string): boolean {
  return FLOW_RULES.has(key);
}

export const AI_SENSITIVE_CATEGORIES: Array<{ key: string; label: string }> = [
  { key: "review_eval", label: t("复盘评语与评分", "Review comments and ratings") },
  { key: "approval_amount", label: t("审批金额与薪资类字段", "Approval amounts and salary fields") },
  { key: "approval_attachment", label: t("审批附件", "Approval attachments") },
  { key: "org_admin", label: t("组织管理后台的停用原因等", "Deactivation reasons in the admin console, etc.") },
];

function defaultLevels(): Record<string, AiLevel> {
  const levels: Record<string, AiLevel> = {};
  for (const g of AI_RULE_GROUPS) for (const r of g.rules) levels[r.key] = r.def;
  return levels;
}

export const AI_POLICY_DEFAULTS: Readonly<AiPolicy> = Object.freeze({ paused: false, vip: [], external: [], group_threshold: 20, levels: defaultLevels(), flow: {} });

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/** Defaults overlaid with the content, each key brought to its type. */
export function normalisePolicy(content: unknown): AiPolicy {
  const c = isObject(content) ? content : {};
  const threshold = Number(c.group_threshold);
  return {
    ...AI_POLICY_DEFAULTS,
    ...c,
    paused: c.paused === true,
    vip: Array.isArray(c.vip) ? (c.vip as string[]) : [],
    external: Array.isArray(c.external) ? c.external : [],
    group_threshold: typeof c.group_threshold !== "boolean" && c.group_threshold !== null && c.group_threshold !== "" && threshold > 0 ? threshold : 20,
    levels: { ...defaultLevels(), ...(isObject(c.levels) ? (c.levels as Record<string, AiLevel>) : {}) },
    flow: isObject(c.flow) ? (c.flow as AiPolicy["flow"]) : {},
  };
}

/** The patch over the record: levels, flow and flow.raw merged key by key. */
export function mergePolicy(current: AiPolicy, patch: AiPolicyPatch): AiPolicy {
  const raw = { ...(isObject(current.flow.raw) ? current.flow.raw : {}), ...(isObject(patch.flow?.raw) ? patch.flow.raw : {}) };
  const flow = { ...current.flow, ...(patch.flow ?? {}), raw };
  return normalisePolicy({ ...current, ...patch, levels: { ...current.levels, ...(patch.levels ?? {}) }, flow });
}

// ---- per-account state ----------------------------------------------------------------

interface PolicyState {
  owner: string;
  copy: { content: AiPolicy; until: number } | null;
  // The record this page last wrote, until the sync brings the same text back.
  stored: AiPolicy | null;
  pending: AiPolicyPatch[];
  chain: Promise<unknown>;
}

let state: PolicyState | null = null;
let now = () => Date.now();

/** Tests move the clock. */
export function setPolicyClock(clock: () => number): void {
  now = clock;
}

// A switch of account starts afresh: no workspace sees another's copy or waits on its writes.
function stateFor(owner: string): PolicyState {
  if (!state || state.owner !== owner) state = { owner, copy: null, stored: null, pending: [], chain: Promise.resolve() };
  return state;
}

function accountContent(client: MatrixClient | null, type: string): unknown {
  return client?.getAccountData(type as never)?.getContent();
}

function currentClient(): MatrixClient | null {
  return isReady() ? getClient() : null;
}

export function getAiPolicy(): AiPolicy {
  const client = currentClient();
  const raw = accountContent(client, AI_POLICY_TYPE) ?? {};
  const st = stateFor(myId());
  const text = JSON.stringify(raw);
  if (st.stored && JSON.stringify(st.stored) === text) st.stored = null;
  if (st.copy && (st.copy.until < now() || JSON.stringify(st.copy.content) === text)) st.copy = null;
  return normalisePolicy(st.copy ? st.copy.content : raw);
}

/** Stores the patch over the current record; resolves when it is written (account data echo not awaited). */
export function saveAiPolicy(patch: AiPolicyPatch): Promise<void> {
  // Not only once synced: a switch flipped while the first sync is still coming must hold too.
  const client = currentLiveClient()?.client;
  if (!client) return Promise.reject(new Error(t("未登录", "Not signed in")));
  const st = stateFor(myId());
  const base = () => st.stored ?? normalisePolicy(accountContent(client, AI_POLICY_TYPE));
  const show = () => (st.pending.length ? { content: st.pending.reduce(mergePolicy, base()), until: now() + COPY_MS } : null);
  st.pending.push(patch);
  st.copy = show();
  const write = st.chain
    .catch(() => undefined)
    .then(async () => {
      try {
        // Until the first sync is in, the record is read from the server, so the other rules are kept.
        const known = st.stored ?? normalisePolicy(await client.getAccountDataFromServer(AI_POLICY_TYPE as never));
        // The last stored record plus the patches still waiting, so a failed patch never rides along later.
        const record = st.pending.reduce(mergePolicy, known);
        await client.setAccountDataRaw(AI_POLICY_TYPE as never, record as never);
        st.stored = record;
      } finally {
        st.pending = st.pending.filter((p) => p !== patch);
        if (state === st) st.copy = show() ?? (st.stored ? { content: st.stored, until: now() + COPY_MS } : null);
      }
    });
  st.chain = write;
  return write;
}

/** Pending drafts of the inbox, oldest first. */
export function aiInboxPending(): AiDraft[] {
  const content = accountContent(currentClient(), AI_INBOX_TYPE) as { pending?: unknown } | undefined;
  const list = Array.isArray(content?.pending) ? (content.pending as AiDraft[]) : [];
  return list.filter((d) => d && d.status === "pending").sort((a, b) => (a.created ?? 0) - (b.created ?? 0));
}

export function aiAlerts(): AiAlert[] {
  const content = accountContent(currentClient(), AI_ALERTS_TYPE) as { items?: unknown } | undefined;
  return Array.isArray(content?.items) ? (content.items as AiAlert[]) : [];
}

/** Removes the alerts the user saw; any that arrived since stay. */
export async function clearAiAlerts(shown: AiAlert[] = aiAlerts()): Promise<void> {
  const client = currentClient();
  if (!client) return;
  const seen = new Set(shown.map((a) => JSON.stringify(a)));
  const items = aiAlerts().filter((a) => !seen.has(JSON.stringify(a)));
  await client.setAccountDataRaw(AI_ALERTS_TYPE as never, { items } as never);
}

const base = () => apiBase.replace(/\/$/, "");

export function mcpUrl(): string {
  return base() + "/mcp";
}

export function agentOpenApiUrl(): string {
  return base() + "/_dovrask/agent/openapi.json";
}
