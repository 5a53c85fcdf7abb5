// Scheduling in Chromium: the composer's picker, the service's delivery through its switch, the
// room strip, and the texts of the service's refusals.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import type { Browser } from "./browser";
import { clearFaults, injectFault, MatrixUser, testApi, timelineOf } from "./devstack";
import { chatHash, COMPOSER, openSignedIn } from "./signedIn";

let browser: Browser;
let page: Page;
let me: MatrixUser;
let bo: MatrixUser;
let dm: string;

const composer = () => page.getByRole("textbox", { name: "消息输入框" });
const strip = () => page.locator("[data-scheduled-strip]");

async function scheduleInTwoMinutes(text: string): Promise<void> {
  await composer().click();
  await page.keyboard.type(text);
  await page.getByRole("button", { name: "定时发送" }).click();
  const picker = page.getByRole("dialog", { name: "定时发送" });
  await picker.getByRole("button", { name: "自定义时间…" }).click();
  const value = await page.evaluate(() => {
    const d = new Date(Date.now() + 120_000);
    const two = (n: number) => String(n).padStart(2, "0");
    return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
  });
  await picker.getByLabel("发送时间").fill(value);
  await picker.getByRole("button", { name: "确定" }).click();
}

beforeAll(async () => {
  me = await MatrixUser.create("acme", { displayname: "小王" });
  bo = await MatrixUser.create("acme", { displayname: "老李" });
  dm = await bo.createRoom({ direct: true, invite: [me] });
  await me.join(dm);
  browser = await openSignedIn(me, chatHash(dm), COMPOSER);
  page = browser.page;
});

afterAll(async () => {
  await clearFaults();
  await browser?.close();
});

describe("scheduled messages", () => {
  test("scheduled two minutes ahead, delivered by the service with its key; the strip empties", async () => {
    await scheduleInTwoMinutes("两分钟后见");
    await page.getByRole("status").getByText(/^已定时：.+ 发送$/).waitFor({ timeout: 20_000 });
    await expect.poll(() => composer().innerText()).toBe("");
    await strip().getByText("1 条定时消息").waitFor({ timeout: 20_000 });

    await testApi("POST", "/schedule/deliver", { user_id: me.userId });
    const got = await bo.syncUntil((s) => timelineOf(s, dm).find((e) => e.content.body === "两分钟后见"), 12);
    expect(got.sender).toBe(me.userId);
    expect(got.content["com.dovrask.scheduled"]).toMatchObject({ id: expect.any(String) });
    await expect.poll(() => strip().count(), { timeout: 20_000 }).toBe(0);
  });

  test("Send now on an item the service already delivered shows the service's text", async () => {
    await scheduleInTwoMinutes("已经发过了");
    await strip().getByText("1 条定时消息").waitFor({ timeout: 20_000 });
    await testApi("POST", "/schedule/deliver", { user_id: me.userId, keep_mirror: true });
    await strip().getByRole("button", { name: /查看/ }).click();
    await strip().getByRole("button", { name: "立即发送" }).click();
    await page.getByRole("status").getByText("这条定时消息已经发出了").waitFor({ timeout: 20_000 });
  });

  test("Edit on a scheduled item with text in the composer keeps that text, before the item, across a reload", async () => {
    await scheduleInTwoMinutes("定时的原文");
    await page.getByRole("status").getByText(/^已定时：/).waitFor({ timeout: 20_000 });
    await composer().click();
    await page.keyboard.type("正在写的草稿");
    const item = strip().locator("[data-scheduled-item]", { hasText: "定时的原文" });
    // The strip may still be open from the last test: wait for the item there, or for the button
    // that opens a shut strip.
    const open = strip().getByRole("button", { name: /查看/ });
    await item.or(open).first().waitFor({ timeout: 20_000 });
    if (!(await item.isVisible())) await open.click();
    await item.getByRole("button", { name: "编辑" }).click();
    await page.getByRole("status").getByText("已取回到输入框，改好后可重新发送或定时").waitFor({ timeout: 20_000 });
    await expect.poll(() => composer().innerText()).toBe("正在写的草稿\n定时的原文");

    await page.reload();
    await composer().waitFor({ timeout: 30_000 });
    await expect.poll(() => composer().innerText(), { timeout: 20_000 }).toBe("正在写的草稿\n定时的原文");
    await composer().click();
    await page.keyboard.press("ControlOrMeta+a");
    await page.keyboard.press("Delete");
  });

  test("a server without the service: creating says so and keeps the text", async () => {
    await injectFault({ method: "POST", path: "/_dovrask/schedule", user: me.userId, status: 404, bare: true, times: 1 });
    await scheduleInTwoMinutes("没有这个服务");
    await page.getByRole("status").getByText("定时失败：服务器还不支持定时发送").waitFor({ timeout: 20_000 });
    expect(await composer().innerText()).toBe("没有这个服务");
  });
});
