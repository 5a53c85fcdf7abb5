// The site host: serves each site from its own origin, http://{slug}.{workspace}.qevo-sites.localhost:8012,
// only to a launch session. A launch hands out a one-time token valid 60 s for that site alone (never
// a Matrix token); the site host turns it into a session under "/_s/{session}/" of the site's own
// origin (a path, not a cookie: the frame is a third party to the app, whose cookies browsers and web
// views refuse), injects the in-site runtime and limits connections to the site itself and its
// allowlisted hosts.
import { randomBytes } from "node:crypto";
import type { IncomingMessage, ServerResponse } from "node:http";
import { hostName, send } from "./http";
import { ROLE_TEXT, enc, type Role, type Site } from "./siteModel";

export const SITES_PORT = 8012;
export const SITES_DOMAIN = "qevo-sites.localhost";
const LAUNCH_TOKEN_MS = 60_000;
const DEFAULT_SESSION_MS = 30 * 60_000;

interface Launch {
  site: string;
  user: string;
  name: string;
  role: Role;
  draft: boolean;
  path: string;
  expires: number;
}

type Session = Omit<Launch, "path">;

// The in-site runtime every served page gets: who is looking, the page list, and the two frame
// messages the app listens for. The messages carry no data, so any parent may hear them.
const RUNTIME = `(() => {
  const base = (/^\\/_s\\/[A-Za-z0-9_-]+\\//.exec(location.pathname) || ["/"])[0];
  const api = (p) => fetch(base + p, { credentials: "same-origin" }).then((r) => { if (r.status === 401) { expired(); throw new Error("expired"); } return r.json(); });
  let gone = false;
  const expired = () => { if (gone) return; gone = true; parent.postMessage({ type: "dovrask:expired" }, "*"); };
  const me = api("_api/me");
  window.dovrask = {
    me,
    pages: {
      list: () => api("_api/pages").then((r) => r.pages),
      renderNav(selector) {
        return api("_api/pages").then((r) => {
          const nav = document.querySelector(selector);
          if (!nav) return;
          nav.textContent = "";
          for (const p of r.pages) {
            const a = document.createElement("a");
            a.href = base + (p.path === "/" ? "" : p.path.slice(1) + "/");
            a.textContent = p.title;
            a.style.marginRight = "12px";
            nav.appendChild(a);
          }
        });
      },
    },
  };
  addEventListener("load", () => parent.postMessage({ type: "dovrask:ready" }, "*"));
  const poll = setInterval(() => fetch(base + "_api/session", { credentials: "same-origin" }).then((r) => { if (r.status === 401) { clearInterval(poll); expired(); } }, () => undefined), 1000);
})();`;

const EXPIRED_PAGE = `<!doctype html><meta charset="utf-8"><title>会话已过期</title><p>会话已过期，正在重新打开…</p><script>parent.postMessage({ type: "dovrask:expired" }, "*");</script>`;
const OUTSIDE_PAGE = `<!doctype html><meta charset="utf-8"><title>请在柘漪 IM 里打开</title><p>这个站点要在柘漪 IM 里打开：请登录后从站点卡片或「空间 → 所有站点」进入。</p>`;

// The runtime goes first in the head, so the page's own scripts find it.
function withRuntime(html: string): string {
  const tag = '<script src="/_runtime.js"></script>';
  const head = /<head[^>]*>/i.exec(html) ?? /<!doctype[^>]*>/i.exec(html);
  return head ? html.slice(0, head.index + head[0].length) + tag + html.slice(head.index + head[0].length) : tag + html;
}

function policy(allowed: string[]): string {
  const hosts = allowed.map((h) => "https://" + h).join(" ");
  return [
    "default-src 'self'",
    "script-src 'self' 'unsafe-inline'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob:",
    `connect-src 'self'${hosts ? " " + hosts : ""}`,
    "frame-ancestors http://localhost:8008 http://*.qevo.localhost:8008 dovrask://localhost",
    "base-uri 'self'",
  ].join("; ");
}

export function originOf(org: string, slug: string): string {
  return `http://${slug}.${org}.${SITES_DOMAIN}:${SITES_PORT}`;
}

export class SiteHost {
  private readonly launches = new Map<string, Launch>();
  private readonly sessions = new Map<string, Session>();
  /** Test switches: the session lifetime; the launches made so far. */
  sessionMs = DEFAULT_SESSION_MS;
  launchCount = 0;

  constructor(
    private readonly siteAt: (org: string, slug: string) => Site | undefined,
    private readonly pagesFor: (site: Site, user: string, role: Role) => Array<{ path: string; title: string }>,
    // The external hosts the organisation lets this site's pages connect to.
    private readonly hostsFor: (site: Site) => string[],
    // Whether the site's public link is on (and allowed); a public visit is reported for the audit.
    private readonly isPublic: (site: Site) => boolean = () => false,
    private readonly visited: (site: Site) => void = () => undefined,
  ) {}

  resetSwitches(): void {
    this.sessionMs = DEFAULT_SESSION_MS;
  }

  /** A one-time launch address for this user's view of the site. */
  launch(site: Site, l: Omit<Launch, "site" | "expires">): { url: string; origin: string } {
    this.launchCount++;
    const token = randomBytes(24).toString("base64url");
    this.launches.set(token, { ...l, site: site.org + "/" + site.slug, expires: Date.now() + LAUNCH_TOKEN_MS });
    const origin = originOf(site.org, site.slug);
    return { url: `${origin}/_launch?t=${enc(token)}`, origin };
  }

