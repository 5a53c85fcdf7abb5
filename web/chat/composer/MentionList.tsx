// Mention completion: the "@" query at the caret and the candidates above the editor.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import type { Room } from "matrix-js-sdk";
import { mentionCandidates, ROOM_MENTION, type Mention } from "../../core/messageOps";
import { chipNode, insertAtCaret, mentionQuery } from "./editorSurface";
import { localPart } from "../../core/people";
import { useAllMembers } from "../../core/members";
import { t } from "../../shell/i18n";
import { Avatar } from "../../shell/ui";
import "../chat.css";

export function MentionList({ room, items, active, onPick }: { room: Room; items: Mention[]; active: number; onPick: (m: Mention) => void }) {
  return (
    <div role="listbox" aria-label={t("提及成员", "Mention")} className="mention-list">
      {items.map((m, i) => (
        <div
          key={m.userId}
          role="option"
          aria-selected={i === active}
          data-user-id={m.userId}
          onMouseDown={(e) => {
            e.preventDefault();
            onPick(m);
          }}
          className="mention-list-user-id" style={{ background: i === active ? "var(--brand-soft)" : undefined }}
        >
          {m.userId === ROOM_MENTION ? (
            <span className="mention-list-everyone">@</span>
          ) : (
            <Avatar id={m.userId} name={m.name} size={28} />
          )}
          <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
            {m.userId === ROOM_MENTION ? t("所有人（{n}）", "Everyone ({n})", { n: room.getJoinedMemberCount() - 1 }) : m.name}
          </span>
          {m.userId !== ROOM_MENTION && <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{localPart(m.userId)}</span>}
        </div>
      ))}
    </div>
  );
}

interface Query {
  q: string;
  at: number;
  node: Node;
  offset: number;
}

export function useMentionQuery(box: RefObject<HTMLDivElement | null>, composing: RefObject<boolean>, room: Room, group: boolean, changed: () => void): { find: () => void; onKey: (e: KeyboardEvent) => boolean; list: ReactNode } {
  const [query, setQuery] = useState<Query | null>(null);
  const [active, setActive] = useState(0);
  // A query dismissed with Escape stays closed until the "@" moves.
  const dismissed = useRef<{ node: Node; at: number } | null>(null);

  const find = () => {
    const el = box.current;
    const sel = document.getSelection();
    const node = sel?.anchorNode;
    if (!el || composing.current || !sel?.isCollapsed || !node || node.nodeType !== 3 || !el.contains(node)) return setQuery(null);
    const found = mentionQuery((node.textContent ?? "").slice(0, sel.anchorOffset));
    if (!found || (dismissed.current?.node === node && dismissed.current.at === found.at)) return setQuery(null);
    setQuery((prev) => {
      if (prev?.q !== found.q) setActive(0);
      return { ...found, node, offset: sel.anchorOffset };
    });
  };

  useEffect(() => {
    const onSel = () => document.activeElement === box.current && find();
    document.addEventListener("selectionchange", onSel);
    return () => document.removeEventListener("selectionchange", onSel);
  });

  // The candidates come from the whole member list, fetched when the first "@" opens the list.
  useAllMembers(room, query !== null);
  const candidates: Mention[] = query ? mentionCandidates(room, query.q, group) : [];

  const pick = (m: Mention) => {
    if (!query || !box.current) return;
    const range = document.createRange();
    range.setStart(query.node, query.at);
    range.setEnd(query.node, query.offset);
    const sel = document.getSelection()!;
    sel.removeAllRanges();
    sel.addRange(range);
    insertAtCaret(box.current, [chipNode(document, m), document.createTextNode("\u00a0")]);
    setQuery(null);
    changed();
  };

  const onKey = (e: KeyboardEvent): boolean => {
    if (!query || !candidates.length) return false;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      const step = e.key === "ArrowDown" ? 1 : candidates.length - 1;
      setActive((i) => (i + step) % candidates.length);
    } else if (e.key === "Enter" || e.key === "Tab") pick(candidates[active] ?? candidates[0]);
    else if (e.key === "Escape") {
      dismissed.current = { node: query.node, at: query.at };
      setQuery(null);
    } else return false;
    e.preventDefault();
    return true;
  };

  const list = query && candidates.length > 0 ? <MentionList room={room} items={candidates} active={active} onPick={pick} /> : null;
  return { find, onKey, list };
}
