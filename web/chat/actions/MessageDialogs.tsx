// Dialogs opened from a message: forwarding it to other chats and who has read it.
import { useMemo, useState } from "react";
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { isGroup, roomTitle, sortedConversations } from "../../core/conversations";
import { forward, readers, summary } from "../../core/messageOps";
import { userName } from "../../core/people";
import { t } from "../../shell/i18n";
import { Avatar, Button, Modal, fieldStyle, useMobileBack } from "../../shell/ui";
import { matrixErrorText } from "../../core/matrixErrors";
import { useAllMembers } from "../../core/members";
import { afterForward } from "./menuActions";
import "../chat.css";

export function ForwardDialog({ event, done, close }: { event: MatrixEvent; done: (rooms: number) => void; close: () => void }) {
  const [query, setQuery] = useState("");
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [sentTo, setSentTo] = useState<Set<string>>(new Set());
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  useMobileBack(close);
  const rooms = useMemo(() => sortedConversations(), []);
  const q = query.trim().toLowerCase();
  const shown = rooms.filter((r) => !q || roomTitle(r).toLowerCase().includes(q));
  const toggle = (id: string) => {
    if (sentTo.has(id) || sending) return;
    const next = new Set(chosen);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setChosen(next);
  };
  const send = async () => {
    if (!chosen.size || sending) return;
    setSending(true);
    setFailure(null);
    const outcome = afterForward(chosen, await forward(event, [...chosen]));
    const all = new Set([...sentTo, ...outcome.sent]);
    setSending(false);
    if (outcome.error === undefined) {
      done(all.size);
      close();
      return;
    }
    setSentTo(all);
    setChosen(outcome.left);
    setFailure(
      all.size
        ? t("已转发到 {ok} 个会话，{n} 个没发出去：{error}", "Forwarded to {ok} chats; {n} failed: {error}", { ok: all.size, n: outcome.left.size, error: matrixErrorText(outcome.error) })
        : t("转发失败：{error}", "Couldn’t forward: {error}", { error: matrixErrorText(outcome.error) }),
    );
  };
  const sender = event.getSender() ?? "";
  const footer = (
    <>
      <Button onClick={close}>{t("取消", "Cancel")}</Button>
      <Button kind="primary" disabled={!chosen.size || sending} onClick={() => void send()}>
        {sending ? t("发送中…", "Sending…") : chosen.size ? t("发送（{n}）", "Send ({n})", { n: chosen.size }) : t("发送", "Send")}
      </Button>
    </>
  );
  return (
    <Modal title={t("转发给", "Forward to")} onClose={close} footer={footer} width={420}>
      <input value={query} onChange={(e) => setQuery(e.target.value)} placeholder={t("搜索会话", "Search chats")} aria-label={t("搜索会话", "Search chats")} style={{ ...fieldStyle, width: "100%", boxSizing: "border-box" }} />
      <div data-forward-rooms style={{ maxHeight: 320, overflowY: "auto", margin: "8px 0" }}>
        {shown.map((r) => {
          const done = sentTo.has(r.roomId);
          const on = chosen.has(r.roomId);
          return (
            <div key={r.roomId} role="checkbox" aria-checked={on} aria-disabled={done} tabIndex={0} onClick={() => toggle(r.roomId)} onKeyDown={(e) => e.key === " " && (e.preventDefault(), toggle(r.roomId))}
              style={{ display: "flex", alignItems: "center", gap: 10, padding: "6px 4px", cursor: done ? "default" : "pointer", opacity: done ? 0.6 : 1 }}>
              <span aria-hidden="true" className="forward-dialog-check" style={{ border: "1.5px solid " + (on ? "var(--brand)" : "var(--line)"), background: on ? "var(--brand)" : "transparent" }}>{on ? "✓" : ""}</span>
              <Avatar id={r.roomId} name={roomTitle(r)} size={32} group={isGroup(r)} />
              <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{roomTitle(r)}</span>
              {done && <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("已转发", "Forwarded")}</span>}
            </div>
          );
        })}
      </div>
      <div className="forward-dialog-name">
        {userName(sender)}：{summary(event)}
      </div>
      {failure && <div role="alert" style={{ color: "var(--danger)", fontSize: 13, marginTop: 8 }}>{failure}</div>}
    </Modal>
  );
}

const hhmm = (ms: number) => {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

export function ReadersDialog({ room, event, close }: { room: Room; event: MatrixEvent; close: () => void }) {
  useAllMembers(room);
  const { read, unread } = readers(room, event);
  const [tab, setTab] = useState<"unread" | "read">(unread.length ? "unread" : "read");
  useMobileBack(close);
  const list = tab === "unread" ? unread : read;
  const tabStyle = (on: boolean) => ({ flex: 1, border: "none", background: "none", font: "inherit", cursor: "pointer", padding: "8px 0", borderBottom: "2px solid " + (on ? "var(--brand)" : "transparent"), color: on ? "var(--brand)" : "var(--ink-2)" });
  return (
    <Modal title={t("消息接收人列表", "Message recipients")} onClose={close} width={360}>
      <div className="readers-dialog-name">{summary(event)}</div>
      <div role="tablist" style={{ display: "flex", borderBottom: "1px solid var(--line)" }}>
        <button type="button" role="tab" aria-selected={tab === "unread"} onClick={() => setTab("unread")} style={tabStyle(tab === "unread")}>{t("未读 {n}", "Unread {n}", { n: unread.length })}</button>
        <button type="button" role="tab" aria-selected={tab === "read"} onClick={() => setTab("read")} style={tabStyle(tab === "read")}>{t("已读 {n}", "Read {n}", { n: read.length })}</button>
      </div>
      {!list.length && <div className="readers-dialog-empty">{tab === "unread" ? t("全部已读", "Read by all") : t("还没有人读", "No one has read it yet")}</div>}
      {list.map((m) => {
        const ts = tab === "read" ? room.getReadReceiptForUserId(m.userId)?.data?.ts : undefined;
        return (
          <div key={m.userId} style={{ display: "flex", alignItems: "center", gap: 10, padding: "6px 0" }}>
            <Avatar id={m.userId} name={userName(m.userId, room)} size={32} />
            <span style={{ flex: 1, minWidth: 0 }}>{userName(m.userId, room)}</span>
            {ts ? <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{hhmm(ts)}</span> : null}
          </div>
        );
      })}
    </Modal>
  );
}
