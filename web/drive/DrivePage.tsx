// The "Spaces" page: the sidebar of spaces and lists beside the pane of the current route.
import { type ReactNode, useEffect, useState } from "react";
import { t } from "../shell/i18n";
import { useHashRoute, useIsMobile } from "../shell/ui";
import { DriveApi, type DriveItem, type DriveQuota, type DriveSpace, daysLeft, formatDriveTime, siteRoute } from "./DriveApi";
import { DriveButton, inputStyle } from "./DriveKit";
import { driveSlots } from "./driveSlots";
import { FilePreview } from "./FilePreview";
import { FlatList, FolderView, PaneError, SearchHighlight } from "./FolderView";
import { ShareDialog } from "./ShareDialog";
import { UploadPanel } from "./UploadPanel";
import "./drive.css";

type SpaceKind = "me" | "company" | "dept" | "room";

export function routeTitle(seg: string[]): string {
  const [s0, s1, s2] = seg;
  switch (s0) {
    case "s":
      return s1 === "me" ? t("我的", "My files") : s1 === "company" ? t("公司空间", "Company space") : s1 === "dept" ? t("部门空间", "Department spaces") : s1 === "room" ? t("群空间", "Group spaces") : t("空间", "Spaces");
    case "recent":
      return t("最近", "Recent");
    case "shared":
      return t("共享给我", "Shared with me");
    case "trash":
      return t("回收站", "Trash");
    case "search":
      return t("搜索「{q}」", "Search “{q}”", { q: s1 ?? "" });
    case "sites":
      return t("所有站点", "All sites");
    default:
      void s2;
      return t("空间", "Spaces");
  }
}

const openFolder = (id: string) => (window.location.hash = "#/drive/f/" + encodeURIComponent(id));

function Sidebar({ seg, go }: { seg: string[]; go: (path: string) => void }) {
  const [spaces, setSpaces] = useState<DriveSpace[]>([]);
  const [quota, setQuota] = useState<DriveQuota | null>(null);
  const [pending, setPending] = useState(0);
  const [q, setQ] = useState(seg[0] === "search" ? (seg[1] ?? "") : "");
  const key = seg.join("/");
  useEffect(() => {
    DriveApi.spaces().then((r) => (setSpaces(r.spaces ?? []), setQuota(r.quota ?? null)), () => undefined);
    DriveApi.requests().then((r) => setPending(r.requests?.length ?? 0), () => undefined);
  }, [key]);
  const here = (path: string) => key === path || (path === "s/me" && (key === "" || key === "home"));
  const entry = (path: string, icon: string, label: string, extra?: ReactNode) => (
    <button key={path} type="button" aria-current={here(path) ? "page" : undefined} onClick={() => go("drive/" + path)} className="drive-sidebar-button" style={{ background: here(path) ? "var(--brand-soft)" : "none" }}>
      <span>{icon}</span>
      <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{label}</span>
      {extra}
    </button>
  );
  const groups = spaces.filter((s) => s.kind === "company" || s.kind === "dept");
  const rooms = spaces.filter((s) => s.kind === "room");
  const percent = quota ? (quota.limit ? Math.min(100, ((quota.used ?? 0) / quota.limit) * 100) : 2) : 0;
  return (
    <nav aria-label={t("空间", "Spaces")} className="drive-sidebar">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (q.trim()) go("drive/search/" + encodeURIComponent(q.trim()));
        }}
        style={{ marginBottom: 8 }}
      >
        <input value={q} onChange={(e) => setQ(e.target.value)} placeholder={t("搜文件、文档、站点", "Search files, documents, sites")} aria-label={t("搜索空间", "Search Spaces")} style={inputStyle} />
      </form>
      {entry("s/me", "🗂", t("我的", "My files"))}
      {entry("recent", "🕘", t("最近", "Recent"))}
      {entry("shared", "👥", t("共享给我", "Shared with me"), pending > 0 ? <span title={t("待处理的权限申请", "Pending access requests")} className="drive-sidebar-badge">{pending}</span> : null)}
      {driveSlots.sitesPage && entry("sites", "🧩", t("所有站点", "All sites"))}
      {entry("trash", "🗑", t("回收站", "Trash"))}
      <div style={{ fontSize: 12, color: "var(--ink-3)", margin: "12px 10px 4px" }}>{t("空间", "Spaces")}</div>
      {groups.map((s) => (s.kind === "company" ? entry("s/company", "🏢", t("公司空间", "Company space")) : entry("s/dept/" + encodeURIComponent(s.ref ?? ""), "🧩", `${t("部门", "Department")} · ${s.dept_path || s.raw_name || ""}`)))}
      {rooms.map((s) => entry("s/room/" + encodeURIComponent(s.ref ?? ""), "💬", s.raw_name || s.name || ""))}
      <div className="drive-sidebar-hint">{t("群空间：在群资料面板「群文件」里打开后会出现在这里", "Group spaces appear here after you open them from Group files in a group’s info panel")}</div>
      {quota && (
        <div style={{ marginTop: "auto", padding: 10, fontSize: 12, color: "var(--ink-2)" }}>
          <div style={{ height: 4, borderRadius: 2, background: "var(--line)", overflow: "hidden", marginBottom: 6 }}>
            <div style={{ width: `${percent}%`, height: "100%", background: "var(--brand)" }} />
          </div>
          {t("组织空间 已用 {used} / {limit}", "Organization storage: {used} of {limit} used", { used: quota.used_text ?? "", limit: quota.limit_text ?? "" })}
        </div>
      )}
    </nav>
  );
}

