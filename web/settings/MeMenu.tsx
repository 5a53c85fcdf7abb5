// The list column of "#/me": the user, the workspaces panel and the personal pages.
import { lazy, Suspense, useEffect, useState, type ReactNode } from "react";
import { getSettings } from "../core/notifications";
import { myName, profileOf } from "../core/people";
import { logout, myId } from "../core/sessions";
import { listSessions } from "../core/index";
import { api, cloudLogout, cloudSession } from "../onboarding/cloud";
import { LANGS, lang, t } from "../shell/i18n";
import { listAiGrants } from "../ai/AiGatewayApi";
import { feedSummaryText, useFeedStats } from "../ai/aiFeedData";
import { aiInboxPending, getAiPolicy } from "../ai/aiPolicy";
import { manageApi, type AdminIdentity } from "../chat/people/DirectoryClient";
import { listFavorites } from "../chat/find/FavoritesStore";
import { appVersion } from "../shell/platform";
import { Avatar, useClientVersion, useHashRoute, useNow } from "../shell/ui";
import { badgeText, quietSummary } from "./summaries";
import { profileZone, tzMode } from "./tz";
import "./settings.css";

const WorkspacePanel = lazy(() => import("../chat/people/WorkspacePanel").then((m) => ({ default: m.WorkspacePanel })));

// Kept for the page's life: shown at once when the menu mounts again, then asked for anew.
let lastAdmin: AdminIdentity | null = null;
let versionText: Promise<string> | undefined;

function useMenuData() {
  const [admin, setAdmin] = useState(lastAdmin);
  const [operator, setOperator] = useState(false);
  const [connected, setConnected] = useState<number>();
  const [version, setVersion] = useState("");
  useEffect(() => {
    let live = true;
    manageApi.me().then(
      (me) => {
        lastAdmin = me.role ? me : null;
        if (live) setAdmin(lastAdmin);
      },
      () => live && setAdmin(null),
    );
    if (cloudSession()) {
      api<{ platform_role?: unknown }>("GET", "/me").then(
        (r) => live && setOperator(typeof r.platform_role === "string" && r.platform_role !== ""),
        () => live && setOperator(false),
      );
    }
    listAiGrants().then((r) => live && setConnected((r.grants ?? []).filter((g) => g.status !== "revoked").length), () => undefined);
    versionText ??= appVersion().catch(() => "");
    void versionText.then((v) => live && setVersion(v)); // versionText cannot fail: its failure is ""
    return () => {
      live = false;
    };
  }, []);
  return { admin, operator, connected, version };
}

export async function signOut(): Promise<void> {
  await logout();
  if (listSessions().length > 0) return;
  await cloudLogout().catch(() => undefined);
  for (const key of ["dovrask.recalled", "dovrask.emojiUse"]) {
    try {
      localStorage.removeItem(key);
    } catch {
      // storage blocked: nothing to remove
    }
  }
}

function profileSummary(): string {
  if (tzMode() === "hidden") return t("时区不公开", "Time zone hidden");
  const zone = profileZone(profileOf(myId()));
  if (zone) return (zone.split("/").pop() ?? zone).replace(/_/g, " ");
  return t("名字、头像、时区", "Name, photo, time zone");
}

