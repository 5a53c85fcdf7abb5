// The "Me" page's workspace section: the current workspace with its role, the organisation entry
// with its badges, the user's external visibility and the other workspaces to switch to.
import { lazy, Suspense, useEffect, useState } from "react";
import { api, cloudSession } from "../../onboarding/cloud";
import { OrgLogo } from "../../onboarding/FormAtoms";
import { t } from "../../shell/i18n";
import { Spinner } from "../../shell/ui";
import { myExposure, type Exposure } from "./partners";
import { openWorkspace, useWorkspaces, type WorkspaceEntry } from "../../shell/useWorkspaces";
import { quoteNames } from "../../shell/uiFormat";
import "../chat.css";

export { openWorkspace, reloadWorkspaces, useWorkspaces, workspaceEntries, type WorkspaceEntry } from "../../shell/useWorkspaces";

// The administration dialog, loaded when first opened.
export const OrgAdminDialog = lazy(() => import("../../admin/OrgAdmin"));
export type AdminTab = "members" | "links" | "invites";

// ---- the panel -----------------------------------------------------------------------

interface Counts {
  requests: number;
  invites: number;
}

async function adminCounts(slug: string): Promise<Counts | null> {
  const enc = encodeURIComponent(slug);
  const [requests, links] = await Promise.all([
    api<{ requests?: unknown[] }>("GET", `/orgs/${enc}/join-requests`).then((r) => (Array.isArray(r.requests) ? r.requests.length : 0), () => null),
    api<{ links?: Array<{ status?: string; direction?: string }> }>("GET", `/orgs/${enc}/links`).then(
      (r) => (Array.isArray(r.links) ? r.links.filter((l) => l.status === "pending" && l.direction === "in").length : 0),
      () => null,
    ),
  ]);
  return requests === null && links === null ? null : { requests: requests ?? 0, invites: links ?? 0 };
}


export function roleText(role: string | null | undefined): string {
  if (role === "owner") return t("创建者", "Owner");
  if (role === "admin") return t("管理员", "Admin");
  return "";
}

