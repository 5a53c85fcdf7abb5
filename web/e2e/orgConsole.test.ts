// The organisation console in Chromium: which tabs an admin's permissions show, the lock pages,
// tab switches that leave no history entries, and the ways out.
import { afterEach, expect, test } from "vitest";
import { launch, type Browser } from "./browser";
import { CloudUser, MatrixUser, testApi, uniqueEmail, WEB } from "./devstack";
import { openSignedIn } from "./signedIn";

let browser: Browser | undefined;
afterEach(async () => {
  await browser?.close();
  browser = undefined;
});

const navTabs = (b: Browser) => b.page.locator("[data-org-console] nav button").allInnerTexts();

async function admins() {
  const [plain, aiAuditor, nobody] = await Promise.all([MatrixUser.create("beta", { displayname: "子管" }), MatrixUser.create("beta", { displayname: "审计员" }), MatrixUser.create("beta")]);
  await testApi("POST", "/orgs/beta/directory", { depts: [{ id: "hq", name: "总部" }, { id: "eng", name: "研发", parent_id: "hq" }] });
  await testApi("POST", "/orgs/beta/admins", {
    admins: [
      { user_id: plain.userId, role: "sub", scope: ["eng"], perms: ["dept", "member"] },
      { user_id: aiAuditor.userId, role: "sub", scope: ["hq"], perms: ["ai_audit"] },
    ],
  });
  return { plain, aiAuditor, nobody };
}