function SpacePane({ kind, ref: spaceRef }: { kind: SpaceKind; ref?: string }) {
  const [root, setRoot] = useState<string | null>(null);
  const [error, setError] = useState<unknown>(null);
  useEffect(() => {
    let live = true;
    setRoot(null);
    setError(null);
    DriveApi.space(kind, spaceRef).then((r) => live && setRoot(r.root.id), (e: unknown) => live && setError(e));
    return () => {
      live = false;
    };
  }, [kind, spaceRef]);
  if (error) return <PaneError error={error} />;
  if (!root) return <div style={{ padding: 24, color: "var(--ink-3)" }}>{t("加载中…", "Loading…")}</div>;
  return <FolderView folderId={root} onOpenFolder={openFolder} />;
}

function ItemPane({ id }: { id: string }) {
  const [state, setState] = useState<{ item: DriveItem; folderOk: boolean } | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [share, setShare] = useState<DriveItem | null>(null);
  useEffect(() => {
    let live = true;
    setState(null);
    setError(null);
    (async () => {
      const { item } = await DriveApi.item(id);
      let folderOk = false;
      if (item.kind === "file" && item.parent_id) folderOk = await DriveApi.item(item.parent_id).then(() => true, () => false);
      if (!live) return;
      // A site entry stands for its site: open that instead, leaving no step in history to come back to.
      if (item.kind === "site") return window.location.replace(siteRoute(item));
      setState({ item, folderOk });
    })().catch((e: unknown) => live && setError(e));
    return () => {
      live = false;
    };
  }, [id]);
  if (error) return <PaneError error={error} />;
  if (!state) return <div style={{ padding: 24, color: "var(--ink-3)" }}>{t("加载中…", "Loading…")}</div>;
  const { item, folderOk } = state;
  if (item.kind === "folder") return <FolderView folderId={item.id} onOpenFolder={openFolder} />;
  if (folderOk) return <FolderView folderId={item.parent_id!} onOpenFolder={openFolder} openItem={item.id} />;
  return (
    <>
      <FilePreview items={[item]} start={0} onClose={() => history.back()} onShare={setShare} />
      {share && <ShareDialog item={share} onClose={() => setShare(null)} />}
    </>
  );
}

function LinkPane({ token }: { token: string }) {
  const [error, setError] = useState<unknown>(null);
  useEffect(() => {
    DriveApi.openLink(token).then((r) => window.location.replace("#/drive/f/" + encodeURIComponent(r.item.id)), setError);
  }, [token]);
  if (error) return <PaneError error={error} />;
  return <div style={{ padding: 24, color: "var(--ink-3)" }}>{t("正在打开链接…", "Opening link…")}</div>;
}

export function SharedPane() {
  const [requests, setRequests] = useState<Awaited<ReturnType<typeof DriveApi.requests>>["requests"]>([]);
  const [failed, setFailed] = useState("");
  const load = () => DriveApi.requests().then((r) => setRequests(r.requests ?? []), () => undefined);
  useEffect(() => void load(), []);
  // A decision the service refused says why, and the list shows what stands now.
  const decide = (id: string, approve: boolean) => {
    setFailed("");
    void DriveApi.decide(id, approve).then(load, (e: unknown) => {
      setFailed((e as Error).message);
      return load();
    });
  };
  return (
    <div>
      {!!requests?.length && (
        <div style={{ padding: "12px 16px" }}>
          <div style={{ fontSize: 13, fontWeight: 600, marginBottom: 6 }}>{t("待你处理的权限申请", "Access requests for you")}</div>
          {requests.map((r) => (
            <div key={r.id} data-request={r.id} style={{ display: "flex", alignItems: "center", gap: 8, padding: "6px 0", fontSize: 13 }}>
              <span>{r.item?.kind === "folder" ? "📁" : "📄"}</span>
              <span style={{ flex: 1 }}>
                {t("{name} 申请「{role}」：{item}", "{name} requests “{role}”: {item}", { name: r.name ?? "", role: r.role_label ?? "", item: r.item?.name ?? "" })}
                {r.message ? `（${r.message}）` : ""}
              </span>
              <DriveButton onClick={() => decide(r.id, false)}>{t("拒绝", "Decline")}</DriveButton>
              <DriveButton kind="primary" onClick={() => decide(r.id, true)}>{t("同意", "Approve")}</DriveButton>
            </div>
          ))}
        </div>
      )}
      {failed && <div role="alert" style={{ padding: "0 16px 8px", color: "var(--danger)", fontSize: 13 }}>{failed}</div>}
      <FlatList
        load={() => DriveApi.shared().then((r) => r.items ?? [])}
        empty={t("还没有人分享文件、文档或站点给你", "No one has shared files, documents or sites with you yet")}
        onOpenFolder={openFolder}
        extra={(i) =>
          [i.via_principal ? t("{name} 分享（通过 {via}）", "Shared by {name} (via {via})", { name: i.shared_by_name ?? "", via: i.via_principal }) : t("{name} 分享", "Shared by {name}", { name: i.shared_by_name ?? "" }), formatDriveTime(i.shared_at ?? i.updated ?? 0)].join(" · ")
        }
      />
    </div>
  );
}

