// The "#/ai" page of drafts an AI made as the user, waiting for approval, and the draft card
// (also used by the feed).
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { MatrixEvent } from "matrix-js-sdk";
import { CardPreview, cardOf } from "../chat/cards/cards";
import { t } from "../shell/i18n";
import { chatRoute } from "../shell/route";
import { myId } from "../core/sessions";
import { Avatar, Button, fieldStyle, sizeText, useIsMobile } from "../shell/ui";
import type { AiDraft } from "./aiPolicy";
import { usePendingDrafts } from "./aiEntries";
import { AiGatewayError, aiDraftHistory, approveAiDraft, rejectAiDraft } from "./AiGatewayApi";
import { agentOf, askRules, draftStatusLabel, draftTarget, editableBody, outcomeOf, scheduledWhen, type DraftOutcome } from "./draftText";
import { timeAgo } from "../shell/uiFormat";
import "./ai.css";

export type { AiDraft } from "./aiPolicy";

// Per account, so another workspace's drafts never show here: the edits, kept while the page is left
// and entered again (an edit back to the original drops the entry), and the outcomes of drafts decided
// in this run, so a decided card stays (collapsed) after the inbox drops it.
const accounts = new Map<string, { edits: Map<string, string>; decided: Map<string, { draft: AiDraft; outcome: DraftOutcome }> }>();
function mine() {
  const me = myId();
  let kept = accounts.get(me);
  if (!kept) accounts.set(me, (kept = { edits: new Map(), decided: new Map() }));
  return kept;
}

