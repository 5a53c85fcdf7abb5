// Approvals in Chromium, each person with their own sign-in, against the work stand-in's flow
// engine: filing, forwarding, deciding in the chat card, conditional steps, withdraw, and templates.
import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";
import type { Browser } from "./browser";
import { MatrixUser, testApi } from "./devstack";
import { chatHash, openSignedIn } from "./signedIn";

let applicant: MatrixUser;
let manager: MatrixUser;
let colleague: MatrixUser;
let admin: MatrixUser;
const open: Browser[] = [];

async function as(user: MatrixUser, hash: string): Promise<Browser> {
  const b = await openSignedIn(user, hash, "[data-testid=workbench]");
  open.push(b);
  return b;
}

interface Detail {
  instance: { id: string; status: string; step: number };
  tasks: { id: string; assignee: string; status: string }[];
}

const file = (form: Record<string, unknown>, template_id = "tpl_expense") => applicant.gateway<Detail>("POST", "/work/approval/instances", { template_id, form, cc: [] });

beforeAll(async () => {
  applicant = await MatrixUser.create("beta", { displayname: "申请人小周" });
  manager = await MatrixUser.create("beta", { displayname: "主管老陈" });
  colleague = await MatrixUser.create("beta", { displayname: "同事小林" });
  admin = await MatrixUser.create("beta", { displayname: "模板管理员" });
  await testApi("POST", "/orgs/beta/directory", { depts: [{ id: "beta-design", name: "设计部" }], people: [{ mxid: applicant.userId, name: "申请人小周", depts: ["beta-design"], manager: manager.userId }] });
  await testApi("PUT", "/orgs/beta/work/admins", { admins: [admin.userId] });
});
afterEach(async () => {
  while (open.length) await open.pop()!.close();
});
afterAll(() => testApi("PUT", "/orgs/beta/work/admins", { admins: [] }));

