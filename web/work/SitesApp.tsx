// The sites of the workplace: the list with its filters, the creation dialog and the viewer, behind
// the routes below "work/sites" (the drive mounts the same views under its own routes).
import { Suspense, lazy, useState, type ReactNode } from "react";
import { t } from "../shell/i18n";
import { Button, EmptyState, ErrorState, LoadingBlock, Tag, Toaster, fieldStyle, relativeTime, useIsMobile } from "../shell/ui";
import { CreateSiteDialog } from "./CreateSiteDialog";
import { SITE_ROLE_COLORS, isSlug, listSites, roleLabel, sitesInfo, type SiteRole, type SiteSummary } from "./SitesApi";
import { SiteIcon } from "./SiteIcon";
import { SiteViewer, type ViewerTarget } from "./SiteViewer";
import { useWorkQuery } from "./WorkApi";
import "./work.css";

export type SiteFilter = "all" | "mine" | "shared" | "company";
const FILTERS: SiteFilter[] = ["all", "mine", "shared", "company"];
export const FILTER_KEY = "sites.filter";

function readFilter(): SiteFilter {
  try {
    const v = localStorage.getItem(FILTER_KEY);
    return FILTERS.includes(v as SiteFilter) ? (v as SiteFilter) : "all";
  } catch {
    return "all";
  }
}

function writeFilter(f: SiteFilter): void {
  try {
    localStorage.setItem(FILTER_KEY, f);
  } catch {
    // a blocked store only forgets the choice
  }
}

const filterLabel = (f: SiteFilter) =>
  f === "all" ? t("全部", "All") : f === "mine" ? t("我建的", "Created by me") : f === "shared" ? t("共享给我的", "Shared with me") : t("全公司", "Entire company");

const pageRoute = (slug: string, path: string) => `work/sites/${slug}/p${path.split("/").map(encodeURIComponent).join("/")}`;

