// The full-window viewer of drive files: steps through the files of a list, shows each by the preview
// mode the service picks, and has a side panel with info, comments and version history.
import { Suspense, lazy, useCallback, useEffect, useMemo, useState } from "react";
import { marked } from "marked";
import { sanitizeHtml } from "../core/sanitize";
import { t } from "../shell/i18n";
import { MediaPlayer } from "../shell/MediaPlayer";
import { useIsMobile, useMobileBack } from "../shell/ui";
import { DriveApi, type DriveComment, type DriveItem, type DriveVersion, type PreviewInfo, downloadDriveItem, fetchDriveContent, fetchGatewayBytes, formatBytes, formatDriveTime, roleLabel } from "./DriveApi";
import { DriveButton, FileIcon } from "./DriveKit";
import { viaLabel } from "../shell/uiFormat";
import "./drive.css";

const PdfView = lazy(() => import("./PdfView"));

/** Spreadsheet column letters: 0 is A, 25 is Z, 26 is AA (bijective base 26). */
export function columnName(index: number): string {
  let n = index + 1;
  let out = "";
  while (n > 0) {
    const r = (n - 1) % 26;
    out = String.fromCharCode(65 + r) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

export function markdownHtml(text: string): string {
  return sanitizeHtml(marked.parse(text, { gfm: true, breaks: true, async: false }) as string);
}

const danger = { color: "var(--danger)", padding: 24, fontSize: 14 } as const;
const loading = <div style={{ padding: 24, color: "var(--ink-3)" }}>{t("加载中…", "Loading…")}</div>;

type Cells = string[][];

function SheetView({ sheets }: { sheets: Array<{ name?: string; rows?: Cells }> }) {
  const [at, setAt] = useState(0);
  const sheet = sheets[at] ?? { rows: [] };
  const rows = sheet.rows ?? [];
  const cols = Math.max(1, ...rows.map((r) => r.length));
  const cell = { border: "1px solid var(--line)", padding: "4px 8px", maxWidth: 320, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" as const, fontSize: 13 };
  return (
    <div style={{ display: "flex", flexDirection: "column", height: "100%" }}>
      <div style={{ flex: 1, overflow: "auto" }}>
        <table style={{ borderCollapse: "collapse", background: "var(--surface)" }}>
          <thead>
            <tr>
              <th style={{ ...cell, position: "sticky", top: 0, background: "var(--panel)" }} />
              {Array.from({ length: cols }, (_, i) => (
                <th key={i} style={{ ...cell, position: "sticky", top: 0, background: "var(--panel)" }}>{columnName(i)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((r, i) => (
              <tr key={i}>
                <td style={{ ...cell, color: "var(--ink-3)", background: "var(--panel)" }}>{i + 1}</td>
                {Array.from({ length: cols }, (_, j) => (
                  <td key={j} style={cell}>{r[j] ?? ""}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div role="tablist" style={{ display: "flex", gap: 4, padding: 6, borderTop: "1px solid var(--line)" }}>
        {sheets.map((s, i) => (
          <button key={i} type="button" role="tab" aria-selected={i === at} onClick={() => setAt(i)} className="sheet-view-tab" style={{ background: i === at ? "var(--brand-soft)" : "none" }}>
            {s.name}
          </button>
        ))}
      </div>
    </div>
  );
}

function Structured({ preview }: { preview: NonNullable<PreviewInfo["preview"]> }) {
  if (preview.type === "sheet") return <SheetView sheets={(preview.sheets as Array<{ name?: string; rows?: Cells }>) ?? []} />;
  if (preview.type === "doc") {
    const blocks = (preview.blocks as Array<{ t?: string; rows?: Cells; h?: number; text?: string; li?: boolean }>) ?? [];
    return (
      <div style={{ maxWidth: 800, margin: "0 auto", padding: 32, background: "var(--surface)", lineHeight: 1.7 }}>
        {blocks.map((b, i) =>
          b.t === "table" ? (
            <table key={i} style={{ borderCollapse: "collapse", margin: "8px 0" }}>
              <tbody>
                {(b.rows ?? []).map((r, j) => (
                  <tr key={j} style={j === 0 ? { fontWeight: 600, background: "var(--panel)" } : undefined}>
                    {r.map((c, k) => <td key={k} style={{ border: "1px solid var(--line)", padding: "4px 8px" }}>{c}</td>)}
                  </tr>
                ))}
              </tbody>
            </table>
          ) : b.h ? (
            <div key={i} role="heading" aria-level={b.h} style={{ fontWeight: 600, fontSize: b.h === 1 ? 24 : b.h === 2 ? 20 : 17, margin: "12px 0 6px" }}>{b.text}</div>
          ) : (
            <div key={i} style={{ whiteSpace: "pre-wrap", minHeight: "1.7em", paddingLeft: b.li ? 16 : 0 }}>{b.li ? "• " : ""}{b.text}</div>
          ),
        )}
      </div>
    );
  }
  const slides = (preview.slides as Array<{ title?: string; body?: string[] }>) ?? [];
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 16, padding: 24, alignItems: "center" }}>
      {slides.map((s, i) => (
        <div key={i} className="structured-slide">
          <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("第 {n} 页", "Page {n}", { n: i + 1 })}</div>
          <div style={{ fontSize: 20, fontWeight: 600, margin: "8px 0" }}>{s.title}</div>
          <div style={{ whiteSpace: "pre-wrap" }}>{(s.body ?? []).join("\n")}</div>
        </div>
      ))}
    </div>
  );
}

function PreviewBody({ item }: { item: DriveItem }) {
  const [info, setInfo] = useState<PreviewInfo | null>(null);
  const [error, setError] = useState("");
  const [media, setMedia] = useState<string | null>(null);
  const [pdf, setPdf] = useState<Uint8Array | null>(null);
  useEffect(() => {
    const abort = new AbortController();
    let url: string | null = null;
    let live = true;
    setInfo(null), setError(""), setMedia(null), setPdf(null);
    (async () => {
      const p = await DriveApi.preview(item.id);
      if (!live) return;
      setInfo(p);
      if (p.mode === "image" || p.mode === "video" || p.mode === "audio") {
        const blob = await fetchDriveContent(item.id, undefined, abort.signal);
        if (!live) return;
        url = URL.createObjectURL(blob);
        setMedia(url);
      } else if (p.mode === "pdf") {
        // The viewer's module and its worker load while the bytes download.
        import("./PdfView").then((m) => m.startPdfWorker(), () => undefined);
        const bytes = p.url && !p.via_content ? await fetchGatewayBytes(p.url, undefined, abort.signal) : await (await fetchDriveContent(item.id, undefined, abort.signal)).arrayBuffer();
        if (live) setPdf(new Uint8Array(bytes));
      }
    })().catch((e: Error) => live && setError(e.message));
    return () => {
      live = false;
      abort.abort();
      if (url) URL.revokeObjectURL(url);
    };
  }, [item.id, item.versions]);
  const html = useMemo(() => (info?.mode === "text" && info.markdown ? markdownHtml(info.text ?? "") : ""), [info]);
  if (error) return <div style={danger}>{error}</div>;
  if (!info) return loading;
  const download = () => void downloadDriveItem(item).catch((e: Error) => setError(e.message));
  const note = info.note && info.mode !== "none" ? <div style={{ padding: "8px 16px", fontSize: 13, color: "var(--ink-2)" }}>{info.note}</div> : null;
  let body;
  switch (info.mode) {
    case "image":
      body = media ? <img src={media} alt={item.name} className="preview-body-image" /> : loading;
      break;
    case "video":
      body = media ? <MediaPlayer kind="video" src={media} onDownload={download} style={{ width: "100%", height: "100%", background: "#000" }} /> : loading;
      break;
    case "audio":
      body = media ? (
        <div style={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 16, padding: 48 }}>
          <FileIcon kind="audio" size={72} />
          <MediaPlayer kind="audio" src={media} onDownload={download} />
        </div>
      ) : loading;
      break;
    case "pdf":
      body = pdf ? (
        <Suspense fallback={<div style={{ padding: 24, color: "var(--ink-3)" }}>{t("加载 PDF 查看器…", "Loading PDF viewer…")}</div>}>
          <PdfView data={pdf} />
        </Suspense>
      ) : loading;
      break;
    case "text":
      body = info.markdown ? (
        <div className="drive-markdown preview-body-document" dangerouslySetInnerHTML={{ __html: html }} />
      ) : (
        <pre style={{ margin: 0, padding: 24, whiteSpace: "pre-wrap", wordBreak: "break-word", fontFamily: "var(--font-mono)", fontSize: 13 }}>{info.text}</pre>
      );
      break;
    case "structured":
      body = info.preview ? <Structured preview={info.preview} /> : null;
      break;
    default:
      body = (
        <div style={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 12, padding: 64 }}>
          <FileIcon kind={item.file_kind} size={96} />
          <div style={{ color: "var(--ink-2)" }}>{info.note || t("这种文件暂不能在线预览", "This file type can’t be previewed")}</div>
          <DriveButton kind="primary" onClick={download}>{t("下载", "Download")}</DriveButton>
        </div>
      );
  }
  return (
    <div style={{ height: "100%", display: "flex", flexDirection: "column" }}>
      {note}
      <div style={{ flex: 1, minHeight: 0, overflow: info.mode === "pdf" || info.mode === "structured" ? "hidden" : "auto" }}>{body}</div>
    </div>
  );
}

type Tab = "info" | "comments" | "versions";

function InfoTab({ item }: { item: DriveItem }) {
  const source = item.source === "chat" ? t("聊天中发送（自动归档）", "Sent in chat (auto-archived)") : item.source === "ai" ? t("AI 生成（{via}）", "Generated by AI ({via})", { via: viaLabel(item.via) }) : item.source === "copy" ? t("复制", "Copy") : "";
  const rows: Array<[string, string | undefined]> = [
    [t("位置", "Location"), item.location],
    [t("大小", "Size"), item.size !== undefined ? formatBytes(item.size) : undefined],
    [t("所有者", "Owner"), item.owner_name],
    [t("创建｜时间", "Created"), item.created ? formatDriveTime(item.created) : undefined],
    [t("修改｜时间", "Modified"), item.updated ? [formatDriveTime(item.updated), item.updated_by_name].filter(Boolean).join(" ") : undefined],
    [t("版本", "Version"), item.versions ? t("第 {n} 版", "Version {n}", { n: item.versions }) : undefined],
    [t("我的权限", "My permission"), roleLabel(item.my_role) || undefined],
    [t("来源", "Source"), source || undefined],
    [t("说明", "Note"), item.description],
  ];
  return (
    <dl style={{ margin: 0, fontSize: 13 }}>
      {rows.filter(([, v]) => v).map(([k, v]) => (
        <div key={k} style={{ display: "flex", gap: 12, padding: "6px 0" }}>
          <dt style={{ width: 72, color: "var(--ink-3)", flex: "none" }}>{k}</dt>
          <dd style={{ margin: 0, wordBreak: "break-word" }}>{v}</dd>
        </div>
      ))}
    </dl>
  );
}

function CommentsTab({ item }: { item: DriveItem }) {
  const [list, setList] = useState<DriveComment[]>([]);
  const [text, setText] = useState("");
  const [error, setError] = useState("");
  const load = useCallback(() => DriveApi.comments(item.id).then((r) => setList(r.comments ?? []), () => undefined), [item.id]);
  useEffect(() => void load(), [load]);
  const send = async () => {
    setError("");
    try {
      await DriveApi.comment(item.id, text.trim());
      setText("");
      await load();
    } catch (e) {
      setError((e as Error).message);
    }
  };
  return (
    <div style={{ fontSize: 13 }}>
      {list.length === 0 && <div style={{ color: "var(--ink-3)" }}>{t("还没有评论", "No comments yet")}</div>}
      {list.map((c) => (
        <div key={c.id} style={{ padding: "8px 0", borderBottom: "1px solid var(--line)" }}>
          <div style={{ color: "var(--ink-3)", fontSize: 12 }}>{[c.name, c.created ? formatDriveTime(c.created) : "", viaLabel(c.via)].filter(Boolean).join(" · ")}</div>
          <div style={{ whiteSpace: "pre-wrap", marginTop: 2 }}>{c.text}</div>
        </div>
      ))}
      {item.can?.comment ? (
        <div style={{ marginTop: 12, display: "flex", flexDirection: "column", gap: 6 }}>
          <textarea rows={2} value={text} onChange={(e) => setText(e.target.value)} placeholder={t("写评论…", "Write a comment…")} aria-label={t("写评论…", "Write a comment…")} className="comments-tab-field" />
          <DriveButton kind="primary" disabled={!text.trim()} onClick={() => void send()}>{t("发送", "Send")}</DriveButton>
        </div>
      ) : (
        <div style={{ marginTop: 12, color: "var(--ink-3)" }}>{t("你是「只读」，不能评论", "You have view-only access and can’t comment")}</div>
      )}
      {error && <div style={{ color: "var(--danger)", marginTop: 6 }}>{error}</div>}
    </div>
  );
}

function VersionsTab({ item, onChanged }: { item: DriveItem; onChanged?: () => void }) {
  const [list, setList] = useState<DriveVersion[]>([]);
  const [error, setError] = useState("");
  const load = useCallback(() => DriveApi.versions(item.id).then((r) => (setList(r.versions ?? []), setError("")), (e: Error) => setError(e.message)), [item.id]);
  useEffect(() => void load(), [load, item.versions]);
  const restore = async (v: DriveVersion) => {
    try {
      await DriveApi.restoreVersion(item.id, v.id);
      await load();
      onChanged?.();
    } catch (e) {
      setError((e as Error).message);
    }
  };
  return (
    <div style={{ fontSize: 13 }}>
      {list.map((v) => (
        <div key={v.id} data-version={v.n} style={{ padding: "8px 0", borderBottom: "1px solid var(--line)" }}>
          <div style={{ fontWeight: 500 }}>{t("第 {n} 版", "Version {n}", { n: v.n })}{v.current ? t("（当前）", " (current)") : ""}</div>
          <div className="hint-text">{[v.created_by_name, v.created ? formatDriveTime(v.created) : "", v.size !== undefined ? formatBytes(v.size) : "", viaLabel(v.via), v.note].filter(Boolean).join(" · ")}</div>
          <div style={{ display: "flex", gap: 6, marginTop: 4 }}>
            <DriveButton onClick={() => void downloadDriveItem(item, v.id).catch((e: Error) => setError(e.message))}>{t("下载", "Download")}</DriveButton>
            {!v.current && item.can?.edit && <DriveButton onClick={() => void restore(v)}>{t("恢复", "Restore")}</DriveButton>}
          </div>
        </div>
      ))}
      {error && <div style={{ color: "var(--danger)", marginTop: 6 }}>{error}</div>}
    </div>
  );
}

export function FilePreview({ items, start, onClose, onShare, onChanged }: { items: DriveItem[]; start: number; onClose: () => void; onShare?: (item: DriveItem) => void; onChanged?: () => void }) {
  const mobile = useIsMobile();
  const files = items.filter((i) => i.kind === "file");
  const [at, setAt] = useState(() => Math.max(0, files.findIndex((f) => f.id === items[start]?.id)));
  const [tab, setTab] = useState<Tab | null>(mobile ? null : "info");
  const item = files[Math.min(at, files.length - 1)];
  useMobileBack(onClose);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") return onClose();
      const el = e.target as HTMLElement | null;
      if (el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable)) return;
      if (e.key === "ArrowRight") setAt((i) => Math.min(files.length - 1, i + 1));
      if (e.key === "ArrowLeft") setAt((i) => Math.max(0, i - 1));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [files.length, onClose]);
  if (!item) return null;
  const who = item.updated_by_name || item.owner_name || "";
  const meta = [item.size !== undefined ? formatBytes(item.size) : "", item.updated ? t("{name} 修改于 {time}", "Modified by {name} {time}", { name: who, time: formatDriveTime(item.updated) }) : "", viaLabel(item.via)].filter(Boolean).join(" · ");
  const circle = { position: "absolute" as const, top: "50%", width: 40, height: 40, borderRadius: 20, border: 0, background: "rgba(0,0,0,.4)", color: "#fff", fontSize: 22, cursor: "pointer", zIndex: 2 };
  const panel = tab && (
    <div style={mobile ? { position: "fixed", left: 0, right: 0, bottom: 0, height: "60vh", background: "var(--surface)", borderRadius: "12px 12px 0 0", zIndex: 3, display: "flex", flexDirection: "column" } : { width: 320, borderLeft: "1px solid var(--line)", display: "flex", flexDirection: "column", background: "var(--surface)" }}>
      <div role="tablist" style={{ display: "flex", gap: 4, padding: 8, borderBottom: "1px solid var(--line)" }}>
        {(["info", "comments", "versions"] as const).map((k) => (
          <button key={k} type="button" role="tab" aria-selected={tab === k} onClick={() => setTab(k)} className="file-preview-tab" style={{ background: tab === k ? "var(--brand-soft)" : "none" }}>
            {k === "info" ? t("信息", "Info") : k === "comments" ? t("评论", "Comments") : t("历史版本", "Version history")}
          </button>
        ))}
        {mobile && <button type="button" aria-label={t("关闭", "Close")} onClick={() => setTab(null)} className="file-preview-button">×</button>}
      </div>
      <div className="thin-scroll" style={{ flex: 1, overflowY: "auto", padding: 16 }}>
        {tab === "info" ? <InfoTab item={item} /> : tab === "comments" ? <CommentsTab item={item} /> : <VersionsTab item={item} onChanged={onChanged} />}
      </div>
    </div>
  );
  return (
    <div role="dialog" aria-modal="true" aria-label={item.name} className="file-preview-dialog">
      <div style={{ display: "flex", alignItems: "center", gap: 10, padding: "8px 12px", borderBottom: "1px solid var(--line)", background: "var(--surface)" }}>
        <button type="button" aria-label={t("关闭预览", "Close preview")} onClick={onClose} className="file-preview-close">×</button>
        <FileIcon kind={item.file_kind} size={28} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontWeight: 600, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{item.name}</div>
          <div style={{ fontSize: 12, color: "var(--ink-3)", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{meta}</div>
        </div>
        {!mobile && files.length > 1 && <span style={{ fontSize: 13, color: "var(--ink-3)" }}>{at + 1} / {files.length}</span>}
        <DriveButton onClick={() => void downloadDriveItem(item).catch(() => undefined)}>{t("下载", "Download")}</DriveButton>
        {onShare && item.can?.share === true && <DriveButton onClick={() => onShare(item)}>{t("分享", "Share")}</DriveButton>}
        <button type="button" aria-label={t("文件信息", "File info")} onClick={() => setTab(tab ? null : "info")} className="file-preview-info">ⓘ</button>
      </div>
      <div style={{ flex: 1, minHeight: 0, display: "flex" }}>
        <div style={{ flex: 1, minWidth: 0, position: "relative" }}>
          {at > 0 && <button type="button" aria-label={t("上一个", "Previous")} onClick={() => setAt(at - 1)} style={{ ...circle, left: 12 }}>‹</button>}
          {at < files.length - 1 && <button type="button" aria-label={t("下一个", "Next")} onClick={() => setAt(at + 1)} style={{ ...circle, right: 12 }}>›</button>}
          <PreviewBody key={item.id + ":" + (item.versions ?? 0)} item={item} />
        </div>
        {panel}
      </div>
    </div>
  );
}
