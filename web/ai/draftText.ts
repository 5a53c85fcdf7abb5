// Texts and rules of AI drafts shared by the drafts page, the feed and the notifier.
import { t } from "../shell/i18n";
import { getAiPolicy, isFlowRule, type AiDraft } from "./aiPolicy";
import { ruleLabel } from "./aiRulesData";

export type { AiDraft } from "./aiPolicy";

export interface DraftOutcome {
  status: string;
  edited?: boolean;
  roomId?: string;
  error?: string;
  feedback?: string;
}

/** The AI's name on cards; "Claude" only when the draft names none. */
export const agentOf = (d: Pick<AiDraft, "agent">) => d.agent || "Claude";

const isLarge = (d: AiDraft) => !d.to_user && (d.member_count ?? 0) > 2;

export function draftTarget(d: AiDraft): string {
  if (d.kind === "raw") return "";
  const head = isLarge(d) ? t("发到", "To ") : t("发给", "To ");
  return head + (d.target_label ?? "") + (isLarge(d) ? " · " + t("{n} 人", "{n} members", { n: d.member_count ?? 0 }) : "");
}

export function draftStatusLabel(status: string, edited?: boolean, agent = "Claude"): string {
  const labels: Record<string, string> = {
    sent: edited ? t("改后发出", "Sent after edits") : t("已发出", "Sent"),
    rejected: t("已拒绝", "Declined"),
    cancelled: t("{agent} 撤回", "{agent} withdrew", { agent }),
    expired: t("已过期", "Expired"),
    failed: t("发送失败", "Failed to send"),
    sending: t("发送中", "Sending"),
    pending: t("待确认", "Awaiting approval"),
  };
  return labels[status] ?? status;
}

/** The text an editable draft sends: m.text and m.notice of messages and scheduled messages. */
export function editableBody(d: AiDraft): string | null {
  const c = d.content ?? {};
  if ((d.kind === "message" || d.kind === "scheduled") && (c.msgtype === "m.text" || c.msgtype === "m.notice")) return typeof c.body === "string" ? c.body : "";
  return null;
}

/** The triggering rules at level ask, split into action rules (chips) and data-flow rules (the box). */
export function askRules(d: AiDraft): { chips: string[]; flow: string[] } {
  const levels = getAiPolicy().levels;
  const ask = (d.rules ?? []).filter((r) => (r.level || levels[r.rule]) === "ask");
  return { chips: ask.filter((r) => !isFlowRule(r.rule)).map(ruleLabel), flow: ask.filter((r) => isFlowRule(r.rule)).map(ruleLabel) };
}

export function scheduledWhen(summary: string | undefined): string {
  const m = /^\[定时 ([^\]]*)\]/.exec(summary ?? "");
  return m ? m[1]! : t("约定时间", "the scheduled time");
}

/** Outcome from a draft record the server returned (reply or error body). */
export function outcomeOf(draft: unknown): DraftOutcome | null {
  if (!draft || typeof draft !== "object") return null;
  const d = draft as Record<string, unknown>;
  if (typeof d.status !== "string") return null;
  return { status: d.status, edited: d.edited === true, roomId: typeof d.room_id === "string" ? d.room_id : undefined, error: typeof d.error === "string" ? d.error : undefined, feedback: typeof d.feedback === "string" ? d.feedback : undefined };
}

/** One notification for the newest of the new drafts, or null when none is due. */
export function draftNotice(fresh: AiDraft[]): { title: string; body: string; draft: AiDraft } | null {
  if (!fresh.length) return null;
  const draft = [...fresh].sort((a, b) => a.created - b.created)[fresh.length - 1]!;
  const agent = draft.agent || "AI";
  const title =
    fresh.length > 1
      ? t("你的 {agent} 起草了 {n} 条消息，待你确认", "Your {agent} drafted {n} messages for your approval", { agent, n: fresh.length })
      : t("你的 {agent} 起草了发给「{target}」的消息，待你确认", "Your {agent} drafted a message to “{target}” for your approval", { agent, target: draft.target_label ?? "" });
  return { title, body: (draft.summary ?? "").slice(0, 120), draft };
}

/** Compares pending ids with those remembered; the first run only remembers. */
export function makeDraftWatcher(): (pending: AiDraft[]) => AiDraft[] {
  let known: Set<string> | null = null;
  return (pending) => {
    const fresh = known ? pending.filter((d) => !known!.has(d.id)) : [];
    known = new Set(pending.map((d) => d.id));
    return fresh;
  };
}
