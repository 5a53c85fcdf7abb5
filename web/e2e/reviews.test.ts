// Quarterly reviews in Chromium against the review stand-in, each person with their own token: a
// lead starts a cycle, owners write with autosave and the coach, a lead comments, turns a comment
// into a goal and rates; conflicts keep the user's text; metrics; archive; crafted module ids.
import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";
import type { Dialog, Page } from "playwright-core";
import type { Browser } from "./browser";
import { MatrixUser, clearFaults, injectFault, testApi } from "./devstack";
import { openSignedIn } from "./signedIn";

interface ModuleReply {
  module: { version: number; status: string; doc: { sections: Record<string, { html?: string; goals?: { objective: string; from_comment: boolean }[] }> } };
}

const run = Date.now().toString(36);
let lead: MatrixUser;
let owner: MatrixUser;
let helper: MatrixUser;
const open: Browser[] = [];
// Pages whose next dialogs a test answers itself; every other dialog is accepted.
const answers = new Map<Page, (d: Dialog) => Promise<void>>();

beforeAll(async () => {
  [lead, owner, helper] = await Promise.all([
    MatrixUser.create("acme", { displayname: `复盘负责人${run}` }),
    MatrixUser.create("acme", { displayname: `模块主人${run}` }),
    MatrixUser.create("acme", { displayname: `参与同事${run}` }),
  ]);
  await testApi("PUT", "/orgs/acme/work/admins", { admins: [lead.userId] });
});
afterEach(async () => {
  while (open.length) await open.pop()!.close();
});
afterAll(() => testApi("PUT", "/orgs/acme/work/admins", { admins: [] }));

async function as(user: MatrixUser, hash: string): Promise<Page> {
  const b = await openSignedIn(user, hash, "[data-testid=workbench]");
  open.push(b);
  b.page.on("dialog", (d) => void (answers.get(b.page) ?? ((x: Dialog) => x.accept()))(d));
  return b.page;
}

let cycles = 0;
// A cycle with one module owned by `owner` (with `helper` contributing), started through the service.
async function moduleWithCycle(): Promise<{ cycleId: string; moduleId: string }> {
  const r = await lead.gateway<{ cycle: { id: string } }>("POST", "/work/review/cycles", {
    name: `${run} 第${++cycles}期`, due: Date.now() + 86_400_000, managers: [lead.userId], prev_id: "", copy_from_prev: false,
    modules: [{ name: `增长${cycles}`, kind: "module", owner: owner.userId, members: [helper.userId] }],
  });
  const detail = await lead.gateway<{ modules: { id: string }[] }>("GET", `/work/review/cycles/${r.body.cycle.id}`);
  return { cycleId: r.body.cycle.id, moduleId: detail.body.modules[0]!.id };
}

const module = async (id: string) => (await owner.gateway<ModuleReply>("GET", `/work/review/modules/${id}`)).body.module;
const section = (page: Page, key: string) => page.locator(`[data-section=${key}]`);
const editor = (page: Page, key: string) => section(page, key).getByRole("textbox");

// Saves of the document, with the time each left the page.
function watchSaves(page: Page): { at: number; url: string }[] {
  const saves: { at: number; url: string }[] = [];
  page.on("request", (r) => {
    if (r.method() === "PUT" && r.url().includes("/_dovrask/work/")) saves.push({ at: Date.now(), url: r.url() });
  });
  return saves;
}

