// The workplace hub in Chromium against the work stand-in: counts and badges, the admin-only
// settings (refused by the service for others), the sites hand-over to the drive and a failing /me.
import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";
import type { Browser } from "./browser";
import { clearFaults, injectFault, MatrixUser, testApi } from "./devstack";
import { openSignedIn } from "./signedIn";

let admin: MatrixUser;
let member: MatrixUser;
const open: Browser[] = [];

async function hub(user: MatrixUser, hash = "#/work"): Promise<Browser> {
  const b = await openSignedIn(user, hash, "[data-testid=workbench]");
  open.push(b);
  return b;
}

beforeAll(async () => {
  admin = await MatrixUser.create("acme", { displayname: "审批管理员" });
  member = await MatrixUser.create("acme", { displayname: "普通同事" });
  await testApi("PUT", "/orgs/acme/work/admins", { admins: [admin.userId] });
});
afterEach(async () => {
  await clearFaults();
  while (open.length) await open.pop()!.close();
});
afterAll(() => testApi("PUT", "/orgs/acme/work/admins", { admins: [] }));

describe("workplace hub", () => {
  test("a request waiting for me shows in the badge and the to-approve card; admins get the settings", async () => {
    await testApi("POST", "/orgs/acme/approvals", { assignee: admin.userId, applicant: member.userId, title: "出差申请 <b>上海</b>" });
    const { page } = await hub(admin);
    const nav = page.getByRole("navigation", { name: "工作台" });
    await nav.getByRole("button", { name: /审批\s*1/ }).waitFor({ timeout: 15_000 });
    await page.getByText("· 出差申请 <b>上海</b>").waitFor();
    expect(await page.getByTestId("work-summary").innerText()).toBe("你有 1 件事要处理");
    await nav.getByRole("button", { name: "工作台设置" }).click();
    await page.getByText("去组织架构 ›").waitFor();
    expect(await page.getByTestId("builtin-admins").innerText()).not.toBe("");
    await page.getByRole("button", { name: "保存设置" }).click();
    await page.getByText("已保存").waitFor();
  });

  test("settings picks survive reloads from other screens, and a stored value changed underneath is pointed out", async () => {
    await admin.gateway("PUT", "/work/settings", { admins: [admin.userId], review_viewers: [] });
    // Sharing a room puts the colleague in the admin's people search.
    await member.join(await admin.createRoom({ invite: [member] }));
    const { page } = await hub(admin, "#/work/settings");
    const viewers = page.locator("section").filter({ hasText: "复盘查看人" });
    await viewers.getByPlaceholder("添加复盘查看人").fill(member.userId.slice(1).split(":")[0]!);
    await viewers.getByRole("option", { name: /普通同事/ }).click();
    await page.locator("h1").click();
    const reloaded = () => page.waitForResponse((r) => r.request().method() === "GET" && r.url().endsWith("/_dovrask/work/settings"));
    const fire = () => page.evaluate(() => window.dispatchEvent(new Event("work:changed")));
    let loaded = reloaded();
    await fire();
    await loaded;
    await viewers.getByText("普通同事").waitFor();
    expect(await page.getByText("已保存的设置刚被别人改过", { exact: false }).count()).toBe(0);

    await admin.gateway("PUT", "/work/settings", { admins: [admin.userId], review_viewers: [admin.userId] });
    loaded = reloaded();
    await fire();
    await loaded;
    await page.getByText("已保存的设置刚被别人改过", { exact: false }).waitFor();
    await viewers.getByText("普通同事").waitFor();
    await page.getByRole("button", { name: "保存设置" }).click();
    await page.getByText("已保存", { exact: true }).waitFor();
    expect((await admin.gateway<{ review_viewers: string[] }>("GET", "/work/settings")).body.review_viewers).toEqual([member.userId]);
    await expect.poll(() => page.getByText("已保存的设置刚被别人改过", { exact: false }).count()).toBe(0);
    await admin.gateway("PUT", "/work/settings", { admins: [admin.userId], review_viewers: [] });
  });

  test("someone who is not an admin sees no settings entry, and the service refuses the save", async () => {
    const { page } = await hub(member, "#/work/settings");
    await page.getByText("保存设置").waitFor();
    expect(await page.getByRole("navigation", { name: "工作台" }).getByText("工作台设置").count()).toBe(0);
    await page.getByRole("button", { name: "保存设置" }).click();
    await page.getByText("只有工作台管理员可以修改设置").waitFor();
    expect((await member.gateway("PUT", "/work/settings", { admins: [member.userId], review_viewers: [] })).status).toBe(403);
    const settings = await admin.gateway<{ admins: string[] }>("GET", "/work/settings");
    expect(settings.body.admins).not.toContain(member.userId);
  });

  test("the sites route moves to the drive without a history entry of its own", async () => {
    const { page } = await hub(member);
    await page.evaluate(() => (location.hash = "#/work/sites"));
    await page.waitForFunction(() => location.hash === "#/drive/sites");
    await page.goBack();
    await page.waitForFunction(() => location.hash !== "#/drive/sites");
    expect(await page.evaluate(() => location.hash)).toBe("#/work");
  });

  test("a failing /me keeps the counts loading until a later refresh; a crafted route id stays in its own path", async () => {
    await injectFault({ method: "GET", path: "/_dovrask/work/me", status: 500 });
    const { page } = await hub(member);
    await page.getByText("正在加载待办…").waitFor();
    expect(await page.getByTestId("work-badge").count()).toBe(0);
    await clearFaults();
    await page.getByRole("button", { name: "刷新" }).click();
    await page.getByText("待办都清空了，享受一下 ☕").waitFor();
    const crafted = await member.gateway("GET", "/work/approval/instances/" + encodeURIComponent("../../me"));
    expect(crafted.status).toBe(404);
  });

  test("one sentence fills the expense form with marks; a refused submit keeps it, a later one files the request", async () => {
    const { page } = await hub(member);
    const sentence = page.getByRole("textbox", { name: /一句话发起审批/ });
    await sentence.fill("报销上周去新加坡的出租车 320 元");
    await sentence.press("Enter");
    const form = page.locator("[data-request-form=tpl_expense]");
    await form.waitFor();
    for (const key of ["amount", "currency", "expense_type", "reason"]) await form.locator(`[data-field=${key}] [data-ai-mark]`).waitFor();
    expect(await form.getByRole("spinbutton", { name: "金额" }).inputValue()).toBe("320");
    expect(await form.locator("[data-currency]").innerText()).toBe("S$");
    expect(await form.innerText()).toContain("根据「报销上周去新加坡的出租车 320 元」填好了 4 项");

    await injectFault({ method: "POST", path: "/_dovrask/work/approval/instances", status: 500, error: "审批服务暂时不可用", times: 1 });
    await form.getByRole("button", { name: "提交" }).click();
    await page.getByText("审批服务暂时不可用").waitFor();
    expect(await form.getByRole("spinbutton", { name: "金额" }).inputValue()).toBe("320");

    await form.getByRole("button", { name: "提交" }).click();
    await page.getByText("已提交，审批人会在 IM 里收到卡片").waitFor();
    await page.waitForFunction(() => /^#\/work\/approval\/mine\/i/.test(location.hash));
    await page.locator("[data-box=mine] [data-approval-item]").first().waitFor();
    const id = decodeURIComponent((await page.evaluate(() => location.hash)).split("/").pop()!);
    const detail = await admin.gateway<{ instance: { ai_filled: boolean; form: Record<string, unknown> } }>("GET", `/work/approval/instances/${id}`);
    expect(detail.body.instance).toMatchObject({ ai_filled: true, form: { amount: 320, currency: "SGD" } });
  });

  test("before six in the morning the greeting says it is late", async () => {
    const b = await openSignedIn(member, "#/work", "[data-testid=workbench]");
    open.push(b);
    await b.page.clock.setFixedTime(new Date(2026, 11, 16, 5, 59));
    await b.page.reload();
    await b.page.getByRole("heading", { name: /^夜深了，/ }).waitFor();
  });
});