  private siteForHost(host: string): Site | undefined {
    const suffix = "." + SITES_DOMAIN;
    if (!host.endsWith(suffix)) return undefined;
    const [slug, org, ...extra] = host.slice(0, -suffix.length).split(".");
    if (!slug || !org || extra.length) return undefined;
    const site = this.siteAt(org, slug);
    return site && site.status !== "archived" ? site : undefined;
  }

  private sessionOf(id: string, site: Site): Session | null {
    const s = this.sessions.get(id);
    if (!s || s.site !== site.org + "/" + site.slug) return null;
    if (s.expires <= Date.now()) {
      this.sessions.delete(id);
      return null;
    }
    return s;
  }

  async serve(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const site = this.siteForHost(hostName(req));
    if (!site) return send(res, req, { status: 404, html: "<p>找不到这个站点</p>" });
    const url = new URL(req.url ?? "/", "http://x");
    const headers = { "content-security-policy": policy(this.hostsFor(site)), "referrer-policy": "no-referrer", "x-content-type-options": "nosniff" };
    if (url.pathname === "/_launch") {
      const token = url.searchParams.get("t") ?? "";
      const launch = this.launches.get(token);
      this.launches.delete(token);
      if (!launch || launch.expires <= Date.now() || launch.site !== site.org + "/" + site.slug) return send(res, req, { status: 401, html: EXPIRED_PAGE, headers });
      const id = randomBytes(24).toString("base64url");
      this.sessions.set(id, { site: launch.site, user: launch.user, name: launch.name, role: launch.role, draft: launch.draft, expires: Date.now() + this.sessionMs });
      const to = `/_s/${id}/` + launch.path.split("/").filter(Boolean).map(enc).join("/");
      res.writeHead(302, { ...headers, location: to, "cache-control": "no-store" });
      res.end();
      return;
    }
    if (url.pathname === "/_runtime.js") {
      res.writeHead(200, { ...headers, "content-type": "text/javascript; charset=utf-8", "cache-control": "no-store" });
      res.end(RUNTIME);
      return;
    }
    const scoped = /^\/_s\/([A-Za-z0-9_-]+)(\/.*)?$/.exec(url.pathname);
    // The public address opens the published site to anyone, as a viewer without a name.
    if (!scoped && url.searchParams.has("public") && site.published && this.isPublic(site)) {
      const id = randomBytes(24).toString("base64url");
      this.sessions.set(id, { site: site.org + "/" + site.slug, user: "", name: "访客", role: "viewer", draft: false, expires: Date.now() + this.sessionMs });
      this.visited(site);
      res.writeHead(302, { ...headers, location: `/_s/${id}/`, "cache-control": "no-store" });
      res.end();
      return;
    }
    const session = scoped ? this.sessionOf(scoped[1]!, site) : null;
    // A visit outside a launch (a link opened in a browser) is sent to sign in; a lapsed launch tells the app.
    if (!session) return send(res, req, { status: 401, html: scoped ? EXPIRED_PAGE : OUTSIDE_PAGE, headers });
    const rest = scoped![2] ?? "/";
    const role = session.role;
    if (rest === "/_api/session") return send(res, req, { status: 200, body: { ok: true }, headers });
    if (rest === "/_api/me") return send(res, req, { status: 200, body: { name: session.name, role_text: ROLE_TEXT[role] }, headers });
    const visible = this.pagesFor(site, session.user, role);
    if (rest === "/_api/pages") return send(res, req, { status: 200, body: { pages: visible.map((p) => ({ path: p.path, title: p.title })) }, headers });
    const files = session.draft ? site.draft : site.published?.files;
    let path: string;
    try {
      path = decodeURIComponent(rest).replace(/^\/+/, "");
    } catch {
      return send(res, req, { status: 400, html: "<p>地址不对</p>", headers });
    }
    // The page an address is in is the longest page path it starts with; its files live under pages/{path}/.
    const page = site.pages
      .filter((p) => p.path !== "/" && (path === p.path.slice(1) || path.startsWith(p.path.slice(1) + "/")))
      .sort((a, b) => b.path.length - a.path.length)[0];
    if (page && !visible.some((p) => p.path === page.path)) return send(res, req, { status: 403, html: "<p>你没有这一页的权限</p>", headers });
    const prefix = page ? `pages${page.path}/` : "";
    let rel = page ? path.slice(page.path.length).replace(/^\/+/, "") : path;
    if (rel === "" || rel.endsWith("/")) rel += "index.html";
    let body = files?.get(prefix + rel);
    // Shared assets sit at the root; a page with no files of its own is drawn by the home page's code.
    if (body === undefined && page && (!rel.endsWith(".html") || ![...(files?.keys() ?? [])].some((k) => k.startsWith(prefix)))) body = files?.get(rel);
    path = rel;
    if (body === undefined) return send(res, req, { status: 404, html: "<p>找不到这一页</p>", headers });
    if (path.endsWith(".html")) body = withRuntime(body);
    res.writeHead(200, { ...headers, "content-type": path.endsWith(".js") ? "text/javascript; charset=utf-8" : path.endsWith(".css") ? "text/css; charset=utf-8" : "text/html; charset=utf-8", "cache-control": "no-store" });
    res.end(body);
  }
}
