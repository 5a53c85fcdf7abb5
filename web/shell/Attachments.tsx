// Work attachments: the list of uploaded files, their upload and the button that picks them.
import { useRef, useState } from "react";
import { t } from "./i18n";
import { mediaUrl } from "../core/people";
import { getClient } from "../core/sessions";
import { Button, errorText, fileExtension, plainButton, sizeText, toast } from "./ui";
import "./shell.css";

export interface Attachment {
  mxc: string;
  name: string;
  size: number;
  mimetype?: string;
}

export function AttachmentList({ items, onRemove }: { items: Attachment[]; onRemove?: (item: Attachment, index: number) => void }) {
  const open = (item: Attachment) => {
    mediaUrl(item.mxc).then(
      (url) => window.open(url, "_blank", "noopener"),
      (err: unknown) => toast(errorText(err), "err"),
    );
  };
  return (
    <div style={{ display: "flex", flexWrap: "wrap", gap: 8 }}>
      {items.map((item, i) => (
        <div key={`${item.mxc}-${i}`} className="attachment-list-item">
          <button type="button" onClick={() => open(item)} className="row-button" style={{ padding: 0, minWidth: 0 }}>
            <span className="attachment-list-kind">{fileExtension(item.name)}</span>
            <span style={{ minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap", fontSize: 13 }}>{item.name}</span>
            <span style={{ flex: "none", fontSize: 12, color: "var(--ink-3)" }}>{sizeText(item.size)}</span>
          </button>
          {onRemove && (
            <button type="button" aria-label={t("移除附件", "Remove attachment")} onClick={() => onRemove(item, i)} style={plainButton}>
              ×
            </button>
          )}
        </div>
      ))}
    </div>
  );
}

/** Uploads a file to the active account's content repository as a work attachment. */
export async function uploadAttachment(file: File): Promise<Attachment> {
  const res = await getClient().uploadContent(file, { type: file.type || undefined, name: file.name });
  return { mxc: res.content_uri, name: file.name, size: file.size, mimetype: file.type };
}

export function UploadButton({ onDone, label, multiple = true }: { onDone: (items: Attachment[]) => void; label?: string; multiple?: boolean }) {
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const upload = async (files: File[]) => {
    setBusy(true);
    try {
      const items: Attachment[] = [];
      for (const file of files) items.push(await uploadAttachment(file));
      onDone(items);
    } catch (err) {
      toast(t("上传失败：{error}", "Upload failed: {error}", { error: errorText(err) }), "err");
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <Button size="sm" busy={busy} onClick={() => input.current?.click()}>
        {"📎 "}
        {label ?? t("上传附件", "Upload attachment")}
      </Button>
      <input
        ref={input}
        type="file"
        multiple={multiple}
        hidden
        onChange={(e) => {
          const files = Array.from(e.target.files ?? []);
          e.target.value = "";
          if (files.length) void upload(files);
        }}
      />
    </>
  );
}
