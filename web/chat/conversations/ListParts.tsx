// Smaller parts of the conversation list: the connection banner, filter tabs, frequent contacts
// and the undo toast.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Connection } from "../../core/sessions";
import { userName } from "../../core/people";
import { t } from "../../shell/i18n";
import { Avatar, Spinner } from "../../shell/ui";
import type { ConversationFilter, FrequentContact } from "./convList";
import "../chat.css";

export const BANNER_OFFLINE_MS = 600;
export const BANNER_CONNECTING_MS = 1_500;

export function ConnectionBanner({ state }: { state: Connection }) {
  const [shown, setShown] = useState<Connection>("ok");
  useEffect(() => {
    setShown("ok");
    if (state === "ok") return;
    const id = setTimeout(() => setShown(state), state === "offline" ? BANNER_OFFLINE_MS : BANNER_CONNECTING_MS);
    return () => clearTimeout(id);
  }, [state]);
  if (shown === "ok") return null;
  return (
    <div role="status" className="list-parts-status" style={{ background: shown === "offline" ? "#fdecea" : "var(--panel)", color: shown === "offline" ? "var(--danger)" : "var(--ink-2)" }}>
      {shown === "offline" ? t("网络不可用，恢复后自动重连", "You’re offline. We’ll reconnect automatically") : <><Spinner size={12} />{t("连接中…", "Connecting…")}</>}
    </div>
  );
}

export const filterLabel = (f: ConversationFilter): string =>
  ({
    all: t("消息", "Messages"),
    unread: t("未读", "Unread"),
    ai: t("AI 已处理", "AI handled"),
    done: t("已完成", "Done"),
    mention: t("@我", "@Me"),
    dm: t("单聊", "Direct"),
    group: t("群组", "Groups"),
  })[f];

export function filterEmpty(f: ConversationFilter): { title: string; sub?: string } {
  switch (f) {
    case "done":
      return {
        title: t("没有已完成的会话", "No done chats"),
        sub: t(
          "处理完的会话：电脑上悬停点 ✓、手机上左滑点「完成」，就会收到这里；对方再发消息会自动回到列表。你的 AI 办完事也会替你标完成。",
          "Finished chats land here: hover and click ✓ on desktop, or swipe left and tap Done on mobile. They return to the list when someone replies. Your AI can also mark chats done after handling them.",
        ),
      };
    case "ai":
      return {
        title: t("最近 7 天你的 AI 还没有处理过会话", "Your AI hasn’t handled any chats in the last 7 days"),
        sub: t("你授权的 AI（Claude、ChatGPT 等）在会话里替你发过消息或标过完成，会出现在这里。", "Chats where an AI you authorized (Claude, ChatGPT, etc.) sent messages or marked done for you show up here."),
      };
    case "unread": return { title: t("没有未读消息", "No unread messages") };
    case "mention": return { title: t("没有 @我 的未读消息", "No unread mentions") };
    case "dm": return { title: t("没有单聊", "No direct chats") };
    default: return { title: t("没有群组", "No groups") };
  }
}

export function FilterTabs({ value, options, onChange }: { value: ConversationFilter; options: readonly ConversationFilter[]; onChange: (f: ConversationFilter) => void }) {
  const selected = useRef<HTMLButtonElement>(null);
  // Braces matter: Chromium's scrollIntoView returns a promise, which React would take for a cleanup.
  useEffect(() => {
    selected.current?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [value]);
  // The tabs stay on one line (a second one would push the list down); the edge that hides tabs
  // fades, and a mouse wheel scrolls the line. A ref callback, so a new strip gets its own listeners.
  const strip = useCallback((el: HTMLDivElement | null) => {
    if (!el) return;
    const edges = () => {
      const start = el.scrollLeft > 1;
      const end = el.scrollLeft + el.clientWidth < el.scrollWidth - 1;
      el.dataset.more = start && end ? "both" : start ? "start" : end ? "end" : "";
    };
    const wheel = (e: WheelEvent) => {
      if (Math.abs(e.deltaY) <= Math.abs(e.deltaX) || el.scrollWidth <= el.clientWidth) return;
      e.preventDefault();
      el.scrollLeft += e.deltaY;
    };
    edges();
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(edges);
    resized?.observe(el);
    el.addEventListener("scroll", edges, { passive: true });
    el.addEventListener("wheel", wheel, { passive: false });
    return () => {
      resized?.disconnect();
      el.removeEventListener("scroll", edges);
      el.removeEventListener("wheel", wheel);
    };
  }, []);
  return (
    <div ref={strip} role="tablist" aria-label={t("会话分组", "Chat filters")} className="filter-tabs-tablist">
      {options.map((f) => (
        <button key={f} ref={f === value ? selected : undefined} type="button" role="tab" aria-selected={f === value} data-filter={f} onClick={() => onChange(f)}
          className="list-parts-filter" style={{ background: f === value ? "var(--brand-soft)" : "none", color: f === value ? "var(--brand)" : "var(--ink-2)" }}>
          {f === "ai" && "✦ "}
          {filterLabel(f)}
        </button>
      ))}
    </div>
  );
}

export function FrequentStrip({ list, onOpen }: { list: FrequentContact[]; onOpen: (roomId: string) => void }) {
  return (
    <div aria-label={t("常用联系人", "Frequent contacts")} style={{ display: "flex", gap: 12, padding: "6px 12px 10px", overflowX: "auto" }}>
      {list.map((c) => (
        <button key={c.userId} type="button" onClick={() => onOpen(c.roomId)} className="frequent-strip-item">
          <Avatar id={c.userId} name={userName(c.userId)} size={40} presence />
          <div style={{ fontSize: 11, marginTop: 4, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{userName(c.userId)}</div>
        </button>
      ))}
    </div>
  );
}

export function UndoToast({ done, ms, onUndo, onEnd }: { done: boolean; ms: number; onUndo: () => void; onEnd: () => void }) {
  useEffect(() => {
    const id = setTimeout(onEnd, ms);
    return () => clearTimeout(id);
    // Keyed by the toggle: a new toggle mounts a new toast with a fresh timer.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div role="status" className="list-parts-status-2">
      <span style={{ flex: 1 }}>{done ? t("已完成，会话已移到「已完成」", "Done. Moved to “Done”") : t("已移回消息列表", "Moved back to messages")}</span>
      <button type="button" onClick={onUndo} className="undo-toast-button">{t("撤销", "Undo")}</button>
    </div>
  );
}
