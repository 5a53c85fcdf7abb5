// The client of the gateway's sites service: requests and their error, downloads, the cached
// feature information, site roles, the slug rule, recognising site addresses, the blank page and
// the prompts handed to the user's AI.
import { apiBase } from "../core/index";
import { GatewayError, authFetch, gatewayReply } from "../core/gateway";
import { saveBlob } from "../shell/uiFiles";
import { AppConfigCopy } from "../shell/AppConfigCopy";
import { locale, t } from "../shell/i18n";

export { emitWorkChanged } from "./WorkApi";

export class SitesError extends GatewayError {}

const SITES_PREFIX = "/_dovrask/sites";

export async function sitesFetch<T = Record<string, unknown>>(path: string, options: { method?: string; body?: unknown } = {}): Promise<T> {
  const method = options.method ?? (options.body !== undefined ? "POST" : "GET");
  const res = await authFetch(`${apiBase}${SITES_PREFIX}${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
  });
  return gatewayReply<T>(res, (status, message) => new SitesError(status, message));
}

export const DOWNLOAD_REVOKE_MS = 5_000;

export async function downloadSiteFile(path: string, fileName: string): Promise<void> {
  const res = await authFetch(`${apiBase}${SITES_PREFIX}${path}`);
  if (!res.ok) {
    let error = "";
    try {
      const body: unknown = await res.json();
      if (body && typeof body === "object" && typeof (body as { error?: unknown }).error === "string") error = (body as { error: string }).error;
    } catch {
      // not JSON: the status says it
    }
    throw new SitesError(res.status, error || t("下载失败（{status}）", "Download failed ({status})", { status: res.status }));
  }
  saveBlob(await res.blob(), fileName, DOWNLOAD_REVOKE_MS);
}

// ---- roles ----

export type SiteRole = "viewer" | "writer" | "editor" | "owner";

export const SITE_ROLE_LABELS = {
  get viewer() {
    return t("只读者", "Viewer");
  },
  get writer() {
    return t("数据写入者", "Data writer");
  },
  get editor() {
    return t("编辑者", "Editor");
  },
  get owner() {
    return t("所有者", "Owner");
  },
  get public() {
    return t("公开访问", "Public access");
  },
};

export const SITE_ROLE_COLORS: Record<SiteRole, string> = { owner: "violet", editor: "blue", writer: "green", viewer: "gray" };

const RANKS: Record<string, number> = { viewer: 1, writer: 2, editor: 3, owner: 4 };

/** A missing or unknown role ranks 0 and passes no test. */
export function roleRank(role: unknown): number {
  return typeof role === "string" && Object.hasOwn(RANKS, role) ? RANKS[role]! : 0;
}

export function atLeast(role: unknown, wanted: SiteRole): boolean {
  return roleRank(role) >= RANKS[wanted]!;
}

export function roleLabel(role: unknown): string {
  return typeof role === "string" && Object.hasOwn(SITE_ROLE_LABELS, role) ? SITE_ROLE_LABELS[role as keyof typeof SITE_ROLE_LABELS] : typeof role === "string" ? role : "";
}

// ---- records ----

export interface SiteSummary {
  id: string;
  slug: string;
  name: string;
  description?: string;
  role?: string;
  company?: boolean;
  status?: string;
  owner_name?: string;
  updated?: number;
  published_version?: number | null;
  my_pages?: Array<{ path: string; title: string }>;
  icon?: string;
}

export interface SitePage {
  id: string;
  path: string;
  title: string;
  icon?: string;
  kind?: string;
  kind_text?: string;
  parent?: string | null;
  role?: string;
  role_text?: string;
  mine?: boolean;
  owners?: string[];
  owner_names?: string[];
  restricted?: boolean;
}

export interface SiteGrant {
  type: "user" | "dept" | "room" | "org" | "partner";
  subject: string;
  label?: string;
  type_text?: string;
  role: string;
  role_text?: string;
}

export interface SiteField {
  label?: string;
  type?: string;
  to?: string;
  via?: string;
  field?: string;
  from?: string;
  fn?: string;
}

export interface SiteCollection {
  name: string;
  label?: string;
  rows?: number;
  fields?: Record<string, SiteField>;
  access_text?: string;
  page_path?: string;
  used_by_views?: string[];
  hidden?: Record<string, { label?: string; dropped_at?: number; from_retype?: string }>;
}

export interface SiteMeasure {
  fn?: string;
  field?: string;
}

/** What a view and a request for one share: what it shows of its table. */
export interface SiteViewShape {
  name: string;
  label?: string;
  mode?: string;
  collection: string;
  group_by?: string[];
  measures?: SiteMeasure[];
  fields?: string[];
}

export interface SiteView extends SiteViewShape {
  page_path?: string;
  created_by?: string;
  created_by_name?: string;
  updated?: number;
}

export interface SiteViewRequest extends SiteViewShape {
  id: string;
  status?: string;
  page_title?: string;
  requested_by?: string;
  requested_by_name?: string;
  created?: number;
  can_decide?: boolean;
  approvers?: Array<{ name?: string }>;
}

export interface SiteTrashTable {
  name: string;
  label?: string;
  rows?: number;
  deleted_by_name?: string;
  deleted_at?: number;
  purge_at?: number;
}

export interface SiteDetail {
  site: { id?: string; slug: string; name: string; description?: string; icon?: string; kind?: string; url?: string; published_version?: number | null };
  role?: string;
  site_role?: string;
  role_text?: string;
  can?: { edit?: boolean; manage?: boolean };
  pages?: SitePage[];
  landing?: string;
  permissions?: { owner?: { name?: string }; grants?: SiteGrant[]; public_link?: boolean; csp_hosts?: string[]; notify_rooms?: Array<{ name?: string }> };
  rooms?: Array<{ room_id: string; name?: string; notify?: boolean }>;
  collab?: { open_comments?: number; edit_regions?: number };
  structure_dirty?: boolean;
  collections?: SiteCollection[];
  views?: SiteView[];
  view_requests?: SiteViewRequest[];
  trash?: SiteTrashTable[];
  [key: string]: unknown;
}

export interface SiteTemplate {
  id: string;
  kind?: string;
  icon?: string;
  name: string;
  dept?: string;
  desc?: string;
  pages?: string[];
  collections?: string[];
  created_by?: string;
  created_by_name?: string;
}

export interface SitesInfo {
  origin_template?: string;
  can_create?: boolean;
  create_blocked?: string;
  org_admin?: boolean;
}

export interface SitePolicy {
  creators?: "all" | "admins" | "depts";
  creator_depts?: string[];
  creator_depts_text?: string[];
  allow_public?: boolean;
  allow_partner?: boolean;
  allow_external_hosts?: boolean;
  allow_notify?: boolean;
  quota?: { label?: string; sites?: number; rows_per_site?: number; file_mb?: number; code_mb?: number; public_link?: boolean };
  usage?: { sites?: number; attach_bytes?: number };
  storage?: { used?: number; limit?: number; by_ns?: { site?: { bytes?: number } } };
}

// ---- feature information ----

let infoPromise: Promise<SitesInfo> | null = null;

export function sitesInfo(force = false): Promise<SitesInfo> {
  if (!infoPromise || force) {
    const mine = sitesFetch<SitesInfo>("/info");
    infoPromise = mine;
    mine.catch(() => {
      if (infoPromise === mine) infoPromise = null;
    });
  }
  return infoPromise;
}

/** Forgets the information, as after an account switch. */
export function resetSitesInfo(): void {
  infoPromise = null;
}

// ---- addresses ----

export const SLUG_RE = /^[a-z][a-z0-9-]{2,39}$/;
export const isSlug = (text: unknown): text is string => typeof text === "string" && SLUG_RE.test(text);

const ROUTE_RE = /#\/work\/sites\/([a-z][a-z0-9-]{2,39})(?=[/?]|$)/;

export const HOSTED_SITES_DOMAIN = AppConfigCopy.build.hostedSitesDomain;
export const LOCAL_SITES_DOMAIN = AppConfigCopy.build.localSitesDomain;

interface TemplateParts {
  protocol: string;
  domain: string;
  port: string;
}

function templateParts(template: string | null | undefined): TemplateParts | null {
  if (!template) return null;
  try {
    const u = new URL(template.replace("{slug}", "slugx"));
    if (!u.hostname.startsWith("slugx")) return null;
    return { protocol: u.protocol, domain: u.hostname.slice("slugx".length), port: u.port };
  } catch {
    return null;
  }
}

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

export function parseSiteSlug(text: string, originTemplate?: string | null): string | null {
  const route = ROUTE_RE.exec(text);
  if (route) return route[1]!;
  const url = parseUrl(text);
  if (!url) return null;
  const tpl = templateParts(originTemplate);
  if (tpl && url.hostname.endsWith(tpl.domain) && url.port === tpl.port) {
    const prefix = url.hostname.slice(0, url.hostname.length - tpl.domain.length);
    return isSlug(prefix) ? prefix : null;
  }
  const local = "." + LOCAL_SITES_DOMAIN;
  if (LOCAL_SITES_DOMAIN && url.hostname.endsWith(local)) {
    const prefix = url.hostname.slice(0, -local.length);
    return isSlug(prefix) ? prefix : null;
  }
  return null;
}

function underDomain(host: string, domain: string): boolean {
  return !!domain && host.endsWith("." + domain) && isSlug(host.slice(0, -domain.length - 1));
}

/**
 * The address a launch reply may put in the frame or a new window, else null. With scripts and the
 * same origin allowed, a page of the app's own origin would lift its sandbox, so the reply must
 * point at a site host of its own origin, never the app's.
 */
export function safeLaunchUrl(reply: { url?: unknown; origin?: unknown }, originTemplate?: string | null, appOrigin: string = location.origin): string | null {
  if (typeof reply.url !== "string" || typeof reply.origin !== "string") return null;
  const url = parseUrl(reply.url);
  if (!url || (url.protocol !== "http:" && url.protocol !== "https:")) return null;
  if (url.origin !== reply.origin || url.origin === appOrigin) return null;
  const tpl = templateParts(originTemplate);
  if (tpl) {
    const prefix = url.hostname.slice(0, url.hostname.length - tpl.domain.length);
    return url.protocol === tpl.protocol && url.hostname.endsWith(tpl.domain) && url.port === tpl.port && isSlug(prefix) ? url.href : null;
  }
  if (url.protocol === "https:" && underDomain(url.hostname, HOSTED_SITES_DOMAIN)) return url.href;
  if (url.protocol === "http:" && LOCAL_SITES_DOMAIN && url.hostname.endsWith("." + LOCAL_SITES_DOMAIN)) return url.href;
  return null;
}

// ---- group links and clips ----

const seg = encodeURIComponent;
export const sitePath = (slug: string) => "/" + seg(slug);

export function listSites(filter: "all" | "mine" | "shared" | "company" = "all", q = ""): Promise<SiteSummary[]> {
  return sitesFetch<{ sites?: SiteSummary[] }>(`/?filter=${seg(filter)}` + (q ? `&q=${seg(q)}` : "")).then((r) => (Array.isArray(r.sites) ? r.sites : []));
}

export function sitesByRoom(roomId: string): Promise<{ sites: SiteSummary[] }> {
  return sitesFetch<{ sites?: SiteSummary[] }>("/by-room/" + seg(roomId)).then((r) => ({ sites: Array.isArray(r.sites) ? r.sites : [] }));
}

export function setSiteRooms(slug: string, body: { add: Array<{ room_id: string }> } | { remove: string[] } | { notify: Record<string, boolean> }): Promise<{ changed?: unknown[] }> {
  return sitesFetch(sitePath(slug) + "/rooms", { method: "PUT", body });
}

export function clipToSite(slug: string, body: { room_id: string; event_id: string; page: string; note?: string }): Promise<{ page?: string }> {
  return sitesFetch(sitePath(slug) + "/clip", { method: "POST", body });
}

// ---- the blank page and the prompts ----

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);
}

function buildBlankSite(): string {
  const title = t("新站点", "New site");
  const blurb = escapeHtml(
    t(
      "这是空白模板。把需求告诉你的 AI（Claude、ChatGPT、Kimi……），让它用柘漪 IM 的 {tool} 工具改写这个页面。",
      "This is a blank template. Tell your AI (Claude, ChatGPT, Kimi…) what you need and have it rewrite this page with Qevo’s {tool} tool.",
      { tool: "\u0000" },
    ),
  ).replace("\u0000", "<code>update_site_files</code>");
  const hi = JSON.stringify(t("你好，", "Hi, "));
  return `<!doctype html>
<html lang="${escapeHtml(locale)}">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${title}</title>
<style>
body { font: 14px/1.6 -apple-system, "PingFang SC", sans-serif; max-width: 720px; margin: 40px auto; padding: 0 16px; color: #222; }
@media (prefers-color-scheme: dark) { body { background: #1c1c1e; color: #eee; } }
</style>
</head>
<body>
<nav id="nav"></nav>
<h1>👋 ${title}</h1>
<p id="hi">${escapeHtml(t("加载中…", "Loading…"))}</p>
<p>${blurb}</p>
<script>
dovrask.me.then(function (me) { document.getElementById("hi").textContent = ${hi} + me.name + "（" + me.role_text + "）"; });
dovrask.pages.renderNav("#nav");
</script>
</body>
</html>
`;
}

export const BLANK_SITE_HTML: string = buildBlankSite();

/** The blank page with its first two titles replaced by the name, escaped and taken literally. */
export function blankSiteFor(name: string): string {
  const title = t("新站点", "New site");
  let left = 2;
  const safe = escapeHtml(name);
  return BLANK_SITE_HTML.split(title).reduce((out, part, i) => (i === 0 ? part : out + (left-- > 0 ? safe : title) + part), "");
}

export function sitePrompt(name: string, slug?: string | null): string {
  return slug
    ? t(
        "请用柘漪 IM 的站点工具改进「{name}」站点（{slug}）：先 get_site 看现在的页面和数据表，再用 update_site_files / set_site_schema 修改并 publish_site。需求：",
        "Use Qevo’s site tools to improve the “{name}” site ({slug}): first get_site to see the current pages and tables, then change them with update_site_files / set_site_schema and publish_site. Requirements: ",
        { name, slug },
      )
    : t(
        "请用柘漪 IM 的 create_site 工具帮我做一个「{name}」系统：页面用单个 index.html，数据存在站点数据表里，按需要设好谁能看哪些记录。需求：",
        "Use Qevo’s create_site tool to build me a “{name}” system: a single index.html page, data in site tables, with rules for who can see which records. Requirements: ",
        { name },
      );
}

/** "我负责「…」" for someone who owns pages other than home without owning the site, else "我是{role}". */
export function roleLine(detail: SiteDetail): string {
  const own = (detail.pages ?? []).filter((p) => p.mine && p.path !== "/");
  if (detail.site_role !== "owner" && detail.role !== "owner" && own.length > 0) {
    return t("我负责「{items}」", "I own “{items}”", { items: own.map((p) => p.title).join(t("、", ", ")) });
  }
  return t("我是{role}", "I’m {role}", { role: detail.role_text ?? roleLabel(detail.role) });
}