const hm = (ms: number) => {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

/** The cards to show: decided here and still pending, by creation time. */
export function draftCards(pending: AiDraft[]): Array<{ draft: AiDraft; outcome?: DraftOutcome }> {
  const ids = new Set(pending.map((d) => d.id));
  const { decided } = mine();
  const gone = [...decided.values()].filter((x) => !ids.has(x.draft.id));
  return [...gone, ...pending.map((d) => ({ draft: d, outcome: decided.get(d.id)?.outcome }))].sort((a, b) => a.draft.created - b.draft.created);
}

function Collapsed({ draft, outcome, onOpenRoom }: { draft: AiDraft; outcome: DraftOutcome; onOpenRoom?: (roomId: string) => void }) {
  let line: string;
  const agent = agentOf(draft);
  if (outcome.status === "sent") line = t("已以你的名义{target}", "Sent as you: {target}", { target: draftTarget(draft) }) + " · ✦ " + t("经 {agent} · 本人已确认", "Via {agent} · Confirmed by sender", { agent });
  else if (outcome.status === "rejected") line = outcome.feedback ? t("没有发出，已把「{text}」反馈给 {agent}", "Not sent; told {agent} “{text}”", { text: outcome.feedback, agent }) : t("没有发出，已告诉 {agent}", "Not sent; {agent} has been told", { agent });
  else if (outcome.status === "failed") line = t("发送失败：{error}", "Failed to send: {error}", { error: outcome.error ?? "" });
  else line = t("这张卡已被处理（{status}）", "This card was already handled ({status})", { status: outcome.status });
  const room = outcome.roomId ?? draft.room_id;
  return (
    <div data-testid="draft-card" data-outcome={outcome.status} className="ai-drafts-outcome">
      <strong>{draftStatusLabel(outcome.status, outcome.edited, agent)}</strong>
      <span style={{ flex: 1, minWidth: 0 }}>{line}</span>
      {outcome.status === "sent" && room && onOpenRoom && (
        <Button size="sm" kind="plain" onClick={() => onOpenRoom(room)}>
          {t("去会话看看", "Go to chat")}
        </Button>
      )}
    </div>
  );
}

export function DraftCard({ draft, outcome, focus, onDecided, onOpenRoom }: { draft: AiDraft; outcome?: DraftOutcome; focus?: boolean; onDecided: (outcome: DraftOutcome) => void; onOpenRoom?: (roomId: string) => void }) {
  const original = editableBody(draft);
  const { edits: editBuffers, decided } = mine();
  const [text, setText] = useState(() => editBuffers.get(draft.id) ?? original ?? "");
  const [busy, setBusy] = useState<"" | "approve" | "reject">("");
  const [error, setError] = useState("");
  const [declining, setDeclining] = useState(false);
  const [reason, setReason] = useState("");
  const area = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = Math.min(320, el.scrollHeight) + "px";
  }, [text]);
  useEffect(() => {
    if (focus) area.current?.focus();
  }, [focus]);
  if (outcome) return <Collapsed draft={draft} outcome={outcome} onOpenRoom={onOpenRoom} />;
  const edited = original !== null && text.trim() !== original.trim();
  const edit = (value: string) => {
    setText(value);
    if (value === original) editBuffers.delete(draft.id);
    else editBuffers.set(draft.id, value);
  };
  const settle = (o: DraftOutcome) => {
    editBuffers.delete(draft.id);
    decided.set(draft.id, { draft, outcome: o });
    onDecided(o);
  };
  // Only what the server says happened is shown: a reply without the draft is followed by a fresh read.
  const settleFrom = async (reply: unknown, feedback?: string) => {
    const o = outcomeOf(reply) ?? outcomeOf((await aiDraftHistory(20).catch(() => [])).find((d) => d.id === draft.id));
    if (o && o.status !== "pending") settle(o.status === "rejected" && !o.feedback && feedback ? { ...o, feedback } : o);
    else setError(t("已提交，但没有拿到结果，请稍后在「最近处理过的」查看", "Submitted, but no result came back. Check “Recently handled” shortly"));
  };
  const failed = (e: unknown, fallback: string, pick: (o: DraftOutcome) => DraftOutcome) => {
    const o = e instanceof AiGatewayError ? outcomeOf(e.data.draft) : null;
    if (o) settle(pick(o));
    else setError((e instanceof Error && e.message) || fallback);
  };
  const approve = async () => {
    if (busy) return;
    if (original !== null && !text.trim()) return setError(t("内容不能为空", "Content can’t be empty"));
    setBusy("approve");
    setError("");
    try {
      const r = await approveAiDraft(draft.id, edited ? text : undefined);
      await settleFrom(r.draft);
    } catch (e) {
      failed(e, t("发送失败，请重试", "Couldn’t send. Please try again"), (o) => o);
    } finally {
      setBusy("");
    }
  };
  const reject = async () => {
    if (busy) return;
    setBusy("reject");
    setError("");
    const feedback = reason.trim();
    try {
      const r = await rejectAiDraft(draft.id, feedback || undefined);
      await settleFrom(r.draft, feedback);
    } catch (e) {
      failed(e, t("操作失败，请重试", "Something went wrong. Please try again"), (o) => ({ status: o.status }));
    } finally {
      setBusy("");
    }
  };
  const { chips, flow } = askRules(draft);
  const card = draft.content?.msgtype === "com.dovrask.card" ? cardOf(new MatrixEvent({ type: "m.room.message", content: draft.content })) : null;
  const info = draft.content?.info as { size?: number } | undefined;
  return (
    <div data-testid="draft-card" style={{ border: "1px solid var(--line)", borderRadius: 10, padding: 14, display: "grid", gap: 8, fontSize: 13 }}>
      <div style={{ display: "flex", gap: 10, alignItems: "center" }}>
        {draft.kind === "raw" ? <span style={{ fontSize: 24 }}>⚙️</span> : <Avatar id={draft.to_user ?? draft.room_id ?? draft.id} name={draft.target_label ?? ""} size={32} group={!draft.to_user} />}
        <div style={{ minWidth: 0, flex: 1 }}>
          <div>
            {draft.kind === "raw" ? (
              <strong>{draft.summary}</strong>
            ) : (
              <>
                {draft.to_user || (draft.member_count ?? 0) <= 2 ? t("发给", "To ") : t("发到", "To ")}
                <strong>{draft.target_label}</strong>
                {!draft.to_user && (draft.member_count ?? 0) > 2 && " · " + t("{n} 人", "{n} members", { n: draft.member_count ?? 0 })}
              </>
            )}
          </div>
          <div style={{ fontSize: 12, color: "var(--ink-3)", display: "flex", gap: 4, flexWrap: "wrap" }}>
            {agentOf(draft)} {"· " + t("{time}起草", "Drafted {time}", { time: hm(draft.created) }) + " ·"}
            {chips.map((c) => (
              <span key={c} style={{ background: "color-mix(in srgb, #d97706 15%, transparent)", color: "#b45309", borderRadius: 8, padding: "0 6px" }}>
                {c}
              </span>
            ))}
          </div>
        </div>
      </div>
      {flow.length > 0 && (
        <div style={{ background: "color-mix(in srgb, #d97706 10%, transparent)", borderRadius: 8, padding: "8px 10px", fontSize: 12 }}>
          <div style={{ fontWeight: 600 }}>{t("信息保护：可能越级，先给你看一眼", "Data protection: possible over-reach, please take a look first")}</div>
          {flow.map((f) => (
            <div key={f}>{"· " + f}</div>
          ))}
          <div>{t("批准 = 你知情放行（这些内容对这些人 30 分钟内不再拦）；拿不准就改稿去掉，或拒绝。", "Approve = you knowingly allow it (this content won’t be blocked for these people for 30 minutes); if unsure, edit it out or decline.")}</div>
        </div>
      )}
      {draft.kind === "scheduled" && <div className="draft-card-hint">{t("定时消息：批准后在 {when} 由服务器以你的名义发出", "Scheduled message: once approved, the server sends it as you at {when}", { when: scheduledWhen(draft.summary) })}</div>}
      {draft.reason && (
        <div style={{ fontSize: 12, color: "var(--ink-2)" }}>
          {t("{agent} 的理由：", "{agent}’s reason: ", { agent: agentOf(draft) })}
          {draft.reason}
        </div>
      )}
      {original !== null ? (
        <>
          <textarea
            ref={area}
            aria-label={t("消息内容，可直接修改", "Message content (you can edit it)")}
            value={text}
            onChange={(e) => edit(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && !e.nativeEvent.isComposing) {
                e.preventDefault();
                void approve();
              }
            }}
            style={{ ...fieldStyle, height: "auto", maxHeight: 320, resize: "none", padding: 8, whiteSpace: "pre-wrap" }}
          />
          {edited && (
            <div style={{ display: "flex", gap: 8, fontSize: 12, color: "var(--ink-3)" }}>
              <span>{t("已修改，发出的是你改过的版本", "Edited: your version will be sent")}</span>
              <button type="button" onClick={() => edit(original)} className="ai-small-link">
                {t("恢复 {agent} 原稿", "Restore {agent}’s draft", { agent: agentOf(draft) })}
              </button>
            </div>
          )}
        </>
      ) : card ? (
        <CardPreview def={card} />
      ) : draft.kind === "message" || draft.kind === "scheduled" ? (
        <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
          <span>📄</span>
          <span style={{ flex: 1 }}>{String(draft.content?.body ?? "")}</span>
          {typeof info?.size === "number" && <span style={{ color: "var(--ink-3)" }}>{sizeText(info.size)}</span>}
        </div>
      ) : null}
      {error && (
        <div role="alert" style={{ color: "var(--danger)", fontSize: 12 }}>
          {error}
        </div>
      )}
      {declining ? (
        <div style={{ display: "flex", gap: 6 }}>
          <input
            autoFocus
            value={reason}
            onChange={(e) => setReason(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.nativeEvent.isComposing) void reject();
              if (e.key === "Escape") setDeclining(false);
            }}
            placeholder={t("告诉 {agent} 为什么不发（可选），比如「合同还没过法务」", "Tell {agent} why not (optional), e.g. “Legal hasn’t cleared the contract yet”", { agent: agentOf(draft) })}
            style={{ ...fieldStyle, flex: 1 }}
          />
          <Button size="sm" onClick={() => setDeclining(false)}>
            {t("取消", "Cancel")}
          </Button>
          <Button size="sm" kind="danger" disabled={!!busy} onClick={() => void reject()}>
            {busy === "reject" ? t("处理中…", "Working…") : t("不发", "Don’t send")}
          </Button>
        </div>
      ) : (
        <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
          <Button onClick={() => setDeclining(true)}>{t("拒绝", "Decline")}</Button>
          <Button kind="primary" disabled={!!busy} onClick={() => void approve()}>
            {busy === "approve" ? t("发送中…", "Sending…") : draft.kind === "raw" ? t("批准执行", "Approve") : edited ? t("修改后发送", "Send edited") : t("批准发送", "Approve and send")}
            {original !== null && <span style={{ opacity: 0.7, marginLeft: 6, fontSize: 11 }}>⌘↵</span>}
          </Button>
        </div>
      )}
    </div>
  );
}

