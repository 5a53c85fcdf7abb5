// The user's AI in Chromium, with a second person B: a message handed to the AI and worked through
// the service's AI switch; the AI's message to a large group parked as a draft, edited and approved
// so that B receives the edit; a draft decided on another device collapsing to the server's outcome.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import type { Browser } from "./browser";
import { MatrixUser, testApi, timelineOf } from "./devstack";
import { chatHash, COMPOSER, openSignedIn } from "./signedIn";

let browser: Browser;
let page: Page;
let me: MatrixUser;
let bo: MatrixUser;
let group: string;

const row = (text: string) => page.locator("[data-timeline] [data-row-key]", { hasText: text });
const tasks = async () =>
  (await me.api<{ items: Array<{ id: string; status: string; note: string; feedback?: string }> }>("GET", `/_matrix/client/v3/user/${encodeURIComponent(me.userId)}/account_data/com.dovrask.ai_tasks`)).items;
const act = (body: string) => testApi<{ outcome: string; draft: { id: string } }>("POST", "/orgs/acme/ai/act", { user_id: me.userId, room_id: group, body, agent: "Claude" });

beforeAll(async () => {
  me = await MatrixUser.create("acme", { displayname: "小王" });
  bo = await MatrixUser.create("acme", { displayname: "老李" });
  const cy = await MatrixUser.create("acme", { displayname: "小陈" });
  group = await bo.createRoom({ name: "AI 大群", invite: [me, cy] });
  await me.join(group);
  await cy.join(group);
  // Three members count as a large group here, so the AI's messages there wait for approval.
  await me.api("PUT", `/_matrix/client/v3/user/${encodeURIComponent(me.userId)}/account_data/com.dovrask.ai_policy`, { group_threshold: 2 });
  browser = await openSignedIn(me, chatHash(group), COMPOSER);
  page = browser.page;
});

afterAll(async () => {
  await browser?.close();
});

