// The message input: a segment editor with mention chips, drafts, keys, replies and edits.
import { useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent } from "react";
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { buildRichContent, draftWriter, getDraftSegs, segsText, summary, trimSegs, type DraftWriter, type MessageSegment } from "../../core/messageOps";
import { userName } from "../../core/people";
import { t } from "../../shell/i18n";
import { hasFinePointer, useIsMobile } from "../../shell/ui";
import { AttachIcon } from "../../shell/Icons";
import { ConfirmDialog } from "../../shell/dialogs";
import { caretToEnd, fillSurface, insertAtCaret, insideFence, readSegments, textBeforeCaret, textNodes, wrapSelection } from "./editorSurface";
import { clearDraft, DRAFT_DELAY_MS, editSegs, everyoneConfirmCount, everyoneQuestion, saveEdit, seededSegs, send } from "./composerSend";
import { useMentionQuery } from "./MentionList";
import { slots } from "../slots";
import { keptVoice } from "../voice/keptVoice";
import "../chat.css";

export interface ComposerProps {
  room: Room;
  group: boolean;
  replyTo: MatrixEvent | null;
  editing: MatrixEvent | null;
  seed: { text: string; n: number } | null;
  onCancel: () => void;
  onFiles: (files: File[]) => void;
  onEditLast: () => void;
  onSent: () => void;
}

// Plain-text editing keeps pasted or dropped markup out, where the engine has that mode.
const EDIT_MODE = (() => {
  try {
    const probe = document.createElement("div");
    probe.contentEditable = "plaintext-only";
    return probe.contentEditable === "plaintext-only" ? "plaintext-only" : "true";
  } catch {
    return "true";
  }
})();


