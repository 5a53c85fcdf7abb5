// The sites stand-in: roles from grants, launch tokens that work once and only on their own site,
// sessions on the site's own origin with the runtime and a narrow policy, and clips only into pages
// one may write to.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { CloudUser, MatrixUser, http, testApi } from "../src/testkit";

interface Launch {
  url: string;
  origin: string;
}

let owner: MatrixUser;
let reader: MatrixUser;
let stranger: MatrixUser;
let slug = "";
let siteId = "";

const blank = (name: string, html = "<!doctype html><html><head><title>t</title></head><body><p>hello</p></body></html>") => ({ name, files: [{ path: "index.html", content: html }], publish: true });
const scopeOf = (r: { headers: Record<string, string | string[] | undefined> }) => String(r.headers.location ?? "");

beforeAll(async () => {
  owner = await MatrixUser.create("acme", { displayname: "站长" });
  reader = await MatrixUser.create("acme");
  stranger = await MatrixUser.create("acme");
  const made = await owner.gateway<{ site: { slug: string; id: string } }>("POST", "/sites/", blank("  Foo <b>&$& "));
  expect(made.status).toBe(200);
  slug = made.body.site.slug;
  siteId = made.body.site.id;
  expect((await owner.gateway("PUT", `/sites/${slug}/permissions`, { add: [{ role: "viewer", type: "user", subject: reader.userId }] })).status).toBe(200);
});
afterAll(() => testApi("DELETE", "/sites/switches"));

