// One site in a sandboxed frame of its own origin. The frame gets scripts, its own origin, forms,
// popups, downloads and dialogs, never top navigation; only the two runtime messages from that
// frame's window at the launch origin count, and a launch address is framed only when it is a
// site host of that origin and not the app's.
import { useCallback, useEffect, useRef, useState } from "react";
import { t } from "../shell/i18n";
import { Button, ErrorState, LoadingBlock, Spinner, errorText, toast, useIsMobile } from "../shell/ui";
import { downloadSiteFile, roleLine, safeLaunchUrl, sitePath, sitesFetch, sitesInfo, type SiteDetail, type SitePage } from "./SitesApi";
import { SiteIcon } from "./SiteIcon";
import { useWorkQuery } from "./WorkApi";
import "./work.css";

export const SITE_SANDBOX = "allow-scripts allow-same-origin allow-forms allow-popups allow-downloads allow-modals";
export const MAX_RELAUNCHES = 3;

export type Launch = { url: string; origin: string };

let frameSerial = 0;
export type ViewerTarget = { kind: "default" } | { kind: "home" } | { kind: "page"; path: string };

export function launchPath(target: ViewerTarget): string {
  return target.kind === "home" ? "index.html" : target.kind === "page" ? target.path : "";
}

/** What one window message does: only the frame's own window at the launch origin is heard. */
export function frameMessage(e: { origin: string; source: unknown; data: unknown }, launch: Launch | null, frame: unknown, relaunches: number): "relaunch" | "ready" | null {
  if (!launch || !frame || e.origin !== launch.origin || e.source !== frame) return null;
  const type = e.data && typeof e.data === "object" ? (e.data as { type?: unknown }).type : undefined;
  if (type === "dovrask:ready") return "ready";
  if (type === "dovrask:expired") return relaunches < MAX_RELAUNCHES ? "relaunch" : null;
  return null;
}

const unsafeText = () => t("站点地址不安全，已拦截", "Blocked an unsafe site address");

async function launchSite(slug: string, body: { draft: boolean; path?: string }): Promise<Launch> {
  const [reply, template] = await Promise.all([
    sitesFetch<{ url?: unknown; origin?: unknown }>(sitePath(slug) + "/launch", { method: "POST", body }),
    sitesInfo().then((i) => i.origin_template ?? null, () => null),
  ]);
  const url = safeLaunchUrl(reply, template);
  if (!url) throw new Error(unsafeText());
  return { url, origin: String(reply.origin) };
}

/** Pages under the default entry, indented one full-width space per level below the first. */
export function pageOptions(pages: SitePage[]): Array<{ path: string; label: string }> {
  const byId = new Map(pages.map((p) => [p.id, p]));
  const depth = (p: SitePage) => {
    let n = 0;
    for (let q = p.parent ? byId.get(p.parent) : undefined; q && n < 10; q = q.parent ? byId.get(q.parent) : undefined) n++;
    return n;
  };
  return pages.map((p) => ({ path: p.path, label: "\u3000".repeat(Math.max(0, depth(p) - 1)) + (p.icon ? p.icon + " " : "") + p.title + (p.mine ? t("（我负责）", " (mine)") : "") }));
}

