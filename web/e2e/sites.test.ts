// Hosted sites in Chromium against the sites stand-in: creating a blank site, the frame at the
// site's own origin with its relaunch limit, a hostile site and unsafe launch replies, the site
// card in chat with the reader's role, saving a message into a site, and the site settings with
// their data, versions and audit.
import { readFile } from "node:fs/promises";
import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";
import type { Frame, Page } from "playwright-core";
import type { Browser } from "./browser";
import { CloudUser, MatrixUser, WEB, injectFault, testApi } from "./devstack";
import { chatHash, openSignedIn } from "./signedIn";

let owner: MatrixUser;
let reader: MatrixUser;
const open: Browser[] = [];

async function at(user: MatrixUser, hash: string, ready: string): Promise<Page> {
  const b = await openSignedIn(user, hash, ready);
  open.push(b);
  return b.page;
}

const siteOrigin = (slug: string) => `http://${slug}.acme.qevo-sites.localhost:8012`;
const launches = async () => (await testApi<{ launches: number }>("POST", "/sites/switches", {})).launches;

async function makeSite(user: MatrixUser, name: string, html: string): Promise<string> {
  const r = await user.gateway<{ site: { slug: string } }>("POST", "/sites/", { name, files: [{ path: "index.html", content: html }], publish: true });
  expect(r.status).toBe(200);
  return r.body.site.slug;
}

async function siteFrame(page: Page, slug: string): Promise<Frame> {
  await page.waitForSelector("iframe[sandbox]", { timeout: 20_000 });
  for (let i = 0; i < 100; i++) {
    const f = page.frames().find((x) => x.url().startsWith(siteOrigin(slug) + "/") && !x.url().includes("/_launch"));
    if (f) return f;
    await page.waitForTimeout(100);
  }
  throw new Error("the site frame never loaded");
}

beforeAll(async () => {
  owner = await MatrixUser.create("acme", { displayname: "站长" });
  reader = await MatrixUser.create("acme", { displayname: "读者" });
});
afterEach(async () => {
  await testApi("DELETE", "/sites/switches");
  while (open.length) await open.pop()!.close();
});
afterAll(() => testApi("DELETE", "/sites/switches"));

