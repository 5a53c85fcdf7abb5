// The workspace rail (wide layout) and switcher (narrow layout), and opening another workspace.
import { useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent } from "react";
import { t } from "./i18n";
import { orgUnread } from "../core/conversations";
import { switchSession } from "../core/sessions";
import { OrgLogo } from "../onboarding/FormAtoms";
import { CLOUD, cloudSession, enterOrg } from "../onboarding/cloud";
import { isDesktopHost, isMacDesktop } from "./platform";
import type { WorkspaceEntry } from "./useWorkspaces";
import { invoke } from "./hostBridge";
import { Spinner, useFlash } from "./ui";
import "./shell.css";

export const APPLE = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);

export function badgeText(n: number, cap = 99): string {
  return n > cap ? `${cap}+` : String(n);
}

export function CountBadge({ text, style }: { text: string; style?: CSSProperties }) {
  return <span className="count-badge" style={{ ...style }}>{text}</span>;
}

export interface Workspaces {
  entries: WorkspaceEntry[];
  show: boolean;
  cloud: boolean;
  opening: string;
  error: string;
  open: (entry: WorkspaceEntry) => void;
}

/** Opening another workspace from the rail, the switcher or Ctrl+1…9: one at a time, failures shown for a while. */
export function useWorkspaceSwitching(entries: WorkspaceEntry[]) {
  const [railError, showRailError] = useFlash(4000);
  const [opening, setOpening] = useState("");
  const openingRef = useRef("");
  const openWorkspace = async (entry: WorkspaceEntry) => {
    if (entry.current || openingRef.current) return;
    openingRef.current = entry.key;
    setOpening(entry.key);
    try {
      if (entry.session) {
        await switchSession(entry.session.userId);
        window.location.hash = "#/";
      } else if (entry.slug && cloudSession()) {
        await enterOrg(entry.slug);
      } else {
        window.location.hash = entry.slug ? "#/o/" + encodeURIComponent(entry.slug) : "#/password";
      }
    } catch (err) {
      showRailError(t("进入「{name}」失败：{error}", "Couldn’t open “{name}”: {error}", { name: entry.name, error: err instanceof Error ? err.message : String(err) }));
    } finally {
      openingRef.current = "";
      setOpening("");
    }
  };

  const cloud = Boolean(CLOUD) && cloudSession() !== null;
  const workspaces: Workspaces = { entries, show: entries.length >= 2 || cloud, cloud: Boolean(CLOUD), opening, error: railError, open: (e: WorkspaceEntry) => void openWorkspace(e) };
  return { workspaces, openWorkspace };
}

// Only macOS draws its window buttons over the top of the page.
export const railPadding = () => (isMacDesktop ? 36 : 12);

// The rails are the window's drag region: a press on their empty part moves the host window.
export function startWindowDrag(e: ReactMouseEvent): void {
  if (!isDesktopHost || e.button !== 0 || (e.target as Element).closest("button, a")) return;
  invoke("window.start_dragging").catch((err: unknown) => console.warn("[window] drag", err));
}

export function WorkspaceRail({ workspaces }: { workspaces: Workspaces }) {
  return (
    <nav className="drag-region workspace-rail" aria-label={t("企业空间", "Workspace")} onMouseDown={startWindowDrag} style={{ paddingTop: railPadding() }}>
      {workspaces.entries.map((entry, i) => {
        const unread = entry.session && !entry.current ? orgUnread(entry.session.userId) : { count: 0, mentions: 0 };
        const title = workspaceTitle(entry, i, entry.session ? orgUnread(entry.session.userId) : null);
        const bar = entry.current ? 32 : unread.count > 0 ? 8 : 0;
        return (
          <button key={entry.key} type="button" title={title} aria-label={title} onClick={() => workspaces.open(entry)} className="ws-button workspace-rail-current" data-current={entry.current || undefined} style={{ opacity: entry.session ? 1 : 0.5 }}>
            <span className="ws-bar workspace-rail-marker" style={{ height: bar }} />
            <span style={{ borderRadius: 12, boxShadow: entry.current ? "0 0 0 2px var(--rail), 0 0 0 4px var(--brand)" : "none", display: "inline-flex" }}>
              <OrgLogo org={entry} size={36} />
            </span>
            {workspaces.opening === entry.key && (
              <span style={{ position: "absolute", inset: 4, display: "grid", placeItems: "center", background: "rgba(0,0,0,.35)", borderRadius: 10, color: "#fff" }}>
                <Spinner size={16} />
              </span>
            )}
            {unread.count > 0 && <CountBadge text={unread.mentions > 0 ? `@${badgeText(unread.mentions, 9)}` : badgeText(unread.count)} style={{ position: "absolute", top: -2, right: -4 }} />}
          </button>
        );
      })}
      {workspaces.cloud && (
        <a href="#/onboard" title={t("添加企业空间", "Add a workspace")} className="workspace-rail-add">
          ＋
        </a>
      )}
      {workspaces.error && <div role="alert" className="workspace-rail-alert">{workspaces.error}</div>}
    </nav>
  );
}