export function SiteViewer({ slug, target, go }: { slug: string; target: ViewerTarget; go: (path: string) => void }) {
  const mobile = useIsMobile();
  const detail = useWorkQuery(() => sitesFetch<SiteDetail>(sitePath(slug)), [slug]);
  const [draft, setDraft] = useState(false);
  const [reload, setReload] = useState(0);
  const [launch, setLaunch] = useState<(Launch & { n: number }) | null>(null);
  const [error, setError] = useState("");
  const relaunches = useRef(0);
  const frame = useRef<HTMLIFrameElement>(null);
  const path = launchPath(target);
  // A failed reload keeps the last good detail of this site, so its frame stays up beside the error.
  const kept = useRef<{ slug: string; data: SiteDetail } | null>(null);
  if (detail.data) kept.current = { slug, data: detail.data };
  const data = detail.data ?? (kept.current?.slug === slug ? kept.current.data : undefined);
  const loaded = !!data;

  useEffect(() => {
    if (!loaded) return;
    let live = true;
    setLaunch(null);
    setError("");
    launchSite(slug, { draft, path }).then(
      (l) => live && setLaunch({ ...l, n: ++frameSerial }),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [loaded, slug, draft, path, reload]);

  useEffect(() => {
    if (!launch) return;
    const onMessage = (e: MessageEvent) => {
      const action = frameMessage(e, launch, frame.current?.contentWindow ?? null, relaunches.current);
      if (action === "ready") relaunches.current = 0;
      else if (action === "relaunch") {
        relaunches.current++;
        setReload((n) => n + 1);
      }
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [launch]);

  const openWindow = useCallback(() => {
    launchSite(slug, { draft }).then(
      (l) => void window.open(l.url, "_blank", "noopener,noreferrer"),
      (e: unknown) => toast(errorText(e), "err"),
    );
  }, [slug, draft]);

  if (detail.error && !data) return <ErrorState error={detail.error as { message?: string }} onRetry={detail.reload} />;
  if (!data) return <LoadingBlock />;
  const d = data;
  const site = d.site;
  const isDoc = site.kind === "doc";
  const pages = d.pages ?? [];
  const edit = !!d.can?.edit;
  const status = draft ? t("草稿预览（同事看不到）", "Draft preview (colleagues can’t see it)") : site.published_version ? "v" + site.published_version : t("未发布", "Unpublished");
  const landing = pages.find((p) => p.path === d.landing);
  const pageValue = target.kind === "page" ? target.path : target.kind === "home" ? "/" : "";
  const back = () => (window.history.length > 1 ? window.history.back() : go("drive"));
  const small = { fontSize: 13 } as const;

  return (
    <div style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0 }}>
      <header style={{ flex: "none", display: "flex", alignItems: "center", gap: 8, padding: "8px 12px", borderBottom: "1px solid var(--line)", flexWrap: "wrap" }}>
        <Button size="sm" onClick={back} aria-label={t("返回", "Back")}>
          {mobile ? "‹" : t("‹ 返回", "‹ Back")}
        </Button>
        <SiteIcon site={site} size={24} />
        <div style={{ minWidth: 0, flex: 1 }}>
          <div style={{ fontWeight: 600, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{site.name}</div>
          <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{status + " · " + roleLine(d)}</div>
        </div>
        {isDoc && (
          <Button size="sm" onClick={() => { downloadSiteFile(sitePath(slug) + "/export", site.name + ".docx").catch((e: unknown) => toast(errorText(e), "err")); }}>
            {t("导出 Word", "Export to Word")}
          </Button>
        )}
        {!isDoc && pages.length > 1 && (
          <select
            aria-label={t("切换页面", "Switch page")}
            title={t("切换页面", "Switch page")}
            value={pageValue}
            onChange={(e) => {
              const p = e.target.value;
              if (p === "") go(`work/sites/${slug}`);
              else if (p === "/") go(`work/sites/${slug}/home`);
              else go(`work/sites/${slug}/p${p.split("/").map(encodeURIComponent).join("/")}`);
            }}
            style={{ ...small, maxWidth: 200 }}
          >
            <option value="">{t("默认页（{title}）", "Default page ({title})", { title: landing?.title ?? t("主页", "Home") })}</option>
            {pageOptions(pages).map((o) => (
              <option key={o.path} value={o.path}>
                {o.label}
              </option>
            ))}
          </select>
        )}
        {edit && !isDoc && (
          <label style={{ ...small, display: "flex", gap: 4, alignItems: "center" }}>
            <input type="checkbox" checked={draft} onChange={(e) => setDraft(e.target.checked)} />
            {t("预览草稿", "Preview draft")}
          </label>
        )}
        <Button size="sm" title={t("重新加载", "Reload")} aria-label={t("重新加载", "Reload")} onClick={() => setReload((n) => n + 1)}>
          ↻
        </Button>
        {!mobile && (
          <Button size="sm" onClick={openWindow}>
            {t("新窗口", "New window")}
          </Button>
        )}
        <Button
          size="sm"
          onClick={() => {
            navigator.clipboard.writeText(site.url ?? "").then(
              () => toast(t("链接已复制，发到聊天里会显示成站点卡片", "Link copied. It shows as a site card in chat")),
              () => toast(t("复制失败", "Copy failed"), "err"),
            );
          }}
        >
          {t("复制链接", "Copy link")}
        </Button>
        <Button size="sm" onClick={() => go(`work/sites/${slug}/settings`)}>
          {edit ? t("设置", "Settings") : t("详情", "Details")}
        </Button>
      </header>
      {detail.error !== undefined && !detail.loading && (
        <div role="alert" className="site-viewer-alert">
          <span style={{ flex: 1 }}>{t("站点信息没刷新成功：{error}", "Couldn’t refresh the site’s details: {error}", { error: errorText(detail.error) })}</span>
          <Button size="sm" onClick={detail.reload}>{t("重试", "Retry")}</Button>
        </div>
      )}
      <div style={{ flex: 1, minHeight: 0, position: "relative" }}>
        {launch ? (
          <iframe
            key={launch.n}
            ref={frame}
            src={launch.url}
            title={site.name}
            sandbox={SITE_SANDBOX}
            referrerPolicy="no-referrer"
            allow="clipboard-write"
            style={{ border: 0, width: "100%", height: "100%", display: "block" }}
          />
        ) : error ? (
          <div style={{ display: "grid", placeItems: "center", height: "100%", textAlign: "center", padding: 24 }}>
            <div>
              <div style={{ fontSize: 40 }}>🚧</div>
              <p role="alert">{error}</p>
              {edit && (
                <Button kind="primary" onClick={() => go(`work/sites/${slug}/settings`)}>
                  {t("去发布", "Publish")}
                </Button>
              )}
            </div>
          </div>
        ) : (
          <div style={{ display: "grid", placeItems: "center", height: "100%" }}>
            <Spinner size={24} />
          </div>
        )}
      </div>
    </div>
  );
}
