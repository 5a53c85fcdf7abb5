// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { MatrixEvent } from "matrix-js-sdk";

const env = vi.hoisted(() => ({ fetch: vi.fn<(url: string, init?: RequestInit) => Promise<Response>>() }));
vi.mock("../core/gateway", async (original) => ({ ...(await original<typeof import("../core/gateway")>()), authFetch: (url: string, init?: RequestInit) => env.fetch(url, init) }));

const api = await import("./SitesApi");
const { makeSlugFinder, SLUG_CACHE_MAX } = await import("./siteLinks");
const { frameMessage, pageOptions } = await import("./SiteViewer");
const { clipCandidates, clipPages } = await import("./ClipDialog");
const { creationBody } = await import("./CreateSiteDialog");
const { siteIconColor } = await import("./SiteIcon");
const { sitesRoute } = await import("./SitesApp");

const TEMPLATE = "http://{slug}.acme.qevo-sites.localhost:8012";

beforeEach(() => {
  env.fetch.mockReset();
  env.fetch.mockImplementation(async () => new Response("{}", { status: 200 }));
});

describe("parseSiteSlug", () => {
  test.each<[string, string | null | undefined, string | null]>([
    ["#/work/sites/ab", null, null],
    ["#/work/sites/budget-2024?x=1", null, "budget-2024"],
    ["https://chat.example/app#/work/sites/expense/p/a", null, "expense"],
    ["#/work/sites/Budget", null, null],
    ["http://expense.acme.qevo-sites.localhost:8012/page", TEMPLATE, "expense"],
    ["http://EXPENSE.acme.qevo-sites.localhost:8012/", TEMPLATE, "expense"],
    ["http://expense.acme.qevo-sites.localhost:9999/", TEMPLATE, null],
    // Two labels in front of the site domain are no slug, and the local rule is not tried then.
    ["http://a.expense.acme.qevo-sites.localhost:8012/", TEMPLATE, null],
    ["http://expense.qevo-sites.localhost:5173/", null, "expense"],
    ["http://expense.qevo-sites.localhost:5173/", "not a url {slug}", "expense"],
    ["http://acme.qevo.localhost:8008/", null, null],
    ["not a url", TEMPLATE, null],
  ])("%s with %s", (text, template, slug) => {
    expect(api.parseSiteSlug(text, template)).toBe(slug);
  });
});

describe("safeLaunchUrl", () => {
  const app = "http://acme.qevo.localhost:8008";
  test.each<[string, { url?: unknown; origin?: unknown }, string | null | undefined, boolean]>([
    ["a site of the template", { url: "http://budget.acme.qevo-sites.localhost:8012/_launch?t=x", origin: "http://budget.acme.qevo-sites.localhost:8012" }, TEMPLATE, true],
    ["the app's own origin", { url: app + "/index.html", origin: app }, TEMPLATE, false],
    ["javascript:", { url: "javascript:alert(1)", origin: "null" }, TEMPLATE, false],
    ["url and origin apart", { url: "http://evil.example/", origin: "http://budget.acme.qevo-sites.localhost:8012" }, TEMPLATE, false],
    ["another host of the same origin claim", { url: "http://evil.example/", origin: "http://evil.example" }, TEMPLATE, false],
    ["template's domain but another port", { url: "http://budget.acme.qevo-sites.localhost:1/", origin: "http://budget.acme.qevo-sites.localhost:1" }, TEMPLATE, false],
    ["hosted sites domain without a template", { url: "https://budget.sites.qevo.app/", origin: "https://budget.sites.qevo.app" }, null, true],
    ["hosted sites domain over http", { url: "http://budget.sites.qevo.app/", origin: "http://budget.sites.qevo.app" }, null, false],
    ["local sites domain over http", { url: "http://budget.acme.qevo-sites.localhost:8012/", origin: "http://budget.acme.qevo-sites.localhost:8012" }, null, true],
    ["missing fields", { url: 5 }, TEMPLATE, false],
  ])("%s", (_, reply, template, allowed) => {
    expect(api.safeLaunchUrl(reply, template, app) !== null).toBe(allowed);
  });
});

