// The item menu and its actions, shared by the folder view and the flat lists, and the folder picker.
import { type ReactNode, useEffect, useLayoutEffect, useRef, useState } from "react";
import { t } from "../shell/i18n";
import { DriveApi, type DriveItem, type DriveSpace, type FolderListing, ROLE_RANK, downloadDriveItem, spaceDisplayName } from "./DriveApi";
import { DriveButton, DriveConfirm, DrivePrompt, DriveSheet, useSubmit } from "./DriveKit";
import { driveSlots } from "./driveSlots";
import { FilePreview } from "./FilePreview";
import { ShareDialog } from "./ShareDialog";
import "./drive.css";

export type ItemAction = "open" | "locate" | "download" | "export" | "share" | "rename" | "move" | "copy" | "duplicate" | "versions" | "trash" | "restore" | "purge";
export type MenuMode = "folder" | "list" | "trash";

/** The menu's entries for an item, in order, with their labels; danger entries draw red. */
export function menuEntries(item: DriveItem, mode: MenuMode): Array<{ action: ItemAction; label: string; danger?: boolean }> {
  if (mode === "trash") return [{ action: "restore", label: t("恢复", "Restore") }, { action: "purge", label: t("彻底删除", "Delete permanently"), danger: true }];
  const site = item.kind === "site";
  const file = item.kind === "file";
  const out: Array<{ action: ItemAction; label: string; danger?: boolean } | false> = [
    { action: "open", label: t("打开", "Open") },
    file && { action: "download", label: t("下载", "Download") },
    site && item.site_kind === "doc" && !!driveSlots.exportSite && { action: "export", label: t("导出 Word", "Export to Word") },
    !!item.can?.share && { action: "share", label: t("分享 / 发到聊天", "Share / Send to chat") },
    mode === "list" && !!item.parent_id && { action: "locate", label: t("打开所在文件夹", "Open containing folder") },
    !!item.can?.rename && { action: "rename", label: t("重命名", "Rename") },
    !!item.can?.move && { action: "move", label: t("移动到…", "Move to…") },
    { action: "copy", label: site ? t("添加快捷方式到…", "Add shortcut to…") : t("复制到…", "Copy to…") },
    site && item.site_kind !== "doc" && (item.site_role === "owner" || item.site_role === "editor") && !!driveSlots.duplicateSite && { action: "duplicate", label: t("复制一份站点…", "Duplicate site…") },
    file && { action: "versions", label: t("历史版本", "Version history") },
    !!item.can?.trash && { action: "trash", label: t("移到回收站", "Move to trash"), danger: true },
  ];
  return out.filter((e): e is { action: ItemAction; label: string; danger?: boolean } => !!e);
}

export function ItemMenu({ item, mode, at, onPick, onClose }: { item: DriveItem; mode: MenuMode; at: { x: number; y: number } | null; onPick: (a: ItemAction) => void; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const w = el.offsetWidth;
    const h = el.offsetHeight;
    const x = at?.x ?? (window.innerWidth - w) / 2;
    const y = at?.y ?? (window.innerHeight - h) / 2;
    // Stays inside the window with an 8-pixel margin.
    setPos({ left: Math.max(8, Math.min(x, window.innerWidth - w - 8)), top: Math.max(8, Math.min(y, window.innerHeight - h - 8)) });
  }, [at]);
  useEffect(() => {
    const away = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    document.addEventListener("pointerdown", away, true);
    window.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", away, true);
      window.removeEventListener("keydown", key);
    };
  }, [onClose]);
  return (
    <div ref={box} role="menu" aria-label={item.name} className="pop-menu pop-menu-float pop-menu-wide" style={{ left: pos?.left ?? -9999, top: pos?.top ?? -9999 }}>
      {menuEntries(item, mode).map((e) => (
        <button
          key={e.action}
          type="button"
          role="menuitem"
          onClick={() => (onClose(), onPick(e.action))}
          className="pop-menu-item item-menu-menuitem" style={{ color: e.danger ? "var(--danger)" : "var(--ink)" }}
        >
          {e.label}
        </button>
      ))}
    </div>
  );
}