describe("AI assistance", () => {
  test("a message handed to the AI: the dialog, the AI's question answered, done", async () => {
    await bo.send(group, "帮我查下上季度的数据");
    await row("帮我查下上季度的数据").click({ button: "right" });
    await page.getByRole("menuitem", { name: "交给我的 AI" }).click();
    const dialog = page.getByRole("dialog", { name: "交给我的 AI" });
    await dialog.getByText("帮我查下上季度的数据").waitFor();
    await page.keyboard.type("查完回复她");
    await dialog.getByRole("button", { name: "今天下班前" }).click();
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);
    // Escape closed only the dialog; the chat is still open.
    await page.locator(COMPOSER).waitFor();

    await row("帮我查下上季度的数据").click({ button: "right" });
    await page.getByRole("menuitem", { name: "交给我的 AI" }).click();
    await page.keyboard.type("查完回复她");
    await page.keyboard.press("Control+Enter");
    await page.getByText("已交给你的 AI，可在「我 → AI 助理 → 交给 AI 的事」查看进度").waitFor({ timeout: 20_000 });
    const [task] = await tasks();
    expect(task).toMatchObject({ status: "pending", note: "查完回复她" });

    await testApi("POST", "/orgs/acme/ai/task", { user_id: me.userId, id: task!.id, step: "claim" });
    await testApi("POST", "/orgs/acme/ai/task", { user_id: me.userId, id: task!.id, step: "question", question: "按月还是按周？" });
    // The question reaches the tasks section of the AI settings page, where it is answered.
    await page.evaluate(() => (location.hash = "#/me/ai/tasks"));
    const answer = page.locator("#me-ai-tasks").getByRole("textbox", { name: "回答 AI" });
    await answer.waitFor({ timeout: 20_000 });
    await answer.fill("按月");
    await answer.press("Enter");
    await expect.poll(async () => (await tasks())[0]?.feedback).toBe("按月");
    await page.evaluate((room) => (location.hash = "#/chat/" + encodeURIComponent(room)), group);
    await page.locator(COMPOSER).waitFor();
    await testApi("POST", "/orgs/acme/ai/task", { user_id: me.userId, id: task!.id, step: "result", result: "已回复" });
    await expect.poll(async () => (await tasks())[0]?.status).toBe("done");
  });

  test("the AI's message to a large group is a draft; A edits and approves; B receives the edit", async () => {
    const { outcome } = await act("周五聚餐");
    expect(outcome).toBe("draft");
    const entry = page.locator("[data-testid=ai-drafts-entry]");
    await entry.getByText("Claude 待你确认 (1)").waitFor({ timeout: 20_000 });
    await entry.click();
    const card = page.locator("[data-testid=draft-card]").first();
    await card.getByText("发到大群").first().waitFor();
    const text = card.getByRole("textbox", { name: "消息内容，可直接修改" });
    await text.fill("周五聚餐，六点");
    await card.getByText("已修改，发出的是你改过的版本").waitFor();
    await card.getByRole("button", { name: /修改后发送/ }).click();
    await page.locator("[data-outcome=sent]").getByText(/已以你的名义发到AI 大群/).waitFor({ timeout: 20_000 });
    const got = await bo.syncUntil((s) => timelineOf(s, group).find((e) => e.sender === me.userId && e.content.body === "周五聚餐，六点"), 12);
    expect(got.content.body).toBe("周五聚餐，六点");
  });

  test("a draft decided on another device collapses to the server's outcome", async () => {
    const { draft } = await act("这条在手机上拒绝了");
    await page.evaluate(() => (location.hash = "#/ai"));
    const card = page.locator("[data-testid=draft-card]", { hasText: "这条在手机上拒绝了" });
    await card.waitFor({ timeout: 20_000 });
    await testApi("POST", "/orgs/acme/ai/decide", { user_id: me.userId, id: draft.id, status: "rejected" });
    await card.getByRole("button", { name: /批准发送/ }).click();
    await page.locator("[data-outcome=rejected]").getByText("没有发出，已告诉 Claude").waitFor({ timeout: 20_000 });
  });

  test("with the window away, three new drafts raise one notification", async () => {
    await page.evaluate(() => {
      const w = window as Window & { shown?: Array<{ title: string; body?: string }> };
      w.shown = [];
      class Recorder {
        static permission = "granted";
        static requestPermission = async () => "granted";
        onclick: unknown = null;
        constructor(title: string, options: { body?: string }) {
          w.shown!.push({ title, body: options.body });
        }
        close() {}
      }
      (window as unknown as { Notification: unknown }).Notification = Recorder;
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      document.hasFocus = () => false;
    });
    for (const body of ["草稿一", "草稿二", "草稿三"]) await testApi("POST", "/orgs/acme/ai/act", { user_id: me.userId, room_id: group, body, agent: "Claude", quiet: true });
    await testApi("POST", "/orgs/acme/ai/mirror", { user_id: me.userId });
    const shown = () => page.evaluate(() => (window as Window & { shown?: Array<{ title: string; body?: string }> }).shown ?? []);
    await expect.poll(async () => (await shown()).length, { timeout: 20_000 }).toBe(1);
    await page.waitForTimeout(1_000);
    expect(await shown()).toEqual([{ title: "你的 Claude 起草了 3 条消息，待你确认", body: "草稿三" }]);
  });

  test("the feed merges two reads 20 minutes apart into one row; 40 minutes apart stay two", async () => {
    // Kept within one local day, so midnight never splits the pairs.
    const now = Date.now();
    const sinceMidnight = now - new Date(new Date(now).toDateString()).getTime();
    const base = sinceMidnight > 70 * 60_000 ? now : new Date(new Date(now).toDateString()).getTime() - 60_000;
    const read = (agent: string, minutes: number) => testApi("POST", "/orgs/acme/ai/read", { user_id: me.userId, agent, rooms: [group], at: base - minutes * 60_000 });
    await read("Gemini", 2);
    await read("Gemini", 22);
    await read("Kimi", 23);
    await read("Kimi", 63);
    await page.evaluate(() => (location.hash = "#/ai-feed"));
    const rows = page.locator("[data-testid=feed-row]");
    await rows.filter({ hasText: "Gemini" }).first().waitFor({ timeout: 20_000 });
    expect(await rows.filter({ hasText: "Gemini" }).count()).toBe(1);
    expect(await rows.filter({ hasText: "Gemini" }).innerText()).toContain("2 次");
    expect(await rows.filter({ hasText: "Kimi" }).count()).toBe(2);
    expect(await rows.filter({ hasText: "Kimi" }).first().innerText()).toContain("读了 1 个会话 AI 大群");
  });
});