describe("approvals", () => {
  test("a one-sentence request reaches the manager, who forwards it; the colleague approves in the chat card and the timeline turns green", async () => {
    const a = await as(applicant, "#/work/approval");
    const sentence = a.page.getByRole("textbox", { name: "报销上周去新加坡的出租车 320 元" });
    await sentence.fill("报销上周去新加坡的出租车 320 元");
    await sentence.press("Enter");
    const form = a.page.locator("[data-request-form=tpl_expense]");
    await form.locator("[data-field=amount] [data-ai-mark]").waitFor();
    await form.getByRole("button", { name: "提交" }).click();
    await a.page.waitForFunction(() => /^#\/work\/approval\/mine\/i/.test(location.hash));
    const id = decodeURIComponent((await a.page.evaluate(() => location.hash)).split("/").pop()!);
    await a.page.locator(`[data-request-detail="${id}"]`).getByText("一句话发起").waitFor();

    const b = await as(manager, "#/work/approval/todo");
    // Synapse's user directory answers an empty term with nobody, so the pickers' listing of
    // everyone is answered with the colleague; forwarding itself stays real.
    await b.page.route("**/_matrix/client/v3/user_directory/search", (route) => route.fulfill({ json: { limited: false, results: [{ user_id: colleague.userId, display_name: "同事小林" }] } }));
    await b.page.reload();
    await b.page.getByRole("tab", { name: /待我审批\s*1/ }).waitFor({ timeout: 15_000 });
    await b.page.locator(`[data-approval-item="${id}"]`).click();
    const detail = b.page.locator(`[data-request-detail="${id}"]`);
    await detail.getByRole("button", { name: "转交" }).click();
    const dialog = b.page.getByRole("dialog");
    expect(await dialog.getByRole("button", { name: "确定" }).isDisabled()).toBe(true);
    await dialog.getByRole("textbox").first().fill("同事小林");
    await dialog.getByRole("option", { name: /同事小林/ }).click();
    await dialog.getByRole("button", { name: "确定" }).click();
    await b.page.getByText("已转交").first().waitFor();
    await detail.getByText("（主管老陈 转交/加签）").waitFor();
    // Forwarded by me: the done box says so while the request still waits.
    await b.page.getByRole("tab", { name: "我已审批" }).click();
    await b.page.locator(`[data-box=done] [data-approval-item="${id}"]`).getByText("已转交").waitFor();

    const room = await colleague.syncUntil((s) => Object.keys(s.rooms?.invite ?? {})[0]);
    const c = await as(colleague, "#/work");
    await c.page.evaluate((h) => (location.hash = h), chatHash(room));
    const card = c.page.locator("[data-approval-card]", { hasText: "申请人小周的报销" });
    await card.waitFor({ timeout: 30_000 });
    await card.getByRole("button", { name: "同意" }).click();
    await card.getByText("你已同意").waitFor();

    await a.page.reload();
    const mine = a.page.locator(`[data-request-detail="${id}"]`);
    await mine.getByText("已通过").first().waitFor({ timeout: 15_000 });
    expect(await mine.locator("[data-dot]").evaluateAll((dots) => dots.map((d) => d.getAttribute("data-dot")))).toEqual(["green", "green", "gray", "green"]);
  });

  test("6,000 brings in the admins' step after the manager approves; the applicant withdraws it", async () => {
    const big = (await file({ expense_type: "交通", amount: 6000, currency: "SGD", reason: "包车" })).body;
    const b = await as(manager, `#/work/approval/todo/${big.instance.id}`);
    const detail = b.page.locator(`[data-request-detail="${big.instance.id}"]`);
    await detail.getByRole("button", { name: "同意" }).click();
    await b.page.getByText("已同意").first().waitFor();
    await detail.getByRole("button", { name: "同意" }).waitFor({ state: "detached" });
    expect(await detail.locator("[data-dot]").evaluateAll((dots) => dots.map((d) => d.getAttribute("data-dot")))).toEqual(["green", "green", "ring", "gray"]);
    await detail.locator("[data-timeline] > li").nth(2).getByText("模板管理员").waitFor();

    const a = await as(applicant, `#/work/approval/i/${big.instance.id}`);
    const mine = a.page.locator(`[data-request-detail="${big.instance.id}"]`);
    a.page.once("dialog", (d) => {
      expect(d.message()).toBe("确定撤回这条申请？");
      void d.accept();
    });
    await mine.getByRole("button", { name: "撤回" }).click();
    await a.page.getByText("已撤回").first().waitFor();
    await mine.getByRole("button", { name: "撤回" }).waitFor({ state: "detached" });
    const after = await admin.gateway<Detail>("GET", `/work/approval/instances/${big.instance.id}`);
    expect(after.body.instance.status).toBe("withdrawn");
    expect(after.body.tasks.filter((t) => t.status === "pending")).toEqual([]);

    // A crafted id from the route stays one path segment and finds nothing.
    const asked = a.page.waitForRequest((r) => r.url().includes("/approval/instances/..%2F"));
    await a.page.evaluate(() => (location.hash = "#/work/approval/i/" + encodeURIComponent("../../me")));
    expect((await asked).url()).toMatch(/\/approval\/instances\/\.\.%2F\.\.%2Fme$/);
    await a.page.getByText("加载失败").waitFor();
  });

  test("an admin's new template with a condition is offered and decides its steps; a colleague's save is refused", async () => {
    const name = "出差申请" + Date.now().toString(36);
    const ad = await as(admin, "#/work/approval");
    await ad.page.getByRole("button", { name: "管理审批模板" }).click();
    await ad.page.getByRole("button", { name: "＋ 新建模板" }).click();
    const editor = ad.page.locator("[data-template-editor]");
    await editor.getByRole("textbox", { name: "模板名称，如「出差申请」" }).fill(name);
    const condition = editor.locator("[data-edit-node='1']").getByRole("checkbox");
    expect(await condition.isDisabled()).toBe(true);
    await editor.getByRole("button", { name: "＋ 金额" }).click();
    await condition.check();
    expect(await editor.getByRole("combobox", { name: "条件字段" }).inputValue()).toBe("f2");
    expect(await editor.getByRole("spinbutton", { name: "条件值" }).inputValue()).toBe("5000");
    await editor.getByRole("button", { name: "保存模板" }).click();
    await ad.page.getByText("已保存").waitFor();
    const row = ad.page.locator("[data-template]", { hasText: name });
    expect(await row.innerText()).toContain("2 个字段 · 直属主管");

    const a = await as(applicant, "#/work/approval");
    await a.page.getByRole("button", { name }).click();
    await a.page.getByText("你的直属主管 · 仅当金额>5000").waitFor();
    const id = (await row.getAttribute("data-template"))!;
    expect((await file({ f1: "去深圳", f2: 6000 }, id)).body.tasks.map((t) => t.assignee)).toEqual([manager.userId]);
    expect((await file({ f1: "去深圳", f2: 100 }, id)).body.instance.status).toBe("approved");

    await a.page.evaluate(() => (location.hash = "#/work/approval/templates"));
    await a.page.locator("[data-template]", { hasText: name }).getByRole("button", { name: "编辑" }).click();
    await a.page.getByRole("button", { name: "保存模板" }).click();
    await a.page.getByText("只有工作台管理员可以管理审批模板").waitFor();
    await a.page.locator("[data-template-editor]").waitFor();
    expect(await a.page.getByRole("button", { name: "管理审批模板" }).count()).toBe(0);
  });
});