describe("hosted sites", () => {
  test("a blank site keeps its exact name, escaped in its page, framed at its own origin", async () => {
    const page = await at(owner, "#/drive/sites", "text=怎么让 AI 建站点？");
    await page.getByRole("button", { name: "＋ 新建站点" }).click();
    const name = "  Foo <b>&$& ";
    await page.getByLabel("名称").fill(name);
    await page.getByRole("button", { name: "建一个空白站点" }).click();
    await page.waitForFunction(() => /^#\/drive\/site\/[a-z][a-z0-9-]+\/settings$/.test(location.hash));
    const slug = (await page.evaluate(() => location.hash)).split("/")[3]!;
    const detail = await owner.gateway<{ site: { name: string } }>("GET", `/sites/${slug}`);
    expect(detail.body.site.name).toBe(name);

    await page.evaluate((s) => (location.hash = `#/drive/site/${s}`), slug);
    const frame = await siteFrame(page, slug);
    const el = page.locator("iframe[sandbox]");
    expect(await el.getAttribute("sandbox")).toBe("allow-scripts allow-same-origin allow-forms allow-popups allow-downloads allow-modals");
    expect(await el.getAttribute("referrerpolicy")).toBe("no-referrer");
    await frame.waitForFunction(() => document.getElementById("hi")?.textContent?.startsWith("你好，站长"));
    expect(await frame.evaluate(() => [document.title, document.querySelector("h1")!.textContent, document.querySelector("b")])).toEqual([name.trim(), "👋 " + name, null]);
  });

  test("an expired session relaunches three times, then the frame stays", async () => {
    const slug = await makeSite(owner, "过期站点", "<!doctype html><html><head><title>x</title></head><body>x</body></html>");
    await testApi("POST", "/sites/switches", { session_ms: 0 });
    const before = await launches();
    const page = await at(owner, `#/drive/site/${slug}`, "iframe[sandbox]");
    await expect.poll(async () => (await launches()) - before, { timeout: 20_000 }).toBe(4);
    await page.waitForTimeout(2_000);
    expect((await launches()) - before).toBe(4);
  });

  test("a hostile site reaches neither the app nor its window; spoofed messages relaunch nothing", async () => {
    const html = `<!doctype html><html><head><title>h</title></head><body><p id="out"></p><script>
      const out = [];
      try { out.push(typeof parent.__DOVRASK_HOST__); out.push(String(parent.localStorage.length)); } catch (e) { out.push("blocked"); }
      try { top.location.href = "http://evil.example/"; out.push("navigated"); } catch (e) { out.push("no-top"); }
      const f = document.createElement("iframe"); f.srcdoc = "<script>parent.parent.postMessage({type:'dovrask:expired'}, '*')<\\/script>"; document.body.appendChild(f);
      document.getElementById("out").textContent = out.join(",");
    </script></body></html>`;
    const slug = await makeSite(owner, "恶意站点", html);
    const start = await launches();
    const page = await at(owner, `#/drive/site/${slug}`, "iframe[sandbox]");
    const frame = await siteFrame(page, slug);
    await frame.waitForFunction(() => document.getElementById("out")?.textContent !== "");
    expect(await frame.evaluate(() => document.getElementById("out")!.textContent)).toBe("blocked,no-top");
    await page.evaluate(() => window.postMessage({ type: "dovrask:expired" }, "*"));
    await page.waitForTimeout(1_500);
    expect((await launches()) - start).toBe(1);
    expect(page.url().startsWith(WEB)).toBe(true);
  });

  test.each([
    ["the app's own origin", { url: `${WEB}/index.html`, origin: WEB }],
    ["a javascript address", { url: "javascript:alert(1)", origin: "null" }],
  ])("a launch reply at %s is blocked", async (_, reply) => {
    const slug = await makeSite(owner, "被篡改的站点", "<p>x</p>");
    const b = await openSignedIn(owner, "#/drive", "body");
    open.push(b);
    const cors = { "access-control-allow-origin": WEB, "access-control-allow-headers": "authorization, content-type", "access-control-allow-methods": "POST" };
    await b.page.route("**/_dovrask/sites/*/launch", (route) =>
      route.request().method() === "OPTIONS" ? route.fulfill({ status: 204, headers: cors }) : route.fulfill({ status: 200, headers: cors, contentType: "application/json", body: JSON.stringify(reply) }),
    );
    await b.page.evaluate((s) => (location.hash = `#/drive/site/${s}`), slug);
    await b.page.getByText("站点地址不安全，已拦截").waitFor({ timeout: 20_000 });
    expect(await b.page.locator("iframe").count()).toBe(0);
  });

  test("a site link in chat shows the reader's role, and a clip goes only into a site one may write to", async () => {
    const shared = await makeSite(owner, "预算台账", "<p>预算</p>");
    const viewOnly = await makeSite(owner, "只读站点", "<p>只读</p>");
    await owner.gateway("PUT", `/sites/${shared}/permissions`, { add: [{ role: "writer", type: "user", subject: reader.userId }] });
    await owner.gateway("PUT", `/sites/${viewOnly}/permissions`, { add: [{ role: "viewer", type: "user", subject: reader.userId }] });
    const room = await owner.createRoom({ name: "预算群", invite: [reader] });
    await reader.join(room);
    const eventId = await owner.send(room, "三月预算已确认");
    const page = await at(reader, chatHash(room), "[data-timeline]");
    await page.locator("[data-timeline] [data-row-key]", { hasText: "三月预算已确认" }).waitFor();
    // A link on the site origin is known once the origin template is: the chat has asked by now.
    await owner.send(room, `看这里 ${siteOrigin(viewOnly)}/`);
    const card = page.locator(`[data-site-card=${viewOnly}]`);
    await card.getByText("我是只读者 · v1").waitFor({ timeout: 20_000 });
    expect(await card.innerText()).toContain("只读站点");

    const row = page.locator("[data-timeline] [data-row-key]", { hasText: "三月预算已确认" });
    await row.click({ button: "right" });
    await page.getByRole("menuitem", { name: "收进站点" }).click();
    const dialog = page.getByRole("dialog");
    const site = dialog.getByRole("combobox", { name: "站点" });
    await site.waitFor();
    const options = await site.locator("option").allInnerTexts();
    expect(options.some((o) => o.includes("预算台账"))).toBe(true);
    expect(options.some((o) => o.includes("只读站点"))).toBe(false);
    await dialog.getByLabel("备注（可选）").fill("  月底前  ");
    await dialog.getByRole("button", { name: "收进" }).click();
    await page.getByText("已收进站点「预算台账」的「主页」").waitFor();
    const { clips } = await testApi<{ clips: Array<{ event_id: string; note?: string }> }>("GET", `/orgs/acme/sites/${shared}/clips`);
    expect(clips).toEqual([expect.objectContaining({ event_id: eventId, note: "月底前" })]);
  });
});

describe("site entries of the drive", () => {
  test("a failed reload of the site's details keeps the frame up with the error and a retry", async () => {
    const slug = await makeSite(owner, "刷新失败的站点", "<h1 id=hi>还在</h1>");
    const page = await at(owner, `#/drive/site/${slug}`, "iframe[sandbox]");
    const frame = await siteFrame(page, slug);
    await frame.locator("#hi").waitFor();
    await injectFault({ method: "GET", path: `/_dovrask/sites/${slug}`, status: 502, error: "网关开小差", times: 1 });
    await page.evaluate(() => window.dispatchEvent(new Event("work:changed")));
    await page.getByRole("alert").getByText("站点信息没刷新成功：网关开小差").waitFor();
    expect(await page.locator("iframe[sandbox]").count()).toBe(1);
    expect(await frame.locator("#hi").textContent()).toBe("还在");
    await page.getByRole("alert").getByRole("button", { name: "重试" }).click();
    await expect.poll(() => page.getByText("站点信息没刷新成功", { exact: false }).count()).toBe(0);
    await page.getByText("刷新失败的站点").first().waitFor();
  });

  test("a site entry sent to chat as a drive card, or opened at its drive address, opens the site", async () => {
    const slug = await makeSite(owner, "网盘里的站点", "<h1>站点首页</h1>");
    const room = await owner.createRoom({ name: "站点卡片群" });
    const entry = `site-entry-${slug}`;
    await owner.send(room, "[网盘文件] 网盘里的站点", { "com.dovrask.drive": { item_id: entry, name: "网盘里的站点", kind: "site" } });
    const page = await at(owner, chatHash(room), "[data-drive-card]");
    // The stand-in's drive places no sites in folders; this is its reply for one that is.
    await page.route(`**/_dovrask/drive/items/${entry}`, (r) =>
      r.request().method() === "OPTIONS"
        ? r.fulfill({ status: 204, headers: { "access-control-allow-origin": "*", "access-control-allow-headers": "authorization, content-type" } })
        : r.fulfill({ json: { item: { id: entry, kind: "site", name: "网盘里的站点", site_slug: slug, site_kind: "app" } }, headers: { "access-control-allow-origin": "*" } }),
    );
    const atSite = () => page.waitForFunction((s) => location.hash === `#/drive/site/${s}`, slug);
    await page.locator(`[data-drive-card="${entry}"]`).click();
    await atSite();
    await siteFrame(page, slug);

    await page.evaluate(() => (location.hash = "#/drive/recent"));
    await page.evaluate((e) => (location.hash = `#/drive/f/${e}`), entry);
    await atSite();
    await siteFrame(page, slug);
    // The drive address left no step behind: back returns to where the user was.
    await page.goBack();
    await page.waitForFunction(() => location.hash === "#/drive/recent");
  });
});

describe("site settings", () => {
  test("pages: an address is lower-cased while typing, bad ones cannot be created, four segments take no sub-page", async () => {
    const slug = await makeSite(owner, "页面站点", "<p>x</p>");
    for (const path of ["/a", "/a/b", "/a/b/c"]) expect((await owner.gateway("POST", `/sites/${slug}/pages`, { path, title: path })).status).toBe(200);
    const page = await at(owner, `#/drive/site/${slug}/settings/pages`, "[data-page='/']");
    await page.locator("[data-page='/']").getByRole("button", { name: "＋子页面" }).click();
    const dialog = page.getByRole("dialog");
    const address = dialog.getByLabel("地址（小写字母、数字和 -）");
    await address.fill("Budget");
    expect(await address.inputValue()).toBe("budget");
    const create = dialog.getByRole("button", { name: "建好" });
    for (const bad of ["-abc", "a".repeat(41)]) {
      await address.fill(bad);
      expect(await create.isDisabled()).toBe(true);
    }
    await address.fill("budget");
    await create.click();
    await page.getByText("已建好").waitFor();
    await page.locator("[data-page='/budget']").waitFor();
    const detail = await owner.gateway<{ pages: Array<{ path: string; title: string }> }>("GET", `/sites/${slug}`);
    expect(detail.body.pages.find((p) => p.path === "/budget")?.title).toBe("budget");

    await page.locator("[data-page='/a/b/c']").getByRole("button", { name: "＋子页面" }).click();
    await page.getByRole("dialog").getByLabel("地址（小写字母、数字和 -）").fill("d");
    await page.getByRole("dialog").getByRole("button", { name: "建好" }).click();
    await page.locator("[data-page='/a/b/c/d']").waitFor();
    expect(await page.locator("[data-page='/a/b/c/d']").getByRole("button", { name: "＋子页面" }).count()).toBe(0);
  });

  test("a channel owner publishes only their channel; a viewer then sees the new version", async () => {
    const made = await owner.gateway<{ site: { slug: string } }>("POST", "/sites/", { name: "频道", files: [{ path: "index.html", content: "<p>x</p>" }] });
    const slug = made.body.site.slug;
    await owner.gateway("PUT", `/sites/${slug}/permissions`, { add: [{ role: "viewer", type: "user", subject: reader.userId }] });
    await owner.gateway("POST", `/sites/${slug}/pages`, { path: "/ops", title: "运维", owners: [reader.userId] });
    const page = await at(reader, `#/drive/site/${slug}/settings`, "text=发布");
    const mine = page.getByRole("button", { name: "发布「运维」" });
    expect(await mine.isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "整站发布" }).count()).toBe(0);
    await owner.gateway("POST", `/sites/${slug}/publish`, { note: "首发" });
    await page.reload();
    await mine.click();
    await page.getByText("已发布 v2（只发 运维）").waitFor();
    const seen = await reader.gateway<{ site: { published_version: number } }>("GET", `/sites/${slug}`);
    expect(seen.body.site.published_version).toBe(2);
  });

  test("a viewer goes from page to page by the site's own menu; a page that does not inherit stays shut to them", async () => {
    const nav = "<!doctype html><html><head><title>多页</title></head><body><nav id=nav></nav>";
    const files = [
      { path: "index.html", content: `${nav}<h1>总览页</h1><script>dovrask.pages.renderNav('#nav')</script></body></html>` },
      { path: "pages/budget/index.html", content: `${nav}<h1>预算页</h1><script>dovrask.pages.renderNav('#nav')</script></body></html>` },
      { path: "pages/plan/index.html", content: `${nav}<h1>计划页</h1></body></html>` },
    ];
    const slug = (await owner.gateway<{ site: { slug: string } }>("POST", "/sites/", { name: "多页站点", files })).body.site.slug;
    await owner.gateway("POST", `/sites/${slug}/pages`, { path: "/budget", title: "预算" });
    await owner.gateway("POST", `/sites/${slug}/pages`, { path: "/plan", title: "计划" });
    await owner.gateway("PATCH", `/sites/${slug}/pages`, { page: "/plan", restricted: true });
    await owner.gateway("POST", `/sites/${slug}/publish`, { note: "v1" });
    await owner.gateway("PUT", `/sites/${slug}/permissions`, { add: [{ role: "viewer", type: "user", subject: reader.userId }] });

    const page = await at(reader, `#/drive/site/${slug}`, "iframe[sandbox]");
    const frame = await siteFrame(page, slug);
    await frame.waitForFunction(() => document.querySelector("h1")?.textContent === "总览页" && document.querySelectorAll("#nav a").length === 2);
    expect(await frame.evaluate(() => [...document.querySelectorAll("#nav a")].map((a) => a.textContent))).toEqual(["主页", "预算"]);
    await frame.locator("#nav a", { hasText: "预算" }).click();
    await frame.waitForFunction(() => document.querySelector("h1")?.textContent === "预算页");
    // The viewer's own session asks for the page that does not inherit.
    const shut = await frame.evaluate(async () => {
      const base = (/^\/_s\/[A-Za-z0-9_-]+\//.exec(location.pathname) ?? ["/"])[0];
      const r = await fetch(base + "plan/", { credentials: "same-origin" });
      return [r.status, (await r.text()).includes("计划页")];
    });
    expect(shut).toEqual([403, false]);
  });

  test("the organisation policy saves departments split at either comma", async () => {
    const admin = await (await CloudUser.as("admin@acme.example")).enter("acme");
    const page = await at(admin, "#/drive/site/_policy", "text=谁能建站点");
    await page.getByLabel("指定部门").click();
    await page.getByText("已保存").waitFor();
    const field = page.getByLabel("部门名，逗号分隔");
    await field.fill("财务，人事, 行政,,");
    await field.blur();
    await expect.poll(async () => (await admin.gateway<{ creator_depts_text: string[] }>("GET", "/sites/admin/policy")).body.creator_depts_text).toEqual(["财务", "人事", "行政"]);
    await admin.gateway("PUT", "/sites/admin/policy", { creators: "all" });
  });

  test("an AI change shows in the audit with its agent and the user's confirmation; a viewer has no audit tab", async () => {
    const slug = await makeSite(owner, "审计站点", "<p>x</p>");
    await owner.gateway("PUT", `/sites/${slug}/permissions`, { add: [{ role: "viewer", type: "user", subject: reader.userId }] });
    await testApi("POST", `/orgs/acme/sites/${slug}/ai`, { user_id: owner.userId, name: "站长", agent: "Claude", confirmed: true, files: { "index.html": "<p>AI 改过</p>" } });
    const page = await at(owner, `#/drive/site/${slug}/settings/audit`, "[data-audit]");
    const row = page.locator("[data-audit='files.update']");
    expect(await row.innerText()).toContain("✦ 经 Claude · 本人已确认");
    expect(await page.locator("[data-audit='site.create']").innerText()).toContain("新建站点");

    const other = await at(reader, `#/drive/site/${slug}/settings/audit`, "role=tablist");
    expect(await other.getByRole("tab").allInnerTexts()).toEqual(["概览", "页面", "权限"]);
    await other.getByText("链接").first().waitFor();
    expect((await reader.gateway("GET", `/sites/${slug}/audit?limit=200`)).status).toBe(403);
  });

  test("versions: a page rollback sends its path; a diff of four files opens collapsed, of three open", async () => {
    const four = ["index.html", "a.js", "b.js", "c.js"];
    const made = await owner.gateway<{ site: { slug: string } }>("POST", "/sites/", { name: "版本", files: four.map((path) => ({ path, content: "1" })), publish: true });
    const slug = made.body.site.slug;
    await owner.gateway("POST", `/sites/${slug}/pages`, { path: "/ops", title: "运维", owners: [reader.userId] });
    await owner.gateway("PUT", `/sites/${slug}/permissions`, { add: [{ role: "viewer", type: "user", subject: reader.userId }] });
    await testApi("POST", `/orgs/acme/sites/${slug}/ai`, { user_id: owner.userId, name: "站长", agent: "Claude", files: Object.fromEntries(four.map((f) => [f, "2"])) });
    const page = await at(owner, `#/drive/site/${slug}/settings/versions`, "[data-version]");
    await page.getByRole("button", { name: "看草稿改了什么" }).click();
    await page.locator("[data-diff] [data-file]").first().waitFor();
    expect(await page.locator("[data-diff] details[open]").count()).toBe(0);
    await page.getByRole("dialog").getByRole("button", { name: "关闭" }).click();
    await owner.gateway("POST", `/sites/${slug}/publish`, { note: "四个文件" });
    await testApi("POST", `/orgs/acme/sites/${slug}/ai`, { user_id: owner.userId, name: "站长", agent: "Claude", files: { "a.js": "3", "b.js": "3", "c.js": "3" } });
    await page.reload();
    await page.getByRole("button", { name: "看草稿改了什么" }).click();
    await page.locator("[data-diff] [data-file]").first().waitFor();
    expect(await page.locator("[data-diff] details[open]").count()).toBe(3);

    const channel = await at(reader, `#/drive/site/${slug}/settings/versions`, "[data-version]");
    expect(await channel.getByRole("combobox", { name: "回滚范围" }).locator("option").allInnerTexts()).toEqual(["运维（/ops）"]);
    expect(await channel.getByText("当前", { exact: true }).count()).toBe(0);
    const sent = channel.waitForRequest((r) => r.url().endsWith(`/sites/${slug}/rollback`));
    await channel.locator("[data-version='1']").getByRole("button", { name: "这一页回滚到此版本" }).click();
    await channel.getByRole("dialog").getByRole("button", { name: /确定|确认|好/ }).click();
    expect(JSON.parse((await sent).postData() ?? "{}")).toEqual({ version: 1, page: "/ops" });
    await channel.getByText(/已回滚，发布为 v\d+/).waitFor();
  });

  describe("data", () => {
    const ai = (slug: string, change: Record<string, unknown>) => testApi("POST", `/orgs/acme/sites/${slug}/ai`, { user_id: owner.userId, name: "站长", agent: "Claude", ...change });
    const ledger = { name: "ledger", label: "台账", fields: { item: { label: "事项", type: "text" }, amount: { label: "金额", type: "number" }, who: { label: "经手人", type: "people" } } };

    test("records page by 50; a search on page three starts again at one; the export is the site's and the table's", async () => {
      const slug = await makeSite(owner, "数据站点", "<p>x</p>");
      const rows = Array.from({ length: 120 }, (_, i) => ({ item: i % 10 === 0 ? `差旅 ${i}` : `办公 ${i}`, amount: i, who: [{ name: "王伟" }, { name: "李娜" }] }));
      await ai(slug, { schema: [ledger], rows: { ledger: rows } });
      const page = await at(owner, `#/drive/site/${slug}/settings/data`, "#site-records");
      const records = page.locator("#site-records");
      await records.getByText("共 120 条").waitFor();
      expect(await records.locator("tbody tr").count()).toBe(50);
      expect(await records.locator("tbody tr").first().innerText()).toContain("王伟、李娜");
      for (let i = 0; i < 2; i++) {
        const first = await records.locator("tbody tr").first().innerText();
        await records.getByRole("button", { name: "下一页" }).click();
        await expect.poll(() => records.locator("tbody tr").first().innerText()).not.toBe(first);
      }
      expect(await records.locator("tbody tr").count()).toBe(20);
      expect(await records.getByRole("button", { name: "下一页" }).count()).toBe(0);

      const sent = page.waitForRequest((r) => r.url().endsWith(`/sites/${slug}/data/ledger/query`) && JSON.parse(r.postData() ?? "{}").q === "差旅");
      await records.getByLabel("搜索").fill("差旅");
      expect(JSON.parse((await sent).postData() ?? "{}")).toEqual({ limit: 50, q: "差旅" });
      await records.getByText("共 12 条").waitFor();
      expect(await records.getByRole("button", { name: "回到第一页" }).count()).toBe(0);

      const download = page.waitForEvent("download");
      await records.getByRole("button", { name: "导出 CSV" }).click();
      const file = await download;
      expect(file.suggestedFilename()).toBe("数据站点-ledger.csv");
      const csv = await readFile(await file.path(), "utf8");
      expect(csv.split("\n")[0]).toContain("事项");
      expect(csv.split("\n")).toHaveLength(121 + (csv.endsWith("\n") ? 1 : 0));
      const audit = await owner.gateway<{ items: Array<{ action: string }> }>("GET", `/sites/${slug}/audit?limit=200`);
      expect(audit.body.items.some((a) => a.action === "data.export")).toBe(true);
    });

    test("a deleted table comes back from the bin, and a hidden field comes back with its values", async () => {
      const slug = await makeSite(owner, "回收站点", "<p>x</p>");
      await ai(slug, { schema: [ledger], rows: { ledger: [{ item: "打印纸", amount: 30, who: [] }] } });
      await ai(slug, { schema: [{ ...ledger, fields: { item: ledger.fields.item, who: ledger.fields.who } }] });
      const page = await at(owner, `#/drive/site/${slug}/settings/data`, "[data-table=ledger]");
      const field = page.locator("[data-table=ledger] [data-hidden-field=amount]");
      expect(await field.innerText()).toMatch(/已删除，.+清除/);
      await field.getByRole("button", { name: "恢复" }).click();
      await page.getByText("已恢复字段「金额」").waitFor();
      await field.waitFor({ state: "detached" });

      await page.locator("[data-table=ledger]").getByRole("button", { name: "删除" }).click();
      const dialog = page.getByRole("dialog");
      expect(await dialog.innerText()).toContain("删除数据表「台账」？表和 1 条记录进回收站");
      await dialog.getByRole("button", { name: "确定" }).click();
      await page.getByText("已移到回收站").waitFor();
      const binned = page.locator("[data-trash=ledger]");
      expect(await binned.innerText()).toContain("站长 删除于 刚刚");
      await binned.getByRole("button", { name: "恢复" }).click();
      await page.getByText("已恢复数据表「台账」").waitFor();
      await page.locator("#site-records").getByText("共 1 条").waitFor();
      expect(await page.locator("#site-records tbody").innerText()).toContain("打印纸");
    });

    test("a requester withdraws their view request; the table's owner approves another and previews it", async () => {
      const made = await owner.gateway<{ site: { slug: string } }>("POST", "/sites/", { name: "视图站点", files: [{ path: "index.html", content: "<p>x</p>" }], publish: true });
      const slug = made.body.site.slug;
      await owner.gateway("PUT", `/sites/${slug}/permissions`, { add: [{ role: "viewer", type: "user", subject: reader.userId }] });
      await owner.gateway("POST", `/sites/${slug}/pages`, { path: "/ops", title: "运维", owners: [reader.userId] });
      await ai(slug, { schema: [ledger], rows: { ledger: [{ item: "打印纸", amount: 30 }, { item: "墨盒", amount: 70 }] } });
      const ask = (name: string) => testApi("POST", `/orgs/acme/sites/${slug}/ai`, { user_id: reader.userId, name: "读者", agent: "Claude", view_requests: [{ name, label: name, collection: "ledger", mode: "summary", measures: [{ fn: "sum", field: "amount" }], page: "/ops" }] });
      await ask("早先的");
      await ask("总额");

      const mine = await at(reader, `#/drive/site/${slug}/settings/data`, "[data-view-request]");
      const early = mine.locator("[data-view-request]", { hasText: "视图「早先的」" });
      // The requester edits no page of the table, so the table is known to them only by its name.
      expect(await early.innerText()).toContain("读者 想把「ledger」的合计数字放到「运维」");
      expect(await early.innerText()).toContain("等 站长 确认");
      const withdrawn = mine.waitForRequest((r) => /\/views\/requests\/[^/]+$/.test(r.url()));
      await early.getByRole("button", { name: "撤回" }).click();
      expect(JSON.parse((await withdrawn).postData() ?? "{}")).toEqual({ approve: false });
      await mine.getByText("已撤回").waitFor();
      await early.waitFor({ state: "detached" });

      const page = await at(owner, `#/drive/site/${slug}/settings/data`, "[data-view-request]");
      const request = page.locator("[data-view-request]", { hasText: "视图「总额」" });
      expect(await request.innerText()).toContain("读者 想把「台账」的合计数字放到「运维」");
      expect(await request.innerText()).toContain("批准后能看这一页的人都看得到这些合计数字");
      await request.getByRole("button", { name: "批准" }).click();
      await page.getByText("已批准，视图已生效").waitFor();
      const view = page.locator("[data-view]", { hasText: "总额" });
      expect(await view.innerText()).toContain("来自「台账」，放在「运维」");
      await view.getByRole("button", { name: "预览" }).click();
      const preview = page.getByRole("dialog");
      await preview.locator("tbody tr").first().waitFor();
      expect(await preview.innerText()).toContain("100");
    });
  });
});
