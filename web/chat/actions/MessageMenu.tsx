// The actions on one message: the context menu at the pointer, the hover toolbar, the touch
// sheet, the emoji palette and the recall confirmation.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode, type SyntheticEvent } from "react";
import { createPortal } from "react-dom";
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { displayContent, quickEmojis, recall, sendStatus } from "../../core/messageOps";
import { mediaUrl } from "../../core/people";
import { t } from "../../shell/i18n";
import { useChatRoom, type ChatRoomContextValue } from "../../shell/ctx";
import { useMobileBack, usePopupDismiss } from "../../shell/ui";
import { EMOJI_PALETTE, menuActions, placePopup, react } from "./menuActions";
import "../chat.css";

export { matrixErrorText } from "../../core/matrixErrors";

type View = "list" | "palette" | "recall";

// Drawn over the window, with the row's own handlers kept away from presses inside it.
function Layer({ children }: { children: ReactNode }) {
  const stop = (e: SyntheticEvent) => e.stopPropagation();
  return createPortal(<div onContextMenu={(e) => { e.preventDefault(); stop(e); }} onPointerDown={stop} onMouseDown={stop} onClick={stop}>{children}</div>, document.body);
}

async function pngOf(blob: Blob): Promise<Blob> {
  if (blob.type === "image/png") return blob;
  const bitmap = await createImageBitmap(blob);
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext("2d")!.drawImage(bitmap, 0, 0);
  bitmap.close();
  return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error("encode"))), "image/png"));
}

export async function copyMessage(event: MatrixEvent, toast: (text: string) => void): Promise<void> {
  const content = displayContent(event);
  if (content.msgtype === "m.image" && typeof content.url === "string") {
    const mxc = content.url;
    try {
      // The item is handed over while the click still counts as the user's; the picture follows.
      const png = mediaUrl(mxc).then((url) => fetch(url)).then((r) => (r.ok ? r.blob() : Promise.reject(new Error(String(r.status))))).then(pngOf);
      await navigator.clipboard.write([new ClipboardItem({ "image/png": png })]);
      toast(t("图片已复制", "Image copied"));
    } catch {
      toast(t("复制失败", "Copy failed"));
    }
    return;
  }
  try {
    await navigator.clipboard.writeText(typeof content.body === "string" ? content.body : "");
    toast(t("已复制", "Copied"));
  } catch {
    toast(t("复制失败", "Copy failed"));
  }
}

export function EmojiPalette({ onPick }: { onPick: (emoji: string) => void }) {
  return (
    <div role="group" aria-label={t("更多表情", "More emoji")} style={{ display: "grid", gridTemplateColumns: "repeat(8, 32px)", gap: 2, padding: 6 }}>
      {EMOJI_PALETTE.map((e) => <button key={e} type="button" onClick={() => onPick(e)} style={emojiButton}>{e}</button>)}
    </div>
  );
}

function RecallConfirm({ onCancel, onConfirm }: { onCancel: () => void; onConfirm: () => void }) {
  return (
    <div style={{ padding: 12, maxWidth: 260 }}>
      <div style={{ fontWeight: 600, marginBottom: 4 }}>{t("撤回这条消息？", "Recall this message?")}</div>
      <div style={{ fontSize: 12, color: "var(--ink-3)", marginBottom: 10 }}>{t("会话里会留下一条撤回提示", "A recall notice will stay in the chat")}</div>
      <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
        <button type="button" onClick={onCancel} style={smallButton}>{t("取消", "Cancel")}</button>
        <button type="button" onClick={onConfirm} style={{ ...smallButton, background: "var(--danger)", color: "#fff", borderColor: "var(--danger)" }}>{t("撤回", "Recall")}</button>
      </div>
    </div>
  );
}

// What the menu and the sheet share: the quick row, the palette, the list and the recall step.
function useMenuBody(event: MatrixEvent, room: Room, chat: ChatRoomContextValue | null, close: () => void, initial: View = "list"): ReactNode {
  const [view, setView] = useState<View>(initial);
  if (!chat) return null;
  const pick = (key: string) => {
    close();
    react(room, event, key, chat.toast);
  };
  if (view === "palette") return <EmojiPalette onPick={pick} />;
  if (view === "recall") {
    return (
      <RecallConfirm
        onCancel={close}
        onConfirm={() => {
          close();
          recall(room, event).catch(() => chat.toast(t("撤回失败", "Couldn’t recall")));
        }}
      />
    );
  }
  const actions = menuActions(event, room, chat, { copy: () => void copyMessage(event, chat.toast), askRecall: () => setView("recall") });
  return (
    <>
      {sendStatus(event) === "sent" && (
        <div data-quick-reactions style={{ display: "flex", gap: 2, padding: "6px 6px 4px", borderBottom: "1px solid var(--line)" }}>
          {quickEmojis().map((e) => <button key={e} type="button" onClick={() => pick(e)} style={emojiButton}>{e}</button>)}
          <button type="button" title={t("更多表情", "More emoji")} aria-label={t("更多表情", "More emoji")} onClick={() => setView("palette")} style={emojiButton}>+</button>
        </div>
      )}
      <div role="menu" style={{ padding: "4px 0" }}>
        {actions.map((a) => (
          <button key={a.key} type="button" role="menuitem" onClick={() => { if (a.key !== "recall") close(); a.run(); }} style={{ ...menuItem, color: a.danger ? "var(--danger)" : undefined }}>
            {a.label}
          </button>
        ))}
      </div>
    </>
  );
}

