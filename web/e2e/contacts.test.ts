// The company directory in Chromium: the contacts page over a structure set through the test
// switch, the person card, and the workspace panel with its cloud-only workspaces and badges.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { clearFaults, CloudUser, injectFault, MatrixUser, testApi, uniqueEmail, WEB } from "./devstack";

const browsers: Browser[] = [];
let owner: MatrixUser;
let zhang: MatrixUser;
let wang: MatrixUser;
let li: MatrixUser;
let pm: MatrixUser;

async function openApp(user: MatrixUser, org: { slug: string; name: string }, cloud?: CloudUser, hash = "#/contacts"): Promise<Page> {
  const b = await launch();
  browsers.push(b);
  const record = { userId: user.userId, deviceId: user.deviceId, homeserver: user.homeserver, accessToken: user.token, refreshToken: user.refreshToken, org };
  await b.context.addInitScript(([r, session, email]) => {
    if (localStorage.getItem("dovrask.sessions")) return;
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
    if (session) localStorage.setItem("dovrask.cloud", JSON.stringify({ token: session, user: { email, name: "测试" } }));
  }, [record, cloud?.session ?? "", cloud?.email ?? ""] as const);
  await b.page.goto(`${WEB}/${hash}`);
  return b.page;
}

const BETA = { slug: "beta", name: "Beta 设计" };
const person = (page: Page, name: string) => page.locator("[data-row-kind=person]", { hasText: name });

beforeAll(async () => {
  owner = await (await CloudUser.as("admin@beta.example")).enter("beta");
  [zhang, wang, li, pm] = await Promise.all([
    MatrixUser.create("beta", { displayname: "张总" }),
    MatrixUser.create("beta", { displayname: "王工" }),
    MatrixUser.create("beta", { displayname: "李四" }),
    MatrixUser.create("beta", { displayname: "产品张三" }),
  ]);
  await testApi("POST", "/orgs/beta/directory", {
    depts: [
      { id: "hq", name: "总部", leaders: [zhang.userId], sort: 1 },
      { id: "rd", name: "研发部", parent_id: "hq", sort: 1 },
      { id: "mk", name: "市场部", sort: 2 },
    ],
    people: [
      { mxid: wang.userId, title: "工程师", depts: ["rd"], manager: zhang.userId, phone: "+86 138-0000 0000", email: "wang+dev@beta.example" },
      { mxid: li.userId, title: "产品经理", depts: ["hq"] },
      { mxid: zhang.userId, title: "总监", depts: ["hq"] },
      { mxid: pm.userId, title: "专员", depts: ["mk"] },
      { mxid: owner.userId, depts: ["mk"] },
    ],
  });
});

afterAll(async () => {
  await clearFaults();
  for (const b of browsers) await b.close();
});