// ---- folder picker -------------------------------------------------------------------------

const spaceKind = (s: DriveSpace) => (s.kind === "personal" ? "me" : s.kind);

export function FolderPicker({ title, start, onPick, onClose }: { title: string; start: string; onPick: (folderId: string) => Promise<unknown>; onClose: () => void }) {
  const [at, setAt] = useState(start);
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [spaces, setSpaces] = useState<DriveSpace[]>([]);
  const [error, setError] = useState("");
  const [busy, putError, submit] = useSubmit(onClose);
  useEffect(() => {
    let live = true;
    setListing(null);
    DriveApi.children(at).then((l) => live && (setListing(l), setError("")), (e: Error) => live && setError(e.message));
    return () => {
      live = false;
    };
  }, [at]);
  useEffect(() => {
    DriveApi.spaces().then((r) => setSpaces((r.spaces ?? []).filter((s) => s.my_role && ROLE_RANK[s.my_role] >= ROLE_RANK.editor)), () => undefined);
  }, []);
  const goSpace = (s: DriveSpace) =>
    DriveApi.space(spaceKind(s), s.kind === "dept" || s.kind === "room" ? s.ref : undefined).then((r) => setAt(r.root.id), (e: Error) => setError(e.message));
  const put = () => submit(() => onPick(at));
  const folders = (listing?.items ?? []).filter((i) => i.kind === "folder" && i.system !== "chat");
  return (
    <DriveSheet
      title={title}
      onClose={onClose}
      width={480}
      footer={
        <>
          <DriveButton onClick={onClose}>{t("取消", "Cancel")}</DriveButton>
          <DriveButton kind="primary" disabled={!listing || busy} onClick={() => void put()}>
            {t("放到这里", "Put here")}
          </DriveButton>
        </>
      }
    >
      <div style={{ display: "flex", flexWrap: "wrap", gap: 6, marginBottom: 10 }}>
        {spaces.map((s) => (
          <DriveButton key={s.kind + (s.ref ?? "")} onClick={() => void goSpace(s)}>
            {spaceDisplayName(s.name)}
          </DriveButton>
        ))}
      </div>
      <nav aria-label={t("路径", "Path")} style={{ fontSize: 13, marginBottom: 8, color: "var(--ink-2)" }}>
        {(listing?.path ?? []).map((p, i) => (
          <span key={i}>
            {i > 0 && " / "}
            {p.id ? (
              <button type="button" onClick={() => setAt(p.id!)} style={{ border: 0, background: "none", color: "var(--brand)", cursor: "pointer", padding: 0 }}>
                {spaceDisplayName(p.name)}
              </button>
            ) : (
              spaceDisplayName(p.name)
            )}
          </span>
        ))}
      </nav>
      {listing && folders.length === 0 && <div style={{ color: "var(--ink-3)", fontSize: 13 }}>{t("没有子文件夹", "No subfolders")}</div>}
      {folders.map((f) => (
        <button key={f.id} type="button" onClick={() => setAt(f.id)} className="folder-picker-button">
          📁 {f.name}
        </button>
      ))}
      {(putError || error) && <div style={{ color: "var(--danger)", fontSize: 13, marginTop: 8 }}>{putError || error}</div>}
    </DriveSheet>
  );
}

// ---- actions -------------------------------------------------------------------------------

export interface ActionHost {
  reload: () => void;
  toast: (text: string) => void;
  openFolder: (id: string) => void;
  go: (path: string) => void;
  /** The list the preview steps through, opened at an item. */
  list: () => DriveItem[];
}

const siteKindText = (item: DriveItem) => item.site_kind_text ?? "";

