// One row of the conversation list as drawn, with its done shortcut, swipe, long press and context
// menu. Nothing here loads the chat core, so the boot splash draws the saved rows with it.
import { useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { t } from "../../shell/i18n";
import { ROW_HEIGHT, type ConversationRow as Row } from "./listRows";
import { slots } from "../slots";
import "../chat.css";

export const LONG_PRESS_MS = 450;
const MOVE_PX = 8;
const SWIPE_MAX = -100;
const SWIPE_OPEN = -76;
const SWIPE_KEEP = -38;

export interface RowHandlers {
  open: (roomId: string) => void;
  menu: (row: Row, at: { x: number; y: number } | null) => void;
  toggleDone: (row: Row) => void;
  swiped: string | null;
  setSwiped: (roomId: string | null) => void;
  hover: boolean;
}

/** One row as drawn; `avatar` draws its picture (the boot splash gives initials only). */
export function RowView({ row, top, h, avatar }: { row: Row; top: number; h: RowHandlers; avatar: (row: Row) => ReactNode }) {
  const roomId = row.roomId;
  const touch = useRef<{ x: number; y: number; dir: "" | "h" | "v"; timer: ReturnType<typeof setTimeout> | undefined; long: boolean } | null>(null);
  const [drag, setDrag] = useState<number | null>(null);
  const offset = drag ?? (h.swiped === roomId ? SWIPE_OPEN : 0);

  const onPointerDown = (e: ReactPointerEvent) => {
    if (e.pointerType !== "touch") {
      touch.current = null;
      return;
    }
    const x = e.clientX;
    const y = e.clientY;
    const state = { x, y, dir: "" as "" | "h" | "v", long: false, timer: undefined as ReturnType<typeof setTimeout> | undefined };
    state.timer = setTimeout(() => {
      state.long = true;
      navigator.vibrate?.(10);
      h.menu(row, null);
    }, LONG_PRESS_MS);
    touch.current = state;
  };
  const onPointerMove = (e: ReactPointerEvent) => {
    const s = touch.current;
    if (!s) return;
    const dx = e.clientX - s.x;
    const dy = e.clientY - s.y;
    if (Math.hypot(dx, dy) > MOVE_PX) clearTimeout(s.timer);
    if (!s.dir && Math.max(Math.abs(dx), Math.abs(dy)) > MOVE_PX) {
      s.dir = Math.abs(dx) > Math.abs(dy) ? "h" : "v";
      if (s.dir === "h" && h.swiped !== roomId) h.setSwiped(null);
    }
    if (s.dir === "h") setDrag(Math.min(0, Math.max(SWIPE_MAX, dx + (h.swiped === roomId ? SWIPE_OPEN : 0))));
  };
  const onPointerUp = () => {
    const s = touch.current;
    if (!s) return;
    clearTimeout(s.timer);
    if (s.dir === "h") h.setSwiped(drag !== null && drag < SWIPE_KEEP ? roomId : null);
    setDrag(null);
  };
  const onClick = () => {
    const s = touch.current;
    touch.current = null;
    if (s?.long || s?.dir) return;
    if (h.swiped === roomId) return h.setSwiped(null);
    h.open(roomId);
  };

  const badge = row.badge === "dot" || row.badge === "dot-muted"
    ? <span data-badge={row.badge} style={{ width: 8, height: 8, borderRadius: 4, background: row.badge === "dot" ? "var(--danger)" : "var(--muted)" }} />
    : row.badge ? <span data-badge={row.badge} className="conversation-row-badge">{row.badge}</span> : null;
  const doneTitle = row.doneView ? t("移回消息列表", "Move back to messages") : t("完成（移出列表，有新消息会自动回来）", "Done (hide from list; it comes back on new messages)");

  return (
    <div className="conv-row" data-room-id={roomId} style={{ position: "absolute", top, left: 0, right: 0, height: ROW_HEIGHT, overflow: "hidden" }}>
      <button type="button" tabIndex={-1} onClick={() => { h.setSwiped(null); h.toggleDone(row); }} className="row-view-swipe-action">
        {row.doneView ? t("移回", "Move back") : t("完成", "Done")}
      </button>
      <div
        role="button"
        tabIndex={0}
        aria-current={row.active ? "true" : undefined}
        onClick={onClick}
        onKeyDown={(e) => e.key === "Enter" && h.open(roomId)}
        onContextMenu={(e) => {
          e.preventDefault();
          if (touch.current) return;
          // The menu key gives no pointer position: open at the row.
          const r = e.currentTarget.getBoundingClientRect();
          h.menu(row, e.clientX || e.clientY ? { x: e.clientX, y: e.clientY } : { x: r.left + 24, y: r.bottom });
        }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
        className="row-view-body" style={{ transform: `translateX(${offset}px)`, transition: drag === null ? "transform .2s" : undefined, background: row.active ? "var(--brand-soft)" : row.pinned ? "var(--pinned)" : "var(--surface)" }}
      >
        {avatar(row)}
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
            <span data-title className="row-view-title">{row.title}</span>
            {!row.group && slots.nameBadges.map((render, i) => <span key={i} style={{ flex: "none" }}>{render(row.avatarId)}</span>)}
            <span style={{ fontSize: 12, color: "var(--ink-3)", flex: "none" }}>{row.time}</span>
          </div>
          <div style={{ display: "flex", alignItems: "center", gap: 6, marginTop: 2 }}>
            <span data-preview className="row-view-preview">
              {row.prefix && <span style={{ color: "var(--danger)" }}>{row.prefix === "draft" ? t("[草稿]", "[Draft]") : t("[有人@我]", "[Mentioned]")}</span>}
              {row.aiSent && <span title={t("最后一条是你的 AI 代你发的", "The last message was sent by your AI on your behalf")} className="row-view-ai-mark">{t("AI 代发", "Sent by AI")}</span>}
              {row.text}
            </span>
            {row.muted && <span title={t("消息免打扰", "Mute notifications")} aria-label={t("消息免打扰", "Mute notifications")} className="hint-text">🔕</span>}
            {row.pinned && !row.muted && <span className="visually-hidden">{t("已置顶", "Pinned")}</span>}
            {badge}
          </div>
        </div>
        {h.hover && (
          <button type="button" className="done-button row-view-done" title={doneTitle} aria-label={doneTitle} onClick={(e) => { e.stopPropagation(); h.toggleDone(row); }}
>
            {row.doneView ? "↩" : "✓"}
          </button>
        )}
      </div>
    </div>
  );
}
