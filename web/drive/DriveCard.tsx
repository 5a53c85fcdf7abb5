// A drive item sent into a chat: a card that opens the item for whoever may see it.
import { useRef, useState } from "react";
import { t } from "../shell/i18n";
import { DriveApi, DriveError, type DriveItem, formatBytes, isNoAccess, siteRoute } from "./DriveApi";
import { DriveSheet, FileIcon } from "./DriveKit";
import { FilePreview } from "./FilePreview";
import { NoAccess } from "./NoAccess";
import { ShareDialog } from "./ShareDialog";
import "./drive.css";

export interface DriveCardContent {
  item_id: string;
  name?: unknown;
  size?: unknown;
  mime?: unknown;
  file_kind?: unknown;
  kind?: unknown;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function DriveCard({ content }: { content: DriveCardContent }) {
  const [open, setOpen] = useState<"preview" | "share" | null>(null);
  const [item, setItem] = useState<DriveItem | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const running = useRef(false);
  const folder = content.kind === "folder";
  const name = text(content.name);
  const size = typeof content.size === "number" && Number.isFinite(content.size) ? content.size : undefined;
  const press = async () => {
    if (running.current) return;
    running.current = true;
    try {
      const { item: found } = await DriveApi.item(content.item_id);
      if (found.kind === "folder") window.location.hash = "#/drive/f/" + encodeURIComponent(found.id);
      else if (found.kind === "site") window.location.hash = siteRoute(found);
      else (setItem(found), setOpen("preview"));
    } catch (e) {
      setFailure(e);
    } finally {
      running.current = false;
    }
  };
  return (
    <>
      <button
        type="button"
        data-drive-card={content.item_id}
        onClick={() => void press()}
        className="drive-card"
      >
        <FileIcon kind={folder ? "folder" : text(content.file_kind) || "other"} size={40} />
        <span style={{ flex: 1, minWidth: 0 }}>
          <span style={{ display: "block", fontSize: 14, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{name}</span>
          <span style={{ display: "block", fontSize: 12, color: "var(--ink-3)" }}>
            {[folder ? t("文件夹", "Folder") : size !== undefined ? formatBytes(size) : "", t("网盘", "Drive")].filter(Boolean).join(" · ")}
          </span>
        </span>
      </button>
      {open === "preview" && item && <FilePreview items={[item]} start={0} onClose={() => setOpen(null)} onShare={() => setOpen("share")} />}
      {open === "share" && item && <ShareDialog item={item} onClose={() => setOpen("preview")} />}
      {failure !== null && (
        <DriveSheet title={name} width={420} onClose={() => setFailure(null)}>
          {isNoAccess(failure) ? (
            <NoAccess error={failure} />
          ) : (
            <div style={{ fontSize: 14, color: "var(--ink-2)" }}>
              {failure instanceof DriveError && failure.status === 404 ? t("文件已被删除或移到回收站", "The file was deleted or moved to trash") : (failure as Error).message}
            </div>
          )}
        </DriveSheet>
      )}
    </>
  );
}
