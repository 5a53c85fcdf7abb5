// Handing a message to the user's own AI: the dialog opened from the message menu, and the
// "Tasks for AI" settings section, which shows the tasks from the account data the server writes.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import type { MatrixEvent } from "matrix-js-sdk";
import { displayContent } from "../core/messageOps";
import { getClient, isReady } from "../core/sessions";
import { DialogFrame, openInOwnRoot } from "../shell/dialogs";
import { t } from "../shell/i18n";
import { SettingsSection } from "../shell/settingsKit";
import { Button, errorText, fieldStyle, useClientVersion, useIsMobile, useNow } from "../shell/ui";
import { answerAiTask, cancelAiTask, createAiTask, DUE_PRESETS, isActiveTask, listAiTasks, readAiTasks, type AiTask } from "./AiTasksApi";
import { timeAgo } from "../shell/uiFormat";
import "./ai.css";

const NOTE_MAX = 1000;
const pad = (n: number) => String(n).padStart(2, "0");

/** The body the dialog shows: reply fallback removed, first 140 characters. */
export function taskExcerpt(event: MatrixEvent): string {
  const body = displayContent(event).body;
  return typeof body === "string" ? body.trim().slice(0, 140) : "";
}

function HandToAiDialog({ roomId, event, onDone, onClose }: { roomId: string; event: MatrixEvent; onDone: (text: string) => void; onClose: () => void }) {
  const mobile = useIsMobile();
  const [note, setNote] = useState("");
  const [preset, setPreset] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const excerpt = taskExcerpt(event);
  const submit = async () => {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      await createAiTask(roomId, event.getId() ?? "", note, DUE_PRESETS[preset]!.due(new Date()));
      onClose();
      onDone(t("已交给你的 AI，可在「我 → AI 助理 → 交给 AI 的事」查看进度", "Handed to your AI. Track it under Me → AI assistant → Tasks for AI"));
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  const clamp: CSSProperties = { display: "-webkit-box", WebkitLineClamp: 3, WebkitBoxOrient: "vertical", overflow: "hidden" };
  return (
    <DialogFrame onClose={onClose} label={t("交给我的 AI", "Hand to my AI")} width={440} sheet={mobile}>
      <div style={{ padding: 20, display: "grid", gap: 12 }}>
        <div style={{ fontSize: 16, fontWeight: 600 }}>{t("交给我的 AI", "Hand to my AI")}</div>
        <div style={{ fontSize: 12, color: "var(--ink-3)" }}>
          {t(
            "你连接的 AI（Claude、ChatGPT 等）下次查看时会领取这件事；发回会话的结果按你在「我 → AI 助理」里设的授权规则执行。",
            "The AI you connected (Claude, ChatGPT, etc.) picks this up next time it checks; results sent back to the chat follow the permission rules you set under Me → AI assistant.",
          )}
        </div>
        <div data-testid="task-excerpt" style={{ ...clamp, fontSize: 13, background: "var(--surface-2)", borderRadius: 8, padding: "8px 10px", color: excerpt ? "var(--ink)" : "var(--ink-3)" }}>
          {excerpt || t("（这条消息没有文字）", "(This message has no text)")}
        </div>
        <textarea
          autoFocus
          rows={3}
          maxLength={NOTE_MAX}
          value={note}
          onChange={(e) => setNote(e.target.value.slice(0, NOTE_MAX))}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              void submit();
            }
          }}
          placeholder={t("说明一下要 AI 做什么（可选），例如：查一下数据回复她 / 整理成待办", "Say what you want the AI to do (optional), e.g. look up the data and reply to her / turn it into to-dos")}
          style={{ ...fieldStyle, height: "auto", resize: "vertical", padding: 8 }}
        />
        <div style={{ display: "flex", alignItems: "center", gap: 6, flexWrap: "wrap", fontSize: 13 }}>
          <span style={{ color: "var(--ink-3)" }}>{t("截止", "Due")}</span>
          {DUE_PRESETS.map((p, i) => (
            <button
              key={p.key}
              type="button"
              aria-pressed={i === preset}
              onClick={() => setPreset(i)}
              className="hand-to-ai-chip" style={{ background: i === preset ? "var(--brand)" : "transparent", color: i === preset ? "#fff" : "var(--ink)" }}
            >
              {t(p.zh, p.en) /* text-pairs */}
            </button>
          ))}
        </div>
        {error && (
          <div role="alert" style={{ color: "var(--danger)", fontSize: 13 }}>
            {error}
          </div>
        )}
        <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
          <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
          <Button kind="primary" disabled={busy} onClick={() => void submit()}>
            {busy ? t("提交中…", "Submitting…") : t("交给 AI", "Hand to AI")}
          </Button>
        </div>
      </div>
    </DialogFrame>
  );
}