export function workspaceTitle(entry: WorkspaceEntry, index: number, unread: { count: number; mentions: number } | null): string {
  let title = entry.name;
  if (index < 9) title += `（${APPLE ? "⌘" : "Ctrl+"}${index + 1}）`;
  if (!entry.session) return title + " · " + t("点击登录", "Click to sign in");
  if (unread && unread.count > 0) {
    title += " · " + t("{n} 条未读", "{n} unread", { n: unread.count });
    if (unread.mentions > 0) title += t("，{n} 条@我", ", {n} mentions", { n: unread.mentions });
  }
  return title;
}

export function WorkspaceSwitcher({ workspaces }: { workspaces: Workspaces }) {
  const [open, setOpen] = useState(false);
  const current = workspaces.entries.find((e) => e.current);
  const others = workspaces.entries.filter((e) => !e.current && e.session).reduce((sum, e) => sum + orgUnread(e.session!.userId).count, 0);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)} aria-label={t("企业空间", "Workspace")} className="workspace-switcher-toggle">
        {current && <OrgLogo org={current} size={28} />}
        <span>▾</span>
        {others > 0 && <CountBadge text={badgeText(others)} style={{ position: "absolute", top: -4, left: 20 }} />}
      </button>
      {open && (
        <div onPointerDown={(e) => e.target === e.currentTarget && setOpen(false)} style={{ position: "fixed", inset: 0, zIndex: 50, background: "rgba(0,0,0,.3)" }}>
          <div className="sheet-down safe-top" style={{ background: "var(--surface)", borderRadius: "0 0 12px 12px", padding: "8px 0 12px" }}>
            <div style={{ padding: "8px 16px", fontWeight: 600 }}>{t("企业空间", "Workspace")}</div>
            {workspaces.entries.map((entry) => {
              const unread = entry.session && !entry.current ? orgUnread(entry.session.userId) : null;
              return (
                <button
                  key={entry.key}
                  type="button"
                  onClick={() => {
                    setOpen(false);
                    workspaces.open(entry);
                  }}
                  className="workspace-switcher-entry" style={{ opacity: entry.session ? 1 : 0.6 }}
                >
                  <OrgLogo org={entry} size={36} />
                  <span style={{ flex: 1, minWidth: 0 }}>
                    <span style={{ display: "block", fontSize: 15 }}>{entry.name}</span>
                    <span className="workspace-switcher-hint">{entry.current ? t("当前", "Current") : entry.session ? entry.host : t("点击登录", "Click to sign in")}</span>
                  </span>
                  {workspaces.opening === entry.key && <Spinner />}
                  {unread && unread.count > 0 && <CountBadge text={unread.mentions > 0 ? `@${badgeText(unread.mentions, 9)}` : badgeText(unread.count)} />}
                </button>
              );
            })}
            {workspaces.cloud && (
              <a href="#/onboard" onClick={() => setOpen(false)} className="workspace-switcher-link">
                ＋ {t("添加企业空间", "Add a workspace")}
              </a>
            )}
          </div>
        </div>
      )}
      {workspaces.error && <div role="alert" className="workspace-rail-alert-2">{workspaces.error}</div>}
    </>
  );
}
