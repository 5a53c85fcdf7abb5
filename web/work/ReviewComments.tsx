// The comments tab of a review module page: passage comments with replies, resolving, the composer
// aimed at a section or a selected passage, and turning a comment into next quarter's goal.
import { useState } from "react";
import { t } from "../shell/i18n";
import { Avatar, Button, Modal, displayName, errorText, fieldStyle, relativeTime, toast } from "../shell/ui";
import { reviewApi } from "./WorkApi";
import { sectionName } from "./ReviewCoach";
import { goalFromComment, type ReviewComment, type ReviewModuleData, type SectionKey } from "./reviewDoc";
import "./work.css";

export interface CommentTarget {
  section: SectionKey;
  quote: string;
}

interface Props {
  id: string;
  data: ReviewModuleData;
  target: CommentTarget | null;
  setTarget: (target: CommentTarget | null) => void;
  onReply: (data: ReviewModuleData) => void;
  jump: (section: SectionKey) => void;
}

export function ReviewComments({ id, data, target, setTarget, onReply, jump }: Props) {
  const [showResolved, setShowResolved] = useState(false);
  const [body, setBody] = useState("");
  const [replyTo, setReplyTo] = useState<string | null>(null);
  const [reply, setReply] = useState("");
  const [toGoal, setToGoal] = useState<ReviewComment | null>(null);
  const canComment = Boolean(data.perms.comment);
  const all = data.comments ?? [];
  const top = all.filter((c) => !c.parent && (showResolved || !c.resolved));
  const names = data.names ?? {};
  const run = async (call: () => Promise<ReviewModuleData>, done?: string) => {
    try {
      onReply(await call());
      if (done) toast(done);
      return true;
    } catch (err) {
      toast(errorText(err), "err");
      return false;
    }
  };
  const send = async () => {
    if (!target || !body.trim()) return;
    if (await run(() => reviewApi.comment(id, { section: target.section, quote: target.quote, body: body.trim() }), t("已评论", "Commented"))) {
      setBody("");
      setTarget(null);
    }
  };
  const person = (c: ReviewComment) => (
    <div style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 12, color: "var(--ink-3)" }}>
      <Avatar id={c.author} name={displayName(c.author, names)} size={20} />
      <span style={{ color: "var(--ink)" }}>{displayName(c.author, names)}</span>
      <span>{relativeTime(c.created)}</span>
    </div>
  );
  const small = { border: "none", background: "none", padding: 0, font: "inherit", fontSize: 12, color: "var(--brand)", cursor: "pointer" } as const;
  return (
    <div style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0 }}>
      <div style={{ padding: "10px 14px", display: "flex", alignItems: "center", gap: 8, fontSize: 12, color: "var(--ink-3)", borderBottom: "1px solid var(--line)" }}>
        <span style={{ flex: 1 }}>{t("选中正文里的文字即可评论到具体段落", "Select text in the body to comment on a passage")}</span>
        <label style={{ display: "inline-flex", gap: 4, alignItems: "center" }}>
          <input type="checkbox" checked={showResolved} onChange={(e) => setShowResolved(e.target.checked)} />
          {t("显示已解决", "Show resolved")}
        </label>
      </div>
      <div className="thin-scroll" style={{ flex: 1, minHeight: 0, overflowY: "auto", padding: 14, display: "flex", flexDirection: "column", gap: 12 }}>
        {top.length === 0 && <div style={{ color: "var(--ink-3)", fontSize: 13, textAlign: "center", padding: 20 }}>{t("暂无评论", "No comments")}</div>}
        {top.map((c) => (
          <div key={c.id} data-testid="review-comment" className="review-comments-thread" style={{ opacity: c.resolved ? 0.6 : 1 }}>
            <button type="button" style={{ ...small, alignSelf: "flex-start", color: "var(--ink-3)" }} onClick={() => jump(c.section)}>
              {sectionName(c.section)}
            </button>
            {c.quote && <div className="work-hl" style={{ padding: "2px 6px", fontSize: 12, color: "var(--ink-2)" }}>{c.quote}</div>}
            {person(c)}
            <div style={{ whiteSpace: "pre-wrap" }}>{c.body}</div>
            {all
              .filter((r) => r.parent === c.id)
              .map((r) => (
                <div key={r.id} style={{ marginLeft: 16, paddingLeft: 8, borderLeft: "2px solid var(--line)", display: "flex", flexDirection: "column", gap: 4 }}>
                  {person(r)}
                  <div style={{ whiteSpace: "pre-wrap" }}>{r.body}</div>
                </div>
              ))}
            {replyTo === c.id && (
              <input
                autoFocus
                aria-label={t("回复…", "Reply…")}
                placeholder={t("回复…", "Reply…")}
                value={reply}
                onChange={(e) => setReply(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key !== "Enter" || e.nativeEvent.isComposing || !reply.trim()) return;
                  void run(() => reviewApi.comment(id, { section: c.section, body: reply.trim(), parent: c.id })).then((ok) => {
                    if (!ok) return;
                    setReply("");
                    setReplyTo(null);
                  });
                }}
                style={fieldStyle}
              />
            )}
            <div style={{ display: "flex", gap: 12, flexWrap: "wrap" }}>
              {canComment && <button type="button" style={small} onClick={() => setReplyTo(replyTo === c.id ? null : c.id)}>{t("回复", "Reply")}</button>}
              {canComment && (
                <button type="button" style={small} onClick={() => void run(() => reviewApi.resolve(c.id, !c.resolved))}>
                  {c.resolved ? t("重新打开", "Reopen") : t("解决", "Resolve")}
                </button>
              )}
              {c.goal_id ? (
                <span style={{ fontSize: 12, color: "#059669" }}>{t("✓ 已转为目标", "✓ Made a goal")}</span>
              ) : (
                data.cycle.status !== "archived" && <button type="button" style={small} onClick={() => setToGoal(c)}>{t("转为下季度目标", "Make next quarter’s goal")}</button>
              )}
            </div>
          </div>
        ))}
      </div>
      {canComment && (
        <div style={{ borderTop: "1px solid var(--line)", padding: 10, display: "flex", flexDirection: "column", gap: 6 }}>
          {target && (
            <div style={{ display: "flex", gap: 6, alignItems: "flex-start", fontSize: 12, color: "var(--ink-2)" }}>
              <span style={{ flex: 1, minWidth: 0 }}>
                <strong>{sectionName(target.section)}</strong>
                {target.quote && <span className="work-hl" style={{ marginLeft: 6 }}>{target.quote}</span>}
              </span>
              <button type="button" aria-label={t("取消评论目标", "Clear target")} onClick={() => setTarget(null)} style={{ ...small, color: "var(--ink-3)" }}>×</button>
            </div>
          )}
          <textarea
            aria-label={t("评论", "Comment")}
            rows={2}
            disabled={!target}
            value={body}
            onChange={(e) => setBody(e.target.value)}
            placeholder={target ? t("写下你的意见", "Write your feedback") : t("先在正文选中文字，或点章节旁的「评论此章节」", "Select text in the body first, or click Comment on this section")}
            style={{ ...fieldStyle, height: "auto", padding: 8, font: "inherit", resize: "vertical" }}
          />
          <div style={{ display: "flex", justifyContent: "flex-end" }}>
            <Button size="sm" kind="primary" disabled={!target || !body.trim()} onClick={() => void send()}>{t("发送", "Send")}</Button>
          </div>
        </div>
      )}
      {toGoal && <GoalDialog comment={toGoal} onClose={() => setToGoal(null)} onSend={(objective, krs) => run(() => reviewApi.toGoal(toGoal.id, { objective, krs }), t("已加入下季度计划", "Added to next quarter’s plan")).then((ok) => ok && setToGoal(null))} />}
    </div>
  );
}

