// A folder's listing with sorting, list or grid, selection, the item menu, creation, drag-and-drop
// upload and bulk actions; the flat lists (recent, shared, trash, search) and search highlights.
import { type DragEvent, type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { t } from "../shell/i18n";
import { useHashRoute, useIsMobile } from "../shell/ui";
import { DriveApi, type DriveItem, type FolderListing, downloadDriveItem, formatBytes, formatDriveTime, isNoAccess, spaceDisplayName } from "./DriveApi";
import { type ItemAction, ItemMenu, type MenuMode, useItemActions } from "./DriveActions";
import { DriveButton, DriveEmpty, DrivePrompt, FileIcon, selectStyle, useDriveToast } from "./DriveKit";
import { driveSlots } from "./driveSlots";
import { NoAccess } from "./NoAccess";
import { UploadQueue, enqueueUploads } from "./UploadQueue";
import { viaLabel } from "../shell/uiFormat";
import "./drive.css";

export type DriveSort = "name" | "updated" | "size";
const SORT_KEY = "dovrask.drive.sort";
const GRID_KEY = "dovrask.drive.grid";

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* the choice only lasts this page */
  }
}

export const readSort = (): DriveSort => {
  const v = stored(SORT_KEY);
  return v === "updated" || v === "size" ? v : "name";
};

export function SearchHighlight({ text, ranges }: { text: string; ranges?: Array<[number, number]> }) {
  const out: ReactNode[] = [];
  let at = 0;
  for (const [s, e] of ranges ?? []) {
    const start = Math.max(at, Math.min(s, text.length));
    const end = Math.max(start, Math.min(e, text.length));
    if (start > at) out.push(text.slice(at, start));
    if (end > start) out.push(<mark key={start} style={{ background: "none", color: "var(--brand)", fontWeight: 600 }}>{text.slice(start, end)}</mark>);
    at = end;
  }
  if (at < text.length) out.push(text.slice(at));
  return <>{out}</>;
}

function siteLine(item: DriveItem): string {
  const kind = item.site_kind_text ?? "";
  const pages = (item.my_pages ?? []).map((p) => p.title).filter(Boolean);
  return [
    item.shortcut ? t("{kind}快捷方式", "{kind} shortcut", { kind }) : kind,
    item.site_role_text ? t("我是{role}", "I’m {role}", { role: item.site_role_text }) : "",
    pages.length ? t("我负责：{items}", "I own: {items}", { items: pages.join(t("、", ", ")) }) : "",
  ].filter(Boolean).join(" · ");
}

export function metaLine(item: DriveItem): string {
  const first = item.kind === "site" ? siteLine(item) : item.kind === "file" ? (item.size !== undefined ? formatBytes(item.size) : "") : item.children !== undefined ? t("{n} 项", "{n} items", { n: item.children }) : "";
  return [first, item.updated ? formatDriveTime(item.updated) : "", item.updated_by_name || item.owner_name || ""].filter(Boolean).join(" · ");
}

const iconKind = (item: DriveItem) => (item.kind === "folder" ? "folder" : item.kind === "site" ? (item.site_kind === "doc" ? "doc" : "site") : item.file_kind);