describe("requests", () => {
  test("a GET carries the JSON header; a 404 without a body is a SitesError with the status text", async () => {
    env.fetch.mockImplementation(async () => new Response("", { status: 404 }));
    const err = await api.sitesFetch("/x").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(api.SitesError);
    expect(err).toMatchObject({ status: 404, message: "请求失败（404）" });
    const [url, init] = env.fetch.mock.calls[0]!;
    expect(url).toMatch(/\/_dovrask\/sites\/x$/);
    expect(init).toMatchObject({ method: "GET", headers: { "content-type": "application/json" } });
  });

  test("paths keep a room id, slug and filter as single segments", async () => {
    await api.sitesByRoom("!a:b.c");
    await api.setSiteRooms("a/b", { remove: ["!r"] });
    await api.clipToSite("x?y", { room_id: "!r", event_id: "$e", page: "/" });
    await api.listSites("mine", "a&b");
    expect(env.fetch.mock.calls.map(([u, i]) => [i?.method, u.replace(/^.*\/_dovrask\/sites/, "")])).toEqual([
      ["GET", "/by-room/!a%3Ab.c"],
      ["PUT", "/a%2Fb/rooms"],
      ["POST", "/x%3Fy/clip"],
      ["GET", "/?filter=mine&q=a%26b"],
    ]);
  });

  test.each([
    ["the service's error", new Response('{"error":"只有编辑者能导出"}', { status: 403 }), "只有编辑者能导出"],
    ["a body that is no JSON", new Response("<html>", { status: 502 }), "下载失败（502）"],
  ])("a failed download raises %s before anything is offered", async (_, reply, message) => {
    env.fetch.mockImplementation(async () => reply);
    const create = vi.spyOn(URL, "createObjectURL");
    await expect(api.downloadSiteFile("/s/export.zip", "s.zip")).rejects.toMatchObject({ message });
    expect(create).not.toHaveBeenCalled();
    expect(env.fetch.mock.calls[0]![1]?.headers).toBeUndefined();
  });

  test("sitesInfo shares one request and does not keep a failure", async () => {
    api.resetSitesInfo();
    env.fetch.mockImplementationOnce(async () => new Response('{"error":"down"}', { status: 503 }));
    await expect(api.sitesInfo()).rejects.toThrow("down");
    env.fetch.mockImplementation(async () => new Response('{"can_create":true}', { status: 200 }));
    const [a, b] = await Promise.all([api.sitesInfo(), api.sitesInfo()]);
    expect(a).toBe(b);
    expect(env.fetch).toHaveBeenCalledTimes(2);
    await api.sitesInfo(true);
    expect(env.fetch).toHaveBeenCalledTimes(3);
  });
});

describe("the blank page", () => {
  test("the first two titles take the name escaped and literally; the rest stays", () => {
    const name = "  Foo <b>&$& ";
    const html = api.blankSiteFor(name);
    expect(html).toContain("<title>  Foo &lt;b&gt;&amp;$&amp; </title>");
    expect(html).toContain("<h1>👋   Foo &lt;b&gt;&amp;$&amp; </h1>");
    expect(html).not.toContain("<b>");
    expect(creationBody(null, name, "", "f1")).toMatchObject({ name, folder: "f1", publish: true, files: [{ path: "index.html" }] });
    expect(creationBody({ id: "tpl", name: "T" }, "  Foo ", " d ", undefined)).toEqual({ template: "tpl", name: "Foo", description: "d", publish: true });
    expect(creationBody({ id: "tpl", name: "T" }, "  ", "", undefined)).toMatchObject({ name: "T" });
  });
});

describe("frame messages", () => {
  const launch = { url: "http://s.acme.qevo-sites.localhost:8012/", origin: "http://s.acme.qevo-sites.localhost:8012" };
  const frame = {};
  test.each<[string, { origin: string; source: unknown; data: unknown }, number, string | null]>([
    ["expiry from the frame", { origin: launch.origin, source: frame, data: { type: "dovrask:expired" } }, 0, "relaunch"],
    ["the fourth expiry in a row", { origin: launch.origin, source: frame, data: { type: "dovrask:expired" } }, 3, null],
    ["ready", { origin: launch.origin, source: frame, data: { type: "dovrask:ready" } }, 3, "ready"],
    ["another origin", { origin: "http://evil.example", source: frame, data: { type: "dovrask:expired" } }, 0, null],
    ["the right origin from another window", { origin: launch.origin, source: {}, data: { type: "dovrask:expired" } }, 0, null],
    ["an unknown type", { origin: launch.origin, source: frame, data: { type: "x" } }, 0, null],
    ["a string payload", { origin: launch.origin, source: frame, data: "dovrask:expired" }, 0, null],
  ])("%s", (_, event, count, action) => {
    expect(frameMessage(event, launch, frame, count)).toBe(action);
  });
});

