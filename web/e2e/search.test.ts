// The list's search results and the quick switcher in Chromium against the real homeserver and the
// stand-in's message search: one search per pause in typing, the local fallback, scoping to a room,
// and keyboard movement in the switcher.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page, Request } from "playwright-core";
import type { Browser } from "./browser";
import { clearFaults, injectFault, MatrixUser } from "./devstack";
import { pressOnHover } from "./hoverPress";
import { openSignedIn } from "./signedIn";

let browser: Browser;
let page: Page;
let me: MatrixUser;
let plan: string;
let other: string;
const searches: Array<Record<string, unknown>> = [];

const results = () => page.locator("[data-message-results]");
const search = () => page.locator("#global-search");

beforeAll(async () => {
  me = await MatrixUser.create("acme", { displayname: "小王" });
  const bo = await MatrixUser.create("acme", { displayname: "老李" });
  plan = await bo.createRoom({ name: "季度计划群", invite: [me] });
  other = await bo.createRoom({ name: "季度复盘群", invite: [me] });
  await me.join(plan);
  await me.join(other);
  for (let i = 1; i <= 5; i++) await bo.send(plan, `季度计划第${i}版已经更新`);
  await bo.send(other, "复盘里也提到季度计划");
  browser = await openSignedIn(me, "#/", "[data-conversations]");
  page = browser.page;
  page.on("request", (r: Request) => {
    if (r.url().endsWith("/_dovrask/search") && r.method() === "POST") searches.push(JSON.parse(r.postData() ?? "{}") as Record<string, unknown>);
  });
});

afterAll(async () => {
  await clearFaults();
  await browser?.close();
});

describe("search results", () => {
  test("fast typing sends one search after the last key; a chat match makes the messages compact", async () => {
    await search().click();
    searches.length = 0;
    await page.keyboard.type("季度计划", { delay: 60 });
    await results().getByText("聊天记录 · 6 条").waitFor();
    await page.waitForTimeout(400);
    expect(searches.map((s) => s.q)).toEqual(["季度计划"]);
    await page.locator("[data-global-search]").getByText("季度计划群").first().waitFor();
    expect(await results().locator("[data-hit]").count()).toBe(3);
    await results().getByRole("button", { name: "查看全部 6" }).waitFor();
  });

  test("only this chat scopes the search to the room and expands the section", async () => {
    const hit = results().locator("[data-hit]", { hasText: "版已经更新" }).first();
    await pressOnHover(hit, hit.getByRole("button", { name: "只看此会话" }));
    await expect.poll(() => searches.at(-1)?.room_id, { timeout: 10_000 }).toBe(plan);
    await expect.poll(() => results().locator("[data-hit]").count(), { timeout: 10_000 }).toBe(5);
    expect(await results().getByTitle("按会话筛选").inputValue()).toBe(plan);
  });

  test("with the search service failing, the loaded messages are searched and marked local only", async () => {
    await injectFault({ path: "/_dovrask/search", user: me.userId, status: 500 });
    await search().fill("");
    await search().fill("第3版");
    await results().getByText("· 仅本地").waitFor({ timeout: 10_000 });
    await results().locator("[data-hit]", { hasText: "第3版" }).first().waitFor();
    await clearFaults();
    await search().fill("");
  });
});

describe("quick switcher", () => {
  test("Ctrl+N at the last entry stays there and Enter opens it", async () => {
    await page.locator("body").click({ position: { x: 600, y: 300 } });
    await page.keyboard.press("Control+k");
    const box = page.locator("[data-quick-switcher]");
    await box.getByPlaceholder("跳转到会话或联系人…").fill("季度");
    await expect.poll(() => box.getByRole("option").count()).toBe(2);
    for (let i = 0; i < 4; i++) await page.keyboard.press("Control+n");
    const selected = box.locator("[role=option][aria-selected=true]");
    expect(await selected.getAttribute("data-index")).toBe("1");
    const title = (await selected.textContent()) ?? "";
    await page.keyboard.press("Enter");
    await box.waitFor({ state: "detached" });
    const want = title.includes("复盘") ? other : plan;
    expect(await page.evaluate(() => decodeURIComponent(location.hash))).toBe(`#/chat/${want}`);
  });
});