const rowStyle = (selected: boolean) => ({ display: "flex", alignItems: "center", gap: 12, padding: "8px 12px", borderRadius: 8, background: selected ? "var(--brand-soft)" : "transparent", cursor: "default", userSelect: "none" as const });
const nameButton = { border: 0, background: "none", padding: 0, fontSize: 14, color: "var(--ink)", cursor: "pointer", textAlign: "left" as const, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" as const, maxWidth: "100%" };
const badge = { fontSize: 11, padding: "1px 6px", borderRadius: 4, background: "var(--panel)", color: "var(--ink-2)", whiteSpace: "nowrap" as const };

function ItemRow({ item, selected, extra, onPress, onOpen, onMenu }: { item: DriveItem; selected?: boolean; extra?: ReactNode; onPress?: (e: React.MouseEvent) => void; onOpen: () => void; onMenu: (at: { x: number; y: number }) => void }) {
  const via = viaLabel(item.via);
  return (
    <div
      role="row"
      aria-selected={selected}
      data-item={item.id}
      style={rowStyle(!!selected)}
      onClick={(e) => (e.stopPropagation(), onPress ? onPress(e) : onOpen())}
      onDoubleClick={onPress ? onOpen : undefined}
      onContextMenu={(e) => (e.preventDefault(), e.stopPropagation(), onMenu({ x: e.clientX, y: e.clientY }))}
    >
      <FileIcon kind={iconKind(item)} size={32} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: "flex", alignItems: "center", gap: 6, minWidth: 0 }}>
          <button type="button" style={nameButton} onClick={(e) => (e.stopPropagation(), onOpen())}>
            {item.name}
          </button>
          {item.system === "chat" && <span style={badge}>{t("自动归档", "Auto-archived")}</span>}
          {via && <span style={{ ...badge, color: "#6d5efc" }} title={via}>✦ {via.split(" · ")[0]}</span>}
          {item.shared && <span title={t("已分享", "Shared")} style={{ color: "var(--ink-3)" }}>⇪</span>}
        </div>
        <div className="item-row-name">{extra ?? metaLine(item)}</div>
      </div>
      <button type="button" aria-label={t("{name} 更多操作", "More actions for {name}", { name: item.name ?? "" })} onClick={(e) => (e.stopPropagation(), onMenu({ x: e.clientX, y: e.clientY }))} className="item-row-button">
        ⋯
      </button>
    </div>
  );
}

function Skeleton({ rows }: { rows: number }) {
  return (
    <div aria-busy="true">
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} style={{ display: "flex", gap: 12, padding: "10px 12px" }}>
          <div style={{ width: 32, height: 32, borderRadius: 6, background: "var(--panel)" }} />
          <div style={{ flex: 1 }}>
            <div style={{ width: "40%", height: 12, borderRadius: 4, background: "var(--panel)" }} />
            <div style={{ width: "25%", height: 10, borderRadius: 4, background: "var(--panel)", marginTop: 6 }} />
          </div>
        </div>
      ))}
    </div>
  );
}

function PaneError({ error, onDone }: { error: unknown; onDone?: () => void }) {
  if (isNoAccess(error)) return <NoAccess error={error} onDone={onDone} />;
  return <div style={{ padding: 24, color: "var(--danger)", fontSize: 14 }}>{(error as Error).message}</div>;
}
export { PaneError };

// ---- flat lists ----------------------------------------------------------------------------

export function FlatList({ load, mode = "list", empty, onOpenFolder, extra, deps = [] }: { load: () => Promise<DriveItem[]>; mode?: "list" | "trash"; empty: string; onOpenFolder: (id: string) => void; extra?: (item: DriveItem) => ReactNode; deps?: unknown[] }) {
  const { go } = useHashRoute();
  const [items, setItems] = useState<DriveItem[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [menu, setMenu] = useState<{ item: DriveItem; at: { x: number; y: number } | null } | null>(null);
  const [toast, bubble] = useDriveToast();
  const run = useRef(0);
  const latest = useRef(load);
  latest.current = load;
  const reload = useCallback(() => {
    const mine = ++run.current;
    latest.current().then((list) => mine === run.current && (setItems(list), setError(null)), (e: unknown) => mine === run.current && setError(e));
  }, []);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => (setItems(null), reload()), deps);
  const [act, dialogs] = useItemActions({ reload, toast, openFolder: onOpenFolder, go, list: () => items ?? [] });
  const open = (item: DriveItem) => (mode === "trash" ? setMenu({ item, at: null }) : act("open", item));
  const menuMode: MenuMode = mode === "trash" ? "trash" : "list";
  return (
    <div style={{ padding: 8 }}>
      {error ? <PaneError error={error} /> : !items ? <Skeleton rows={3} /> : items.length === 0 ? <DriveEmpty icon={<FileIcon kind="folder" size={56} />} title={empty} /> : null}
      {!error && items?.map((item) => <ItemRow key={item.id} item={item} extra={extra?.(item)} onOpen={() => open(item)} onMenu={(at) => setMenu({ item, at })} />)}
      {menu && <ItemMenu item={menu.item} mode={menuMode} at={menu.at} onPick={(a: ItemAction) => act(a, menu.item)} onClose={() => setMenu(null)} />}
      {dialogs}
      {bubble}
    </div>
  );
}

