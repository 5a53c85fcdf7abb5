// The files page of a group: the group's drive space when it has one, and the files sent in the chat,
// newest first, found by scanning its history for media messages.
import { Suspense, lazy, useCallback, useEffect, useMemo, useState, type CSSProperties, type ReactNode } from "react";
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { userName } from "../../core/people";
import { lang, locale, t } from "../../shell/i18n";
import { MediaPlayer } from "../../shell/MediaPlayer";
import { Button, fieldStyle, useMediaUrl } from "../../shell/ui";
import { downloadOrTell, formatSize } from "../timeline/media";
import { fileCategory, fileDateGroup, loadGroupFiles, type FileCategory, type GroupFile } from "./groupOps";
import { slots } from "../slots";
import "../chat.css";

export const GRID_THUMB = 192;
export const ROW_THUMB = 96;

type Chip = "all" | FileCategory;
const CHIPS: Array<{ key: Chip; label: () => string }> = [
  { key: "all", label: () => t("全部", "All") },
  { key: "image", label: () => t("图片", "Images") },
  { key: "video", label: () => t("视频", "Videos") },
  { key: "doc", label: () => t("文档", "Documents") },
  { key: "other", label: () => t("其他", "Other") },
];

const monthLabel = (d: Date) => (lang.startsWith("zh") ? `${d.getFullYear()} 年 ${d.getMonth() + 1} 月` : d.toLocaleDateString(locale, { year: "numeric", month: "long" }));

export function fileExtensionLabel(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1, dot + 5).toUpperCase() : "";
}

/** Appends a later page, keeping the first copy of any file seen twice. */
export function mergeFiles(have: GroupFile[], more: GroupFile[]): GroupFile[] {
  const seen = new Set(have.map((f) => f.id));
  return [...have, ...more.filter((f) => !seen.has(f.id) && seen.add(f.id))];
}

const GroupSpace = lazy(() => import("./GroupSpace"));

type Tab = "space" | "chat";
const TABS: Array<{ key: Tab; label: () => string }> = [
  { key: "space", label: () => t("群空间｜单数", "Group space") },
  { key: "chat", label: () => t("聊天记录里的文件", "Files in chat") },
];

type FilesProps = { room: Room; toast: (text: string) => void; onLocate: (eventId: string) => void };

/** The root of the room's group space once known: undefined while asking, null when there is none. */
function useGroupSpaceRoot(roomId: string): string | null | undefined {
  const [root, setRoot] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    setRoot(undefined);
    import("./GroupSpace").then((m) => m.groupSpaceRoot(roomId)).then((r) => live && setRoot(r), () => live && setRoot(null));
    return () => { live = false; };
  }, [roomId]);
  return root;
}

/** The group space and the files in chat as two tabs when the room has a space; else only the files in chat. */
export function GroupFilesPage(props: FilesProps) {
  const root = useGroupSpaceRoot(props.room.roomId);
  const [tab, setTab] = useState<Tab>("space");
  // A tab once shown stays mounted, so switching back keeps its folder or its loaded history.
  const [seen, setSeen] = useState<Set<Tab>>(() => new Set(["space"]));
  if (root === undefined) return <div style={note}>{t("加载中…", "Loading…")}</div>;
  if (root === null) return <FilesInChat {...props} />;
  const choose = (key: Tab) => {
    setTab(key);
    setSeen((s) => new Set(s).add(key));
  };
  return (
    <div>
      <div role="tablist" style={{ display: "flex", gap: 4, padding: "8px 16px 0", borderBottom: "1px solid var(--line)" }}>
        {TABS.map((x) => (
          <button key={x.key} type="button" role="tab" aria-selected={tab === x.key} onClick={() => choose(x.key)}
            className="group-files-tab" style={{ color: tab === x.key ? "var(--brand)" : "var(--ink-2)", borderBottom: tab === x.key ? "2px solid var(--brand)" : "2px solid transparent" }}>
            {x.label()}
          </button>
        ))}
      </div>
      {seen.has("space") && (
        <div role="tabpanel" hidden={tab !== "space"}>
          <Suspense fallback={<div style={note}>{t("加载中…", "Loading…")}</div>}>
            <GroupSpace root={root} />
          </Suspense>
        </div>
      )}
      {seen.has("chat") && (
        <div role="tabpanel" hidden={tab !== "chat"}>
          <FilesInChat {...props} />
        </div>
      )}
    </div>
  );
}