// A long workspace name or address stops short of the "Current" mark instead of running under it.
const oneLine = { overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" } as const;

export function WorkspacePanel() {
  const { entries, loading } = useWorkspaces();
  const current = entries.find((e) => e.current);
  const others = entries.filter((e) => !e.current);
  const role = current?.org?.role;
  const admin = role === "owner" || role === "admin";
  const slug = current?.slug ?? "";
  const [counts, setCounts] = useState<Counts | null>(null);
  const [countsAt, setCountsAt] = useState(0);
  const [exposure, setExposure] = useState<Exposure | null>(null);
  const [dialog, setDialog] = useState<AdminTab | null>(null);
  const [switching, setSwitching] = useState("");

  useEffect(() => {
    if (!admin || !slug || !cloudSession()) return setCounts(null);
    let live = true;
    void adminCounts(slug).then((c) => live && setCounts(c));
    return () => {
      live = false;
    };
  }, [admin, slug, countsAt]);

  useEffect(() => {
    if (!slug || !cloudSession()) return setExposure(null);
    let live = true;
    myExposure(slug).then(
      (e) => live && setExposure(e),
      () => live && setExposure(null),
    );
    return () => {
      live = false;
    };
  }, [slug]);

  const open = (entry: WorkspaceEntry) => {
    if (switching) return;
    setSwitching(entry.key);
    openWorkspace(entry).then(
      () => setSwitching(""),
      () => setSwitching(""),
    );
  };

  const visible = exposure?.visible_to ?? [];
  const hidden = exposure?.hidden_from ?? [];
  return (
    <section aria-label={t("企业空间", "Workspace")} data-workspace-panel style={{ padding: "12px 16px", fontSize: 13 }}>
      <div style={{ fontWeight: 600, marginBottom: 8 }}>{t("企业空间", "Workspace")}</div>
      {current && (
        <div style={{ display: "flex", alignItems: "center", gap: 10, padding: "8px 0" }}>
          <OrgLogo org={current} size={36} />
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ fontSize: 14, ...oneLine }} title={current.name}>{current.name}</div>
            <div style={{ fontSize: 12, color: "var(--ink-3)", ...oneLine }} title={current.host}>
              {current.host}
              {roleText(role) && ` · ${roleText(role)}`}
            </div>
          </div>
          <span style={{ fontSize: 12, color: "var(--brand)", flexShrink: 0 }}>{t("当前", "Current")}</span>
        </div>
      )}
      {admin && (
        <button type="button" data-org-admin onClick={() => setDialog(counts && counts.invites > 0 && counts.requests === 0 ? "links" : "members")}
          className="workspace-panel-org-admin">
          <span style={{ flex: 1 }}>
            <span style={{ display: "block" }}>{t("组织管理", "Organization")}</span>
            <span style={{ display: "block", fontSize: 12, color: "var(--ink-3)" }}>{t("成员、邀请、协作", "Members, invites, collaboration")}</span>
          </span>
          {counts && counts.requests > 0 && <Badge text={t("{n} 个加入申请", "{n} join requests", { n: counts.requests })} />}
          {counts && counts.invites > 0 && <Badge text={t("{n} 个协作邀请", "{n} collaboration invites", { n: counts.invites })} />}
        </button>
      )}
      {(visible.length > 0 || hidden.length > 0) && (
        <div data-exposure style={{ padding: "8px 0", color: "var(--ink-2)", fontSize: 12, lineHeight: 1.6 }}>
          <div style={{ fontWeight: 600, color: "var(--ink)" }}>{t("对外公开", "External visibility")}</div>
          {visible.length > 0
            ? t("你的名字和账号对 {orgs} 可见，对方可以在通讯录找到你、直接发消息。", "Your name and account are visible to {orgs}. They can find you in their directory and message you directly.", { orgs: quoteNames(visible) })
            : t("你没有被公开给任何协作组织，对方搜不到你。", "You aren’t visible to any partner organization, so they can’t find you.")}
          {visible.length > 0 && hidden.length > 0 && " " + t("对 {orgs} 不可见。", "Hidden from {orgs}.", { orgs: quoteNames(hidden) })}
          {t("由组织管理员设置。", "Set by your organization admin.")}
        </div>
      )}
      {others.map((entry) => (
        <div key={entry.key} data-workspace={entry.slug} style={{ display: "flex", alignItems: "center", gap: 10, padding: "8px 0" }}>
          <OrgLogo org={entry} size={32} />
          <div style={{ flex: 1, minWidth: 0 }}>
            <div>{entry.name}</div>
            <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{entry.host}</div>
          </div>
          <button type="button" disabled={Boolean(switching)} onClick={() => open(entry)}
            className="workspace-panel-switch" style={{ cursor: switching ? "default" : "pointer" }}>
            {switching === entry.key && <Spinner size={12} />}
            {t("切换", "Switch")}
          </button>
        </div>
      ))}
      {loading && <div style={{ padding: "8px 0", color: "var(--ink-3)" }}>{t("正在读取你的其他空间…", "Loading your other workspaces…")}</div>}
      <a href="#/onboard" style={{ display: "block", padding: "8px 0", color: "var(--brand)", textDecoration: "none" }}>＋ {t("添加企业空间", "Add a workspace")}</a>
      {dialog && slug && (
        <Suspense fallback={null}>
          <OrgAdminDialog slug={slug} role={role ?? "member"} initialTab={dialog}
            onClose={() => {
              setDialog(null);
              setCountsAt((n) => n + 1);
            }} />
        </Suspense>
      )}
    </section>
  );
}

function Badge({ text }: { text: string }) {
  return <span style={{ padding: "1px 6px", borderRadius: 8, background: "var(--danger)", color: "#fff", fontSize: 11, whiteSpace: "nowrap" }}>{text}</span>;
}