function GoalDialog({ comment, onClose, onSend }: { comment: ReviewComment; onClose: () => void; onSend: (objective: string, krs: string[]) => Promise<unknown> }) {
  const [objective, setObjective] = useState(() => goalFromComment(comment.body));
  const [krs, setKrs] = useState("");
  const [busy, setBusy] = useState(false);
  const send = async () => {
    setBusy(true);
    await onSend(objective.trim(), krs.split("\n").map((k) => k.trim()).filter(Boolean));
    setBusy(false);
  };
  return (
    <Modal
      title={t("批注转为下季度目标", "Turn comment into next quarter’s goal")}
      onClose={onClose}
      footer={<Button kind="primary" busy={busy} disabled={!objective.trim()} onClick={() => void send()}>{t("加入下季度计划", "Add to next quarter’s plan")}</Button>}
    >
      <div style={{ fontSize: 13, color: "var(--ink-2)", whiteSpace: "pre-wrap", marginBottom: 12 }}>{comment.body}</div>
      <label style={{ display: "block", fontSize: 13 }}>
        {t("目标｜OKR", "Goal")}
        <input aria-label={t("目标｜OKR", "Goal")} value={objective} onChange={(e) => setObjective(e.target.value)} style={{ ...fieldStyle, width: "100%", marginTop: 6 }} />
      </label>
      <label style={{ display: "block", fontSize: 13, marginTop: 12 }}>
        {t("关键结果（每行一条，可留空让负责人补）", "Key results (one per line; can be left for the owner)")}
        <textarea value={krs} rows={3} onChange={(e) => setKrs(e.target.value)} className="work-field-below" style={{ ...fieldStyle, height: "auto", padding: 8, font: "inherit" }} />
      </label>
    </Modal>
  );
}