function FilesInChat({ room, toast, onLocate }: FilesProps) {
  const [files, setFiles] = useState<GroupFile[]>([]);
  const [next, setNext] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  const [query, setQuery] = useState("");
  const [chip, setChip] = useState<Chip>("all");
  const [sender, setSender] = useState("");
  const [viewing, setViewing] = useState<GroupFile | null>(null);

  const load = useCallback((from: string | null) => {
    setLoading(true);
    setFailed(false);
    loadGroupFiles(room, from, undefined, t("文件｜单数", "File")).then(
      (r) => {
        setFiles((have) => (from ? mergeFiles(have, r.files) : mergeFiles([], r.files)));
        setNext(r.next);
        setLoading(false);
      },
      () => {
        setFailed(true);
        setLoading(false);
      },
    );
  }, [room]);
  useEffect(() => load(null), [load]);

  const senders = useMemo(() => [...new Set(files.map((f) => f.sender))], [files]);
  const q = query.trim().toLowerCase();
  const shown = files.filter((f) => (chip === "all" || fileCategory(f) === chip) && (!sender || f.sender === sender) && (!q || f.name.toLowerCase().includes(q)));
  const groups = useMemo(() => {
    const now = new Date();
    const labels = { today: t("今天", "Today"), yesterday: t("昨天", "Yesterday"), week: t("本周", "This week"), month: t("本月", "This month") };
    const out: Array<{ label: string; items: GroupFile[] }> = [];
    for (const f of shown) {
      const label = fileDateGroup(f.ts, now, monthLabel, labels);
      if (out.at(-1)?.label === label) out.at(-1)!.items.push(f);
      else out.push({ label, items: [f] });
    }
    return out;
  }, [shown]);

  const images = shown.filter((f) => f.msgtype === "m.image");
  const download = (f: GroupFile) => downloadOrTell(f.mxc, f.name, toast);
  const open = (f: GroupFile) => (["m.image", "m.video", "m.audio"].includes(f.msgtype) ? setViewing(f) : download(f));
  const filtered = q !== "" || chip !== "all" || sender !== "";

  let viewer: ReactNode = null;
  if (viewing?.msgtype === "m.image") {
    const evs: MatrixEvent[] = images.map((f) => f.ev);
    viewer = slots.imageViewer?.(room, evs, viewing.ev, (id) => { setViewing(null); onLocate(id); }, () => setViewing(null)) ?? null;
  } else if (viewing) {
    viewer = <MediaOverlay file={viewing} onDownload={() => download(viewing)} onClose={() => setViewing(null)} />;
  }

  return (
    <div data-files-page style={{ padding: "12px 16px" }}>
      <input value={query} placeholder={t("搜索文件名", "Search file names")} onChange={(e) => setQuery(e.target.value)} style={{ ...fieldStyle, width: "100%" }} />
      <div style={{ display: "flex", flexWrap: "wrap", gap: 6, margin: "8px 0" }}>
        {CHIPS.map((c) => (
          <button key={c.key} type="button" aria-pressed={chip === c.key} onClick={() => setChip(c.key)} style={{ ...chipStyle, ...(chip === c.key ? { background: "var(--brand)", color: "#fff", borderColor: "var(--brand)" } : {}) }}>{c.label()}</button>
        ))}
        <select aria-label={t("发送人", "Sender")} value={sender} onChange={(e) => setSender(e.target.value)} style={{ ...fieldStyle, height: 28, padding: "0 6px" }}>
          <option value="">{t("全部发送人", "All senders")}</option>
          {senders.map((s) => <option key={s} value={s}>{userName(s, room)}</option>)}
        </select>
      </div>
      {groups.map((g) => (
        <div key={g.label} data-file-group={g.label}>
          <div style={{ fontSize: 12, color: "var(--ink-3)", padding: "8px 0 4px" }}>{g.label}</div>
          {chip === "image" ? (
            <div style={{ display: "grid", gridTemplateColumns: `repeat(auto-fill, minmax(${Math.round(GRID_THUMB / 2)}px, 1fr))`, gap: 4 }}>
              {g.items.map((f) => <Thumb key={f.id} file={f} size={GRID_THUMB} onClick={() => open(f)} />)}
            </div>
          ) : (
            g.items.map((f) => <FileRow key={f.id} room={room} file={f} onOpen={() => open(f)} onLocate={() => onLocate(f.id)} onDownload={() => download(f)} />)
          )}
        </div>
      ))}
      {loading && <div style={note}>{t("加载中…", "Loading…")}</div>}
      {failed && (
        <div style={note}>
          {t("加载失败，请重试", "Couldn’t load. Please try again")} <button type="button" className="link-button" onClick={() => load(files.length ? next : null)}>{t("重试", "Retry")}</button>
        </div>
      )}
      {!loading && !failed && shown.length === 0 && <div style={note}>{filtered ? t("没有符合条件的文件", "No matching files") : t("这个会话里还没有文件", "No files in this chat yet")}</div>}
      {!loading && !failed && next && (
        <div style={{ textAlign: "center", padding: 8 }}>
          <Button size="sm" onClick={() => load(next)}>{t("加载更早的文件", "Load earlier files")}</Button>
        </div>
      )}
      {viewer}
    </div>
  );
}