describe("sites stand-in", () => {
  test("the name is kept as given; roles come from grants and a stranger gets none", async () => {
    const d = await reader.gateway<{ site: { name: string; url: string }; role: string; can: { edit: boolean } }>("GET", `/sites/${slug}`);
    expect(d.body).toMatchObject({ site: { name: "  Foo <b>&$& " }, role: "viewer", can: { edit: false } });
    expect(d.body.site.url).toBe(`http://${slug}.acme.qevo-sites.localhost:8012/`);
    expect((await stranger.gateway("GET", `/sites/${slug}`)).status).toBe(403);
    const list = await stranger.gateway<{ sites: unknown[] }>("GET", "/sites/?filter=all");
    expect(list.body.sites.some((s) => (s as { slug: string }).slug === slug)).toBe(false);
    const info = await reader.gateway<{ origin_template: string }>("GET", "/sites/info");
    expect(info.body.origin_template).toBe("http://{slug}.acme.qevo-sites.localhost:8012");
  });

  test("a launch token opens a session once, on its own site only; a draft needs an editor", async () => {
    const l = (await reader.gateway<Launch>("POST", `/sites/${slug}/launch`, { draft: false })).body;
    expect(l.url.startsWith(l.origin + "/_launch?t=")).toBe(true);
    expect(l.url).not.toContain(reader.token);
    expect((await reader.gateway("POST", `/sites/${slug}/launch`, { draft: true })).status).toBe(403);

    const other = await owner.gateway<{ site: { slug: string } }>("POST", "/sites/", blank("Other"));
    const reused = (await reader.gateway<Launch>("POST", `/sites/${slug}/launch`, { draft: false })).body;
    expect((await http("GET", reused.url.replace(`//${slug}.`, `//${other.body.site.slug}.`))).status).toBe(401);

    const first = await http("GET", l.url);
    expect(first.status).toBe(302);
    expect((await http("GET", l.url)).status).toBe(401);
    const scope = l.origin + scopeOf(first);
    expect(scope).toMatch(/\/_s\/[A-Za-z0-9_-]+\/$/);
    const pageReply = await http<{ text: string }>("GET", scope);
    expect(pageReply.status).toBe(200);
    expect(pageReply.body.text).toContain('<head><script src="/_runtime.js"></script>');
    expect(String(pageReply.headers["content-security-policy"])).toContain("connect-src 'self'");
    const me = await http<{ name: string; role_text: string }>("GET", `${scope}_api/me`);
    expect(me.body.role_text).toBe("只读者");
    // The session of one site is nothing on another.
    expect((await http("GET", `${scope.replace(`//${slug}.`, `//${other.body.site.slug}.`)}_api/me`)).status).toBe(401);
    // Without a session a visit is sent back to sign in.
    expect((await http("GET", `${l.origin}/`)).status).toBe(401);
  });

  test("an expired session answers 401 to the runtime", async () => {
    await testApi("POST", "/sites/switches", { session_ms: 0 });
    const l = (await reader.gateway<Launch>("POST", `/sites/${slug}/launch`, { draft: false })).body;
    const scope = l.origin + scopeOf(await http("GET", l.url));
    expect((await http("GET", `${scope}_api/session`)).status).toBe(401);
    await testApi("DELETE", "/sites/switches");
  });

  test("clips go only into pages one may write to, and only of messages one can read", async () => {
    const room = await owner.createRoom({ name: "clip room", invite: [reader] });
    await reader.join(room);
    const eventId = await owner.send(room, "预算已确认");
    expect((await reader.gateway("POST", `/sites/${slug}/clip`, { room_id: room, event_id: eventId, page: "/" })).status).toBe(403);
    await owner.gateway("PUT", `/sites/${slug}/permissions`, { add: [{ role: "writer", type: "user", subject: reader.userId }] });
    expect((await stranger.gateway("POST", `/sites/${slug}/clip`, { room_id: room, event_id: eventId, page: "/" })).status).toBe(403);
    const ok = await reader.gateway<{ page: string }>("POST", `/sites/${slug}/clip`, { room_id: room, event_id: eventId, page: "/", note: " 记一下 " });
    expect(ok.body.page).toBe("/");
    const { clips } = await testApi<{ clips: Array<{ body: string; note: string; sender: string }> }>("GET", `/orgs/acme/sites/${slug}/clips`);
    expect(clips.at(-1)).toMatchObject({ body: "预算已确认", note: "记一下", sender: owner.userId });

    await owner.gateway("PUT", `/sites/${slug}/rooms`, { add: [{ room_id: room }] });
    const linked = await reader.gateway<{ sites: Array<{ id: string }> }>("GET", `/sites/by-room/${encodeURIComponent(room)}`);
    expect(linked.body.sites.map((s) => s.id)).toEqual([siteId]);
    expect((await owner.gateway<{ changed: unknown[] }>("PUT", `/sites/${slug}/rooms`, { add: [{ room_id: room }] })).body.changed).toEqual([]);
  });

  test("a company template is deleted only by its creator", async () => {
    const saved = await owner.gateway<{ updated: boolean }>("POST", `/sites/${slug}/template`, { name: "登记模板" });
    expect(saved.body.updated).toBe(false);
    const { templates } = (await reader.gateway<{ templates: Array<{ id: string; kind: string; name: string }> }>("GET", "/sites/templates")).body;
    const tpl = templates.find((x) => x.kind === "org" && x.name === "登记模板")!;
    expect((await reader.gateway("DELETE", `/sites/templates/${tpl.id}`)).status).toBe(403);
    expect((await owner.gateway("DELETE", `/sites/templates/${tpl.id}`)).status).toBe(200);
  });
});

describe("sites settings stand-in", () => {
  test("a channel owner publishes only their channel, after the first whole-site publish", async () => {
    const made = await owner.gateway<{ site: { slug: string } }>("POST", "/sites/", { name: "频道站点", files: [{ path: "index.html", content: "<p>x</p>" }] });
    const s = made.body.site.slug;
    await owner.gateway("PUT", `/sites/${s}/permissions`, { add: [{ role: "viewer", type: "user", subject: reader.userId }] });
    expect((await owner.gateway("POST", `/sites/${s}/pages`, { path: "/budget", title: "预算", owners: [reader.userId] })).status).toBe(200);
    expect((await owner.gateway("POST", `/sites/${s}/pages`, { path: "/-abc", title: "x" })).status).toBe(400);
    expect((await reader.gateway("POST", `/sites/${s}/publish`, { note: "n", page: "/budget" })).status).toBe(409);
    expect((await reader.gateway("POST", `/sites/${s}/publish`, { note: "n" })).status).toBe(403);
    expect((await owner.gateway<{ version: number }>("POST", `/sites/${s}/publish`, { note: "n" })).body.version).toBe(1);
    const own = await reader.gateway<{ version: number; scope: string }>("POST", `/sites/${s}/publish`, { note: "n", page: "/budget" });
    expect(own.body).toEqual({ version: 2, scope: "预算" });
    // A restricted page is the owners', the site owner's and those granted it.
    await reader.gateway("PATCH", `/sites/${s}/pages`, { page: "/budget", restricted: true });
    expect((await stranger.gateway("GET", `/sites/${s}`)).status).toBe(403);
    await reader.gateway("PUT", `/sites/${s}/pages/grants`, { page: "/budget", add: [{ role: "writer", type: "user", subject: stranger.userId }] });
    const grants = await reader.gateway<{ grants: Array<{ subject: string; role: string }> }>("GET", `/sites/${s}/pages/grants?page=${encodeURIComponent("/budget")}`);
    expect(grants.body.grants).toEqual([expect.objectContaining({ subject: stranger.userId, role: "writer" })]);
    expect((await reader.gateway("DELETE", `/sites/${s}/pages?page=${encodeURIComponent("/budget")}`)).status).toBe(403);
    expect((await owner.gateway("DELETE", `/sites/${s}/pages?page=${encodeURIComponent("/budget")}`)).status).toBe(200);
  });

  test("the policy is the organisation admins': departments saved as given, switches one at a time", async () => {
    expect((await reader.gateway("GET", "/sites/admin/policy")).status).toBe(403);
    const admin = await (await CloudUser.as("admin@acme.example")).enter("acme");
    const saved = await admin.gateway<{ creators: string; creator_depts_text: string[] }>("PUT", "/sites/admin/policy", { creators: "depts", creator_depts: ["财务", "人事"] });
    expect(saved.body).toMatchObject({ creators: "depts", creator_depts_text: ["财务", "人事"] });
    const flipped = await admin.gateway<{ allow_public: boolean; creators: string }>("PUT", "/sites/admin/policy", { allow_public: true });
    expect(flipped.body).toMatchObject({ allow_public: true, creators: "depts" });
    await admin.gateway("PUT", "/sites/admin/policy", { creators: "all", allow_public: false });
  });

  test("the whole-site export is a zip with the page files and the structure", async () => {
    const r = await http<{ text: string }>("GET", `http://acme.qevo.localhost:8010/_dovrask/sites/${slug}/export.zip`, { token: owner.token });
    expect(r.status).toBe(200);
    expect(r.headers["content-type"]).toBe("application/zip");
    expect(r.body.text.startsWith("PK")).toBe(true);
    expect(r.body.text).toContain("structure.json");
  });

  test("versions: a page rollback restores only that page's files; the diff lists files and lines", async () => {
    const made = await owner.gateway<{ site: { slug: string } }>("POST", "/sites/", {
      name: "版本站点",
      files: [{ path: "index.html", content: "home 1" }, { path: "pages/ops/index.html", content: "ops 1" }],
      publish: true,
    });
    const s = made.body.site.slug;
    await owner.gateway("POST", `/sites/${s}/pages`, { path: "/ops", title: "运维" });
    await testApi("POST", `/orgs/acme/sites/${s}/ai`, { user_id: owner.userId, name: "站长", agent: "Claude", files: { "index.html": "home 2", "pages/ops/index.html": "ops 2\nmore" } });
    const diff = await owner.gateway<{ files: Array<{ path: string; status: string; added: number; removed: number }> }>("GET", `/sites/${s}/diff?to=draft`);
    expect(diff.body.files.map((f) => [f.path, f.status, f.added, f.removed])).toEqual([
      ["index.html", "changed", 1, 1],
      ["pages/ops/index.html", "changed", 2, 1],
    ]);
    expect((await owner.gateway<{ version: number }>("POST", `/sites/${s}/publish`, { note: "二" })).body.version).toBe(2);
    const back = await owner.gateway<{ version: number }>("POST", `/sites/${s}/rollback`, { version: 1, page: "/ops" });
    expect(back.body.version).toBe(3);
    const d = await owner.gateway<{ versions: Array<{ version: number; scope?: string; current: boolean }> }>("GET", `/sites/${s}`);
    expect(d.body.versions[0]).toMatchObject({ version: 3, scope: "运维", current: true });
    const v3 = await owner.gateway<{ files: Array<{ path: string }> }>("GET", `/sites/${s}/diff?to=3`);
    expect(v3.body.files.map((f) => f.path)).toEqual(["pages/ops/index.html"]);
    expect((await reader.gateway("POST", `/sites/${s}/rollback`, { version: 1 })).status).toBe(403);
  });
});

describe("what a site lets through", () => {
  const launchPage = async (u: MatrixUser, s: string, path = "") => {
    const l = (await u.gateway<Launch>("POST", `/sites/${s}/launch`, { draft: false, path })).body;
    const first = await http("GET", l.url);
    return { scope: l.origin + scopeOf(first).replace(/\/_s\/([A-Za-z0-9_-]+)\/.*$/, "/_s/$1/"), at: l.origin + scopeOf(first) };
  };

  test("every page opens with its own files; a page that does not inherit only for those it is given to", async () => {
    const files = [
      ["index.html", "<p>home</p>"],
      ["pages/budget/index.html", "<p>budget</p>"],
      ["pages/plan/index.html", "<p>plan</p>"],
      ["pages/plan/q1/index.html", "<p>plan q1</p>"],
      ["style.css", "p{}"],
    ].map(([path, content]) => ({ path, content }));
    const s = (await owner.gateway<{ site: { slug: string } }>("POST", "/sites/", { name: "多页", files })).body.site.slug;
    for (const [path, title] of [["/budget", "预算"], ["/plan", "计划"], ["/plan/q1", "一季度"], ["/empty", "空页"]]) {
      expect((await owner.gateway("POST", `/sites/${s}/pages`, { path, title })).status).toBe(200);
    }
    await owner.gateway("POST", `/sites/${s}/publish`, { note: "v1" });
    await owner.gateway("PUT", `/sites/${s}/permissions`, { add: [{ role: "viewer", type: "user", subject: reader.userId }] });

    const text = async (url: string) => {
      const r = await http<{ text: string }>("GET", url);
      return [r.status, r.body.text];
    };
    const launched = await launchPage(reader, s, "/budget");
    expect(await text(launched.at)).toEqual([200, expect.stringContaining("<p>budget</p>")]);
    const { scope } = launched;
    const table: Array<[string, number, string?]> = [
      ["", 200, "<p>home</p>"],
      ["plan/", 200, "<p>plan</p>"],
      ["plan", 200, "<p>plan</p>"],
      ["plan/q1/", 200, "<p>plan q1</p>"],
      ["plan/style.css", 200, "p{}"],
      // a page without files of its own is drawn by the home page
      ["empty/", 200, "<p>home</p>"],
      ["plan/nothing.html", 404],
      ["nothing/", 404],
    ];
    for (const [path, status, body] of table) {
      const [st, got] = await text(scope + path);
      expect([path, st]).toEqual([path, status]);
      if (body) expect(got).toContain(body);
    }

    await owner.gateway("PATCH", `/sites/${s}/pages`, { page: "/plan", restricted: true });
    for (const path of ["plan/", "plan/q1/"]) expect([path, (await http("GET", scope + path)).status]).toEqual([path, 403]);
    const pages = (await http<{ pages: Array<{ path: string }> }>("GET", `${scope}_api/pages`)).body.pages.map((p) => p.path);
    expect(pages).toEqual(["/", "/budget", "/empty"]);
    const mine = (await launchPage(owner, s)).scope;
    expect(await text(mine + "plan/")).toEqual([200, expect.stringContaining("<p>plan</p>")]);
    await owner.gateway("PUT", `/sites/${s}/pages/grants`, { page: "/plan", add: [{ role: "viewer", type: "user", subject: reader.userId }] });
    expect((await http("GET", (await launchPage(reader, s)).scope + "plan/")).status).toBe(200);
  });

  test("permissions take public links and departments as the policy allows; the detail says what is so", async () => {
    const admin = await (await CloudUser.as("admin@acme.example")).enter("acme");
    const [fin, other] = [await MatrixUser.create("acme", { displayname: "财务小王" }), await MatrixUser.create("acme")];
    await testApi("POST", "/orgs/acme/directory", { depts: [{ id: "hq", name: "总部" }, { id: "fin", name: "财务部", parent_id: "hq" }, { id: "ar", name: "应收组", parent_id: "fin" }], people: [{ mxid: fin.userId, depts: ["ar"] }] });
    const s = (await owner.gateway<{ site: { slug: string } }>("POST", "/sites/", blank("权限站点"))).body.site.slug;
    const perms = async () => (await owner.gateway<{ permissions: { public_link: boolean; notify_rooms: Array<{ name: string }>; grants: Array<{ type: string; label: string }> }; rooms: Array<{ name: string; notify: boolean }>; structure_dirty: boolean; pages: Array<{ path: string; owner_names: string[] }> }>("GET", `/sites/${s}`)).body;

    await admin.gateway("PUT", "/sites/admin/policy", { allow_public: false, allow_partner: false, allow_notify: false });
    expect((await owner.gateway("PUT", `/sites/${s}/permissions`, { public_link: true })).status).toBe(403);
    expect((await owner.gateway("PUT", `/sites/${s}/permissions`, { add: [{ role: "viewer", type: "partner", subject: "@p:beta.qevo.localhost" }] })).status).toBe(403);
    await admin.gateway("PUT", "/sites/admin/policy", { allow_public: true, allow_partner: true });
    expect((await owner.gateway("PUT", `/sites/${s}/permissions`, { public_link: true })).status).toBe(200);
    expect((await perms()).permissions.public_link).toBe(true);
    // The public address opens the published site signed out, and the visit is audited.
    const url = (await owner.gateway<{ site: { url: string } }>("GET", `/sites/${s}`)).body.site.url;
    const visit = await http("GET", `${url}?public`);
    expect(visit.status).toBe(302);
    expect((await http<{ text: string }>("GET", new URL(scopeOf(visit), url).href)).body.text).toContain("<p>hello</p>");
    const audit = (await owner.gateway<{ items: Array<{ action: string }> }>("GET", `/sites/${s}/audit`)).body.items;
    expect(audit[0]?.action).toBe("session.public");
    await owner.gateway("PUT", `/sites/${s}/permissions`, { public_link: false });
    expect((await http("GET", `${url}?public`)).status).toBe(401);

    // A department grant reaches its sub-departments, by name or by full path.
    expect((await fin.gateway("GET", `/sites/${s}`)).status).toBe(403);
    for (const subject of ["财务部", "总部/财务部"]) {
      expect((await owner.gateway("PUT", `/sites/${s}/permissions`, { add: [{ role: "viewer", type: "dept", subject }] })).status).toBe(200);
      expect([subject, (await fin.gateway("GET", `/sites/${s}`)).status]).toEqual([subject, 200]);
      expect((await other.gateway("GET", `/sites/${s}`)).status).toBe(403);
      await owner.gateway("PUT", `/sites/${s}/permissions`, { remove: [{ type: "dept", subject }] });
    }

    // Groups by name; no notices while the policy forbids them.
    const room = await owner.createRoom({ name: "预算群" });
    expect((await owner.gateway("PUT", `/sites/${s}/rooms`, { add: [{ room_id: room }] })).status).toBe(200);
    expect((await owner.gateway("PUT", `/sites/${s}/rooms`, { notify: { [room]: true } })).status).toBe(403);
    let d = await perms();
    expect([d.rooms, d.permissions.notify_rooms]).toEqual([[{ room_id: room, name: "预算群", notify: false }], []]);
    await admin.gateway("PUT", "/sites/admin/policy", { allow_notify: true });
    await owner.gateway("PUT", `/sites/${s}/rooms`, { notify: { [room]: true } });
    expect((await perms()).permissions.notify_rooms).toEqual([{ name: "预算群" }]);

    // Owners by name; a page added after the publish is an unpublished structure change.
    expect((await perms()).structure_dirty).toBe(false);
    await owner.gateway("POST", `/sites/${s}/pages`, { path: "/fin", title: "财务", owners: [fin.userId] });
    d = await perms();
    expect([d.structure_dirty, d.pages.find((p) => p.path === "/fin")?.owner_names]).toEqual([true, ["财务小王"]]);
    await owner.gateway("POST", `/sites/${s}/publish`, { note: "v2" });
    expect((await perms()).structure_dirty).toBe(false);
    await testApi("POST", "/orgs/acme/directory", {});
    await admin.gateway("PUT", "/sites/admin/policy", { allow_public: false, allow_partner: true, allow_notify: true });
  });

  test("a site filed in a drive folder is listed there for those who may open it", async () => {
    const root = (await owner.gateway<{ root: { id: string } }>("GET", "/drive/space/me")).body.root.id;
    const s = (await owner.gateway<{ site: { slug: string; id: string } }>("POST", "/sites/", { kind: "doc", name: "周报文档", folder: root })).body.site;
    const listing = (await owner.gateway<{ items: Array<Record<string, unknown>> }>("GET", `/drive/items/${root}/children`)).body.items;
    expect(listing.filter((i) => i.kind === "site")).toEqual([expect.objectContaining({ name: "周报文档", site_slug: s.slug, site_id: s.id, site_kind: "doc", site_role: "owner" })]);
  });
});
