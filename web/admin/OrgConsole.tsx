// The organisation console: a full-window overlay over the app while the route is "#/admin/<tab>".
// The server enforces every permission; the console only hides what the admin may not open.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { manageApi, type AdminIdentity } from "../chat/people/DirectoryClient";
import { t } from "../shell/i18n";
import AdminsPage from "./AdminsPage";
import AiAuditPage from "./AiAuditPage";
import AiPolicyPage from "./AiPolicyPage";
import AuditPage from "./AuditPage";
import GroupRulesPage from "./GroupRulesPage";
import ImportPage from "./ImportPage";
import SecurityPage from "./SecurityPage";
import StoragePage from "./StoragePage";
import StructurePage from "./StructurePage";
import VisibilityPage from "./VisibilityPage";
import { EmptyState, Spinner, errorText, useIsMobile, useMobileBack } from "../shell/ui";
import "./admin.css";

export interface ConsoleTab {
  key: string;
  label: () => string;
  hint: () => string;
  superOnly?: boolean;
  // any one of these permissions opens the tab; none listed: every admin
  needs?: string[];
}

export const ORG_CONSOLE_TABS: readonly ConsoleTab[] = [
  { key: "structure", label: () => t("组织架构", "Org structure"), hint: () => t("部门、成员、职位、上下级", "Departments, members, titles, reporting lines") },
  { key: "admins", label: () => t("管理员", "Admins"), hint: () => t("超级管理员、子管理员", "Super admins, sub-admins"), superOnly: true },
  { key: "import", label: () => t("批量导入", "Bulk import"), hint: () => t("Excel / CSV，可撤销", "Excel / CSV, can be undone"), needs: ["import"] },
  { key: "ai", label: () => t("AI 策略", "AI policy"), hint: () => t("允许哪些 AI、谁能用、规则上限、紧急停用", "Which AIs are allowed, who can use them, rule caps, emergency stop"), needs: ["ai_policy"] },
  { key: "ai-audit", label: () => t("AI 审计", "AI audit"), hint: () => t("各家 AI 读了什么、发了什么、被拦了什么", "What each AI read, sent and was blocked from"), needs: ["audit", "ai_audit"] },
  { key: "visibility", label: () => t("成员可见性", "Member visibility"), hint: () => t("架构、手机号等字段、搜人范围", "Org chart, fields like phone, search scope"), needs: ["visibility"] },
  { key: "security", label: () => t("数据安全", "Data security"), hint: () => t("全局水印", "Global watermark"), needs: ["security"] },
  { key: "rules", label: () => t("群管控", "Group controls"), hint: () => t("建群、人数上限、@所有人、撤回", "Group creation, size limits, @everyone, recall"), needs: ["rules"] },
  { key: "storage", label: () => t("存储容量", "Storage"), hint: () => t("组织用量、按人排行、每人上限", "Organization usage, usage by person, per-person limits"), needs: ["storage"] },
  { key: "audit", label: () => t("审计日志", "Audit log"), hint: () => t("谁、何时、经 AI 做了什么", "Who did what, when, and via which AI"), needs: ["audit"] },
];

export function mayOpen(me: AdminIdentity, tab: ConsoleTab): boolean {
  if (me.role === "super") return true;
  if (me.role !== "sub" || tab.superOnly) return false;
  return !tab.needs || tab.needs.some((p) => me.perms.includes(p));
}

// The pages built so far; the other tabs say they are still to come.
const PAGES: Record<string, (me: AdminIdentity) => ReactNode> = {
  structure: (me) => <StructurePage role={me} />,
  admins: (me) => <AdminsPage role={me} />,
  import: (me) => <ImportPage role={me} />,
  audit: (me) => <AuditPage role={me} />,
  ai: (me) => <AiPolicyPage role={me} />,
  "ai-audit": (me) => <AiAuditPage role={me} />,
  visibility: (me) => <VisibilityPage role={me} />,
  security: (me) => <SecurityPage role={me} />,
  rules: (me) => <GroupRulesPage role={me} />,
  storage: (me) => <StoragePage role={me} />,
};

function Lock({ title, sub }: { title: string; sub: string }) {
  return <EmptyState icon="🔒" title={title} sub={sub} />;
}