export function Composer({ room, group, replyTo, editing, seed, onCancel, onFiles, onEditLast, onSent }: ComposerProps) {
  const box = useRef<HTMLDivElement>(null);
  const [text, setText] = useState("");
  const composing = useRef(false);
  const mention = useMentionQuery(box, composing, room, group, () => reread());
  const saved = useRef<MessageSegment[] | null>(null);
  const draftTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const editingRef = useRef(editing);
  editingRef.current = editing;
  const confirm = ConfirmDialog();
  const file = useRef<HTMLInputElement>(null);
  const roomId = room.roomId;
  const mobile = useIsMobile();
  // Desktop: the recording panel is open. Mobile: voice mode, the hold-to-talk button in place of the editor.
  const [voice, setVoice] = useState(false);
  // The panel records as soon as it shows, so a layout change or an edit leaves voice mode: after
  // either, recording starts again only from a press. A recording whose send failed is shown again
  // when its room is opened, with its retry.
  const isEditing = !!editing;
  useEffect(() => setVoice(!isEditing && !!keptVoice(roomId)), [mobile, isEditing, roomId]);

  // Bound to the account and room when typing starts, so a save that comes after a switch of
  // workspace still lands with the account the text was typed under.
  const draft = useRef<DraftWriter | null>(null);

  const segments = () => (box.current ? readSegments(box.current) : []);
  // Given the element on unmount, when the ref may already be cleared.
  const saveDraft = (el: HTMLElement | null = box.current) => {
    clearTimeout(draftTimer.current);
    if (!editingRef.current && el && draft.current) {
      const segs = readSegments(el);
      draft.current(segsText(segs), segs);
      draft.current = null;
    }
  };

  useLayoutEffect(() => {
    const el = box.current!;
    fillSurface(el, getDraftSegs(roomId));
    setText(segsText(segments()));
    if (hasFinePointer()) {
      el.focus();
      caretToEnd(el);
    }
    // A reload or quit does not wait for the typing pause.
    const flush = () => saveDraft(el);
    const onVisibility = () => document.visibilityState === "hidden" && flush();
    window.addEventListener("pagehide", flush);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("pagehide", flush);
      document.removeEventListener("visibilitychange", onVisibility);
      saveDraft(el);
    };
  }, [roomId]);

  // Editing swaps the content in and out.
  useLayoutEffect(() => {
    const el = box.current!;
    if (editing) {
      saved.current ??= segments();
      fillSurface(el, editSegs(room, editing));
    } else if (saved.current) {
      fillSurface(el, saved.current);
      saved.current = null;
    } else return;
    setText(segsText(segments()));
    el.focus();
    caretToEnd(el);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editing]);

  useEffect(() => {
    if (!seed || !box.current) return;
    fillSurface(box.current, seededSegs(segments(), seed.text));
    reread();
    box.current.focus();
    caretToEnd(box.current);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [seed]);

  useEffect(() => {
    if (replyTo) box.current?.focus();
  }, [replyTo]);

  const reread = () => {
    const el = box.current;
    if (!el || composing.current) return;
    const segs = segments();
    if (!segsText(segs) && !segs.length) el.replaceChildren();
    setText(segsText(segs));
    draft.current ??= draftWriter(roomId);
    clearTimeout(draftTimer.current);
    draftTimer.current = setTimeout(() => saveDraft(), DRAFT_DELAY_MS);
    mention.find();
  };

  const submit = async () => {
    const segs = trimSegs(segments());
    if (!segsText(segs).trim()) return;
    const n = everyoneConfirmCount(room, group, segs);
    if (n && !(await confirm.ask({ title: everyoneQuestion(n) }))) return;
    if (editing) {
      // An edit that never reached the timeline stays in the editor rather than vanish.
      if (saveEdit(room, editing, segs) !== "lost") onCancel();
      return;
    }
    const target = replyTo ?? undefined;
    // The local echo is in the timeline before the text goes, so a failed send keeps it on its row.
    if (!send(room, segs, target)) return;
    box.current!.replaceChildren();
    setText("");
    clearTimeout(draftTimer.current);
    draft.current = null;
    clearDraft(roomId);
    onCancel();
    onSent();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (composing.current || e.nativeEvent.isComposing || e.keyCode === 229) return;
    const el = box.current!;
    if (mention.onKey(e)) return;
    const mod = e.ctrlKey || e.metaKey;
    const k = e.key.toLowerCase();
    if (mod && !e.shiftKey && !e.altKey && (k === "b" || k === "i" || k === "e")) {
      e.preventDefault();
      const mark = k === "b" ? "**" : k === "i" ? "*" : "`";
      wrapSelection(el, mark, mark);
      return reread();
    }
    if (e.key === "Enter") {
      e.preventDefault();
      if (e.shiftKey || e.altKey || insideFence(textBeforeCaret(el))) {
        insertAtCaret(el, [document.createElement("br")]);
        return reread();
      }
      if (!mod) void submit();
      return;
    }
    if (e.key === "Escape" && (replyTo || editing)) {
      e.preventDefault();
      return onCancel();
    }
    // Only a plain ArrowUp edits: Alt and Ctrl with the arrows step between conversations.
    if (e.key === "ArrowUp" && !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey && !text && !replyTo && !editing) {
      e.preventDefault();
      onEditLast();
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLDivElement>) => {
    e.preventDefault();
    const files = [...e.clipboardData.files];
    if (files.length) return onFiles(files);
    const plain = e.clipboardData.getData("text/plain").replace(/\r\n?/g, "\n");
    if (plain) insertAtCaret(box.current!, textNodes(document, plain));
    reread();
  };

  // Scheduling builds the same content as a send, and clears the input the same way once it is taken.
  const scheduler = !editing && slots.scheduler
    ? slots.scheduler(room, {
        hasText: !!text.trim(),
        content: () => {
          const segs = trimSegs(segments());
          if (!segsText(segs).trim()) return null;
          const content = buildRichContent(segs);
          if (replyTo) content["m.relates_to"] = { "m.in_reply_to": { event_id: replyTo.getId() } };
          return content;
        },
        scheduled: () => {
          box.current?.replaceChildren();
          setText("");
          clearTimeout(draftTimer.current);
          clearDraft(roomId);
          onCancel();
        },
      })
    : null;

  const replyId = replyTo?.getId() ?? undefined;
  const voiceSent = () => {
    onCancel();
    onSent();
  };
  const panel = voice && !mobile && !editing && slots.voicePanel ? slots.voicePanel(room, replyId, (sent) => { setVoice(false); if (sent) voiceSent(); }) : null;
  const holding = voice && mobile && !editing && slots.holdToTalk ? slots.holdToTalk(room, replyId, voiceSent) : null;

  const bar = editing ? t("编辑消息", "Edit message") : replyTo ? t("回复 {name}", "Reply to {name}", { name: userName(replyTo.getSender() ?? "", room) }) : null;
  const target = editing ?? replyTo;
  return (
    <div style={{ position: "relative", borderTop: "1px solid var(--line)", background: "var(--surface)", padding: "8px 12px" }}>
      {mention.list}
      {!editing && slots.composerTop.map((render, i) => <div key={i}>{render(room)}</div>)}
      {scheduler?.hint}
      {bar && target && (
        <div data-compose-bar style={{ display: "flex", alignItems: "center", gap: 8, fontSize: 12, color: "var(--ink-2)", marginBottom: 6 }}>
          <strong>{bar}</strong>
          <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{summary(target)}</span>
          <button type="button" className="link-button" onClick={onCancel}>{t("取消（Esc）", "Cancel (Esc)")}</button>
        </div>
      )}
      {panel}
      <div style={{ display: panel ? "none" : "flex", alignItems: "flex-end", gap: 8 }}>
        {mobile && !editing && slots.holdToTalk && (
          <button type="button" aria-label={voice ? t("切换到键盘", "Switch to keyboard") : t("切换到语音", "Switch to voice")} title={voice ? t("切换到键盘", "Switch to keyboard") : t("切换到语音", "Switch to voice")} onClick={() => setVoice(!voice)} style={iconButton}>
            {voice ? "⌨" : "🎤"}
          </button>
        )}
        <button type="button" title={t("发送文件", "Send file")} aria-label={t("发送文件", "Send file")} onClick={() => file.current?.click()} style={iconButton}>
          <AttachIcon width={20} height={20} />
        </button>
        <input ref={file} type="file" multiple hidden onChange={(e) => { const files = [...(e.target.files ?? [])]; e.target.value = ""; if (files.length) onFiles(files); }} />
        {!mobile && !editing && slots.voicePanel && (
          <button type="button" title={t("录语音", "Record voice")} aria-label={t("录语音", "Record voice")} onClick={() => setVoice(true)} style={iconButton}>🎤</button>
        )}
        {holding}
        <div
          ref={box}
          className="composer-input composer-placeholder"
          contentEditable={EDIT_MODE as unknown as boolean}
          suppressContentEditableWarning
          role="textbox"
          aria-multiline="true"
          aria-label={t("消息输入框", "Message input")}
          title={t("Enter 发送，Shift+Enter 换行，支持 Markdown；⌘B 粗体 ⌘I 斜体 ⌘E 代码", "Enter to send, Shift+Enter for a new line. Markdown supported; ⌘B bold, ⌘I italic, ⌘E code")}
          data-placeholder={editing ? t("编辑消息，Enter 保存，Esc 取消", "Edit message. Enter to save, Esc to cancel") : group ? t("发消息，@ 提及成员…", "Message, @ to mention…") : t("发消息…", "Message…")}
          onInput={reread}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onCompositionStart={() => (composing.current = true)}
          onCompositionEnd={() => {
            composing.current = false;
            setTimeout(reread, 0);
          }}
          style={{ display: holding ? "none" : undefined }}
        />
        {scheduler?.button}
        <button type="button" disabled={!text.trim()} onClick={() => void submit()} style={{ ...sendButton, opacity: text.trim() ? 1 : 0.5 }}>
          {editing ? t("保存", "Save") : t("发送", "Send")}
        </button>
      </div>
      {confirm.element}
    </div>
  );
}

const iconButton = { border: "none", background: "none", color: "var(--ink-2)", cursor: "pointer", width: 32, height: 36, display: "grid", placeItems: "center" } as const;
const sendButton = { border: "none", background: "var(--brand)", color: "#fff", borderRadius: 8, height: 36, padding: "0 16px", cursor: "pointer", font: "inherit" } as const;
