// One conversation: the header, the timeline, the composer or the bar that replaces it, file drop
// and the dialogs opened from rows.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type ReactNode } from "react";
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { dmPeer, isGroup, leftReason, removeLeftRoom, roomTitle } from "../../core/conversations";
import { canEdit, displayContent, isHiddenRelation, mentionsMe, uploadFiles } from "../../core/messageOps";
import { isSystemBot } from "../../core/people";
import { t } from "../../shell/i18n";
import { ToastBubble, ViewBoundary, useClientVersion, useFlash } from "../../shell/ui";
import { BackIcon } from "../../shell/Icons";
import { ChatRoomContext, type ChatRoomContextValue } from "../../shell/ctx";
import { Composer } from "../composer/Composer";
import { SendFilesDialog, UploadStrip } from "../composer/SendFiles";
import { slots } from "../slots";
import { Timeline, type TimelineHandle } from "./Timeline";
import { firstUnread, initialWindowSize } from "./timelineRows";
import { useRoomTimeline } from "./useRoomTimeline";
import "../chat.css";

export const TOAST_MS = 1_800;
const TOAST_PLACE = { top: 64 };

export interface ChatViewProps {
  room: Room;
  eventId?: string;
  mobile: boolean;
  onBack?: () => void;
}

type Dialog = { kind: "image" | "readers" | "forward"; ev: MatrixEvent } | null;