describe("quarterly reviews", () => {
  test("a lead starts a cycle with the default name and due, reusing the last one; two quick edits make one save and the text survives reload", async () => {
    await moduleWithCycle();
    const used = new Set(((await lead.gateway<{ cycles: { name: string }[] }>("GET", "/work/review/cycles")).body.cycles ?? []).map((c) => c.name));
    const page = await as(lead, "#/work/review");
    await page.getByRole("button", { name: "＋ 发起复盘" }).click();
    const dialog = page.getByRole("dialog");
    const now = await page.evaluate(() => ({ year: new Date().getFullYear(), month: new Date().getMonth() }));
    let [year, q] = now.month < 3 ? [now.year - 1, 4] : [now.year, Math.floor(now.month / 3)];
    while (used.has(`${year} Q${q}`)) [year, q] = q === 4 ? [year + 1, 1] : [year, q + 1];
    const name = `${year} Q${q}`;
    expect(await dialog.getByLabel("名称").inputValue()).toBe(name);
    const expectedDue = await page.evaluate(() => {
      const d = new Date(Date.now() + 1_209_600_000);
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
    });
    expect(await dialog.getByLabel("截止日期").inputValue()).toBe(expectedDue);

    // Without modules the previous cycle's are reused; with the box off there is nothing to start.
    const reuse = dialog.getByRole("checkbox", { name: `沿用「${run} 第${cycles}期」的模块和人员`, exact: false });
    await reuse.uncheck();
    const creates: string[] = [];
    page.on("request", (r) => r.method() === "POST" && r.url().endsWith("/work/review/cycles") && creates.push(r.postData() ?? ""));
    await dialog.getByRole("button", { name: "发起" }).click();
    await page.getByText("至少添加一个模块或成员").waitFor();
    expect(creates).toEqual([]);
    await reuse.check();
    await dialog.getByRole("button", { name: "发起" }).click();
    await page.getByText("已发起，复盘助手会通知每个人").waitFor();
    await page.waitForFunction(() => /^#\/work\/review\/c\/c/.test(location.hash));
    await page.getByTestId("module-line").filter({ hasText: `增长${cycles}` }).waitFor();
    expect(JSON.parse(creates[0]!)).toMatchObject({ name, copy_from_prev: true, modules: [] });
    const cycle = (await lead.gateway<{ cycles: { id: string; name: string; due: number }[] }>("GET", "/work/review/cycles")).body.cycles.find((c) => c.name === name)!;
    const due = await page.evaluate((ms) => [new Date(ms).getHours(), new Date(ms).getMinutes(), new Date(ms).getSeconds()], cycle.due);
    expect(due).toEqual([23, 59, 0]);

    const moduleId = (await lead.gateway<{ modules: { id: string }[] }>("GET", `/work/review/cycles/${cycle.id}`)).body.modules[0]!.id;
    const mine = await as(owner, `#/work/review/m/${moduleId}`);
    const saves = watchSaves(mine);
    await editor(mine, "good").click();
    await mine.keyboard.type("签下 12 家");
    await mine.waitForTimeout(500);
    const second = Date.now();
    await mine.keyboard.type("新客户");
    await mine.getByTestId("save-state").getByText("已保存").waitFor();
    expect(saves).toHaveLength(1);
    expect(saves[0]!.at - second).toBeGreaterThanOrEqual(850);
    await mine.reload();
    await editor(mine, "good").getByText("签下 12 家新客户").waitFor();
    expect((await module(moduleId)).status).toBe("drafting");
  });

  test("another member's save in between takes the conflict path, and the user's text can be put back", async () => {
    const { moduleId } = await moduleWithCycle();
    const page = await as(owner, `#/work/review/m/${moduleId}`);
    await editor(page, "good").waitFor();
    // The contributor writes another section first, through the service with their own token.
    const stored = await module(moduleId);
    const theirs = { sections: { problems: { html: "<p>素材审核慢</p>" } }, attachments: [] };
    expect((await helper.gateway("PUT", `/work/review/modules/${moduleId}/doc`, { doc: theirs, version: stored.version })).status).toBe(200);

    await editor(page, "good").click();
    await page.keyboard.type("我的成果");
    await page.getByText("别人刚刚改过这一页，已载入最新内容").waitFor();
    await editor(page, "problems").getByText("素材审核慢").waitFor();
    await page.getByRole("button", { name: "放回我的修改" }).click();
    await page.getByTestId("save-state").getByText("已保存").waitFor();
    const merged = (await module(moduleId)).doc.sections;
    expect(merged.good!.html).toContain("我的成果");
    expect(merged.problems!.html).toContain("素材审核慢");
  });

  test("submit waits for a stored save of what is on screen: a refused save stops it, a conflict keeps the edit to put back", async () => {
    const { moduleId } = await moduleWithCycle();
    const page = await as(owner, `#/work/review/m/${moduleId}`);
    await editor(page, "good").waitFor();
    const submits: string[] = [];
    page.on("request", (r) => r.method() === "POST" && r.url().endsWith(`/review/modules/${moduleId}/submit`) && submits.push(r.url()));
    await injectFault({ method: "PUT", path: `/_dovrask/work/review/modules/${moduleId}/doc`, status: 502, error: "网关开小差" });
    await editor(page, "good").click();
    await page.keyboard.type("要保住的字");
    await page.getByRole("button", { name: "提交", exact: true }).click();
    await page.getByRole("status").getByText("网关开小差").waitFor();
    await page.getByTestId("save-state").getByText("保存失败").waitFor();
    expect(submits).toEqual([]);
    expect((await module(moduleId)).status).not.toBe("submitted");

    // The failed save was kept and goes again by itself once the service answers.
    await clearFaults();
    await page.getByTestId("save-state").getByText("已保存").waitFor({ timeout: 20_000 });
    expect((await module(moduleId)).doc.sections.good!.html).toContain("要保住的字");

    const stored = await module(moduleId);
    expect((await helper.gateway("PUT", `/work/review/modules/${moduleId}/doc`, { doc: { ...stored.doc, sections: { ...stored.doc.sections, problems: { html: "<p>排期紧</p>" } } }, version: stored.version })).status).toBe(200);
    await editor(page, "good").click();
    await page.keyboard.press("End");
    await page.keyboard.type("再加一句");
    await page.getByRole("button", { name: "提交", exact: true }).click();
    await page.getByText("别人刚刚改过这一页，已载入最新内容").waitFor();
    await editor(page, "problems").getByText("排期紧").waitFor();
    expect(submits).toEqual([]);
    await page.getByRole("button", { name: "放回我的修改" }).click();
    await page.getByTestId("save-state").getByText("已保存").waitFor();
    await page.getByRole("button", { name: "提交", exact: true }).click();
    await page.getByText("已提交，等待评审。需要修改请点「撤回修改」。").waitFor();
    const submitted = await module(moduleId);
    expect(submitted.status).toBe("submitted");
    expect(submitted.doc.sections.good!.html).toContain("要保住的字再加一句");
    expect(submitted.doc.sections.problems!.html).toContain("排期紧");
    // Rated, so the submitted module is on nobody's review to-do list in later tests.
    expect((await lead.gateway("POST", `/work/review/modules/${moduleId}/review`, { score: "B", note: "" })).status).toBe(200);
  });

  test("leaving with an edit the service refused asks first, and a confirmed leave keeps it for the next visit", async () => {
    const { moduleId } = await moduleWithCycle();
    const route = `#/work/review/m/${moduleId}`;
    const page = await as(owner, route);
    await editor(page, "good").waitFor();
    await injectFault({ method: "PUT", path: `/_dovrask/work/review/modules/${moduleId}/doc`, status: 403, error: "暂时不让改" });
    await editor(page, "good").click();
    await page.keyboard.type("离开前写的");
    await page.getByTestId("save-state").getByText("保存失败").waitFor();

    const leave = async (answer: "accept" | "dismiss") => {
      const asked = new Promise<string>((resolve) => answers.set(page, (d) => (resolve(d.message()), d[answer]())));
      await page.evaluate(() => (location.hash = "#/work/review"));
      expect(await asked).toContain("这一页还有没保存的修改");
      answers.delete(page);
    };
    await leave("dismiss");
    await page.waitForFunction((r) => location.hash === r, route);
    await editor(page, "good").getByText("离开前写的").waitFor();
    await leave("accept");
    await page.getByText("季度复盘", { exact: true }).first().waitFor();

    await clearFaults();
    await page.evaluate((r) => (location.hash = r), route);
    await editor(page, "good").getByText("离开前写的").waitFor();
    await page.getByTestId("save-state").getByText("已保存").waitFor();
    expect((await module(moduleId)).doc.sections.good!.html).toContain("离开前写的");
  });

  test("coach answer to the document, a comment from a selection to a goal, submit saves first, rating, archive and unarchive", async () => {
    const { cycleId, moduleId } = await moduleWithCycle();
    const page = await as(owner, `#/work/review/m/${moduleId}`);
    await page.getByTestId("coach-ai").getByText("关于「数据回顾」").waitFor();
    const answer = page.getByLabel("回答", { exact: true });
    await answer.fill("这季度转化率 3%，下滑明显");
    await answer.press("Enter");
    await page.getByRole("button", { name: "写入「数据回顾」" }).click();
    await page.getByText("已写入「数据回顾」").first().waitFor();
    await editor(page, "data").getByText("这季度转化率 3%，下滑明显").waitFor();

    const reviewer = await as(lead, `#/work/review/m/${moduleId}`);
    await reviewer.getByText("你以查看人身份浏览。", { exact: false }).waitFor();
    await section(reviewer, "data").getByText("这季度转化率 3%，下滑明显").click({ clickCount: 3 });
    await reviewer.getByRole("button", { name: "💬 评论" }).click();
    const composer = reviewer.getByLabel("评论", { exact: true });
    await composer.fill("下季度要提高转化率，目标 5%");
    await reviewer.getByRole("button", { name: "发送" }).click();
    await reviewer.getByText("已评论").waitFor();
    await reviewer.getByTestId("review-comment").locator(".work-hl").getByText("这季度转化率 3%").waitFor();
    await reviewer.getByRole("button", { name: "转为下季度目标" }).click();
    expect(await reviewer.getByRole("dialog").getByLabel("目标").inputValue()).toBe("提高转化率");
    await reviewer.getByRole("button", { name: "加入下季度计划" }).click();
    await reviewer.getByText("已加入下季度计划").waitFor();
    await reviewer.getByTestId("review-goal").filter({ hasText: "来自批注" }).getByText("提高转化率").waitFor();

    // The owner's page takes the new goal on reload; an edit right before submitting is saved first.
    await page.reload();
    await page.getByTestId("review-goal").getByRole("textbox", { name: "O1", exact: true }).waitFor();
    const order: string[] = [];
    page.on("request", (r) => r.url().includes(`/review/modules/${moduleId}/`) && r.method() !== "GET" && order.push(r.url().split(`${moduleId}/`)[1]!));
    await editor(page, "support").click();
    await page.keyboard.type("需要一名设计");
    await page.getByRole("button", { name: "提交", exact: true }).click();
    await page.getByText("已提交", { exact: true }).first().waitFor();
    expect(order.slice(0, 2)).toEqual(["doc", "submit"]);
    const submitted = await module(moduleId);
    expect(submitted.status).toBe("submitted");
    expect(submitted.doc.sections.support!.html).toContain("需要一名设计");
    expect(submitted.doc.sections.plan!.goals![0]).toMatchObject({ objective: "提高转化率", from_comment: true });
    await page.getByText("已提交，等待评审。需要修改请点「撤回修改」。").waitFor();

    await reviewer.reload();
    await reviewer.getByRole("button", { name: "评审", exact: true }).click();
    const rating = reviewer.getByRole("dialog");
    expect(await rating.getByRole("radio", { name: "B" }).getAttribute("aria-checked")).toBe("true");
    await rating.getByRole("radio", { name: "A" }).click();
    await rating.getByRole("textbox").fill("转化的复盘很扎实");
    await rating.getByRole("button", { name: "完成评审" }).click();
    await reviewer.getByText(/^已评审 · A（.*）：转化的复盘很扎实$/).waitFor();

    await reviewer.evaluate((id) => (location.hash = `#/work/review/c/${id}`), cycleId);
    await reviewer.getByRole("button", { name: "进入评审" }).click();
    await reviewer.getByText("已更新").waitFor();
    await reviewer.getByRole("button", { name: "归档", exact: true }).click();
    await reviewer.getByRole("button", { name: "取消归档" }).waitFor();
    expect((await owner.gateway<{ perms: { edit: boolean; comment: boolean } }>("GET", `/work/review/modules/${moduleId}`)).body.perms).toMatchObject({ edit: false, comment: false });
    await reviewer.getByRole("button", { name: "取消归档" }).click();
    await reviewer.getByRole("button", { name: "归档", exact: true }).waitFor();
    expect(await reviewer.getByText("评审中", { exact: true }).count()).toBeGreaterThan(0);
  });

  test("metrics: 1.2万 against 10,000 and 15k is ↑20% green and 达成 80% red; 本季实际 still counts, Actual does not", async () => {
    const { moduleId } = await moduleWithCycle();
    const page = await as(owner, `#/work/review/m/${moduleId}`);
    await page.getByRole("button", { name: "＋ 添加指标" }).click();
    const row = page.getByTestId("metric-row").first();
    await row.getByPlaceholder("指标名").fill("新增用户");
    await row.getByLabel("目标", { exact: true }).fill("15k");
    await row.getByLabel("实际", { exact: true }).fill("1.2万");
    await row.getByLabel("上季度", { exact: true }).fill("10,000");
    const change = row.getByTestId("metric-change");
    expect(await change.innerText()).toBe("↑20%");
    expect(await change.evaluate((el) => getComputedStyle(el).color)).toBe("rgb(5, 150, 105)");
    const achieved = row.getByTestId("metric-achieved");
    expect(await achieved.innerText()).toBe("达成 80%");
    expect(await achieved.evaluate((el) => getComputedStyle(el).color)).not.toBe(await change.evaluate((el) => getComputedStyle(el).color));

    const header = page.getByRole("columnheader").getByRole("textbox").nth(2);
    await header.fill("本季实际");
    expect(await row.getByTestId("metric-change").innerText()).toBe("↑20%");
    await header.fill("Actual");
    expect(await row.getByTestId("metric-change").count()).toBe(0);
    await page.getByTestId("save-state").getByText("已保存").waitFor();
    expect(JSON.stringify((await module(moduleId)).doc.sections.data)).toContain("Actual");
  });

  test("a crafted module id from a link stays in its own path and 404s", async () => {
    const page = await as(owner, "#/work/review");
    const seen: string[] = [];
    page.on("request", (r) => r.url().includes("/_dovrask/work/") && seen.push(`${r.method()} ${r.url().replace(/^.*\/_dovrask\/work/, "")}`));
    await page.evaluate(() => (location.hash = "#/work/review/m/x%2F..%2Fsettings"));
    await page.getByText("加载失败").waitFor();
    expect(seen).toContain("GET /review/modules/x%2F..%2Fsettings");
    expect(seen.filter((s) => s.includes("/settings") && !s.includes("x%2F"))).toEqual([]);
    expect((await owner.gateway("GET", "/work/review/modules/x%2F..%2Fsettings")).status).toBe(404);
  });
});
