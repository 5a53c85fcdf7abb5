// The mention candidates above the editor.
import type { Room } from "matrix-js-sdk";
import { ROOM_MENTION, type Mention } from "../core/messageOps";
import { localPart } from "../core/people";
import { t } from "../shell/i18n";
import { Avatar } from "../shell/ui";

export function MentionList({ room, items, active, onPick }: { room: Room; items: Mention[]; active: number; onPick: (m: Mention) => void }) {
  return (
    <div role="listbox" aria-label={t("提及成员", "Mention")} style={{ position: "absolute", bottom: "100%", left: 12, zIndex: 5, width: 280, maxHeight: 320, overflowY: "auto", background: "var(--surface)", border: "1px solid var(--line)", borderRadius: 8, boxShadow: "0 4px 16px rgba(0,0,0,.12)", padding: 4 }}>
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
          style={{ display: "flex", alignItems: "center", gap: 8, padding: "6px 8px", borderRadius: 6, cursor: "pointer", background: i === active ? "var(--brand-soft)" : undefined }}
        >
          {m.userId === ROOM_MENTION ? (
            <span style={{ width: 28, height: 28, borderRadius: 14, background: "var(--brand)", color: "#fff", display: "grid", placeItems: "center", fontWeight: 600 }}>@</span>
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