// ---- the folder view -----------------------------------------------------------------------

export function FolderView({ folderId, onOpenFolder, compact = false, openItem, headerExtra }: { folderId: string; onOpenFolder: (id: string) => void; compact?: boolean; openItem?: string; headerExtra?: ReactNode }) {
  const mobile = useIsMobile();
  const { go } = useHashRoute();
  const [sort, setSortState] = useState<DriveSort>(readSort);
  const [grid, setGridState] = useState(() => stored(GRID_KEY) === "1");
  const [asVersion, setAsVersion] = useState(false);
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [menu, setMenu] = useState<{ item: DriveItem; at: { x: number; y: number } } | null>(null);
  const [newMenu, setNewMenu] = useState(false);
  const [prompt, setPrompt] = useState<ReactNode>(null);
  const [dragging, setDragging] = useState(false);
  const [toast, bubble] = useDriveToast();
  const input = useRef<HTMLInputElement>(null);
  const run = useRef(0);
  const opened = useRef<string | undefined>(undefined);

  const reload = useCallback(() => {
    const mine = ++run.current;
    DriveApi.children(folderId, sort).then((l) => mine === run.current && (setListing(l), setError(null)), (e: unknown) => mine === run.current && setError(e));
  }, [folderId, sort]);
  useEffect(() => {
    setListing(null);
    setSelected(new Set());
    reload();
  }, [reload]);
  useEffect(() => UploadQueue.onDone((row) => row.parent === folderId && reload()), [folderId, reload]);

  const items = listing?.items ?? [];
  const [act, dialogs] = useItemActions({ reload, toast, openFolder: onOpenFolder, go, list: () => items });
  // The file named by the route opens over its folder once the listing is there.
  useEffect(() => {
    if (!openItem || !listing || opened.current === openItem) return;
    const item = listing.items.find((i) => i.id === openItem);
    if (item) {
      opened.current = openItem;
      act("open", item);
    }
  }, [openItem, listing, act]);

  const archive = listing?.folder.system === "chat";
  const canUpload = !!listing?.folder.can?.upload && !archive;
  const folderName = listing ? (listing.folder.parent_id ? listing.folder.name : spaceDisplayName(listing.path[0]?.name ?? listing.folder.name)) : "";
  const conflict = asVersion ? "version" : "rename";
  const refuseUpload = () => toast(archive ? t("「聊天文件」由群聊自动归档，请传到其他文件夹", "“Chat files” is archived automatically from group chats. Upload to another folder") : t("你没有往这里上传的权限", "You don’t have permission to upload here"));
  const hasFiles = (e: DragEvent) => [...e.dataTransfer.types].includes("Files");
  const onDrop = (e: DragEvent) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    setDragging(false);
    if (!canUpload) return refuseUpload();
    const files = [...e.dataTransfer.files];
    if (files.length) enqueueUploads(files, folderId, conflict);
  };
  const setSort = (s: DriveSort) => (store(SORT_KEY, s), setSortState(s));
  const setGrid = (g: boolean) => (store(GRID_KEY, g ? "1" : "0"), setGridState(g));
  const press = (item: DriveItem, e: React.MouseEvent) => {
    setSelected((cur) => {
      if (!(e.ctrlKey || e.metaKey)) return new Set([item.id]);
      const next = new Set(cur);
      if (next.has(item.id)) next.delete(item.id);
      else next.add(item.id);
      return next;
    });
  };
  const chosen = items.filter((i) => selected.has(i.id));
  const bulkDownload = async () => {
    for (const item of chosen) {
      if (item.kind !== "file") continue;
      await downloadDriveItem(item).catch((e: Error) => toast(e.message));
    }
  };
  const bulkTrash = async () => {
    let moved = 0;
    let failed = 0;
    for (const item of chosen) {
      if (!item.can?.trash) continue;
      try {
        await DriveApi.trash(item.id);
        moved++;
      } catch {
        failed++;
      }
    }
    const text = t("已把 {n} 项移到回收站", "Moved {n} items to trash", { n: moved });
    toast(failed ? `${text} · ${t("{n} 项失败", "{n} failed", { n: failed })}` : text);
    setSelected(new Set());
    reload();
  };

  if (error) return <PaneError error={error} onDone={reload} />;
  return (
    <div
      style={{ position: "relative", display: "flex", flexDirection: "column", minHeight: "100%" }}
      onDragOver={(e) => hasFiles(e) && (e.preventDefault(), setDragging(true))}
      onDragLeave={(e) => !e.currentTarget.contains(e.relatedTarget as Node) && setDragging(false)}
      onDrop={onDrop}
      onClick={() => setSelected(new Set())}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 8, padding: "8px 12px", flexWrap: "wrap" }} onClick={(e) => e.stopPropagation()}>
        <nav aria-label={t("路径", "Path")} style={{ flex: 1, minWidth: 0, fontSize: 14, display: "flex", flexWrap: "wrap", gap: 4, alignItems: "center" }}>
          {(listing?.path ?? []).map((p, i, all) => {
            const last = i === all.length - 1;
            const label = spaceDisplayName(p.name);
            return (
              <span key={i} style={{ display: "inline-flex", gap: 4 }}>
                {i > 0 && <span style={{ color: "var(--ink-3)" }}>/</span>}
                {last ? <b>{label}</b> : p.id ? <button type="button" style={{ ...nameButton, color: "var(--brand)" }} onClick={() => onOpenFolder(p.id!)}>{label}</button> : <span>{label}</span>}
              </span>
            );
          })}
        </nav>
        {headerExtra}
        {!mobile && (
          <select aria-label={t("排序", "Sort")} value={sort} onChange={(e) => setSort(e.target.value as DriveSort)} style={selectStyle}>
            <option value="name">{t("按名称", "By name")}</option>
            <option value="updated">{t("按修改时间", "By date modified")}</option>
            <option value="size">{t("按大小", "By size")}</option>
          </select>
        )}
        {!mobile && !compact && (
          <DriveButton onClick={() => setGrid(!grid)} title={grid ? t("列表视图", "List view") : t("网格视图", "Grid view")}>
            <span aria-label={grid ? t("列表视图", "List view") : t("网格视图", "Grid view")}>{grid ? "☰" : "▦"}</span>
          </DriveButton>
        )}
        {canUpload && (
          <div style={{ position: "relative" }}>
            <DriveButton kind="primary" onClick={() => setNewMenu(!newMenu)}>{t("＋ 新建", "＋ New")}</DriveButton>
            {newMenu && (
              <NewMenu
                onClose={() => setNewMenu(false)}
                onFolder={() => setPrompt(<DrivePrompt title={t("新建文件夹", "New folder")} okText={t("新建", "New")} onOk={(name) => DriveApi.mkdir(folderId, name).then(reload)} onClose={() => setPrompt(null)} />)}
                onSite={driveSlots.createSite ? () => setPrompt(driveSlots.createSite!(folderId, (path) => go(path.startsWith("work/sites/") ? "drive/site/" + path.slice("work/sites/".length) : path), () => setPrompt(null))) : undefined}
                onUpload={() => input.current?.click()}
              />
            )}
            <input
              ref={input}
              type="file"
              multiple
              hidden
              aria-label={t("上传文件", "Upload files")}
              onChange={(e) => {
                const files = [...(e.target.files ?? [])];
                if (files.length) enqueueUploads(files, folderId, conflict);
                e.target.value = "";
              }}
            />
          </div>
        )}
      </div>
      {canUpload && !compact && (
        <label style={{ fontSize: 12, color: "var(--ink-2)", padding: "0 12px 6px", display: "flex", gap: 6, alignItems: "center" }} onClick={(e) => e.stopPropagation()}>
          <input type="checkbox" checked={asVersion} onChange={(e) => setAsVersion(e.target.checked)} />
          {t("同名文件存为新版本（不勾选则自动改名）", "Save files with the same name as a new version (otherwise rename automatically)")}
        </label>
      )}
      {chosen.length > 1 && (
        <div style={{ display: "flex", alignItems: "center", gap: 8, padding: "6px 12px", background: "var(--brand-soft)" }} onClick={(e) => e.stopPropagation()}>
          <span style={{ flex: 1, fontSize: 13 }}>{t("已选 {n} 项", "{n} selected", { n: chosen.length })}</span>
          <DriveButton onClick={() => void bulkDownload()}>{t("下载", "Download")}</DriveButton>
          <DriveButton kind="danger" onClick={() => void bulkTrash()}>{t("移到回收站", "Move to trash")}</DriveButton>
        </div>
      )}
      <div role="grid" aria-label={folderName} style={{ flex: 1, padding: 8, ...(grid && !mobile && !compact ? { display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(120px, 1fr))", gap: 8, alignContent: "start" } : {}) }}>
        {!listing ? (
          <Skeleton rows={4} />
        ) : items.length === 0 ? (
          <DriveEmpty
            icon={<FileIcon kind="folder" size={56} />}
            title={archive ? t("群里发的文件会自动出现在这里", "Files sent in groups appear here automatically") : t("这里还没有文件", "No files here yet")}
            hint={canUpload ? (mobile ? t("点「上传」添加文件", "Click Upload to add files") : t("把文件拖到这里，或点「上传」", "Drag files here, or click Upload")) : undefined}
          />
        ) : grid && !mobile && !compact ? (
          items.map((item) => (
            <div
              key={item.id}
              role="row"
              data-item={item.id}
              aria-selected={selected.has(item.id)}
              onClick={(e) => (e.stopPropagation(), press(item, e))}
              onDoubleClick={() => act("open", item)}
              onContextMenu={(e) => (e.preventDefault(), setMenu({ item, at: { x: e.clientX, y: e.clientY } }))}
              style={{ ...rowStyle(selected.has(item.id)), flexDirection: "column", textAlign: "center", padding: 12 }}
            >
              <FileIcon kind={iconKind(item)} size={48} />
              <div style={{ fontSize: 13, width: "100%", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{item.name}</div>
              <div style={{ fontSize: 11, color: "var(--ink-3)" }}>{item.updated ? formatDriveTime(item.updated) : ""}</div>
              {item.shared && <div style={{ fontSize: 11, color: "var(--ink-3)" }}>{t("已分享", "Shared")}</div>}
            </div>
          ))
        ) : (
          items.map((item) => <ItemRow key={item.id} item={item} selected={selected.has(item.id)} onPress={(e) => press(item, e)} onOpen={() => act("open", item)} onMenu={(at) => setMenu({ item, at })} />)
        )}
      </div>
      {dragging && (
        <div className="folder-view-drop-target" style={{ color: canUpload ? "var(--brand)" : "var(--danger)" }}>
          {canUpload ? t("松开上传到「{name}」", "Drop to upload to “{name}”", { name: folderName ?? "" }) : t("这里不能上传", "You can’t upload here")}
        </div>
      )}
      {menu && <ItemMenu item={menu.item} mode="folder" at={menu.at} onPick={(a) => act(a, menu.item)} onClose={() => setMenu(null)} />}
      {prompt}
      {dialogs}
      {bubble}
    </div>
  );
}

function NewMenu({ onClose, onFolder, onSite, onUpload }: { onClose: () => void; onFolder: () => void; onSite?: () => void; onUpload: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const away = (e: PointerEvent) => box.current && !box.current.contains(e.target as Node) && onClose();
    document.addEventListener("pointerdown", away, true);
    return () => document.removeEventListener("pointerdown", away, true);
  }, [onClose]);
  const entry = (label: string, go: () => void) => (
    <button type="button" role="menuitem" onClick={() => (onClose(), go())} className="pop-menu-item new-menu-menuitem">
      {label}
    </button>
  );
  return (
    <div ref={box} role="menu" className="pop-menu pop-menu-narrow new-menu">
      {entry("📁 " + t("文件夹", "Folder"), onFolder)}
      {onSite && entry("🧩 " + t("站点", "Site"), onSite)}
      {entry("⇪ " + t("上传文件", "Upload files"), onUpload)}
    </div>
  );
}