describe("contacts page", () => {
  test("one load for two visits; the tree with breadcrumb and leaders first; a title-only match after name matches", async () => {
    let trees = 0;
    let peoples = 0;
    const page = await openApp(owner, BETA, await CloudUser.as("admin@beta.example"), "#/");
    page.on("request", (r) => {
      if (r.url().endsWith("/_dovrask/directory/tree")) trees++;
      if (r.url().endsWith("/_dovrask/directory/people")) peoples++;
    });
    await page.waitForSelector("[data-conversations]", { timeout: 30_000 });
    await page.evaluate(() => (location.hash = "#/contacts"));
    await page.locator("[data-row-kind=dept]", { hasText: "组织架构" }).waitFor({ timeout: 20_000 });
    await page.evaluate(() => (location.hash = "#/chat"));
    await page.evaluate(() => (location.hash = "#/contacts"));
    await page.locator("[data-row-kind=dept]", { hasText: "我的部门 · 市场部" }).waitFor();
    expect([trees, peoples]).toEqual([1, 1]);

    await page.locator("[data-row-kind=dept]", { hasText: "组织架构" }).click();
    const crumb = page.getByRole("navigation", { name: "面包屑" });
    await expect.poll(() => crumb.innerText()).toMatch(/全公司 · \d+ 人/);
    await page.locator("[data-row-kind=dept]", { hasText: "总部" }).click();
    await expect.poll(() => crumb.innerText()).toContain("总部 · 3 人");
    const names = await page.locator("[data-row-kind=person]").allInnerTexts();
    expect(names[0]).toContain("张总");
    expect(names[0]).toContain("负责人");
    expect(names[1]).toContain("李四");

    await page.getByRole("searchbox").fill("产品");
    await expect.poll(() => page.locator("[data-row-kind=person]").allInnerTexts()).toEqual([expect.stringContaining("产品张三"), expect.stringContaining("李四")]);
    await page.getByRole("searchbox").press("Escape");
    expect(await page.getByRole("searchbox").inputValue()).toBe("");
  });

  test("the person card: kept 8 px inside at the right edge, a dialable phone, the department in contacts, then a direct chat", async () => {
    const page = await openApp(owner, BETA);
    await page.getByRole("searchbox").fill("王工");
    const row = person(page, "王工");
    await row.waitFor({ timeout: 30_000 });
    // A press at the window's right edge, as from an avatar there.
    await row.locator("[title=查看资料]").evaluate((el) => el.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: window.innerWidth - 4, clientY: window.innerHeight - 4 })));
    const card = page.locator("[data-person-card]");
    await card.getByText("工程师").waitFor({ timeout: 20_000 });
    await expect.poll(async () => (await card.boundingBox())?.x).toBe(1280 - 320 - 8);
    const box = (await card.boundingBox())!;
    expect(box.y + box.height).toBeLessThanOrEqual(800 - 8);
    expect(await card.locator("a[href^='tel:']").getAttribute("href")).toBe("tel:+8613800000000");
    expect(await card.locator("a[href^='mailto:']").getAttribute("href")).toBe("mailto:wang%2Bdev%40beta.example");
    await expect.poll(() => card.innerText()).toContain("张总 · 总监");

    await card.getByTitle("在通讯录中查看这个部门").click();
    await expect.poll(() => page.getByRole("navigation", { name: "面包屑" }).innerText()).toContain("研发部 · 1 人");
    expect(await page.getByRole("searchbox").inputValue()).toBe("");

    await person(page, "王工").locator("[title=查看资料]").click();
    await card.getByRole("button", { name: "发消息" }).click();
    await page.waitForFunction(() => location.hash.startsWith("#/chat/!"), undefined, { timeout: 30_000 });
    const roomId = decodeURIComponent(await page.evaluate(() => location.hash.slice("#/chat/".length)));
    const members = await owner.api<{ chunk: Array<{ state_key: string }> }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(roomId)}/members`);
    expect(members.chunk.map((m) => m.state_key)).toContain(wang.userId);
  });

  test("a 500 on people keeps the page; a 404 on the tree shows the upgrade notice; a limited viewer's people leave the hidden out", async () => {
    await injectFault({ path: "/_dovrask/directory/people", method: "GET", user: owner.userId, status: 500 });
    const page = await openApp(owner, BETA);
    await page.locator("[data-row-kind=head]", { hasText: "全部成员" }).waitFor({ timeout: 30_000 });
    expect(await page.locator("[data-row-kind=person]", { hasText: "（我）" }).count()).toBe(1);
    expect(await page.getByRole("status").filter({ hasText: "需要升级网关" }).count()).toBe(0);
    await clearFaults();

    await injectFault({ path: "/_dovrask/directory/tree", method: "GET", user: owner.userId, status: 404 });
    await page.reload();
    await page.getByText("网关还没有组织架构功能（需要升级网关）").waitFor({ timeout: 30_000 });
    await clearFaults();

    await testApi("POST", "/orgs/beta/directory", {
      depts: [{ id: "rd", name: "研发部" }, { id: "mk", name: "市场部" }],
      people: [{ mxid: wang.userId, depts: ["rd"] }, { mxid: pm.userId, depts: ["mk"] }, { mxid: li.userId, depts: ["rd"] }],
      visibility: { [li.userId]: ["rd"] },
    });
    const limited = await openApp(li, BETA, undefined, "#/");
    await limited.waitForSelector("[data-conversations]", { timeout: 30_000 });
    const replied = limited.waitForResponse((r) => r.url().endsWith("/_dovrask/directory/people"), { timeout: 30_000 });
    await limited.evaluate(() => (location.hash = "#/contacts"));
    const reply = await replied;
    const body = (await reply.json()) as { people: Array<{ u: string }>; limited: boolean };
    expect(body.limited).toBe(true);
    expect(body.people.map((p) => p.u)).toContain(wang.userId);
    expect(body.people.map((p) => p.u)).not.toContain(pm.userId);
  });
});

describe("workspace panel", () => {
  test("a cloud workspace without an account switches through the cloud; a member gets the not-admin dialog", async () => {
    const cloud = await CloudUser.signIn(uniqueEmail("panel"), "面板测试");
    const acme = await cloud.enter("acme");
    await testApi("POST", "/orgs/beta/settings", { join_domains: ["beta.example", "acme.example"] });
    try {
      await cloud.api("POST", "/orgs/beta/join");
    } finally {
      await testApi("POST", "/orgs/beta/settings", { join_domains: ["beta.example"] });
    }
    const page = await openApp(acme, { slug: "acme", name: "Acme 科技" }, cloud, "#/org-admin/acme");
    await page.locator("[data-not-admin]").waitFor({ timeout: 30_000 });
    expect(await page.locator("[data-not-admin]").innerText()).toBe("你不是「acme」的管理员，没法审批加入申请。");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => location.hash === "#/me");

    const panel = page.locator("[data-workspace-panel]");
    const beta = panel.locator("[data-workspace=beta]");
    await beta.waitFor({ timeout: 30_000 });
    await beta.getByRole("button", { name: "切换" }).click();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("dovrask.session") ?? "{}").org?.slug === "beta", undefined, { timeout: 30_000 });
    await page.evaluate(() => (location.hash = "#/me"));
    await expect.poll(() => panel.innerText(), { timeout: 30_000 }).toMatch(/Beta 设计[\s\S]*当前/);
    await panel.locator("[data-workspace=acme]").waitFor();
  });

  test("an owner sees a real join request in the badge", async () => {
    const asker = await CloudUser.signIn(uniqueEmail("asker", "elsewhere.example"), "申请人");
    await asker.api("POST", "/orgs/beta/join-request", { note: "请通过" });
    const page = await openApp(owner, BETA, await CloudUser.as("admin@beta.example"), "#/me");
    const entry = page.locator("[data-org-admin]");
    await expect.poll(() => entry.innerText(), { timeout: 30_000 }).toMatch(/\d+ 个加入申请/);
    await entry.click();
    await page.locator("[data-org-admin-dialog][data-tab=members] [data-join-requests]").waitFor();
  });
});
