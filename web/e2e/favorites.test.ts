// Favourites in Chromium against the real homeserver: saving from the message menu, notes and a
// two-word search, a room the user left, and a server-side add racing the user's removal.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import type { Browser } from "./browser";
import { MatrixUser, testApi } from "./devstack";
import { chatHash, openSignedIn } from "./signedIn";

let browser: Browser;
let page: Page;
let me: MatrixUser;
let bo: MatrixUser;
let group: string;
let other: string;
let first: string;

const row = (text: string) => page.locator("[data-timeline] [data-row-key]", { hasText: text });
const tile = (text: string) => page.locator("[data-favorite]", { hasText: text });
const FAVORITES = "/_matrix/client/v3/user/{me}/account_data/com.dovrask.favorites";
const savedIds = async () => {
  const data = await me.api<{ items?: Array<{ event_id: string; by?: string }> }>("GET", FAVORITES.replace("{me}", encodeURIComponent(me.userId)));
  return (data.items ?? []).map((i) => i.event_id);
};

async function save(room: string, text: string): Promise<void> {
  await page.evaluate((h) => (location.hash = h), chatHash(room));
  await row(text).click({ button: "right" });
  await page.getByRole("menuitem", { name: "收藏", exact: true }).click();
  await page.getByText("已收藏").waitFor();
}

beforeAll(async () => {
  me = await MatrixUser.create("acme", { displayname: "小王" });
  bo = await MatrixUser.create("acme", { displayname: "老李" });
  group = await bo.createRoom({ name: "周会群", invite: [me] });
  other = await bo.createRoom({ name: "临时群", invite: [me] });
  await me.join(group);
  await me.join(other);
  browser = await openSignedIn(me, "#/", "[data-conversations]");
  page = browser.page;
});

afterAll(async () => {
  await browser?.close();
});

describe("favourites", () => {
  test("a saved message is kept once, found by sender and note, and the menu then offers removal", async () => {
    first = await bo.send(group, "下周一交材料");
    await save(group, "下周一交材料");
    await expect.poll(savedIds, { timeout: 15_000 }).toEqual([first]);
    await row("下周一交材料").click({ button: "right" });
    await expect(page.getByRole("menuitem", { name: "取消收藏" }).count()).resolves.toBe(1);
    await page.keyboard.press("Escape");

    await page.evaluate(() => (location.hash = "#/favorites"));
    await tile("下周一交材料").getByRole("button", { name: "加备注" }).click();
    await tile("下周一交材料").getByPlaceholder("备注 / 主题，方便以后搜索").fill("  周报  ");
    await page.keyboard.press("Enter");
    await tile("下周一交材料").getByText("备注：周报").waitFor();
    const search = page.getByLabel("搜索收藏");
    await search.fill("老李 周报");
    await expect.poll(() => tile("下周一交材料").count()).toBe(1);
    await search.fill("老李 日报");
    await page.getByText("没有匹配的收藏").waitFor();
    await search.fill("");
  });

  test("an item of a room the user left cannot be opened", async () => {
    await bo.send(other, "临时通知");
    await save(other, "临时通知");
    await me.api("POST", `/_matrix/client/v3/rooms/${encodeURIComponent(other)}/leave`, {});
    await page.evaluate(() => (location.hash = "#/favorites"));
    await expect.poll(() => page.evaluate(() => document.querySelector("[data-conversations]")?.textContent?.includes("临时群") ?? false), { timeout: 15_000 }).toBe(false);
    await tile("临时通知").getByRole("button", { name: "定位到原消息" }).click();
    await page.getByText("你已不在原会话里，无法跳转").waitFor();
    expect(await page.evaluate(() => location.hash)).toBe("#/favorites");
  });

  test("an item the server side adds while the user removes another keeps both changes", async () => {
    await page.evaluate(() => (location.hash = "#/favorites"));
    // Added on the server side before this client has synced it.
    await testApi("POST", "/orgs/acme/favorites", { user_id: me.userId, item: { room_id: group, event_id: "$ai-saved", sender: bo.userId, sender_name: "老李", room_name: "周会群", ts: Date.now(), body: "AI 记下的要点", by: "小王的 AI" } });
    await tile("临时通知").getByRole("button", { name: "取消收藏" }).click();
    await page.getByText("已取消收藏").waitFor();
    expect(await savedIds()).toEqual(["$ai-saved", first]);
    await tile("AI 记下的要点").getByText("✦ 小王的 AI 收藏").waitFor();
  });

  test("a file whose download the homeserver refuses says so", async () => {
    const server = me.userId.split(":").slice(1).join(":");
    await testApi("POST", "/orgs/acme/favorites", { user_id: me.userId, item: { room_id: group, event_id: "$gone-file", sender: bo.userId, sender_name: "老李", room_name: "周会群", ts: Date.now(), type: "file", body: "已删除的文件.pdf", url: `mxc://${server}/no-such-media` } });
    await tile("已删除的文件.pdf").getByRole("button", { name: "下载", exact: true }).click();
    await page.getByText("下载失败").waitFor({ timeout: 15_000 });
  });
});
