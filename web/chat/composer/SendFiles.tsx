// The send-files dialog and the strip of this room's uploads under the timeline.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { cancelUpload, getUploads, retryUpload, subscribeUploads } from "../../core/messageOps";
import { t } from "../../shell/i18n";
import { Modal } from "../../shell/ui";
import { DocumentIcon } from "../../shell/Icons";
import { useMobileBack } from "../../shell/ui";
import { formatSize } from "../timeline/media";
import "../chat.css";

export function SendFilesDialog({ name, files, onChange, onSend, onClose }: { name: string; files: File[]; onChange: (files: File[]) => void; onSend: () => void; onClose: () => void }) {
  const previews = useMemo(() => files.map((f) => (f.type.startsWith("image/") ? URL.createObjectURL(f) : "")), [files]);
  useEffect(() => () => previews.forEach((u) => u && URL.revokeObjectURL(u)), [previews]);
  useMobileBack(onClose);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Enter" && !e.isComposing) {
        // Ahead of the composer underneath, which would send its text on this Enter.
        e.preventDefault();
        e.stopPropagation();
        onSend();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onSend]);
  const remove = (i: number) => {
    const next = files.filter((_, j) => j !== i);
    if (next.length) onChange(next);
    else onClose();
  };
  return (
    <Modal
      title={t("发送给 {name}", "Send to {name}", { name })}
      onClose={onClose}
      footer={
        <>
          <span style={{ flex: 1, fontSize: 12, color: "var(--ink-3)", alignSelf: "center" }}>{t("Enter 发送 · Esc 取消", "Enter to send · Esc to cancel")}</span>
          <button type="button" onClick={onClose} style={ghost}>{t("取消", "Cancel")}</button>
          <button type="button" onClick={onSend} style={primary}>{t("发送（{n}）", "Send ({n})", { n: files.length })}</button>
        </>
      }
    >
      <div style={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 8 }}>
        {files.map((f, i) => (
          <div key={i} style={{ position: "relative", border: "1px solid var(--line)", borderRadius: 8, padding: 6, minWidth: 0 }}>
            {previews[i] ? (
              <img src={previews[i]} alt={f.name} style={{ width: "100%", height: 90, objectFit: "cover", borderRadius: 4 }} />
            ) : (
              <div style={{ height: 90, display: "grid", placeItems: "center", color: "var(--ink-3)" }}><DocumentIcon width={32} height={32} /></div>
            )}
            <div style={{ fontSize: 12, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>{f.name}</div>
            <div style={{ fontSize: 11, color: "var(--ink-3)" }}>{formatSize(f.size)}</div>
            <button type="button" aria-label={t("移除", "Remove")} title={t("移除", "Remove")} onClick={() => remove(i)} className="send-files-remove">×</button>
          </div>
        ))}
      </div>
    </Modal>
  );
}

export function UploadStrip({ roomId }: { roomId: string }) {
  const all = useSyncExternalStore(subscribeUploads, getUploads);
  const mine = all.filter((u) => u.roomId === roomId);
  if (!mine.length) return null;
  return (
    <div data-uploads style={{ display: "flex", flexDirection: "column", alignItems: "flex-end", gap: 6, padding: "4px 16px 8px" }}>
      {mine.map((u) => {
        const failed = u.status === "failed";
        const pct = u.total ? Math.round((u.loaded / u.total) * 100) : 0;
        const status = failed ? u.error || t("上传失败", "Upload failed") : u.status === "queued" ? t("排队中", "Queued") : `${pct}%`;
        return (
          <div key={u.id} style={{ width: 240, background: "var(--bubble-me)", borderRadius: 10, padding: 8 }}>
            {u.preview ? <img src={u.preview} alt={u.file.name} className="upload-strip-image" /> : <div style={{ fontSize: 13 }}>{u.file.name} · {formatSize(u.file.size)}</div>}
            <div style={{ height: 4, background: "var(--line)", borderRadius: 2, margin: "6px 0" }}>
              <div style={{ height: 4, borderRadius: 2, width: failed ? "100%" : `${pct}%`, background: failed ? "var(--danger)" : "var(--brand)" }} />
            </div>
            <div style={{ display: "flex", gap: 8, fontSize: 12, color: failed ? "var(--danger)" : "var(--ink-2)" }}>
              <span style={{ flex: 1 }}>{status}</span>
              {failed && !u.error && <button type="button" className="link-button" onClick={() => retryUpload(u.id)}>{t("重试", "Retry")}</button>}
              <button type="button" className="link-button" onClick={() => cancelUpload(u.id)}>{t("取消", "Cancel")}</button>
            </div>
          </div>
        );
      })}
    </div>
  );
}

const ghost = { border: "1px solid var(--line)", background: "var(--surface)", color: "inherit", borderRadius: 6, padding: "6px 14px", cursor: "pointer", font: "inherit" } as const;
const primary = { border: "none", background: "var(--brand)", color: "#fff", borderRadius: 6, padding: "6px 14px", cursor: "pointer", font: "inherit" } as const;
