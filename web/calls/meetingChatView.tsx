// The meeting chat's panel: its lines and input. Shared by the main window's call and the
// desktop's call window, which each say where the lines are kept.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { t } from "../shell/i18n";
import { chip } from "./callKit";
import type { MeetingChatLine } from "./callStore";
import "./calls.css";

function ChatInput({ onSend }: { onSend: (text: string) => void }) {
  const [text, setText] = useState("");
  const send = () => {
    if (!text.trim()) return;
    onSend(text);
    setText("");
  };
  return (
    <div style={{ display: "flex", gap: 6, margin: "12px 0" }}>
      <input
        value={text}
        maxLength={4_000}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
          e.preventDefault();
          send();
        }}
        placeholder={t("发送消息…", "Send a message…")}
        aria-label={t("会中聊天", "Meeting chat")}
        style={{ flex: 1, minWidth: 0, borderRadius: 6, border: "1px solid #3a3f47", background: "#15171b", color: "#fff", padding: "6px 8px" }}
      />
      <button type="button" disabled={!text.trim()} onClick={send} style={{ ...chip, background: "#3370ff", opacity: text.trim() ? 1 : 0.5, cursor: text.trim() ? "pointer" : "default" }}>
        {t("发送", "Send")}
      </button>
    </div>
  );
}

/** Where the lines are kept, as the panel says it: a guest's stay in the meeting, the others' go to the group. */
export function chatNote(guest: boolean, roomName: string): string {
  return guest
    ? t("你是访客：消息仅会中可见，由主持人存入会议群", "You’re a guest: messages are visible only during the meeting and the host saves them to the group")
    : t("消息会同步到「{name}」，会后可查", "Messages sync to “{name}” so you can find them later", { name: roomName || t("会议群", "the meeting group") });
}

// Hour and minute, local time.
const clock = (ts: number) => new Date(ts).toTimeString().slice(0, 5);

/** The meeting chat's lines, newest last, over its input; `note` says where the lines are kept. */
export function MeetingChatView({ lines, me, note, onSend, avatar }: { lines: MeetingChatLine[]; me: string; note: string; onSend: (text: string) => void; avatar: (id: string, name: string) => ReactNode }) {
  const end = useRef<HTMLDivElement>(null);
  // Each new line scrolls the panel, and only the panel, to its end.
  useEffect(() => {
    const box = end.current?.closest("aside");
    if (box) box.scrollTop = box.scrollHeight;
  }, [lines.length]);
  return (
    <div data-meeting-chat style={{ padding: "0 12px", color: "#9aa0a6", fontSize: 13 }}>
      <div style={{ fontSize: 12, marginBottom: 8 }}>{note}</div>
      {lines.length === 0
        ? t("还没有消息", "No messages yet")
        : lines.map((l) => {
            const own = l.sender === me;
            return (
              <div key={l.mid} data-chat-line={l.mid} style={{ display: "flex", flexDirection: own ? "row-reverse" : "row", gap: 8, margin: "8px 0", color: "#fff" }}>
                {avatar(l.sender, l.name)}
                <div style={{ minWidth: 0, maxWidth: "80%", textAlign: own ? "right" : "left" }}>
                  <div style={{ color: "#9aa0a6", fontSize: 12 }}>
                    <span data-chat-name="">
                      {l.name}
                      {l.guest ? t("（访客）", " (guest)") : ""}
                    </span>
                    {" · "}
                    {clock(l.ts)}
                  </div>
                  <div data-chat-text="" className="call-window-chat-text" style={{ background: own ? "#3370ff" : "#2b2f36" }}>
                    {l.text}
                  </div>
                </div>
              </div>
            );
          })}
      <div ref={end} />
      <ChatInput onSend={onSend} />
    </div>
  );
}