function ago(ms: number): string {
  const recent = timeAgo(ms, Date.now(), "day");
  if (recent) return recent;
  const d = new Date(ms);
  return t("{m}月{d}日", "{m}/{d}", { m: d.getMonth() + 1, d: d.getDate() });
}

/** The head of the drafts and feed pages: back on narrow screens, the title, and the permission rules. */
export function AiPageHeader({ title, sub, onBack, onSettings }: { title: string; sub: string; onBack?: () => void; onSettings: () => void }) {
  const mobile = useIsMobile();
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 8, padding: "12px 16px", borderBottom: "1px solid var(--line)" }}>
      {mobile && onBack && (
        <Button kind="plain" aria-label={t("返回", "Back")} onClick={onBack}>
          ‹
        </Button>
      )}
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontWeight: 600, fontSize: 16 }}>{title}</div>
        <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{sub}</div>
      </div>
      <Button size="sm" onClick={onSettings}>
        {t("授权规则", "Permission rules")}
      </Button>
    </div>
  );
}

export default function AiDrafts({ onBack, onOpenRoom, onSettings }: { onBack?: () => void; onOpenRoom?: (roomId: string) => void; onSettings: () => void }) {
  const pending = usePendingDrafts();
  const [history, setHistory] = useState<AiDraft[]>([]);
  const [, setTick] = useState(0);
  const me = myId();
  const load = () => aiDraftHistory(20).then((h) => me === myId() && setHistory(h), () => setHistory([]));
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => (setHistory([]), void load()), [me]);
  const openRoom = onOpenRoom ?? ((roomId: string) => (location.hash = chatRoute(roomId)));
  const cards = draftCards(pending);
  const firstOpen = cards.find((c) => !c.outcome)?.draft.id;
  const recent = history.filter((h) => h.status !== "pending" && !mine().decided.has(h.id)).slice(0, 10);
  return (
    <div style={{ height: "100%", display: "flex", flexDirection: "column", minHeight: 0 }}>
      <AiPageHeader
        title={t("Claude 待你确认", "Claude awaiting your approval") + (pending.length > 0 ? ` (${pending.length})` : "")}
        sub={t("Claude 想以你的名义做这些事，你点头才会发出", "Claude wants to do these as you; nothing is sent until you approve")}
        onBack={onBack}
        onSettings={onSettings}
      />
      <div className="thin-scroll" style={{ flex: 1, overflowY: "auto", padding: 16, display: "grid", gap: 12, alignContent: "start" }}>
        {cards.length === 0 ? (
          <div style={{ textAlign: "center", padding: 32, color: "var(--ink-3)" }}>
            <div style={{ fontWeight: 600, color: "var(--ink)" }}>{t("没有待确认的事", "Nothing awaiting approval")}</div>
            <div className="ai-drafts-note">{t("Claude 要以你的名义发给重要联系人、大群或外部联系人时，会先出现在这里等你点头。", "When Claude wants to send to key contacts, large groups or external contacts as you, it waits here for your approval.")}</div>
          </div>
        ) : (
          cards.map(({ draft, outcome }) => (
            <DraftCard
              key={draft.id}
              draft={draft}
              outcome={outcome}
              focus={draft.id === firstOpen}
              onOpenRoom={openRoom}
              onDecided={() => {
                setTick((n) => n + 1);
                void load();
              }}
            />
          ))
        )}
        {recent.length > 0 && (
          <div style={{ marginTop: 12 }}>
            <div style={{ fontSize: 13, fontWeight: 600, marginBottom: 6 }}>{t("最近处理过的", "Recently handled")}</div>
            {recent.map((h) => (
              <div key={h.id} data-testid="draft-history" style={{ fontSize: 12, color: "var(--ink-2)", padding: "6px 0", borderTop: "1px solid var(--line)" }}>
                <strong>{draftStatusLabel(h.status, h.edited, agentOf(h))}</strong> {draftTarget(h)}：{h.edited && typeof h.final_content?.body === "string" ? h.final_content.body : h.summary}
                {h.feedback && <div>{t("给 {agent} 的反馈：{text}", "Feedback to {agent}: {text}", { text: h.feedback, agent: agentOf(h) })}</div>}
                <span style={{ color: "var(--ink-3)", marginLeft: 6 }}>{ago(h.decided ?? h.created)}</span>
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
