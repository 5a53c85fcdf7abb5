// The chat header's AI button: its menu of summary choices and the auto-translate switch, and the
// side panel that shows a summary whose entries jump to the messages they cite.
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { Room } from "matrix-js-sdk";
import { roomTitle, unread } from "../core/conversations";
import { AiMarkIcon } from "../chat/timeline/MessageBody";
import { useChatRoom } from "../shell/ctx";
import { Switch } from "../shell/dialogs";
import { t } from "../shell/i18n";
import { useEscape, useMobileBack } from "../shell/ui";
import { assistConfig, assistErrorText, featureOn, summarize, type AssistConfig, type SummaryItem, type SummaryReply, type SummaryTodo } from "./AssistApi";
import { localInput, rangeChoice, recentChoice, summaryButton, summaryRequest, todayChoice, unreadChoice, weekChoice, type SummaryChoice } from "./summaryModel";
import { isAutoRoom, langName, notifyTranslationChanged, setAutoRoom, targetLang, useTranslationVersion } from "./translation";
import "./ai.css";

export function SummaryButton({ room }: { room: Room }) {
  const [missed] = useState(() => unread(room));
  const [config, setConfig] = useState<AssistConfig | null>(null);
  const [menu, setMenu] = useState<{ top: number; right: number } | null>(null);
  const [choice, setChoice] = useState<SummaryChoice | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    let live = true;
    void assistConfig().then((c) => live && setConfig(c));
    return () => void (live = false);
  }, []);
  const summaries = !!config && featureOn(config, "summarize");
  const translation = !!config && featureOn(config, "translate");
  if (!summaries && !translation) return null;
  const look = summaryButton(summaries, missed);
  const open = () => {
    const r = button.current!.getBoundingClientRect();
    setMenu(menu ? null : { top: r.bottom + 6, right: Math.max(8, window.innerWidth - r.right) });
  };
  return (
    <>
      <button ref={button} type="button" data-summary-button title={look.title} aria-label={look.prominent ? look.text : look.title} onClick={open}
        style={look.prominent
          ? { display: "inline-flex", alignItems: "center", gap: 4, border: "none", borderRadius: 14, padding: "4px 10px", background: "var(--brand-soft)", color: "var(--brand)", cursor: "pointer", font: "inherit", fontSize: 13, whiteSpace: "nowrap" }
          : { border: "none", background: "none", color: "var(--ink-2)", cursor: "pointer", padding: 4, display: "grid", placeItems: "center" }}>
        <AiMarkIcon size={18} />
        {look.prominent && look.text}
      </button>
      {menu && (
        <SummaryMenu room={room} at={menu} missed={missed} summaries={summaries} translation={translation} close={() => setMenu(null)}
          pick={(c) => { setMenu(null); setChoice(c); }} />
      )}
      {choice && <SummaryView room={room} choice={choice} setChoice={setChoice} close={() => setChoice(null)} />}
    </>
  );
}

const item = { display: "flex", alignItems: "center", gap: 8, width: "100%", border: "none", background: "none", padding: "8px 14px", textAlign: "left", color: "var(--ink)", cursor: "pointer", font: "inherit", fontSize: 13 } as const;

