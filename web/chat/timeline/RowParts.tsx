// Pieces of a message row: the quote, reactions, read state and send status.
import { useEffect, useState } from "react";
import { MatrixEvent, type Room } from "matrix-js-sdk";
import { discardFailed, quickEmojis, reactions, replyToId, resend, summary } from "../../core/messageOps";
import { userName } from "../../core/people";
import { t } from "../../shell/i18n";
import { Spinner } from "../../shell/ui";
import { useChatRoom } from "../../shell/ctx";
import { reactionChip, readState } from "./rowText";
import { react } from "../actions/menuActions";
import "../chat.css";

// Quoted events not in the room, fetched once per session.
const fetched = new Map<string, Promise<MatrixEvent | null>>();

function useQuoted(room: Room, id: string | undefined): MatrixEvent | null {
  const local = id ? room.findEventById(id) ?? null : null;
  const [remote, setRemote] = useState<MatrixEvent | null>(null);
  useEffect(() => {
    if (!id || local) return;
    const key = room.roomId + "|" + id;
    let p = fetched.get(key);
    if (!p) {
      p = room.client.fetchRoomEvent(room.roomId, id).then((raw) => new MatrixEvent(raw), () => null);
      fetched.set(key, p);
    }
    let live = true;
    void p.then((e) => live && setRemote(e));
    return () => {
      live = false;
    };
  }, [room, id, local]);
  return local ?? remote;
}

export function Quote({ event, room }: { event: MatrixEvent; room: Room }) {
  const id = replyToId(event);
  const quoted = useQuoted(room, id);
  const chat = useChatRoom();
  if (!id) return null;
  return (
    <div
      data-quote
      onClick={(e) => {
        e.stopPropagation();
        chat?.jumpTo(id);
      }}
      className="row-parts-quote"
    >
      {quoted ? `${userName(quoted.getSender() ?? "", room)}：${summary(quoted)}` : t("引用的消息", "Quoted message")}
    </div>
  );
}

export function Reactions({ event, room, hover }: { event: MatrixEvent; room: Room; hover: boolean }) {
  const chat = useChatRoom();
  const [picker, setPicker] = useState(false);
  const groups = reactions(room, event);
  if (!groups.length && !hover && !picker) return null;
  return (
    <div style={{ display: "flex", flexWrap: "wrap", gap: 4, marginTop: 4, position: "relative" }}>
      {groups.map((g) => {
        const chip = reactionChip(g, room);
        return (
          <button key={g.key} type="button" data-reaction={g.key} title={chip.title} onClick={() => react(room, event, g.key, chat?.toast)}
            className="row-parts-reaction" style={{ border: "1px solid " + (g.mine ? "var(--brand)" : "var(--line)"), background: g.mine ? "var(--brand-soft)" : "var(--surface)", borderRadius: 12 }}>
            {chip.label}
          </button>
        );
      })}
      {(hover || picker) && (
        <button type="button" title={t("添加回应", "Add reaction")} onClick={() => setPicker(!picker)}
          className="reactions-button">
          +
        </button>
      )}
      {picker && (
        <div role="menu" className="pop-menu row-parts-menu">
          {quickEmojis().map((key) => (
            <button key={key} type="button" role="menuitem" onClick={() => { setPicker(false); react(room, event, key, chat?.toast); }}
              style={{ border: "none", background: "none", fontSize: 18, cursor: "pointer" }}>
              {key}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function ReadMark({ event, room, group, newest }: { event: MatrixEvent; room: Room; group: boolean; newest: boolean }) {
  const chat = useChatRoom();
  const state = readState(room, event);
  if (!state) return null;
  const all = state.unread === 0;
  const open = () => chat?.showReaders(event);
  if (!group) {
    return <button type="button" data-read onClick={open} title={state.title} className="link-button" style={{ fontSize: 11, color: all ? "var(--ink-3)" : "var(--brand)" }}>{all ? t("已读", "Read") : t("未读", "Unread")}</button>;
  }
  const fraction = state.read / (state.read + state.unread);
  return (
    <button type="button" data-read onClick={open} title={state.title} className="link-button read-mark-read" style={{ fontSize: 11, color: "var(--ink-3)" }}>
      <svg width={12} height={12} viewBox="0 0 12 12" aria-hidden="true">
        <circle cx={6} cy={6} r={5} fill="none" stroke="var(--line)" strokeWidth={2} />
        {all ? <path d="M3.5 6.2 5.2 7.8 8.5 4.4" stroke="var(--brand)" strokeWidth={1.6} fill="none" /> : <circle cx={6} cy={6} r={5} fill="none" stroke="var(--brand)" strokeWidth={2} strokeDasharray={`${fraction * 31.4} 31.4`} transform="rotate(-90 6 6)" />}
      </svg>
      {newest && (all ? t("全部已读", "Read by all") : t("{n} 人未读", "{n} unread", { n: state.unread }))}
    </button>
  );
}

/**
 * The send state of a message, or of its edit when `editOf` names the edited message: a refused
 * edit keeps its text on the row until it is resent or taken back into the composer.
 */
export function SendState({ event, room, status, editOf }: { event: MatrixEvent; room: Room; status: "sent" | "sending" | "failed"; editOf?: MatrixEvent }) {
  const chat = useChatRoom();
  if (status === "sending") return <span data-send-state="sending" title={t("发送中", "Sending")}><Spinner size={12} /></span>;
  if (status !== "failed") return null;
  return (
    <span data-send-state="failed" style={{ display: "inline-flex", alignItems: "center", gap: 6, fontSize: 12, color: "var(--danger)" }}>
      <button type="button" title={t("发送失败，点击重发", "Not sent. Click to resend")} onClick={() => resend(event, room)} className="send-state-resend">!</button>
      {editOf ? t("修改未保存", "Edit not saved") : t("发送失败", "Not sent")} · <button type="button" className="link-button" onClick={() => resend(event, room)}>{t("重发", "Resend")}</button> ·{" "}
      {editOf
        ? <button type="button" className="link-button" onClick={() => chat?.edit(editOf)}>{t("继续编辑", "Keep editing")}</button>
        : <button type="button" className="link-button" onClick={() => discardFailed(event)}>{t("删除", "Delete")}</button>}
    </span>
  );
}
