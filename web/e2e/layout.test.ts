// The main layout on a signed-in account: the unread total in the window title, the keyboard
// shortcuts, the narrow layout and the dark theme. Screenshots of both layouts are kept in the
// build folder for people to look at.
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launch, type Browser } from "./browser";
import { CloudUser, MatrixUser, uniqueEmail } from "./devstack";

const artifacts = process.env.QEVO_ARTIFACTS ?? resolve(__dirname, "../../build/e2e-artifacts");

let browser: Browser;
let me: MatrixUser;
let rooms: string[];

beforeAll(async () => {
  me = await (await CloudUser.signIn(uniqueEmail("layout"), "布局测试")).enter("acme");
  const colleague = await MatrixUser.create("acme", { displayname: "同事甲" });
  rooms = [];
  for (const name of ["第一组", "第二组"]) {
    const room = await colleague.createRoom({ name, invite: [me] });
    await me.join(room);
    rooms.push(room);
  }
  // Three unread messages in all, the newest in the second room.
  await colleague.send(rooms[0], "一");
  await colleague.send(rooms[0], "二");
  await colleague.send(rooms[1], "三");

  browser = await launch();
  const record = { userId: me.userId, deviceId: me.deviceId, homeserver: me.homeserver, accessToken: me.token, refreshToken: me.refreshToken };
  await browser.context.addInitScript((r) => {
    if (localStorage.getItem("dovrask.sessions")) return;
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
  }, record);
  await browser.page.goto("http://localhost:8008/#/");
  await browser.page.waitForSelector("[data-layout]", { timeout: 30_000 });
});

afterAll(() => browser?.close());

describe("main layout", () => {
  test("shows the unread total of all workspaces in the window title", async () => {
    await browser.page.waitForFunction(() => document.title === "(3) Qevo", undefined, { timeout: 30_000 });
  });

  test("keyboard shortcuts open the quick switcher, step through chats and open the settings", async () => {
    const page = browser.page;
    await page.locator("body").click({ position: { x: 700, y: 400 } });
    await page.keyboard.press("Control+k");
    await expect.poll(() => page.locator("[role=dialog]").count()).toBe(1);
    await page.keyboard.press("Control+k");
    await expect.poll(() => page.locator("[role=dialog]").count()).toBe(0);

    // No room open: Down takes the first conversation, the most recent one.
    await page.keyboard.press("Alt+ArrowDown");
    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash))).toBe(`#/chat/${rooms[1]}`);
    await page.keyboard.press("Alt+ArrowDown");
    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash))).toBe(`#/chat/${rooms[0]}`);
    await page.keyboard.press("Alt+ArrowUp");
    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash))).toBe(`#/chat/${rooms[1]}`);

    await page.keyboard.press("Control+Comma");
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/me");
    await page.evaluate(() => (location.hash = "#/"));
  });

  test("switches to the narrow layout at 767 px and follows the dark colour scheme", async () => {
    const page = browser.page;
    mkdirSync(artifacts, { recursive: true });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForSelector('[data-layout="wide"]');
    await page.screenshot({ path: join(artifacts, "layout-wide.png") });

    await page.setViewportSize({ width: 767, height: 800 });
    await page.waitForSelector('[data-layout="narrow"]');
    await page.setViewportSize({ width: 390, height: 800 });
    await expect.poll(() => page.getByRole("navigation").locator("button").count()).toBe(5);
    await page.screenshot({ path: join(artifacts, "layout-narrow.png") });

    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(await background()).toBe("rgb(255, 255, 255)");
    await page.emulateMedia({ colorScheme: "dark" });
    expect(await background()).toBe("rgb(27, 28, 31)");
    await page.screenshot({ path: join(artifacts, "layout-narrow-dark.png") });
    await page.emulateMedia({ colorScheme: "light" });
    expect(browser.errors.filter((e) => !/Failed to load resource/.test(e))).toEqual([]);
  });
});