/** Runs item actions; gives the function and the dialogs it opened. */
export function useItemActions(host: ActionHost): [(action: ItemAction, item: DriveItem) => void, ReactNode] {
  const [dialog, setDialog] = useState<ReactNode>(null);
  const close = () => setDialog(null);
  const fail = (e: unknown) => host.toast((e as Error).message);
  const preview = (items: DriveItem[], item: DriveItem) =>
    setDialog(
      <FilePreview
        items={items}
        start={Math.max(0, items.findIndex((i) => i.id === item.id))}
        onClose={close}
        onShare={(it) => setDialog(<ShareDialog item={it} onClose={() => (close(), host.reload())} />)}
        onChanged={host.reload}
      />,
    );
  const run = (action: ItemAction, item: DriveItem) => {
    const name = item.name ?? "";
    switch (action) {
      case "open":
        if (item.kind === "folder") host.openFolder(item.id);
        else if (item.kind === "site") host.go("drive/site/" + encodeURIComponent(item.site_slug ?? ""));
        else preview(host.list(), item);
        return;
      case "locate":
        if (item.parent_id) host.openFolder(item.parent_id);
        return;
      case "download":
        downloadDriveItem(item).catch(fail);
        return;
      case "export":
        driveSlots.exportSite?.(item).catch(fail);
        return;
      case "share":
        setDialog(<ShareDialog item={item} onClose={() => (close(), host.reload())} />);
        return;
      case "versions":
        preview([item], item);
        return;
      case "rename":
        setDialog(<DrivePrompt title={t("重命名", "Rename")} initial={name} onOk={(v) => DriveApi.rename(item.id, v).then(host.reload)} onClose={close} />);
        return;
      case "move":
      case "copy": {
        const move = action === "move";
        const title = move ? t("移动「{name}」到", "Move “{name}” to", { name }) : t("复制「{name}」到", "Copy “{name}” to", { name });
        const pick = (folder: string) =>
          (move ? DriveApi.move(item.id, folder) : DriveApi.copy(item.id, folder)).then(() => {
            host.toast(move ? t("已移动", "Moved") : t("已复制", "Copied"));
            host.reload();
          });
        setDialog(<FolderPicker title={title} start={item.parent_id ?? item.id} onPick={pick} onClose={close} />);
        return;
      }
      case "duplicate":
        setDialog(
          <FolderPicker
            title={t("复制「{name}」（页面和数据表结构，不带数据）到", "Copy “{name}” (pages and table structure, without data) to", { name })}
            start={item.parent_id ?? item.id}
            onPick={async (folder) => {
              const slug = await driveSlots.duplicateSite!(item, folder);
              host.toast(t("已复制，正在打开", "Copied. Opening…"));
              host.go("drive/site/" + encodeURIComponent(slug));
            }}
            onClose={close}
          />,
        );
        return;
      case "trash":
        DriveApi.trash(item.id).then(() => {
          host.toast(
            item.kind === "site" && !item.shortcut
              ? t("{kind}已删除，30 天内可在回收站恢复", "{kind} deleted. You can restore it from the trash within 30 days", { kind: siteKindText(item) })
              : t("已移到回收站，30 天内可恢复", "Moved to trash. You can restore it within 30 days"),
          );
          host.reload();
        }, fail);
        return;
      case "restore":
        DriveApi.restore(item.id).then(() => (host.toast(t("已恢复", "Restored")), host.reload()), fail);
        return;
      case "purge":
        setDialog(
          <DriveConfirm
            title={t("彻底删除", "Delete permanently")}
            okText={t("彻底删除", "Delete permanently")}
            danger
            text={
              item.kind === "folder"
                ? t("彻底删除「{name}」及里面的所有文件？删除后不能恢复。", "Permanently delete “{name}” and everything in it? This can’t be undone.", { name })
                : t("彻底删除「{name}」？删除后不能恢复。", "Permanently delete “{name}”? This can’t be undone.", { name })
            }
            onOk={() => DriveApi.purge(item.id).then(host.reload)}
            onClose={close}
          />,
        );
        return;
    }
  };
  return [run, dialog];
}
