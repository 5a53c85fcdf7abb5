// The body of one message: the program's own kinds first (through their slots), then images,
// voice, files, and text or HTML.
import { useLayoutEffect, useRef, useState } from "react";
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { displayContent } from "../../core/messageOps";
import { holdMedia, userName } from "../../core/people";
import { myId } from "../../core/sessions";
import { t } from "../../shell/i18n";
import { useMediaUrl } from "../../shell/ui";
import { DocumentIcon } from "../../shell/Icons";
import { useChatRoom } from "../../shell/ctx";
import { downloadMedia, downloadOrTell, formatSize, imageBox } from "./media";
import { htmlFragment, plainTextFragment } from "../composer/richText";
import { slots } from "../slots";
import { VoiceBubble } from "../voice/VoiceBubble";
import "../chat.css";

export { downloadMedia, formatSize };

export const COLLAPSE_ABOVE = 520;
export const COLLAPSED_HEIGHT = 480;

export function AiMarkIcon({ size = 18 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinejoin="round" aria-hidden="true">
      <path d="M10 3.5 11.8 8.2 16.5 10l-4.7 1.8L10 16.5 8.2 11.8 3.5 10l4.7-1.8z" />
      <path d="M18 14.5l.9 2.1 2.1.9-2.1.9-.9 2.1-.9-2.1-2.1-.9 2.1-.9z" />
    </svg>
  );
}

export function MessageBody({ event, room }: { event: MatrixEvent; room: Room }) {
  for (const render of slots.bodies) {
    const node = render(event, room);
    if (node) return <>{node}</>;
  }
  const content = displayContent(event);
  const msgtype = content.msgtype;
  if (msgtype === "m.image") return <ImageBody event={event} content={content} />;
  if (msgtype === "m.audio" && "org.matrix.msc3245.voice" in content) return <VoiceBubble event={event} room={room} />;
  if (msgtype === "m.file" || msgtype === "m.video" || msgtype === "m.audio") return <FileButton content={content} />;
  return <TextBody content={content} room={room} />;
}

function TextBody({ content, room }: { content: Record<string, unknown>; room: Room }) {
  const ref = useRef<HTMLDivElement>(null);
  const chat = useChatRoom();
  const [tall, setTall] = useState(false);
  const [open, setOpen] = useState(false);
  const html = content.format === "org.matrix.custom.html" && typeof content.formatted_body === "string" ? content.formatted_body : null;
  const body = typeof content.body === "string" ? content.body : "";
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    // The images keep their addresses for as long as this text is drawn.
    const held: Array<() => void> = [];
    const frag = html
      ? htmlFragment(html, {
          me: myId(),
          nameOf: (id) => userName(id, room),
          resolveImage: (img, mxc) => {
            const media = holdMedia(mxc);
            held.push(media.release);
            void media.url.then((url) => (img.src = url), () => undefined);
          },
          copied: (text) => void navigator.clipboard?.writeText(text).then(() => chat?.toast(t("代码已复制", "Code copied")), () => undefined),
        })
      : plainTextFragment(body);
    el.replaceChildren(frag);
    setTall(el.scrollHeight > COLLAPSE_ABOVE);
    return () => held.forEach((release) => release());
  }, [html, body, room, chat]);
  const cut = tall && !open;
  return (
    <div>
      <div
        ref={ref}
        className={html ? "msg-html" : "linkified"}
        style={{ whiteSpace: html ? undefined : "pre-wrap", overflowWrap: "anywhere", maxHeight: cut ? COLLAPSED_HEIGHT : undefined, overflow: cut ? "hidden" : undefined, maskImage: cut ? "linear-gradient(#000 80%, transparent)" : undefined }}
      />
      {tall && (
        <button type="button" className="link-button" onClick={(e) => { e.stopPropagation(); setOpen(!open); }}>
          {open ? t("收起", "Show less") : t("展开全文", "Show more")}
        </button>
      )}
    </div>
  );
}

function ImageBody({ event, content }: { event: MatrixEvent; content: Record<string, unknown> }) {
  const chat = useChatRoom();
  const box = imageBox(content.info as { w?: unknown; h?: unknown } | undefined);
  const url = useMediaUrl(typeof content.url === "string" ? content.url : null, 480);
  const style = { width: box.width, height: box.height, borderRadius: 8, display: "block" };
  if (!url) return <div className="skeleton" data-image-placeholder style={style} />;
  return (
    <img
      src={url}
      alt={typeof content.body === "string" ? content.body : ""}
      style={{ ...style, objectFit: box.cover ? "cover" : "contain", cursor: "zoom-in", background: "var(--panel)" }}
      onClick={() => chat?.openImage(event)}
    />
  );
}

function FileButton({ content }: { content: Record<string, unknown> }) {
  const name = typeof content.body === "string" ? content.body : "";
  const size = Number((content.info as { size?: unknown } | undefined)?.size);
  const url = typeof content.url === "string" ? content.url : "";
  const chat = useChatRoom();
  return (
    <button
      type="button"
      data-file
      onClick={(e) => {
        e.stopPropagation();
        if (url) downloadOrTell(url, name, (text) => chat?.toast(text));
      }}
      className="message-body-file"
    >
      <DocumentIcon width={28} height={28} />
      <span style={{ minWidth: 0 }}>
        <span style={{ display: "block", whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>{name}</span>
        <span style={{ fontSize: 12, color: "var(--ink-3)" }}>
          {Number.isFinite(size) && size >= 0 ? formatSize(size) + " · " : ""}
          {t("点击下载", "Click to download")}
        </span>
      </span>
    </button>
  );
}