test("a sub-admin opens the console from the Me menu and sees only what their permissions allow", async () => {
  const { plain } = await admins();
  browser = await openSignedIn(plain, "#/me", "text=管理后台");
  const page = browser.page;
  await page.getByText("管理后台", { exact: true }).first().click();
  await page.waitForSelector("[data-org-console] nav");
  expect(page.url()).toMatch(/#\/admin\/structure$/);
  expect((await navTabs(browser)).map((x) => x.split("\n")[0])).toEqual(["组织架构"]);
  await expect.poll(() => page.locator("[data-org-console] header").innerText()).toContain("子管理员 · 总部/研发");

  await page.evaluate(() => (location.hash = "#/admin/admins"));
  await page.getByText("你没有「管理员」的管理权限").waitFor();
  expect((await navTabs(browser)).map((x) => x.split("\n")[0])).toEqual(["组织架构"]);

  await page.keyboard.press("Escape");
  await page.locator("[data-org-console]").waitFor({ state: "detached" });
  expect(page.url()).toMatch(/#\/me$/);
});

test("ai_audit adds AI audit; a tab switch replaces the entry, so back leaves the console", async () => {
  const { aiAuditor } = await admins();
  browser = await openSignedIn(aiAuditor, "#/me", "text=管理后台");
  const page = browser.page;
  await page.getByText("管理后台", { exact: true }).first().click();
  await page.waitForSelector("[data-org-console] nav");
  expect((await navTabs(browser)).map((x) => x.split("\n")[0])).toEqual(["组织架构", "AI 审计"]);
  await page.locator("[data-org-console] nav [data-tab=ai-audit]").click();
  await expect.poll(() => page.url()).toMatch(/#\/admin\/ai-audit$/);
  expect(await page.locator("[data-org-console] nav [aria-current=page]").innerText()).toContain("AI 审计");
  // The layout still holds the tab it opened with; an address naming that tab switches back.
  await page.evaluate(() => (location.hash = "#/admin/structure"));
  await expect.poll(() => page.locator("[data-org-console] nav [aria-current=page]").innerText()).toContain("组织架构");
  await page.locator("[data-org-console] nav [data-tab=ai-audit]").click();
  await page.goBack();
  await page.goBack();
  await page.locator("[data-org-console]").waitFor({ state: "detached" });
  expect(page.url()).toMatch(/#\/me$/);
});

test("on a phone the tabs are one scrolling row under the header", async () => {
  const { aiAuditor } = await admins();
  browser = await openSignedIn(aiAuditor, "#/admin/ai-audit", "[data-org-console] nav");
  await browser.page.setViewportSize({ width: 390, height: 800 });
  const nav = browser.page.locator("[data-org-console] nav");
  await expect.poll(() => nav.evaluate((el) => getComputedStyle(el).overflowX)).toBe("auto");
  const [first, second] = await nav.locator("button").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().top));
  expect(first).toBe(second);
});

test("someone who is not an admin gets only the lock, an unknown tab opens on structure", async () => {
  const { nobody, plain } = await admins();
  browser = await openSignedIn(nobody, "#/admin/whatever", "[data-org-console]");
  await browser.page.getByText("只有组织管理员可以使用管理后台").waitFor();
  expect(await browser.page.locator("[data-org-console] nav").count()).toBe(0);
  await browser.close();

  browser = await openSignedIn(plain, "#/admin/nonsense", "[data-org-console] nav");
  expect(await browser.page.locator("[data-org-console] nav [aria-current=page]").innerText()).toContain("组织架构");
  await browser.page.getByRole("button", { name: "关闭管理后台" }).click();
  await browser.page.locator("[data-org-console]").waitFor({ state: "detached" });
  expect(browser.page.url()).toMatch(/#\/me$/);
});

test("a super admin edits the first of three sub-admins, who goes last; a save over someone else's change is refused, the edits kept", async () => {
  const [boss, a, b, c] = await Promise.all(["总管", "甲", "乙", "丙"].map((n) => MatrixUser.create("beta", { displayname: n })));
  await testApi("POST", "/orgs/beta/directory", { depts: [{ id: "hq", name: "总部" }, { id: "eng", name: "研发", parent_id: "hq" }] });
  const subAdmin = (u: MatrixUser) => ({ user_id: u.userId, role: "sub", scope: ["hq"], perms: ["dept", "member"] });
  await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: boss.userId, role: "super" }, subAdmin(a!), subAdmin(b!), subAdmin(c!)] });
  browser = await openSignedIn(boss!, "#/admin/admins", "[data-org-console] [data-admin]");
  const page = browser.page;
  const subs = page.getByRole("region", { name: "子管理员" });
  const order = () => subs.locator("[data-admin]").evaluateAll((els) => els.map((e) => e.getAttribute("data-admin")));
  await expect.poll(order).toEqual([a!.userId, b!.userId, c!.userId]);
  expect(await page.locator("[data-admin]").filter({ hasText: "创建者 / 内置" }).count()).toBeGreaterThan(0);

  await subs.locator(`[data-admin="${a!.userId}"]`).getByRole("button", { name: "编辑" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.locator("[data-perm=rules] input").check();
  await dialog.getByText("勾了「全组织设置」").waitFor();
  await dialog.getByRole("button", { name: "保存" }).click();
  await dialog.waitFor({ state: "detached" });
  await expect.poll(order).toEqual([b!.userId, c!.userId, a!.userId]);
  await expect.poll(() => subs.locator(`[data-admin="${a!.userId}"]`).innerText()).toContain("群管控");

  // Someone else changes the list while this page still holds the old one.
  await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: boss.userId, role: "super" }, subAdmin(b!), subAdmin(c!), subAdmin(a!)] });
  await subs.locator(`[data-admin="${b!.userId}"]`).getByRole("button", { name: "编辑" }).click();
  await dialog.locator("[data-perm=status] input").check();
  await dialog.getByRole("button", { name: "保存" }).click();
  await page.getByRole("status").filter({ hasText: "管理员名单在你打开之后被别人改过" }).waitFor();
  expect(await dialog.locator("[data-perm=status] input").isChecked()).toBe(true);
  // The fresh list is loaded under the editor: the second save goes through.
  await expect.poll(() => subs.locator(`[data-admin="${a!.userId}"]`).innerText()).not.toContain("群管控");
  await dialog.getByRole("button", { name: "保存" }).click();
  await dialog.waitFor({ state: "detached" });
  await expect.poll(order).toEqual([c!.userId, a!.userId, b!.userId]);
  await expect.poll(() => subs.locator(`[data-admin="${b!.userId}"]`).innerText()).toContain("停用与恢复账号");
});

test("a workspace owner who signs in by e-mail code in the page opens the console from the Me menu as its creator", async () => {
  const email = uniqueEmail("console");
  const owner = await CloudUser.signIn(email, "控制台主人");
  const slug = await owner.createWorkspace("控制台测试");
  browser = await launch();
  const page = browser.page;
  await page.goto(`${WEB}/#/signin`);
  await page.getByLabel("工作邮箱").fill(email);
  await page.getByRole("button", { name: "继续", exact: true }).click();
  await page.getByLabel("验证码").fill((await testApi<{ code: string }>("GET", `/email-code?email=${encodeURIComponent(email)}`)).code);
  await page.locator(`[data-org="${slug}"]`).click({ timeout: 30_000 });
  await page.waitForSelector("[data-layout]", { timeout: 60_000 });
  await page.evaluate(() => (location.hash = "#/me"));
  await page.getByText("管理后台", { exact: true }).first().click();
  await page.waitForSelector("[data-org-console] nav");
  expect((await navTabs(browser)).map((x) => x.split("\n")[0])).toContain("管理员");
  await page.getByRole("button", { name: /^管理员/ }).first().click();
  await expect.poll(() => page.locator("[data-org-console]").innerText()).toContain("创建者 / 内置");
});
