// The conversation menu: pin, mute, read state and done, as a pop-up at the pointer or a sheet.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { Room } from "matrix-js-sdk";
import { isMarkedUnread, isMuted, isPinned, roomTitle, unreadBadge } from "../../core/conversations";
import { markRoomRead, setMarkedUnread, setMuted, setPinned } from "../../core/conversationWrites";
import { t } from "../../shell/i18n";
import { useMobileBack } from "../../shell/ui";
import "../chat.css";

export interface MenuItem {
  label: string;
  run: () => void;
}

export const failText = (what: string) => t("{what}失败，请检查网络后重试", "{what} failed. Check your network and try again", { what });

const report = (what: string) => () => window.alert(failText(what));

export function convMenuItems(room: Room, done: boolean, toggleDone: (room: Room, done: boolean) => void): MenuItem[] {
  const pinned = isPinned(room);
  const muted = isMuted(room);
  const pinLabel = pinned ? t("取消置顶", "Unpin") : t("置顶", "Pin");
  const items: MenuItem[] = [
    { label: pinLabel, run: () => void setPinned(room, !pinned).catch(report(pinLabel)) },
    { label: muted ? t("取消免打扰", "Unmute") : t("消息免打扰", "Mute notifications"), run: () => void setMuted(room, !muted).catch(report(t("设置免打扰", "Change notifications"))) },
  ];
  if (unreadBadge(room).kind !== "none" || isMarkedUnread(room)) items.push({ label: t("标为已读", "Mark as read"), run: () => markRoomRead(room) });
  else items.push({ label: t("标为未读", "Mark as unread"), run: () => void setMarkedUnread(room, true).catch(report(t("标为未读", "Mark as unread"))) });
  items.push({ label: done ? t("移回消息列表", "Move back to messages") : t("完成", "Done"), run: () => toggleDone(room, !done) });
  return items;
}

export function ConvMenu({ room, items, at, onClose }: { room: Room; items: MenuItem[]; at: { x: number; y: number } | null; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [hi, setHi] = useState(0);
  const [pos, setPos] = useState(at);
  const choose = (item: MenuItem) => {
    onClose();
    item.run();
  };
  useMobileBack(onClose);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !at) return;
    const r = el.getBoundingClientRect();
    const x = Math.min(at.x, window.innerWidth - r.width - 8);
    const y = at.y + r.height > window.innerHeight - 8 ? Math.max(8, at.y - r.height) : at.y;
    setPos({ x: Math.max(8, x), y });
  }, [at]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
      else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        setHi((i) => (i + (e.key === "ArrowDown" ? 1 : items.length - 1)) % items.length);
      } else if (e.key === "Enter") {
        e.preventDefault();
        choose(items[hi]);
      }
    };
    const outside = (e: PointerEvent) => !ref.current?.contains(e.target as Node) && onClose();
    const wheel = () => at && onClose();
    window.addEventListener("keydown", onKey);
    window.addEventListener("blur", onClose);
    window.addEventListener("wheel", wheel);
    window.addEventListener("pointerdown", outside, true);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("blur", onClose);
      window.removeEventListener("wheel", wheel);
      window.removeEventListener("pointerdown", outside, true);
    };
  });
  const list = items.map((item, i) => (
    <button key={item.label} type="button" role="menuitem" onMouseEnter={() => setHi(i)} onClick={() => choose(item)}
      className="conv-menu-menuitem" style={{ textAlign: at ? "left" : "center", background: i === hi && at ? "var(--panel)" : "none", padding: at ? "8px 14px" : "14px" }}>
      {item.label}
    </button>
  ));
  if (at) {
    return (
      <div ref={ref} role="menu" className="pop-menu pop-menu-float" style={{ left: pos?.x, top: pos?.y }}>
        {list}
      </div>
    );
  }
  return (
    <div style={{ position: "fixed", inset: 0, zIndex: 80, background: "rgba(0,0,0,.35)", display: "flex", alignItems: "flex-end" }}>
      <div ref={ref} role="menu" className="sheet-in" style={{ width: "100%", background: "var(--surface)", borderRadius: "12px 12px 0 0", paddingBottom: 8 }}>
        <div style={{ textAlign: "center", padding: 12, color: "var(--ink-3)", fontSize: 13 }}>{roomTitle(room)}</div>
        {list}
        <button type="button" onClick={onClose} className="conv-menu-cancel">{t("取消", "Cancel")}</button>
      </div>
    </div>
  );
}