function SiteCardTile({ site, go }: { site: SiteSummary; go: (path: string) => void }) {
  const color = SITE_ROLE_COLORS[site.role as SiteRole] ?? "gray";
  const version = site.published_version ? " · v" + site.published_version : " · " + t("未发布", "Unpublished");
  return (
    <div role="button" tabIndex={0} data-site={site.slug} onClick={() => go(`work/sites/${site.slug}`)} onKeyDown={(e) => e.key === "Enter" && go(`work/sites/${site.slug}`)} className="sites-app-site">
      <SiteIcon site={site} size={44} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: "flex", gap: 6, alignItems: "center", flexWrap: "wrap" }}>
          <strong style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{site.name}</strong>
          {site.role && <Tag tone={color}>{roleLabel(site.role)}</Tag>}
          {site.company && <Tag tone="blue">{t("全公司", "Entire company")}</Tag>}
        </div>
        <div style={{ fontSize: 13, color: "var(--ink-3)", margin: "2px 0" }}>{site.description || (site.status !== "published" ? t("还没有发布", "Not published yet") : "")}</div>
        <div style={{ fontSize: 12, color: "var(--ink-3)" }}>
          {(site.owner_name ?? "") + " · " + t("{time}更新", "Updated {time}", { time: relativeTime(site.updated) }) + version}
        </div>
        {site.my_pages && site.my_pages.length > 0 && (
          <div style={{ display: "flex", gap: 4, flexWrap: "wrap", alignItems: "center", marginTop: 6, fontSize: 12 }}>
            {t("我负责：", "I own:")}
            {site.my_pages.map((p) => (
              <button key={p.path} type="button" onClick={(e) => (e.stopPropagation(), go(pageRoute(site.slug, p.path)))} className="site-card-tile-chip">
                {p.title}
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

function SiteList({ go }: { go: (path: string) => void }) {
  const mobile = useIsMobile();
  const [filter, setFilter] = useState<SiteFilter>(readFilter);
  const [q, setQ] = useState("");
  const [creating, setCreating] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const list = useWorkQuery(() => listSites(filter, q), [filter, q]);
  const info = useWorkQuery(() => sitesInfo(), []);
  const blocked = info.data?.can_create === false;
  const create = (
    <Button kind="primary" disabled={blocked} title={blocked ? info.data?.create_blocked : undefined} onClick={() => setCreating(true)}>
      {t("＋ 新建站点", "＋ New site")}
    </Button>
  );
  return (
    <div style={{ padding: mobile ? 12 : 24, maxWidth: 980 }}>
      <div style={{ display: "flex", gap: 12, alignItems: "flex-start", flexWrap: "wrap" }}>
        <div style={{ flex: 1, minWidth: 200 }}>
          <h2 style={{ margin: 0 }}>{t("站点", "Sites")}</h2>
          <div style={{ fontSize: 13, color: "var(--ink-3)" }}>
            {t("让你的 AI 直接写出内部系统：报销、台账、登记表……数据和权限由平台托管", "Have your AI build internal tools directly: expenses, registers, sign-up sheets… the platform hosts the data and permissions")}
          </div>
        </div>
        {info.data?.org_admin && <Button onClick={() => go("work/sites/_policy")}>{t("组织策略", "Organization policy")}</Button>}
        {create}
      </div>
      <div style={{ margin: "14px 0", padding: 12, border: "1px solid var(--line)", borderRadius: 10 }}>
        <div style={{ display: "flex", alignItems: "center" }}>
          <strong style={{ flex: 1 }}>{t("怎么让 AI 建站点？", "How do I get AI to build a site?")}</strong>
          <Button size="sm" onClick={() => setHelpOpen((o) => !o)}>
            {helpOpen ? t("收起", "Show less") : t("展开", "Show more")}
          </Button>
        </div>
        {helpOpen && (
          <ol style={{ margin: "8px 0 0", paddingLeft: 0, listStyle: "none", fontSize: 13, display: "grid", gap: 4 }}>
            <li>{t("1. 在「我 → AI 助理 → 已授权的 AI」把 Claude / ChatGPT / Kimi 等接进来，授权时勾选「站点」。", "1. Under Me → AI assistant → Authorized AIs, connect Claude / ChatGPT / Kimi and others, and check “Sites” when authorizing.")}</li>
            <li>{t("2. 直接说需求，例如：「用柘漪 IM 帮我做个报销登记：员工交发票只看自己的，财务部看全部能改状态，部门负责人看本部门」。", "2. Just describe what you need, e.g. “Use Qevo to build an expense log: employees submit receipts and see only their own, finance sees all and can change status, department heads see their department”.")}</li>
            <li>{t("3. AI 会一次写好页面、建数据表、设规则、发布，回你一个链接；要共享给别人时，你会在「Claude 待你确认」里收到确认卡片。", "3. The AI writes the pages, creates tables, sets rules and publishes in one go, then sends you a link; when it wants to share with others, you get a confirmation card in “Claude awaiting your approval”.")}</li>
          </ol>
        )}
      </div>
      <div style={{ display: "flex", gap: 6, flexWrap: "wrap", alignItems: "center", marginBottom: 14 }}>
        {FILTERS.map((f) => (
          <Button key={f} size="sm" kind={f === filter ? "primary" : "ghost"} aria-pressed={f === filter} onClick={() => (setFilter(f), writeFilter(f))}>
            {filterLabel(f)}
          </Button>
        ))}
        <input type="search" value={q} onChange={(e) => setQ(e.target.value)} placeholder={t("搜索站点", "Search sites")} aria-label={t("搜索站点", "Search sites")} className="work-field-grow" style={fieldStyle} />
      </div>
      {list.error && !list.data ? (
        <ErrorState error={list.error as { message?: string }} onRetry={list.reload} />
      ) : !list.data ? (
        <LoadingBlock />
      ) : list.data.length === 0 ? (
        <EmptyState
          icon="🧩"
          title={filter === "mine" ? t("你还没有建过站点", "You haven’t created any sites yet") : t("这里还没有站点", "No sites here yet")}
          sub={t("对你的 AI 说「用柘漪 IM 帮我做一个 XX 登记系统」，几十秒就能建好", "Tell your AI “Use Qevo to build me an XX registration system” and it’s ready in seconds")}
          action={
            <Button kind="primary" disabled={blocked} title={blocked ? info.data?.create_blocked : undefined} onClick={() => setCreating(true)}>
              {t("新建站点", "New site")}
            </Button>
          }
        />
      ) : (
        <div style={{ display: "grid", gridTemplateColumns: mobile ? "1fr" : "1fr 1fr", gap: 12 }}>
          {list.data.map((s) => (
            <SiteCardTile key={s.slug} site={s} go={go} />
          ))}
        </div>
      )}
      {creating && <CreateSiteDialog onClose={() => setCreating(false)} go={go} />}
    </div>
  );
}

/** The sub-route below "work/sites" as a screen. */
export type SitesRoute =
  | { screen: "list" }
  | { screen: "policy" }
  | { screen: "viewer"; slug: string; target: ViewerTarget }
  | { screen: "settings"; slug: string; tab: string }
  | { screen: "missing" };

export function sitesRoute(sub: string[]): SitesRoute {
  const [slug, kind, ...rest] = sub;
  if (!slug) return { screen: "list" };
  if (slug === "_policy") return { screen: "policy" };
  // A crafted address never reaches the service as a slug.
  if (!isSlug(slug)) return { screen: "missing" };
  if (kind === "settings") return { screen: "settings", slug, tab: rest[0] ?? "overview" };
  if (kind === "home") return { screen: "viewer", slug, target: { kind: "home" } };
  if (kind === "p" && rest.length > 0) return { screen: "viewer", slug, target: { kind: "page", path: "/" + rest.join("/") } };
  return { screen: "viewer", slug, target: { kind: "default" } };
}

const SiteSettings = lazy(() => import("./SiteSettings").then((m) => ({ default: m.SiteSettings })));
const SitePolicyPage = lazy(() => import("./SitePolicyPage").then((m) => ({ default: m.SitePolicyPage })));

export function SitesInSpace({ sub, go }: { sub: string[]; go: (path: string) => void }) {
  const route = sitesRoute(sub);
  let body: ReactNode;
  if (route.screen === "list") body = <SiteList go={go} />;
  else if (route.screen === "viewer") body = <SiteViewer key={route.slug} slug={route.slug} target={route.target} go={go} />;
  else if (route.screen === "settings") body = <SiteSettings key={route.slug} slug={route.slug} tab={route.tab} go={go} />;
  else if (route.screen === "policy") body = <SitePolicyPage go={go} />;
  else body = <EmptyState icon="🧩" title={t("找不到这个站点", "Site not found")} action={<Button onClick={() => go("work/sites")}>{t("‹ 站点", "‹ Sites")}</Button>} />;
  return (
    <div style={{ height: "100%", minHeight: 0, overflow: route.screen === "viewer" ? "hidden" : "auto" }}>
      <Suspense fallback={<LoadingBlock />}>{body}</Suspense>
      <Toaster />
    </div>
  );
}

export function CreateSiteInSpace({ onClose, go, folder }: { onClose: () => void; go: (path: string) => void; folder?: string }) {
  return (
    <>
      <CreateSiteDialog onClose={onClose} go={go} folder={folder} />
      <Toaster />
    </>
  );
}