/** Opens the dialog in a root of its own, removed when it closes; `done` gets the confirmation text. */
export function openHandToAiDialog(roomId: string, event: MatrixEvent, done?: (text: string) => void): void {
  openInOwnRoot((close) => <HandToAiDialog roomId={roomId} event={event} onDone={(text) => done?.(text)} onClose={close} />);
}

// ---- the settings section ------------------------------------------------------------

// text-pairs
const STATUS: Record<string, { zh: string; en: string; color: string }> = {
  pending: { zh: "待领取", en: "Waiting", color: "var(--ink-3)" },
  processing: { zh: "处理中", en: "In progress", color: "var(--brand)" },
  needs_you: { zh: "需要你确认", en: "Needs you", color: "#d97706" },
  done: { zh: "已完成", en: "Done", color: "#16a34a" },
  cancelled: { zh: "已取消", en: "Cancelled", color: "var(--ink-4, #9ca3af)" },
};

/** Past times relative to now; the same calendar day (future deadlines too) as hh:mm; else month, day and time. */
export function taskTime(ms: number, now: number): string {
  const recent = ms <= now ? timeAgo(ms, now) : "";
  if (recent) return recent;
  const d = new Date(ms);
  const hm = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  if (d.toDateString() === new Date(now).toDateString()) return hm;
  return t("{m}月{d}日 {hm}", "{m}/{d} {hm}", { m: d.getMonth() + 1, d: d.getDate(), hm });
}

