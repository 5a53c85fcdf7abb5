// One timeline row: a message with its quote, body, status, reactions and read state, a recalled
// notice or a membership line. Rows redraw only when their signature changes.
import { Component, memo, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { MatrixEventEvent, type MatrixEvent, type Room } from "matrix-js-sdk";
import { displayContent, isRecalled, mentionsMe, pendingEdit, reactions, recalledText, replyToId, sendStatus } from "../../core/messageOps";
import { userName } from "../../core/people";
import { t } from "../../shell/i18n";
import { Avatar } from "../../shell/ui";
import { useChatRoom } from "../../shell/ctx";
import { MessageBody } from "./MessageBody";
import { Quote, Reactions, ReadMark, SendState } from "./RowParts";
import { editedTitle, memberText, provenance, recalledLine, timeHeader } from "./rowText";
import { slots } from "../slots";
import { isRowCard, readCounts } from "./rowMemo";
import { LONG_PRESS_MS } from "../conversations/ConversationRow";
import type { TimelineRow } from "./timelineRows";
import "../chat.css";

export interface RowProps {
  row: TimelineRow;
  room: Room;
  group: boolean;
  newestMine: boolean;
  flash: boolean;
}

/** What a row's drawing depends on; the row is redrawn only when this changes. */
export function rowSignature(row: TimelineRow, room: Room, newestMine: boolean, storeVersion: number): string {
  const ev = row.ev;
  const edit = pendingEdit(ev);
  const parts: unknown[] = [ev.getId(), sendStatus(ev), ev.replacingEventId(), edit ? sendStatus(edit) : "", isRecalled(ev), row.showTime, row.compact, row.divider, newestMine];
  if ((ev.getId() ?? "").startsWith("$")) {
    const groups = reactions(room, ev);
    parts.push(groups.map((g) => g.key + g.senders.length + (g.mine ? "*" : "")).join(","));
  }
  if (ev.getSender() === room.myUserId) {
    const seen = readCounts(room, ev);
    parts.push(seen.read, seen.others);
  }
  const quotedId = replyToId(ev);
  const quoted = quotedId ? room.findEventById(quotedId) : undefined;
  if (quoted) parts.push(quoted.replacingEventId(), isRecalled(quoted));
  // A row with a card follows every change of the store.
  if (isRowCard(ev, room)) parts.push("card", storeVersion);
  return parts.join("|");
}

// Marks a failure until componentDidCatch names the signature it failed at.
const CAUGHT = "\u0000";

class RowBoundary extends Component<{ id: string; signature: string; children: ReactNode }, { failedAt: string | null }> {
  state = { failedAt: null as string | null };
  static getDerivedStateFromError(): { failedAt: string } {
    return { failedAt: CAUGHT };
  }
  // A new signature is a new chance to draw.
  static getDerivedStateFromProps(props: { signature: string }, state: { failedAt: string | null }): { failedAt: null } | null {
    return state.failedAt !== null && state.failedAt !== CAUGHT && state.failedAt !== props.signature ? { failedAt: null } : null;
  }
  componentDidCatch(error: unknown): void {
    console.error(t("消息渲染失败", "Couldn’t display message"), this.props.id, error);
    this.setState({ failedAt: this.props.signature });
  }
  render() {
    if (this.state.failedAt !== null) return <div className="message-row-hint">{t("此消息无法显示", "This message can’t be displayed")}</div>;
    return this.props.children;
  }
}

function TimeLine({ row }: { row: TimelineRow }) {
  return (
    <>
      {row.divider && <div data-divider style={{ textAlign: "center", fontSize: 12, color: "var(--brand)", margin: "8px 0" }}>{t("以下为新消息", "New messages")}</div>}
      {row.showTime && <div style={{ textAlign: "center", fontSize: 12, color: "var(--ink-3)", margin: "10px 0 4px" }}>{timeHeader(row.ev.getTs())}</div>}
    </>
  );
}

function RecalledRow({ ev, room }: { ev: MatrixEvent; room: Room }) {
  const chat = useChatRoom();
  const [, tick] = useState(0);
  useEffect(() => {
    const id = setInterval(() => tick((n) => n + 1), 10_000);
    return () => clearInterval(id);
  }, []);
  const text = recalledText(ev);
  const mine = ev.getSender() === room.myUserId;
  return (
    <div style={{ textAlign: "center", fontSize: 12, color: "var(--ink-3)", padding: "4px 16px" }} data-recalled>
      {recalledLine(ev, room)}
      {mine && text !== null && <> <button type="button" className="link-button" onClick={() => chat?.reEdit(text)}>{t("重新编辑", "Edit again")}</button></>}
    </div>
  );
}

// The browser's own menu stays on links and over a selection made before the button went down.
function useMessageMenu(ev: MatrixEvent, room: Room) {
  const [menu, setMenu] = useState<{ x: number; y: number } | null | undefined>(undefined);
  const selected = useRef(false);
  const press = useRef<ReturnType<typeof setTimeout>>(undefined);
  const render = slots.messageMenu;
  if (!render) return { menuNode: null, handlers: {} };
  const handlers = {
    onMouseDown: () => (selected.current = !!document.getSelection()?.toString()),
    onContextMenu: (e: ReactMouseEvent) => {
      if (press.current !== undefined || (e.nativeEvent as PointerEvent).pointerType === "touch") return e.preventDefault();
      if ((e.target as Element).closest("a[href]") || selected.current) return;
      e.preventDefault();
      setMenu({ x: e.clientX, y: e.clientY });
    },
    onPointerDown: (e: ReactPointerEvent) => {
      if (e.pointerType !== "touch") return;
      press.current = setTimeout(() => {
        navigator.vibrate?.(10);
        setMenu(null);
      }, LONG_PRESS_MS);
    },
    onPointerUp: () => {
      clearTimeout(press.current);
      press.current = undefined;
    },
  };
  const menuNode = menu === undefined ? null : render(ev, room, menu, () => setMenu(undefined));
  return { menuNode, handlers: { ...handlers, onPointerMove: handlers.onPointerUp, onPointerCancel: handlers.onPointerUp } };
}

// An edit applies to its message a moment after its echo is listed, and a discarded one comes off
// the same way: the row follows the message's replacement itself.
function useReplacement(ev: MatrixEvent): void {
  const [, tick] = useState(0);
  useEffect(() => {
    const redraw = () => tick((n) => n + 1);
    ev.on(MatrixEventEvent.Replaced, redraw);
    return () => void ev.off(MatrixEventEvent.Replaced, redraw);
  }, [ev]);
}

function MessageContent({ row, room, group, newestMine, flash }: RowProps) {
  const ev = row.ev;
  const [hover, setHover] = useState(false);
  const { menuNode, handlers } = useMessageMenu(ev, room);
  useReplacement(ev);
  const mine = ev.getSender() === room.myUserId;
  const status = sendStatus(ev);
  // A sent message whose edit is on its way, or was refused, shows the edit's state.
  const edit = status === "sent" ? pendingEdit(ev) : null;
  const shown = edit ? sendStatus(edit) : status;
  const content = displayContent(ev);
  const via = provenance(content, mine);
  const edited = editedTitle(ev);
  const sender = ev.getSender() ?? "";
  const mention = mentionsMe(ev, room.client);
  let body: ReactNode = null;
  for (const render of slots.rowBodies) if (!body) body = render(ev, room);
  const after = slots.afterBody.map((render, i) => <div key={i}>{render(ev, room)}</div>);
  return (
    <div
      className="msg-row message-content-row"
      {...handlers}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{ flexDirection: mine ? "row-reverse" : "row", padding: row.compact ? "1px 16px" : "6px 16px 1px", borderLeft: mention ? "3px solid var(--brand)" : "3px solid transparent", opacity: shown === "sent" ? 1 : 0.6 }}
    >
      <div style={{ width: 36, flex: "none" }}>{!mine && !row.compact && (
        <span onClick={(e) => slots.openPersonCard?.(sender, { x: e.clientX, y: e.clientY })} style={{ cursor: slots.openPersonCard ? "pointer" : undefined }}>
          <Avatar id={sender} name={userName(sender, room)} size={36} />
        </span>
      )}</div>
      <div style={{ maxWidth: "70%", minWidth: 0, display: "flex", flexDirection: "column", alignItems: mine ? "flex-end" : "flex-start" }}>
        {group && !mine && !row.compact && <div className="message-content-sender">{userName(sender, room)}{slots.nameBadges.map((render, i) => <span key={i}>{render(sender)}</span>)}</div>}
        <div className={flash ? "msg-flash" : undefined} style={{ background: mine ? "var(--bubble-me)" : "var(--panel)", borderRadius: 10, padding: "8px 12px", minWidth: 0, maxWidth: "100%" }}>
          <Quote event={ev} room={room} />
          {body ?? <MessageBody event={ev} room={room} />}
          {edited && !edit && <span title={edited} style={{ fontSize: 11, color: "var(--ink-3)", marginLeft: 4 }}>{t("(已编辑)", "(edited)")}</span>}
          {after}
        </div>
        {via && <div title={via.title} style={{ fontSize: 11, color: "var(--ink-3)", marginTop: 2 }}>{via.text}</div>}
        <div style={{ display: "flex", gap: 6, alignItems: "center", marginTop: 2 }}>
          {mine && <SendState event={edit ?? ev} room={room} status={shown} editOf={edit ? ev : undefined} />}
          {mine && status === "sent" && <ReadMark event={ev} room={room} group={group} newest={newestMine} />}
        </div>
        {status === "sent" && <Reactions event={ev} room={room} hover={hover} />}
      </div>
      {status === "sent" && slots.toolbar && <div className="row-hover">{slots.toolbar(ev, room)}</div>}
      {menuNode}
    </div>
  );
}

function RowView(props: RowProps) {
  const { row, room } = props;
  let inner: ReactNode;
  if (row.kind === "member") inner = <div style={{ textAlign: "center", fontSize: 12, color: "var(--ink-3)", padding: "4px 16px" }}>{memberText(row.ev)}</div>;
  else if (row.kind === "recalled") inner = <RecalledRow ev={row.ev} room={room} />;
  else inner = <MessageContent {...props} />;
  return (
    <div id={"msg-" + (row.ev.getId() ?? row.key)} data-row-key={row.key}>
      <TimeLine row={row} />
      {inner}
    </div>
  );
}

export const MessageRow = memo(
  function MessageRow(props: RowProps & { signature: string }) {
    return (
      <RowBoundary id={props.row.ev.getId() ?? props.row.key} signature={props.signature}>
        <RowView {...props} />
      </RowBoundary>
    );
  },
  (a, b) => a.signature === b.signature && a.flash === b.flash && a.room === b.room && a.row.ev === b.row.ev,
);
