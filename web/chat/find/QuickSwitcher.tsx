// The Ctrl/Cmd+K dialog: jump to a conversation or start a chat with a colleague by keyboard.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { Room } from "matrix-js-sdk";
import { dmPeer, isGroup, lastActivity, roomTitle, sortedConversations, unreadBadge } from "../../core/conversations";
import { directory, type PersonEntry } from "../../core/people";
import { isReady } from "../../core/sessions";
import { trackFeature } from "../../shell/hello";
import { t } from "../../shell/i18n";
import { Avatar, useClientVersion, useMobileBack } from "../../shell/ui";
import { rankPeople, rankRooms, stepIndex, type SwitchRoom } from "./searchModel";
import "../chat.css";

type Entry = { kind: "room"; room: SwitchRoom & { group: boolean } } | { kind: "person"; person: PersonEntry };

export function switchRooms(rooms: Room[]): Array<SwitchRoom & { group: boolean }> {
  return rooms.map((room) => ({
    roomId: room.roomId,
    title: roomTitle(room),
    peer: dmPeer(room),
    lastActivity: lastActivity(room),
    unread: unreadBadge(room).kind !== "none",
    members: isGroup(room) ? room.getJoinedMemberCount() : null,
    group: isGroup(room),
  }));
}

export interface QuickSwitcherProps {
  onClose: () => void;
  onOpenRoom: (roomId: string) => void;
  onOpenPerson: (userId: string) => void;
}

export function QuickSwitcher({ onClose, onOpenRoom, onOpenPerson }: QuickSwitcherProps) {
  const version = useClientVersion();
  const [query, setQuery] = useState("");
  const [index, setIndex] = useState(0);
  const [people, setPeople] = useState<PersonEntry[]>([]);
  const list = useRef<HTMLDivElement>(null);
  useMobileBack(onClose);

  useEffect(() => {
    trackFeature("quick_switch");
    let live = true;
    directory().then((p) => live && setPeople(p), () => undefined);
    return () => {
      live = false;
    };
  }, []);

  const entries = useMemo<Entry[]>(() => {
    const rooms = rankRooms(isReady() ? switchRooms(sortedConversations()) : [], query, Date.now());
    const peers = new Set(rooms.map((r) => r.peer).filter((p): p is string => Boolean(p)));
    return [...rooms.map((room) => ({ kind: "room" as const, room })), ...rankPeople(people, query, peers).map((person) => ({ kind: "person" as const, person }))];
    // The chat core's version stands for the rooms.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query, people, version]);

  useLayoutEffect(() => {
    list.current?.querySelector(`[data-index="${index}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [index]);

  const open = (entry: Entry | undefined) => {
    if (!entry) return;
    onClose();
    if (entry.kind === "room") onOpenRoom(entry.room.roomId);
    else onOpenPerson(entry.person.userId);
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    const ctrl = e.ctrlKey && !e.metaKey && !e.altKey;
    let step: 1 | -1 | 0 = 0;
    if (e.key === "ArrowDown" || (ctrl && e.key.toLowerCase() === "n")) step = 1;
    else if (e.key === "ArrowUp" || (ctrl && e.key.toLowerCase() === "p")) step = -1;
    if (step) setIndex((i) => stepIndex(i, step as 1 | -1, entries.length));
    else if (e.key === "Enter") open(entries[index]);
    else if (e.key === "Escape") onClose();
    else return;
    e.preventDefault();
    e.stopPropagation();
  };

  const q = query.trim();
  return (
    <div onPointerDown={(e) => e.target === e.currentTarget && onClose()} className="quick-switcher-layer">
      <div role="dialog" aria-modal="true" aria-label={t("快速跳转", "Quick jump")} data-quick-switcher className="pop-in quick-switcher"
>
        <div style={{ display: "flex", alignItems: "center", gap: 8, padding: "10px 14px", borderBottom: "1px solid var(--line)" }}>
          <input autoFocus value={query} onChange={(e) => { setQuery(e.target.value); setIndex(0); }} onKeyDown={onKey} placeholder={t("跳转到会话或联系人…", "Jump to a chat or contact…")}
            aria-label={t("跳转到会话或联系人…", "Jump to a chat or contact…")} className="quick-switcher-field" />
          <kbd style={keyCap}>esc</kbd>
        </div>
        {!q && entries.length > 0 && <div style={{ padding: "8px 14px 2px", fontSize: 12, color: "var(--ink-3)" }}>{t("最近会话", "Recent chats")}</div>}
        <div ref={list} role="listbox" className="thin-scroll" style={{ flex: 1, overflowY: "auto", padding: 6 }}>
          {!entries.length && q && <div className="chat-search-empty">{t("没有匹配「{q}」的会话或联系人", "No chats or contacts match “{q}”", { q })}</div>}
          {entries.map((entry, i) => {
            const on = i === index;
            const id = entry.kind === "room" ? entry.room.roomId : entry.person.userId;
            const title = entry.kind === "room" ? entry.room.title : entry.person.name;
            const unread = entry.kind === "room" && entry.room.unread;
            const sub = entry.kind === "person" ? t("联系人 · 发消息", "Contact · Send message") : entry.room.members !== null ? t("{n} 人", "{n} members", { n: entry.room.members }) : "";
            return (
              <div key={entry.kind + id} data-index={i} role="option" aria-selected={on} onMouseMove={() => !on && setIndex(i)} onClick={() => open(entry)}
                className="quick-switcher-index" style={{ background: on ? "var(--panel)" : undefined }}>
                <Avatar id={entry.kind === "room" ? entry.room.peer ?? id : id} name={title} size={28} group={entry.kind === "room" && entry.room.group} />
                <span className="quick-switcher-name" style={{ fontWeight: unread ? 600 : 400 }}>{title}</span>
                {sub && <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{sub}</span>}
                {unread && <span aria-hidden="true" style={{ width: 8, height: 8, borderRadius: 4, background: "var(--danger)" }} />}
                {on && <span style={{ fontSize: 12, color: "var(--ink-3)" }}>↵</span>}
              </div>
            );
          })}
        </div>
        <div style={{ display: "flex", gap: 14, flexWrap: "wrap", padding: "8px 14px", borderTop: "1px solid var(--line)", fontSize: 11, color: "var(--ink-3)" }}>
          <span>{"↑↓ " + t("选择", "Select")}</span>
          <span>{"↵ " + t("打开", "Open")}</span>
          <span>{"⌥↑↓ " + t("切换会话", "Switch chats")}</span>
          <span>{"⌥⇧↑↓ " + t("只在未读间切换", "Switch between unread only")}</span>
        </div>
      </div>
    </div>
  );
}

export default QuickSwitcher;

const keyCap = { fontSize: 11, color: "var(--ink-3)", border: "1px solid var(--line)", borderRadius: 4, padding: "1px 5px", fontFamily: "inherit" } as const;