describe("saving to a site", () => {
  const site = (id: string, role: string, updated: number, status = "published") => ({ id, slug: id, name: id, role, updated, status });
  test("writers and up of unarchived sites, the room's linked first, then newest", () => {
    const list = clipCandidates([site("view", "viewer", 9), site("old", "writer", 1), site("new", "editor", 5), site("arch", "owner", 8, "archived"), site("own", "owner", 3)], new Set(["old"]));
    expect(list.map((s) => s.id)).toEqual(["old", "new", "own"]);
    expect(list[0]!.linked).toBe(true);
  });
  test.each<[string, Array<{ path: string; role: string; mine?: boolean }>, string | undefined, string[], string]>([
    ["own page first", [{ path: "/", role: "owner" }, { path: "/a", role: "writer", mine: true }], "/", ["/", "/a"], "/a"],
    ["else the landing page", [{ path: "/a", role: "writer" }, { path: "/b", role: "editor" }], "/b", ["/a", "/b"], "/b"],
    ["viewer pages are no choice", [{ path: "/", role: "viewer" }, { path: "/a", role: "writer" }], "/", ["/a"], "/a"],
    ["nothing to write to", [{ path: "/", role: "viewer" }], "/", [], "/"],
  ])("%s", (_, pages, landing, choices, initial) => {
    const r = clipPages(pages.map((p) => ({ ...p, id: p.path, title: p.path })), landing);
    expect(r.choices.map((p) => p.path)).toEqual(choices);
    expect(r.initial).toBe(initial);
  });
});

describe("slug finder", () => {
  const ev = (id: string | undefined, content: Record<string, unknown>) => ({ getId: () => id, getContent: () => content }) as unknown as MatrixEvent;

  test("the server's key, else the first link that parses; an invalid key falls back to the body", async () => {
    const f = makeSlugFinder(async () => TEMPLATE);
    f.find(ev(undefined, {}));
    await Promise.resolve();
    expect(f.find(ev("$1", { body: "x", "com.dovrask.site": { slug: "budget" } }))).toBe("budget");
    expect(f.find(ev("$2", { body: "see #/work/sites/zz", "com.dovrask.site": { slug: "Budget" } }))).toBeNull();
    expect(f.find(ev("$3", { body: "a https://example.com/ b http://first.acme.qevo-sites.localhost:8012/ c http://x.com/#/work/sites/second" }))).toBe("first");
    expect(f.find(ev("$4", { body: "<http://expense.acme.qevo-sites.localhost:8012>" }))).toBe("expense");
  });

  test("results are kept per event, at most 5,000; the template is asked at most once a minute", async () => {
    let now = 0;
    const load = vi.fn(async () => undefined as string | undefined);
    const f = makeSlugFinder(load, () => now);
    const link = "http://expense.acme.qevo-sites.localhost:8012/";
    expect(f.find(ev("$a", { body: link }))).toBeNull();
    f.find(ev("$b", { body: "x" }));
    expect(load).toHaveBeenCalledTimes(1);
    now = 60_000;
    load.mockImplementation(async () => TEMPLATE);
    f.find(ev("$c", { body: link }));
    await Promise.resolve();
    expect(load).toHaveBeenCalledTimes(2);
    // Examined before the template was known, $a keeps its result; a new event finds the site.
    expect(f.find(ev("$a", { body: link }))).toBeNull();
    expect(f.find(ev("$d", { body: link }))).toBe("expense");
    for (let i = 0; i < SLUG_CACHE_MAX; i++) f.find(ev("$fill" + i, { body: "" }));
    expect(f.find(ev("$a", { body: link }))).toBe("expense");
  });
});

test("icon colours, routes and page options", () => {
  expect(siteIconColor("abc")).toBe(["#6d5efc", "#0ea5e9", "#10b981", "#f59e0b", "#ef4444", "#3b82f6", "#14b8a6", "#a855f7"][(97 + 98 + 99) % 8]);
  expect(sitesRoute([])).toEqual({ screen: "list" });
  expect(sitesRoute(["_policy"])).toEqual({ screen: "policy" });
  expect(sitesRoute(["site1", "home"])).toMatchObject({ target: { kind: "home" } });
  expect(sitesRoute(["site1", "p", "a", "b"])).toMatchObject({ target: { kind: "page", path: "/a/b" } });
  expect(sitesRoute(["site1", "settings"])).toEqual({ screen: "settings", slug: "site1", tab: "overview" });
  expect(sitesRoute(["../me"])).toEqual({ screen: "missing" });
  expect(sitesRoute(["Budget", "home"])).toEqual({ screen: "missing" });
  const pages = [
    { id: "h", path: "/", title: "Home" },
    { id: "a", path: "/a", title: "A", parent: "h", mine: true },
    { id: "b", path: "/a/b", title: "B", parent: "a", icon: "📄" },
  ];
  expect(pageOptions(pages).map((o) => o.label)).toEqual(["Home", "A（我负责）", "\u3000📄 B"]);
});