function Thumb({ file, size, onClick }: { file: GroupFile; size: number; onClick: () => void }) {
  const url = useMediaUrl(file.mxc, size);
  return (
    <button type="button" aria-label={file.name} onClick={onClick} className="group-files-thumb">
      {url && <img src={url} alt="" style={{ width: "100%", height: "100%", objectFit: "cover", display: "block" }} />}
    </button>
  );
}

function FileRow({ room, file, onOpen, onLocate, onDownload }: { room: Room; file: GroupFile; onOpen: () => void; onLocate: () => void; onDownload: () => void }) {
  const ext = fileExtensionLabel(file.name);
  const meta = [file.size !== undefined ? formatSize(file.size) : "", userName(file.sender, room), new Date(file.ts).toLocaleDateString(locale)].filter(Boolean).join(" · ");
  let icon: ReactNode;
  if (file.msgtype === "m.image") icon = <span style={{ width: 40, height: 40, flex: "none" }}><Thumb file={file} size={ROW_THUMB} onClick={onOpen} /></span>;
  else icon = <span aria-hidden="true" className="group-files-icon">{ext || "📄"}</span>;
  return (
    <div data-file={file.id} style={{ display: "flex", alignItems: "center", gap: 10, padding: "6px 0" }}>
      {icon}
      <button type="button" onClick={onOpen} className="group-files-name">
        <div data-file-name style={{ fontSize: 14, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{file.name}</div>
        <div style={{ fontSize: 12, color: "var(--ink-3)", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{meta}</div>
      </button>
      <button type="button" className="link-button" title={t("定位到聊天位置", "Show in chat")} onClick={onLocate}>{t("定位", "Show")}</button>
      <button type="button" className="link-button" onClick={onDownload}>{t("下载", "Download")}</button>
    </div>
  );
}

function MediaOverlay({ file, onDownload, onClose }: { file: GroupFile; onDownload: () => void; onClose: () => void }) {
  const url = useMediaUrl(file.mxc);
  return (
    <div role="dialog" aria-label={file.name} className="group-files-dialog" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div style={{ display: "flex", flexDirection: "column", gap: 12, alignItems: "center", maxWidth: "90vw" }}>
        {url && <MediaPlayer kind={file.msgtype === "m.video" ? "video" : "audio"} src={url} className={file.msgtype === "m.video" ? "media-overlay-media" : undefined} />}
        <div style={{ display: "flex", gap: 8 }}>
          <Button onClick={onDownload}>{t("下载", "Download")}</Button>
          <Button onClick={onClose}>{t("关闭", "Close")}</Button>
        </div>
      </div>
    </div>
  );
}

const note: CSSProperties = { padding: "16px 0", textAlign: "center", color: "var(--ink-3)", fontSize: 13 };
const chipStyle: CSSProperties = { border: "1px solid var(--line)", borderRadius: 14, padding: "2px 10px", background: "none", cursor: "pointer", font: "inherit", fontSize: 12, color: "var(--ink-2)" };