export default function OrgConsole({ tab = "structure", onClose }: { tab?: string; onClose: () => void }) {
  const [me, setMe] = useState<AdminIdentity | null>(null);
  const [error, setError] = useState("");
  const [selected, setSelected] = useState(tab);
  const mobile = useIsMobile();
  const root = useRef<HTMLDivElement>(null);
  useMobileBack(onClose);

  useEffect(() => setSelected(tab), [tab]);
  useEffect(() => {
    // A tab switch replaces the address without the layout hearing of it, so an address typed or
    // linked afterwards may name the tab the layout still holds; follow the address itself.
    const onHash = () => {
      const key = /^#\/admin(?:\/([^/?]*))?/.exec(location.hash)?.[1] ?? "";
      if (location.hash.startsWith("#/admin")) setSelected(ORG_CONSOLE_TABS.some((x) => x.key === key) ? key : "structure");
    };
    window.addEventListener("hashchange", onHash);
    return () => window.removeEventListener("hashchange", onHash);
  }, []);

  useEffect(() => {
    let live = true;
    manageApi.me().then(
      (identity) => live && setMe({ role: identity.role ?? null, scope: identity.scope ?? [], perms: identity.perms ?? [] }),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);

  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    // Dialogs, sheets and menus inside handle their own Escape first; only a key nobody took closes.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      if (root.current?.querySelector("[role=dialog], [role=alertdialog], [role=menu], [data-console-layer]")) return;
      close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const choose = (key: string) => {
    setSelected(key);
    // Replaced, not pushed, so the back button leaves the console instead of stepping through tabs.
    if (location.hash.startsWith("#/admin")) history.replaceState(history.state, "", `#/admin/${key}`);
  };

  const visible = me ? ORG_CONSOLE_TABS.filter((x) => mayOpen(me, x)) : [];
  const current = ORG_CONSOLE_TABS.find((x) => x.key === selected) ?? ORG_CONSOLE_TABS[0]!;
  const roleText = me?.role === "super" ? t("超级管理员", "Super admin") : me?.role === "sub" ? t("子管理员", "Sub-admin") + (me.scope.length ? " · " + me.scope.map((s) => s.path).join(t("、", ", ")) : "") : "";

  let body: ReactNode;
  if (error) body = <div style={{ padding: 24, color: "var(--danger)" }}>{error}</div>;
  else if (!me)
    body = (
      <div style={{ display: "grid", placeItems: "center", padding: 48 }}>
        <Spinner size={20} />
      </div>
    );
  else if (!me.role) body = <Lock title={t("只有组织管理员可以使用管理后台", "Only organization admins can use the admin console")} sub={t("需要的话请联系组织的超级管理员给你授权。", "If you need access, ask your organization’s super admin to authorize you.")} />;
  else if (!visible.includes(current))
    body = (
      <Lock
        title={t("你没有「{label}」的管理权限", "You don’t have admin rights for “{label}”", { label: current.label() })}
        sub={t("需要的话请联系超级管理员在「管理员」里给你加上这一项。", "If you need it, ask a super admin to add this permission for you under Admins.")}
      />
    );
  else body = PAGES[current.key]?.(me) ?? <EmptyState icon="🚧" title={current.label()} sub={t("这一页还在建设中", "This page is still being built")} />;

  const nav = me?.role ? (
    <nav aria-label={t("管理后台", "Admin console")} style={mobile ? { display: "flex", gap: 4, overflowX: "auto", padding: "6px 8px", borderBottom: "1px solid var(--line)", flexShrink: 0 } : { width: 208, flexShrink: 0, overflowY: "auto", borderRight: "1px solid var(--line)", padding: 8 }}>
      {visible.map((x) => {
        const on = x.key === current.key;
        return (
          <button
            key={x.key}
            type="button"
            aria-current={on ? "page" : undefined}
            data-tab={x.key}
            onClick={() => choose(x.key)}
            className="org-console-tab" style={{ width: mobile ? "auto" : "100%", padding: mobile ? "6px 12px" : "8px 10px", marginBottom: mobile ? 0 : 2, background: on ? "var(--accent-soft, rgba(51,112,255,.1))" : "none", color: on ? "var(--accent, #3370ff)" : "var(--ink)" }}
          >
            <div style={{ fontSize: 14, fontWeight: on ? 600 : 400, whiteSpace: mobile ? undefined : "normal" }}>{x.label()}</div>
            {!mobile && <div style={{ fontSize: 12, color: "var(--ink-3)", whiteSpace: "normal", marginTop: 2 }}>{x.hint()}</div>}
          </button>
        );
      })}
    </nav>
  ) : null;

  return (
    <div ref={root} data-org-console className="org-console-layer">
      <header style={{ height: 48, flexShrink: 0, display: "flex", alignItems: "center", gap: 12, padding: "0 16px", borderBottom: "1px solid var(--line)" }}>
        <strong style={{ fontSize: 15 }}>{t("管理后台", "Admin console")}</strong>
        {roleText && <span className="org-console-name">{roleText}</span>}
        <button type="button" aria-label={t("关闭管理后台", "Close admin console")} onClick={onClose} className="org-console-close">
          {t("关闭", "Close")}
        </button>
      </header>
      <div style={{ flex: 1, minHeight: 0, display: "flex", flexDirection: mobile ? "column" : "row" }}>
        {nav}
        <main style={{ flex: 1, minWidth: 0, minHeight: 0, overflow: "auto" }}>{body}</main>
      </div>
    </div>
  );
}