export default function MeMenu({ active, mobile }: { active?: string; mobile: boolean }) {
  useClientVersion();
  const now = useNow();
  const { go } = useHashRoute();
  const { admin, operator, connected, version } = useMenuData();
  const drafts = aiInboxPending();
  const pending = drafts.length;
  const feed = useFeedStats(mobile, drafts.map((d) => d.id).join(","));
  const favorites = listFavorites().length;
  const current = mobile ? undefined : active;
  const me = myId();
  const name = myName();

  let aiSummary: ReactNode;
  if (getAiPolicy().paused) aiSummary = <span style={{ color: "var(--danger)" }}>{t("已暂停所有 AI", "All AI paused")}</span>;
  else {
    aiSummary = (
      <>
        {connected === undefined ? t("Claude、ChatGPT 等", "Claude, ChatGPT and more") : t("{n} 个已连接", "{n} connected", { n: connected })}
        {pending > 0 && <span style={{ color: "#d97706" }}>{t("，{n} 条待你确认", " · {n} awaiting your approval", { n: pending })}</span>}
      </>
    );
  }
  const langName = LANGS.find((l) => l.code === lang)?.name ?? lang;
  const adminRole = admin?.role === "super" ? t("超级管理员", "Super admin") : t("子管理员", "Sub-admin");

  const entry = (key: string, path: string, tile: [string, string], label: string, summary: ReactNode, badge = 0) => (
    <MenuRow key={key} active={current === key} tile={tile} label={label} summary={summary} badge={badge} onClick={() => go(path)} />
  );

  return (
    <div data-me-menu="" className="thin-scroll me-menu">
      <button type="button" onClick={() => go("me/profile")} className="hover-row me-menu-button">
        <Avatar id={me} name={name} size={56} />
        <div style={{ minWidth: 0, flex: 1 }}>
          <div data-me-name="" style={{ fontSize: 17, fontWeight: 600, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{name}</div>
          <div style={{ fontSize: 12, color: "var(--ink-3)", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{me}</div>
        </div>
        <span style={{ color: "var(--ink-3)", fontSize: 18 }}>›</span>
      </button>
      <Suspense fallback={null}>
        <WorkspacePanel />
      </Suspense>
      <MenuGroup>
        {entry("ai", "me/ai", ["✦", "linear-gradient(135deg, #7b61ff, #3b82f6)"], t("AI 助理", "AI assistant"), aiSummary, pending)}
        {mobile && entry("ai-feed", "ai-feed", ["⚡", "#f97316"], t("AI 动态", "AI activity"), feedSummaryText(feed?.stats, pending))}
      </MenuGroup>
      <MenuGroup>
        {entry("profile", "me/profile", ["👤", "#4f6bed"], t("个人资料", "Profile"), profileSummary())}
        {entry("notify", "me/notify", ["🔔", "#f5a623"], t("通知", "Notifications"), quietSummary(getSettings().quiet, new Date(now)))}
        {entry("devices", "me/devices", ["💻", "#0ea5e9"], t("登录设备", "Devices"), t("查看与远程退出", "View and sign out remotely"))}
        {entry("favorites", "favorites", ["★", "#eab308"], t("收藏", "Favorites"), t("{n} 条", "{n} saved", { n: favorites }))}
        {entry("appearance", "me/appearance", ["🎨", "#d946ef"], t("外观与语言", "Appearance and language"), `${t("跟随系统", "System")} · ${langName}`)}
      </MenuGroup>
      {(admin || operator) && (
        <MenuGroup>
          {admin && entry("admin", "admin/structure", ["🛡", "#14a37f"], t("管理后台", "Admin console"), `${adminRole} · ${t("组织架构、AI 策略、审计", "Org structure, AI policy, audit")}`)}
          {operator && entry("ops", "ops", ["🛡", "#e8590c"], t("平台运营后台", "Platform operations"), t("全平台数据、企业、审批（Ostrel 运营）", "Platform data, companies, approvals (Ostrel ops)"))}
        </MenuGroup>
      )}
      <MenuGroup>{entry("about", "me/about", ["ℹ", "#64748b"], t("关于与更新", "About and updates"), version ? t("版本 {v}", "Version {v}", { v: version }) : t("版本与更新", "Version and updates"))}</MenuGroup>
      <MenuGroup>
        <button type="button" onClick={() => void signOut()} className="hover-row me-menu-sign-out">
          {t("退出登录", "Sign out")}
        </button>
      </MenuGroup>
    </div>
  );
}

function MenuGroup({ children }: { children: ReactNode }) {
  return <div style={{ background: "var(--surface)", border: "1px solid var(--line)", borderRadius: 12, overflow: "hidden" }}>{children}</div>;
}

interface MenuRowProps {
  active: boolean;
  tile: [string, string];
  label: string;
  summary: ReactNode;
  badge: number;
  onClick: () => void;
}

function MenuRow({ active, tile, label, summary, badge, onClick }: MenuRowProps) {
  return (
    <button
      type="button"
      data-me-entry={label}
      aria-current={active ? "page" : undefined}
      onClick={onClick}
      className="hover-row menu-row-me-entry"
    >
      <span aria-hidden className="menu-row-icon" style={{ background: tile[1] }}>{tile[0]}</span>
      <span style={{ flex: 1, minWidth: 0 }}>
        <span style={{ display: "block", fontSize: 15, color: active ? "var(--brand)" : "var(--ink)" }}>{label}</span>
        {summary && <span className="menu-row-name">{summary}</span>}
      </span>
      {badge > 0 && <span className="menu-row-badge">{badgeText(badge)}</span>}
      <span style={{ color: "var(--ink-3)", fontSize: 18 }}>›</span>
    </button>
  );
}