export function ChatView({ room, eventId, mobile, onBack }: ChatViewProps) {
  useClientVersion();
  const group = isGroup(room);
  const me = room.myUserId;
  // Decided once at mount: where the view opens and which mentions wait.
  const start = useMemo(() => {
    const unread = firstUnread(room);
    const events = room.getLiveTimeline().getEvents();
    const from = unread ? events.indexOf(unread) : events.length;
    const mentions = events.slice(Math.max(0, from)).filter((e) => e.getType() === "m.room.message" && !isHiddenRelation(e) && e.getSender() !== me && mentionsMe(e, room.client)).map((e) => e.getId()!);
    return { unreadId: unread?.getId() ?? null, size: initialWindowSize(room, unread), mentions };
  }, [room, me]);
  const tl = useRoomTimeline(room, { initialSize: start.size, dividerId: start.unreadId });
  const timeline = useRef<TimelineHandle>(null);
  const [reply, setReply] = useState<MatrixEvent | null>(null);
  const [editing, setEditing] = useState<MatrixEvent | null>(null);
  const [seed, setSeed] = useState<{ text: string; n: number } | null>(null);
  const [files, setFiles] = useState<File[] | null>(null);
  const [dragging, setDragging] = useState(false);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [panel, setPanel] = useState<string | null>(null);
  const [toastText, toast] = useFlash(TOAST_MS);
  const title = roomTitle(room);

  const jumpTo = useCallback((id: string) => timeline.current?.jumpTo(id), []);
  const ctx = useMemo<ChatRoomContextValue>(() => ({
    room, group, mobile,
    reply: (ev) => { setEditing(null); setReply(ev); },
    edit: (ev) => { setReply(null); setEditing(ev); },
    reEdit: (text) => { setEditing(null); setSeed({ text, n: Date.now() }); },
    forward: (ev) => setDialog({ kind: "forward", ev }),
    openImage: (ev) => setDialog({ kind: "image", ev }),
    showReaders: (ev) => setDialog({ kind: "readers", ev }),
    jumpTo,
    toast,
  }), [room, group, mobile, jumpTo, toast]);

  // The route's event, at mount and whenever it changes.
  const ready = tl.ready;
  useEffect(() => {
    if (eventId && ready) timeline.current?.jumpTo(eventId, true);
  }, [eventId, ready]);

  useEffect(() => {
    const open = (e: Event) => {
      const detail = (e as CustomEvent<{ roomId?: string; page?: string }>).detail;
      if (detail?.roomId === room.roomId) setPanel(detail.page ?? "info");
    };
    window.addEventListener("dovrask:group-panel", open);
    return () => window.removeEventListener("dovrask:group-panel", open);
  }, [room.roomId]);

  const editLast = () => {
    const events = room.getLiveTimeline().getEvents();
    for (let i = events.length - 1; i >= 0; i--) {
      const e = events[i];
      if (e.getType() === "m.room.message" && e.getSender() === me && !isHiddenRelation(e) && canEdit(e)) return ctx.edit(e);
    }
  };
  const sendFiles = () => {
    if (files?.length) uploadFiles(room.roomId, files);
    setFiles(null);
    timeline.current?.jumpToLatest();
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    const dropped = [...e.dataTransfer.files];
    if (dropped.length) setFiles(dropped);
  };

  const peer = dmPeer(room);
  const left = leftReason(room);
  let bottom: ReactNode;
  if (peer && isSystemBot(peer)) bottom = <div style={bar}>{t("系统通知会话，只用来提醒你，不需要回复", "System notifications only. No need to reply")}</div>;
  else if (left) {
    bottom = (
      <div style={bar}>
        {t("{reason}，不能再发送消息", "{reason}. You can no longer send messages", { reason: left })}{" "}
        <button type="button" className="link-button" onClick={() => void removeLeftRoom(room.roomId).then(() => (location.hash = "#/"))}>{t("删除会话", "Delete chat")}</button>
      </div>
    );
  } else {
    bottom = (
      <Composer room={room} group={group} replyTo={reply} editing={editing} seed={seed}
        onCancel={() => { setReply(null); setEditing(null); }}
        onFiles={setFiles} onEditLast={editLast} onSent={() => timeline.current?.jumpToLatest(true)} />
    );
  }

  const images = () => tl.rows.filter((r) => r.kind === "msg" && displayContent(r.ev).msgtype === "m.image").map((r) => r.ev);
  const close = () => setDialog(null);
  let dialogNode: ReactNode = null;
  if (dialog?.kind === "image") dialogNode = slots.imageViewer?.(room, images(), dialog.ev, jumpTo, close);
  else if (dialog?.kind === "readers") dialogNode = slots.readersDialog?.(room, dialog.ev, close);
  else if (dialog?.kind === "forward") dialogNode = slots.forwardDialog?.(dialog.ev, (n) => toast(t("已转发到 {n} 个会话", "Forwarded to {n} chats", { n })), close);

  return (
    <ChatRoomContext.Provider value={ctx}>
      <div data-chat-view={room.roomId} onDragOver={(e) => { if ([...e.dataTransfer.types].includes("Files")) { e.preventDefault(); setDragging(true); } }} onDragLeave={(e) => e.currentTarget === e.target && setDragging(false)} onDrop={onDrop}
        style={{ height: "100%", display: "flex", flexDirection: "column", position: "relative", background: "var(--surface)" }}>
        <header style={{ height: 52, flex: "none", display: "flex", alignItems: "center", gap: 8, padding: "0 12px", borderBottom: "1px solid var(--line)" }}>
          {mobile && onBack && <button type="button" aria-label={t("返回", "Back")} onClick={onBack} style={plain}><BackIcon width={20} height={20} /></button>}
          <h2 style={{ flex: 1, minWidth: 0, margin: 0, fontSize: 16, fontWeight: 600, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
            {title}{group && <span style={{ color: "var(--ink-3)", fontWeight: 400 }}> ({room.getJoinedMemberCount()})</span>}
          </h2>
          {slots.headerActions.map((render, i) => <span key={i}>{render(room)}</span>)}
          {group && slots.groupPanel && <button type="button" onClick={() => setPanel(panel ? null : "info")} style={plain}>{t("群资料", "Group info")}</button>}
        </header>
        {slots.underHeader.map((render, i) => <div key={i}>{render(room)}</div>)}
        <div style={{ flex: 1, minHeight: 0, display: "flex" }}>
          <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
            <Timeline ref={timeline} room={room} group={group} tl={tl} unreadId={start.unreadId} opensAt={eventId} initialMentions={start.mentions} footer={<UploadStrip roomId={room.roomId} />} toast={toast} />
            {bottom}
          </div>
          {panel && <ViewBoundary resetKey={panel}>{slots.groupPanel?.(room, panel, () => setPanel(null))}</ViewBoundary>}
        </div>
        {dragging && (
          <div className="chat-drop-target">
            <div><div className="chat-view-drop-title">{t("松开发送给 {name}", "Drop to send to {name}", { name: title })}</div><div style={{ color: "var(--ink-2)" }}>{t("发送前可预览确认", "You can preview before sending")}</div></div>
          </div>
        )}
        {files && <SendFilesDialog name={title} files={files} onChange={setFiles} onSend={sendFiles} onClose={() => setFiles(null)} />}
        {dialogNode}
        <ToastBubble text={toastText} style={TOAST_PLACE} />
      </div>
    </ChatRoomContext.Provider>
  );
}

export default ChatView;

const bar = { borderTop: "1px solid var(--line)", padding: "14px 16px", textAlign: "center", fontSize: 13, color: "var(--ink-2)" } as const;
const plain = { border: "none", background: "none", color: "var(--ink-2)", cursor: "pointer", font: "inherit", padding: 4 } as const;