/** The desktop menu at the pointer. */
export function MessageMenu({ event, room, at, close, initial }: { event: MatrixEvent; room: Room; at: { x: number; y: number }; close: () => void; initial?: View }) {
  const chat = useChatRoom();
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const latest = useRef(close);
  latest.current = close;
  useMobileBack(close);
  // Placed again whenever the body changes size (the palette and the recall step differ).
  // eslint-disable-next-line react-hooks/exhaustive-deps -- placed again after every render; the comparison keeps it from looping
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const next = placePopup(at, { w: el.offsetWidth, h: el.offsetHeight }, { w: window.innerWidth, h: window.innerHeight });
    setPos((p) => (p && p.left === next.left && p.top === next.top ? p : next));
  });
  usePopupDismiss(box, close);
  useEffect(() => {
    const onResize = () => latest.current();
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  const body = useMenuBody(event, room, chat, close, initial);
  if (!chat) return null;
  return (
    <Layer>
      <div ref={box} data-message-menu className="pop-in" style={{ ...popup, left: pos?.left ?? at.x, top: pos?.top ?? at.y, visibility: pos ? "visible" : "hidden" }}>
        {body}
      </div>
    </Layer>
  );
}

/** The touch sheet from a long press. */
export function MessageSheet({ event, room, close }: { event: MatrixEvent; room: Room; close: () => void }) {
  const chat = useChatRoom();
  useMobileBack(close);
  const body = useMenuBody(event, room, chat, close);
  if (!chat) return null;
  return (
    <Layer>
      <div data-message-sheet onPointerDown={(e) => e.target === e.currentTarget && close()} className="message-menu-message-sheet">
        <div className="message-sheet-body">
          <div style={{ width: 36, height: 4, borderRadius: 2, background: "var(--line)", margin: "8px auto" }} />
          {body}
        </div>
      </div>
    </Layer>
  );
}

/** The hover toolbar of a sent row: quick reactions, the palette, Reply and More. */
export function HoverToolbar({ event, room }: { event: MatrixEvent; room: Room }) {
  const chat = useChatRoom();
  const [open, setOpen] = useState<{ view: View; at: { x: number; y: number } } | null>(null);
  if (!chat || sendStatus(event) !== "sent") return null;
  const below = (e: { currentTarget: Element }) => {
    const r = e.currentTarget.getBoundingClientRect();
    return { x: r.left, y: r.bottom + 4 };
  };
  return (
    <div data-toolbar className="message-menu-toolbar">
      {quickEmojis().slice(0, 4).map((e) => <button key={e} type="button" onClick={() => react(room, event, e, chat.toast)} style={emojiButton}>{e}</button>)}
      <button type="button" title={t("更多表情", "More emoji")} aria-label={t("更多表情", "More emoji")} onClick={(e) => setOpen({ view: "palette", at: below(e) })} style={emojiButton}>☺</button>
      <span style={{ width: 1, height: 18, background: "var(--line)", margin: "0 2px" }} />
      <button type="button" onClick={() => chat.reply(event)} style={textButton}>{t("回复", "Reply")}</button>
      <button type="button" onClick={(e) => setOpen({ view: "list", at: below(e) })} style={textButton}>{t("更多", "More")}</button>
      {open && <MessageMenu event={event} room={room} at={open.at} initial={open.view} close={() => setOpen(null)} />}
    </div>
  );
}

const popup: CSSProperties = { position: "fixed", zIndex: 80, minWidth: 160, background: "var(--surface)", color: "var(--ink)", border: "1px solid var(--line)", borderRadius: 8, boxShadow: "0 8px 24px rgba(0,0,0,.16)" };
const emojiButton: CSSProperties = { border: "none", background: "none", cursor: "pointer", fontSize: 18, width: 32, height: 32, borderRadius: 6, padding: 0, color: "inherit" };
const textButton: CSSProperties = { border: "none", background: "none", cursor: "pointer", font: "inherit", fontSize: 12, padding: "4px 6px", color: "var(--ink-2)" };
const menuItem: CSSProperties = { display: "block", width: "100%", textAlign: "left", border: "none", background: "none", cursor: "pointer", font: "inherit", padding: "7px 14px", color: "var(--ink)" };
const smallButton: CSSProperties = { border: "1px solid var(--line)", background: "var(--surface)", borderRadius: 6, padding: "4px 12px", cursor: "pointer", font: "inherit", color: "var(--ink)" };