function Pane({ seg }: { seg: string[] }) {
  const [s0, s1, s2] = seg;
  switch (s0) {
    case undefined:
    case "home":
      return <SpacePane kind="me" />;
    case "s":
      return s1 === "me" || s1 === "company" ? <SpacePane kind={s1} /> : s1 === "dept" || s1 === "room" ? <SpacePane kind={s1} ref={s2} /> : <SpacePane kind="me" />;
    case "f":
      return <ItemPane key={s1} id={s1 ?? ""} />;
    case "l":
      return <LinkPane key={s1} token={s1 ?? ""} />;
    case "recent":
      return <FlatList load={() => DriveApi.recent().then((r) => r.items ?? [])} empty={t("最近没有打开过文件", "No recently opened files")} onOpenFolder={openFolder} extra={(i) => [i.location, formatDriveTime(i.seen_at ?? i.updated ?? 0)].filter(Boolean).join(" · ")} />;
    case "shared":
      return <SharedPane />;
    case "trash":
      return (
        <div>
          <div className="drive-pane-note">{t("回收站里的文件 30 天后自动彻底删除。", "Files in the trash are permanently deleted after 30 days.")}</div>
          <FlatList
            mode="trash"
            load={() => DriveApi.trashList().then((r) => r.items ?? [])}
            empty={t("回收站是空的", "Trash is empty")}
            onOpenFolder={openFolder}
            extra={(i) =>
              t("{name} 删除于 {time} · 原位置 {from} · {n} 天后彻底删除", "Deleted by {name} {time} · From {from} · Permanently deleted in {n} days", {
                name: i.trashed_by_name ?? "",
                time: i.trashed_at ? formatDriveTime(i.trashed_at) : "",
                from: i.from ?? "",
                n: daysLeft(i.purge_at ?? 0),
              })
            }
          />
        </div>
      );
    case "search":
      return (
        <FlatList
          key={s1}
          deps={[s1]}
          load={() => DriveApi.search(s1 ?? "").then((r) => r.items ?? [])}
          empty={t("没有找到和「{q}」相关的文件", "No files found for “{q}”", { q: s1 ?? "" })}
          onOpenFolder={openFolder}
          extra={(i) =>
            i.match === "content" && i.snippet ? (
              <>
                {t("内容：", "Content: ")}
                <SearchHighlight text={i.snippet} ranges={i.highlights} />
              </>
            ) : (
              [i.location, i.updated ? formatDriveTime(i.updated) : ""].filter(Boolean).join(" · ")
            )
          }
        />
      );
    case "sites":
      return <>{driveSlots.sitesPage?.() ?? null}</>;
    default:
      return <SpacePane kind="me" />;
  }
}

export default function DrivePage({ onBack }: { onBack?: () => void; path?: string[]; mobile?: boolean }) {
  const { segments, go } = useHashRoute();
  const mobile = useIsMobile();
  const seg = segments.slice(1);
  if (seg[0] === "site") return <>{driveSlots.sitePage?.(seg.slice(1)) ?? null}</>;
  const title = routeTitle(seg);
  if (mobile) {
    const atSidebar = seg.length === 0;
    return (
      <div style={{ display: "flex", flexDirection: "column", height: "100%", background: "var(--surface)" }}>
        <header style={{ height: 48, display: "flex", alignItems: "center", gap: 8, padding: "0 8px", borderBottom: "1px solid var(--line)" }}>
          {(!atSidebar || onBack) && (
            <button type="button" aria-label={t("返回", "Back")} onClick={() => (atSidebar ? onBack?.() : history.back())} className="drive-page-button">‹</button>
          )}
          <div style={{ fontWeight: 600 }}>{atSidebar ? t("空间", "Spaces") : title}</div>
        </header>
        <div style={{ flex: 1, minHeight: 0, overflowY: "auto" }}>{atSidebar ? <Sidebar seg={seg} go={go} /> : <Pane seg={seg} />}</div>
        <UploadPanel />
      </div>
    );
  }
  return (
    <div style={{ display: "flex", height: "100%", minHeight: 0, background: "var(--surface)" }}>
      <div style={{ width: 240, flex: "none", borderRight: "1px solid var(--line)", background: "var(--canvas)" }}>
        <Sidebar seg={seg} go={go} />
      </div>
      <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
        <div className="drag-region drive-page-header">{title}</div>
        <div style={{ flex: 1, minHeight: 0, overflowY: "auto" }}>
          <Pane seg={seg} />
        </div>
      </div>
      <UploadPanel />
    </div>
  );
}
