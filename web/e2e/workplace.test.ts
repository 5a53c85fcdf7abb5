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

  test("before six in the morning the greeting says it is late", async () => {
    const b = await openSignedIn(member, "#/work", "[data-testid=workbench]");
    open.push(b);
    await b.page.clock.setFixedTime(new Date(2026, 11, 16, 5, 59));
    await b.page.reload();
    await b.page.getByRole("heading", { name: /^夜深了，/ }).waitFor();
  });
});
