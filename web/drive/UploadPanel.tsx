// The floating panel of the upload queue: one row per file with its progress, Cancel, Retry or Resume.
import { useState } from "react";
import { t } from "../shell/i18n";
import { useIsMobile } from "../shell/ui";
import { formatBytes } from "./DriveApi";
import { ONE_SHOT_MAX, UploadQueue, type UploadRow, useUploadQueue } from "./UploadQueue";
import "./drive.css";

const linkButton = { border: 0, background: "none", color: "var(--brand)", cursor: "pointer", fontSize: 12, padding: "0 4px" } as const;

export const percentOf = (row: Pick<UploadRow, "sent" | "size">) => (row.size === 0 ? 100 : Math.round((row.sent / row.size) * 100));

function statusLine(row: UploadRow): string {
  switch (row.status) {
    case "done":
      return `${t("已完成", "Done")} · ${formatBytes(row.size)}`;
    case "error":
      return row.error ?? "";
    case "cancelled":
      return t("已取消", "Cancelled");
    case "queued":
      return t("等待中", "Waiting");
    default:
      return `${formatBytes(row.sent)} / ${formatBytes(row.size)}` + (row.speed > 0 ? ` · ${formatBytes(Math.round(row.speed))}/s` : "");
  }
}

export function UploadPanel() {
  const rows = useUploadQueue();
  const mobile = useIsMobile();
  const [open, setOpen] = useState(true);
  if (rows.length === 0) return null;
  const busy = rows.filter((r) => r.status === "uploading" || r.status === "queued").length;
  const failed = rows.filter((r) => r.status === "error").length;
  const title = busy ? t("正在上传 {n} 个", "Uploading {n}", { n: busy }) : failed ? t("{n} 个上传失败", "{n} failed", { n: failed }) : t("上传完成", "Upload complete");
  return (
    <div
      role="region"
      aria-label={title}
      className="upload-panel-region" style={{ right: mobile ? 8 : 16, bottom: mobile ? 72 : 16 }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 8, height: 40, padding: "0 8px 0 14px", borderBottom: open ? "1px solid var(--line)" : 0 }}>
        <div style={{ flex: 1, fontSize: 13, fontWeight: 600 }}>{title}</div>
        <button type="button" style={linkButton} onClick={() => setOpen(!open)}>
          {open ? t("收起｜面板", "Collapse") : t("展开", "Expand")}
        </button>
        {!busy && (
          <button type="button" aria-label={t("关闭上传面板", "Close upload panel")} onClick={() => UploadQueue.clear()} style={{ ...linkButton, color: "var(--ink-2)", fontSize: 18 }}>
            ×
          </button>
        )}
      </div>
      {open && (
        <div className="thin-scroll" style={{ maxHeight: 280, overflowY: "auto" }}>
          {rows.map((row) => (
            <div key={row.key} data-upload={row.status} style={{ padding: "8px 14px", borderBottom: "1px solid var(--line)" }}>
              <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
                <div style={{ flex: 1, minWidth: 0, fontSize: 13, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }} title={row.name}>
                  {row.name}
                </div>
                {row.status === "uploading" && (
                  <button type="button" style={linkButton} onClick={() => UploadQueue.cancel(row.key)}>
                    {t("取消", "Cancel")}
                  </button>
                )}
                {(row.status === "error" || row.status === "cancelled") && (
                  <button type="button" style={linkButton} onClick={() => UploadQueue.retry(row.key)}>
                    {row.size > ONE_SHOT_MAX ? t("续传", "Resume") : t("重试", "Retry")}
                  </button>
                )}
              </div>
              <div role="progressbar" aria-valuenow={percentOf(row)} aria-valuemin={0} aria-valuemax={100} className="upload-panel-progressbar">
                <div style={{ width: `${percentOf(row)}%`, height: "100%", background: row.status === "error" ? "var(--danger)" : "var(--brand)" }} />
              </div>
              <div style={{ fontSize: 12, color: row.status === "error" ? "var(--danger)" : "var(--ink-3)" }}>{statusLine(row)}</div>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