function TaskRow({ task, now, onToast, onOpenRoom }: { task: AiTask; now: number; onToast: (text: string) => void; onOpenRoom: (roomId: string, eventId?: string) => void }) {
  const [busy, setBusy] = useState(false);
  const [answer, setAnswer] = useState("");
  const status = STATUS[task.status] ?? { zh: task.status, en: task.status, color: "var(--ink-3)" };
  const run = async (action: () => Promise<unknown>, ok: string) => {
    setBusy(true);
    try {
      await action();
      onToast(ok);
      setAnswer("");
    } catch (e) {
      onToast(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const reply = () => {
    const text = answer.trim();
    if (text && !busy) void run(() => answerAiTask(task.id, text), t("已回复 AI", "Replied to AI"));
  };
  const late = task.due != null && task.due < now && (task.status === "pending" || task.status === "processing");
  const muted = { color: "var(--ink-3)" };
  return (
    <div data-testid="ai-task" style={{ padding: "10px 14px", borderTop: "1px solid var(--line)", display: "grid", gap: 4, fontSize: 13 }}>
      <div style={{ display: "flex", gap: 8, alignItems: "baseline" }}>
        <span style={{ color: status.color, fontWeight: 600, flex: "none" }}>{t(status.zh, status.en) /* text-pairs */}</span>
        <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{task.note || task.excerpt || t("（无说明）", "(no note)")}</span>
        {isActiveTask(task) && (
          <Button size="sm" disabled={busy} onClick={() => void run(() => cancelAiTask(task.id), t("已取消", "Cancelled"))}>
            {t("取消", "Cancel")}
          </Button>
        )}
      </div>
      <div style={{ fontSize: 12, ...muted }}>
        {task.room_id ? (
          <a href="#" onClick={(e) => (e.preventDefault(), onOpenRoom(task.room_id!, task.event_id))} style={{ color: "var(--brand)" }}>
            {task.room_label || task.room_id}
          </a>
        ) : (
          task.room_label
        )}
        {task.note && task.sender_name && task.excerpt ? ` · ${task.sender_name}：${task.excerpt.slice(0, 40)}` : ""}
        {task.created ? ` · ${taskTime(task.created, now)}` : ""}
        {task.due != null && <span style={late ? { color: "var(--danger)" } : undefined}>{" · " + t("截止 {time}", "Due {time}", { time: taskTime(task.due, now) })}</span>}
        {task.status !== "pending" && task.claimed_by ? ` · ${task.claimed_by}` : ""}
      </div>
      {task.status === "needs_you" && task.question && (
        <div style={{ display: "grid", gap: 6 }}>
          <div>{t("AI 问你：{q}", "AI asks: {q}", { q: task.question })}</div>
          <div style={{ display: "flex", gap: 6 }}>
            <input
              value={answer}
              onChange={(e) => setAnswer(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && !e.nativeEvent.isComposing && reply()}
              placeholder={t("回答 AI", "Answer the AI")}
              aria-label={t("回答 AI", "Answer the AI")}
              style={{ ...fieldStyle, flex: 1 }}
            />
            <Button kind="primary" size="sm" disabled={busy || !answer.trim()} onClick={reply}>
              {t("回复", "Reply")}
            </Button>
          </div>
        </div>
      )}
      {task.status === "needs_you" && task.result_draft != null && (
        <div>
          {t("AI 想把结果发回会话，等你确认：", "The AI wants to send the result to the chat and needs your approval: ")}
          <a href="#/ai" style={{ color: "var(--brand)" }}>
            {t("去「AI 待你确认」", "Go to AI awaiting approval")}
          </a>
        </div>
      )}
      {task.result && task.status !== "needs_you" && <div className="task-row-result">{t("结果：{text}", "Result: {text}", { text: task.result })}</div>}
      {task.feedback && task.status === "processing" && <div style={muted}>{t("你的反馈：{text}", "Your feedback: {text}", { text: task.feedback })}</div>}
    </div>
  );
}

export function TasksForAiSection({ onToast, onOpenRoom, id }: { onToast: (text: string) => void; onOpenRoom: (roomId: string, eventId?: string) => void; id?: string }) {
  useClientVersion();
  const now = useNow(30_000);
  const [showAll, setShowAll] = useState(false);
  const listed = useRef(false);
  useEffect(() => {
    // Asks the server once so it refreshes the mirror; the list shown always comes from account data.
    if (listed.current) return;
    listed.current = true;
    listAiTasks().catch(() => undefined);
  }, []);
  const { items } = readAiTasks(isReady() ? getClient() : null);
  const active = items.filter(isActiveTask);
  const finished = items.filter((x) => !isActiveTask(x));
  const shown = showAll ? [...active, ...finished] : active;
  const title = (
    <>
      {t("交给 AI 的事", "Tasks for AI")}
      {active.length > 0 && <span style={{ fontWeight: 400, color: "var(--ink-3)" }}>{t("（{n} 件进行中）", " ({n} in progress)", { n: active.length })}</span>}
    </>
  );
  const toggle = finished.length > 0 && (
    <Button size="sm" kind="plain" onClick={() => setShowAll((v) => !v)}>
      {showAll ? t("只看进行中", "In progress only") : t("已结束 {n}", "Finished {n}", { n: finished.length })}
    </Button>
  );
  return (
    <SettingsSection
      id={id}
      title={title}
      desc={t("在消息上右键（手机长按）选「交给我的 AI」，你连接的 AI 会领取处理，进度在这里。", "Right-click a message (long-press on mobile) and choose Hand to my AI; your connected AI picks it up and progress shows here.")}
      extra={toggle || undefined}
    >
      {shown.length === 0 ? (
        <div style={{ padding: 14, fontSize: 13, color: "var(--ink-3)" }}>{t("现在没有进行中的事。", "Nothing in progress.")}</div>
      ) : (
        shown.map((task) => <TaskRow key={task.id} task={task} now={now} onToast={onToast} onOpenRoom={onOpenRoom} />)
      )}
    </SettingsSection>
  );
}