function SummaryMenu({ room, at, missed, summaries, translation, close, pick }: {
  room: Room; at: { top: number; right: number }; missed: number; summaries: boolean; translation: boolean; close: () => void; pick: (c: SummaryChoice) => void;
}) {
  useTranslationVersion();
  const chat = useChatRoom();
  const [custom, setCustom] = useState<{ from: string; to: string } | null>(null);
  useEscape(close, true);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const outside = (e: PointerEvent) => box.current && !box.current.contains(e.target as Node) && close();
    window.addEventListener("pointerdown", outside, true);
    return () => window.removeEventListener("pointerdown", outside, true);
  }, [close]);
  const auto = isAutoRoom(room.roomId);
  const range = custom && rangeChoice(custom.from, custom.to);
  const switchAuto = (on: boolean) =>
    void setAutoRoom(room.roomId, on).then(notifyTranslationChanged, () => chat?.toast(t("保存失败", "Couldn’t save")));
  return (
    <div ref={box} role="menu" className="pop-menu pop-menu-float pop-menu-flush summary-panel-menu" style={{ top: at.top, right: at.right }}>
      {summaries && (
        <>
          <div style={{ padding: "6px 14px", fontSize: 12, color: "var(--ink-3)" }}>{t("总结这个会话", "Summarize this chat")}</div>
          {missed > 0 && (
            <button type="button" role="menuitem" style={item} onClick={() => pick(unreadChoice(missed))}>
              <span style={{ flex: 1 }}>{t("我的未读", "My unread")}</span>
              <span style={{ color: "var(--ink-3)" }}>{t("{n} 条", "{n}", { n: missed })}</span>
            </button>
          )}
          <button type="button" role="menuitem" style={item} onClick={() => pick(recentChoice(50))}>{t("最近 50 条", "Last 50 messages")}</button>
          <button type="button" role="menuitem" style={item} onClick={() => pick(recentChoice(200))}>{t("最近 200 条", "Last 200 messages")}</button>
          <button type="button" role="menuitem" style={item} onClick={() => pick(todayChoice())}>{t("今天", "Today")}</button>
          <button type="button" role="menuitem" style={item} onClick={() => pick(weekChoice())}>{t("最近 7 天", "Last 7 days")}</button>
          {!custom ? (
            <button type="button" role="menuitem" style={item} onClick={() => setCustom({ from: localInput(Date.now() - 86_400_000), to: localInput(Date.now()) })}>{t("指定时间段…", "Custom range…")}</button>
          ) : (
            <div style={{ padding: "6px 14px", display: "grid", gap: 6, fontSize: 12 }}>
              <label>{t("从", "From")} <input type="datetime-local" value={custom.from} onChange={(e) => setCustom({ ...custom, from: e.target.value })} /></label>
              <label>{t("到", "To")} <input type="datetime-local" value={custom.to} onChange={(e) => setCustom({ ...custom, to: e.target.value })} /></label>
              <button type="button" disabled={!range} onClick={() => range && pick(range)} className="summary-menu-go" style={{ background: range ? "var(--brand)" : "var(--line)", cursor: range ? "pointer" : "default" }}>
                {t("总结这段时间", "Summarize this range")}
              </button>
            </div>
          )}
        </>
      )}
      {translation && (
        <div style={{ padding: "8px 14px", borderTop: summaries ? "1px solid var(--line)" : undefined, marginTop: summaries ? 6 : 0 }}>
          <div style={{ display: "flex", alignItems: "center", gap: 8, fontSize: 13 }}>
            <span style={{ flex: 1 }}>{t("自动翻译成{lang}", "Auto-translate to {lang}", { lang: langName(targetLang()) })}</span>
            <Switch on={auto} onChange={switchAuto} label={t("自动翻译成{lang}", "Auto-translate to {lang}", { lang: langName(targetLang()) })} />
          </div>
          <div className="summary-menu-note">{t("只翻外语消息，译文在原文下方；母语在「我」里设置", "Only messages in other languages are translated, shown below the original. Set your language under Me")}</div>
        </div>
      )}
    </div>
  );
}

