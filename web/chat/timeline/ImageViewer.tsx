// The full-screen image viewer over the images of a chat: zoom, original size, stepping
// through the images, and the footer with who sent it and when.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { displayContent } from "../../core/messageOps";
import { userName } from "../../core/people";
import { t, locale } from "../../shell/i18n";
import { useFlash, useMediaUrl, useMobileBack } from "../../shell/ui";
import { downloadOrTell } from "./media";
import "../chat.css";

export interface ImageViewerProps {
  images: MatrixEvent[];
  start: number;
  room: Room;
  onClose: () => void;
  onLocate: (eventId: string) => void;
}

export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 5;
const NOTICE_MS = 1_800;

export function zoomBy(zoom: number, deltaY: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom * (deltaY < 0 ? 1.1 : 0.9)));
}

export function ImageViewer({ images, start, room, onClose, onLocate }: ImageViewerProps) {
  const [index, setIndex] = useState(() => Math.max(0, Math.min(start, images.length - 1)));
  const [zoom, setZoom] = useState(1);
  const [original, setOriginal] = useState(false);
  // The viewer covers the chat, so it tells its own failures.
  const [notice, toast] = useFlash(NOTICE_MS);
  const latest = useRef({ onClose, step: (_d: number) => {} });
  const event = images[index];
  const content = event ? displayContent(event) : {};
  const mxc = typeof content.url === "string" ? content.url : null;
  const full = useMediaUrl(mxc);
  const thumb = useMediaUrl(mxc, 480);
  const step = (d: number) => {
    const next = index + d;
    if (next < 0 || next >= images.length) return;
    setIndex(next);
    setZoom(1);
    setOriginal(false);
  };
  latest.current = { onClose, step };
  useMobileBack(onClose);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") latest.current.onClose();
      else if (e.key === "ArrowLeft") latest.current.step(-1);
      else if (e.key === "ArrowRight") latest.current.step(1);
      else return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  if (!event) return null;
  const src = full ?? thumb;
  const name = typeof content.body === "string" && content.body ? content.body : "image";
  const when = new Date(event.getTs()).toLocaleString(locale, { hour12: false });
  const backdrop = (e: { target: unknown; currentTarget: unknown }) => e.target === e.currentTarget && onClose();
  return (
    <div data-image-viewer role="dialog" aria-modal="true" className="image-viewer">
      {original ? (
        <div onClick={() => setOriginal(false)} style={{ flex: 1, minHeight: 0, overflow: "auto", cursor: "zoom-out" }}>
          {src && <img src={src} alt={name} style={{ display: "block", margin: "auto" }} />}
        </div>
      ) : (
        <div onClick={backdrop} onWheel={(e) => setZoom((z) => zoomBy(z, e.deltaY))} className="image-viewer-stage">
          {src && (
            <img src={src} alt={name} onClick={() => setZoom((z) => (z === 1 ? 2 : 1))}
              className="image-viewer-image" style={{ transform: `scale(${zoom})`, cursor: zoom === 1 ? "zoom-in" : "zoom-out" }} />
          )}
        </div>
      )}
      {index > 0 && <button type="button" aria-label={t("上一张", "Previous")} onClick={() => step(-1)} style={{ ...arrow, left: 16 }}>‹</button>}
      {index < images.length - 1 && <button type="button" aria-label={t("下一张", "Next")} onClick={() => step(1)} style={{ ...arrow, right: 16 }}>›</button>}
      <div style={{ flex: "none", display: "flex", alignItems: "center", gap: 12, padding: "10px 16px", fontSize: 13, flexWrap: "wrap" }}>
        <span style={{ flex: 1, minWidth: 0, opacity: 0.85 }}>
          {userName(event.getSender() ?? "", room)} · {when} <span style={{ marginLeft: 8 }}>{index + 1} / {images.length}</span>
        </span>
        <button type="button" style={footerButton} onClick={() => { onClose(); onLocate(event.getId() ?? ""); }}>{t("定位到聊天", "Show in chat")}</button>
        <button type="button" style={footerButton} onClick={() => mxc && downloadOrTell(mxc, name, toast)}>{t("下载", "Download")}</button>
        <button type="button" style={footerButton} onClick={() => { setOriginal(!original); setZoom(1); }}>{original ? t("适应窗口", "Fit to window") : t("原图", "Original size")}</button>
        <button type="button" style={footerButton} onClick={onClose}>{t("关闭", "Close")}</button>
      </div>
      {notice && <div role="status" data-viewer-notice className="image-viewer-viewer-notice">{notice}</div>}
    </div>
  );
}

const arrow: CSSProperties = { position: "absolute", top: "45%", width: 44, height: 44, borderRadius: "50%", border: "none", background: "rgba(255,255,255,.15)", color: "#fff", fontSize: 28, cursor: "pointer" };
const footerButton: CSSProperties = { border: "1px solid rgba(255,255,255,.3)", background: "none", color: "#fff", borderRadius: 6, padding: "4px 10px", cursor: "pointer", font: "inherit" };
