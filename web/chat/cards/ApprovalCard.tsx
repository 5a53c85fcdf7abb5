// Approval and review cards the workplace bots post into chat: what the approval asks, its state,
// and for my own task the approve and reject buttons.
import { useState, type ReactNode } from "react";
import type { MatrixEvent } from "matrix-js-sdk";
import { myId } from "../../core/sessions";
import { serverPart } from "../../core/userIds";
import { t } from "../../shell/i18n";
import { Button, Tag, fieldStyle, type TagTone } from "../../shell/ui";
import { useLatest } from "../../shell/useLatest";
import { APPROVAL_STATUS } from "../../shell/workplaceTags";
import { approvalApi, emitWorkChanged } from "../../work/WorkApi";
import { CARD_TYPE, cardBox } from "./cards";
import "../chat.css";

export interface ApprovalCardContent {
  app: "approval" | "review";
  type?: string;
  template?: string;
  title?: string;
  text?: string;
  quote?: string;
  rows?: Array<[string, string]>;
  link?: string;
  instance_id?: string;
  task_id?: string;
  state?: string;
  state_text?: string;
}

const APPROVAL_BOT = /^@_dovrask_(approval|review):/;

export function approvalCardOf(event: MatrixEvent, me: string = myId()): ApprovalCardContent | null {
  const sender = event.getSender() ?? "";
  if (!me || !APPROVAL_BOT.test(sender) || serverPart(sender) !== serverPart(me)) return null;
  const key = event.getContent()[CARD_TYPE] as Partial<ApprovalCardContent> | undefined;
  if (!key || typeof key !== "object" || (key.app !== "approval" && key.app !== "review")) return null;
  return key as ApprovalCardContent;
}

/** The workplace route a card may open: decoded first, so an escaped ".." is refused too. */
export function workLink(link: unknown): string | null {
  const prefix = "#/work/";
  if (typeof link !== "string" || !link.startsWith(prefix) || !/^[A-Za-z0-9_\-/.%]*$/.test(link.slice(prefix.length))) return null;
  let decoded: string;
  try {
    decoded = decodeURIComponent(link);
  } catch {
    return null;
  }
  return decoded.startsWith(prefix) && !decoded.includes("..") ? link : null;
}

const APP_COLORS = { approval: "#f59e0b", review: "#6d5efc" } as const;
const DECIDED: Record<string, { tone: TagTone; label: () => string }> = {
  approved: { tone: "green", label: () => t("你已同意", "You approved") },
  rejected: { tone: "red", label: () => t("你已拒绝", "You rejected") },
  transferred: { tone: "gray", label: () => t("你已转交", "You forwarded") },
  skipped: { tone: "gray", label: () => t("已由他人处理", "Handled by someone else") },
  cancelled: { tone: "gray", label: () => t("已结束", "Finished") },
};

export function ApprovalCard({ event, card }: { event: MatrixEvent; card: ApprovalCardContent }) {
  // A decision's own reply is newer than a look asked before it: a slower look must not undo it.
  const look = useLatest(() => approvalApi.get(card.instance_id!), [card.app, card.instance_id], { enabled: card.app === "approval" && !!card.instance_id });
  const detail = look.data;
  const [rejecting, setRejecting] = useState(false);
  const [reason, setReason] = useState("");
  const [busy, setBusy] = useState<"approve" | "reject" | null>(null);
  const [error, setError] = useState("");
  const ownTask = detail?.tasks?.find((task) => task.id === card.task_id);
  const isTask = card.app === "approval" && card.type === "task";
  const actionable = isTask && !!card.task_id && (detail ? ownTask?.status === "pending" && detail.instance?.status === "pending" : card.state === "pending");
  const heading = card.app === "review" ? t("季度复盘", "Quarterly review") : isTask ? t("待你审批", "Awaiting your approval") : card.type === "cc" ? t("抄送", "CC") : t("审批通知", "Approval notice");
  let chip: ReactNode = null;
  const decided = ownTask && ownTask.status !== "pending" ? DECIDED[ownTask.status] : undefined;
  const status = detail?.instance?.status ?? card.state ?? "";
  if (decided) chip = <Tag tone={decided.tone}>{decided.label()}</Tag>;
  else if (card.app === "approval" && status in APPROVAL_STATUS) {
    const s = APPROVAL_STATUS[status as keyof typeof APPROVAL_STATUS];
    chip = <Tag tone={s.tone}>{s.label}</Tag>;
  } else if (card.state_text) chip = <Tag tone="violet">{card.state_text}</Tag>;
  const link = workLink(card.link);
  const go = () => {
    if (link) location.hash = link;
  };
  const decide = (action: "approve" | "reject") => {
    if (!card.task_id) return;
    setBusy(action);
    setError("");
    approvalApi.decide(card.task_id, action, { comment: action === "reject" ? reason.trim() : "" }).then(
      (d) => {
        look.set(d);
        setRejecting(false);
        setBusy(null);
        emitWorkChanged();
      },
      (err: unknown) => {
        setError(err instanceof Error ? err.message : String(err));
        setBusy(null);
      },
    );
  };
  return (
    <div data-approval-card={card.app} onClick={(e) => e.stopPropagation()} style={{ ...cardBox, borderTop: `3px solid ${APP_COLORS[card.app]}` }}>
      <div style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 12, marginBottom: 4 }}>
        <span style={{ color: APP_COLORS[card.app], fontWeight: 600 }}>{heading}{card.template ? " · " + card.template : ""}</span>
        <span style={{ flex: 1 }} />
        {chip}
      </div>
      {card.title && <button type="button" className="link-button" style={{ fontWeight: 600, textAlign: "left", padding: 0 }} onClick={go}>{card.title}</button>}
      {card.text && <div style={{ fontSize: 13, whiteSpace: "pre-wrap" }}>{card.text}</div>}
      {card.quote && <blockquote className="approval-card-quote">{card.quote}</blockquote>}
      {(card.rows ?? []).filter((r) => Array.isArray(r)).map(([label, value], i) => (
        <div key={i} style={{ fontSize: 13 }}><span style={{ color: "var(--ink-3)" }}>{label}：</span>{value}</div>
      ))}
      {error && <div role="alert" style={{ fontSize: 12, color: "var(--danger)", marginTop: 4 }}>{error}</div>}
      {actionable ? (
        rejecting ? (
          <div style={{ display: "flex", flexDirection: "column", gap: 6, marginTop: 8 }}>
            <input value={reason} onChange={(e) => setReason(e.target.value)} placeholder={t("拒绝理由（可选）", "Reason (optional)")} style={fieldStyle} />
            <div style={{ display: "flex", gap: 8 }}>
              <Button size="sm" onClick={() => setRejecting(false)}>{t("取消", "Cancel")}</Button>
              <Button size="sm" kind="danger" disabled={busy !== null} onClick={() => decide("reject")}>{busy === "reject" ? "…" : t("确认拒绝", "Confirm rejection")}</Button>
            </div>
          </div>
        ) : (
          <div style={{ display: "flex", gap: 8, marginTop: 8 }}>
            <Button size="sm" kind="danger" disabled={busy !== null} onClick={() => setRejecting(true)}>{t("拒绝", "Reject")}</Button>
            <Button size="sm" kind="primary" disabled={busy !== null} onClick={() => decide("approve")}>{busy === "approve" ? "…" : t("同意", "Approve")}</Button>
          </div>
        )
      ) : (
        <Button size="sm" style={{ marginTop: 8 }} onClick={go}>{t("查看详情", "View details")}</Button>
      )}
    </div>
  );
}