function SummaryView({ room, choice, setChoice, close }: { room: Room; choice: SummaryChoice; setChoice: (c: SummaryChoice) => void; close: () => void }) {
  const chat = useChatRoom();
  const mobile = chat?.mobile ?? false;
  const [result, setResult] = useState<{ for: SummaryChoice; reply?: SummaryReply; error?: string } | null>(null);
  const [attempt, setAttempt] = useState(0);
  useMobileBack(close);
  useEffect(() => {
    let current = true;
    setResult(null);
    summarize(summaryRequest(room.roomId, roomTitle(room), choice)).then(
      (reply) => current && setResult({ for: choice, reply }),
      (e: unknown) => current && setResult({ for: choice, error: assistErrorText(e) }),
    );
    // A reply for an earlier choice never lands on a later one.
    return () => void (current = false);
  }, [room, choice, attempt]);
  const reply = result?.for === choice ? result.reply : undefined;
  const error = result?.for === choice ? result.error : undefined;
  const jump = (id: string) => {
    if (mobile) close();
    chat?.jumpTo(id);
  };
  let body: ReactNode;
  if (error !== undefined) {
    body = (
      <div style={{ color: "var(--danger)", fontSize: 13 }}>
        {error} <button type="button" className="link-button" onClick={() => setAttempt((n) => n + 1)}>{t("重试", "Retry")}</button>
      </div>
    );
  } else if (!reply) {
    body = (
      <div data-summary-loading>
        <div style={{ fontSize: 13, color: "var(--ink-2)", marginBottom: 10 }}>{t("正在阅读{range}…", "Reading {range}…", { range: choice.label })}</div>
        {[80, 95, 60, 88, 70].map((w) => <div key={w} className="skeleton" style={{ height: 12, width: `${w}%`, marginBottom: 10 }} />)}
      </div>
    );
  } else {
    const s = reply.summary ?? {};
    body = (
      <>
        {s.overview && <p style={{ margin: "0 0 12px", fontSize: 14, lineHeight: 1.6, whiteSpace: "pre-wrap" }}>{s.overview}</p>}
        <Section title={t("结论 / 决定", "Conclusions / decisions")} empty={t("还没有形成明确结论", "No clear conclusions yet")} items={s.conclusions} jump={jump} />
        <Section title={t("待办", "To-dos")} empty={t("没有发现待办", "No to-dos found")} items={s.todos} jump={jump} todo />
        <Section title={t("未决问题", "Open questions")} empty={t("没有悬而未决的问题", "No open questions")} items={s.questions} jump={jump} />
      </>
    );
  }
  const model = reply?.model?.label;
  const count = reply?.range?.count;
  return (
    <aside data-summary-panel aria-label={t("AI 总结", "AI summary")}
      style={mobile
        ? { position: "fixed", inset: 0, zIndex: 70, background: "var(--surface)", display: "flex", flexDirection: "column" }
        : { position: "absolute", top: 52, right: 0, bottom: 0, width: 380, zIndex: 25, background: "var(--surface)", borderLeft: "1px solid var(--line)", boxShadow: "-4px 0 16px rgba(0,0,0,.06)", display: "flex", flexDirection: "column" }}>
      <div style={{ height: 48, flex: "none", display: "flex", alignItems: "center", gap: 8, padding: "0 8px 0 16px", borderBottom: "1px solid var(--line)" }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontWeight: 600, fontSize: 14 }}>{t("AI 总结", "AI summary")}</div>
          <div style={{ fontSize: 12, color: "var(--ink-3)", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
            {choice.label}{count !== undefined && <> · {t("{n} 条消息", "{n} messages", { n: count })}</>}
          </div>
        </div>
        <button type="button" aria-label={t("关闭", "Close")} title={t("关闭", "Close")} onClick={close} className="summary-view-close">×</button>
      </div>
      <div className="thin-scroll" style={{ flex: 1, overflowY: "auto", padding: 16 }}>{body}</div>
      {model && (
        <div style={{ flex: "none", padding: "10px 16px", borderTop: "1px solid var(--line)", fontSize: 11, color: "var(--ink-3)" }}>
          {t("由 {model} 生成", "Generated by {model}", { model })}
          {reply?.model?.mock && t("（本地模拟）", " (local mock)")}
          {typeof reply?.usage?.points === "number" && <> · {t("{n} 点", "{n} points", { n: reply.usage.points })}</>}
          {" · "}{t("仅你可见，请核对原消息", "Only you can see this. Check against the original messages")}
          {" "}<button type="button" className="link-button" onClick={() => setChoice({ ...choice })}>{t("重新生成", "Regenerate")}</button>
        </div>
      )}
    </aside>
  );
}

function Section({ title, empty, items = [], jump, todo = false }: { title: string; empty: string; items?: Array<SummaryItem | SummaryTodo>; jump: (id: string) => void; todo?: boolean }) {
  return (
    <section style={{ marginBottom: 14 }}>
      <div style={{ fontWeight: 600, fontSize: 13, marginBottom: 6 }}>{title}{items.length > 0 && ` · ${items.length}`}</div>
      {items.length === 0 && <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{empty}</div>}
      {items.map((entry, i) => {
        const ref = entry.refs?.[0];
        const owner = todo ? (entry as SummaryTodo).owner : undefined;
        const due = todo ? (entry as SummaryTodo).due : undefined;
        return (
          <button key={i} type="button" disabled={!ref} title={ref ? t("跳到原消息", "Go to original message") : undefined} onClick={() => ref && jump(ref)}
            className="summary-section" style={{ cursor: ref ? "pointer" : "default" }}>
            <span style={{ whiteSpace: "pre-wrap", wordBreak: "break-word" }}>{entry.text}</span>
            <span style={{ display: "flex", gap: 8, marginTop: 4, fontSize: 11, color: "var(--ink-3)" }}>
              {todo && (owner ? <span>@{owner}</span> : <span style={{ color: "var(--warning, #d97706)" }}>{t("未指定负责人", "No owner")}</span>)}
              {due && <span>⏰ {due}</span>}
              {ref && <span style={{ marginLeft: "auto", color: "var(--brand)" }}>{t("原消息 ›", "Original ›")}</span>}
            </span>
          </button>
        );
      })}
    </section>
  );
}
