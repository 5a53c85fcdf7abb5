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

const sessionOf = (u: MatrixUser) => ({ userId: u.userId, deviceId: u.deviceId, homeserver: u.homeserver, accessToken: u.token, refreshToken: u.refreshToken });

async function openSignedIn(users: MatrixUser[]): Promise<Browser> {
  const b = await launch();
  const records = users.map(sessionOf);
  await b.context.addInitScript((list) => {
    if (localStorage.getItem("dovrask.sessions")) return;
    localStorage.setItem("dovrask.sessions", JSON.stringify(list));
    localStorage.setItem("dovrask.session", JSON.stringify(list[0]));
  }, records);
  await b.page.goto("http://localhost:8008/#/");
  await b.page.waitForSelector("[data-layout]", { timeout: 30_000 });
  return b;
}

beforeAll(async () => {
  me = await (await CloudUser.signIn(uniqueEmail("layout"), "布局测试")).enter("acme");
  // The workspace's default group takes in everyone other files bring in while this one runs, and
  // its joins would move it up the list: this person's list is only the two rooms below.
  const { joined_rooms } = await me.api<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms");
  for (const room of joined_rooms) await me.api("POST", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/leave`, {});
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

  browser = await openSignedIn([me]);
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
    // Two quick presses step twice, though the page has not drawn the first yet.
    await page.evaluate(() => (location.hash = "#/"));
    await page.keyboard.press("Alt+ArrowDown");
    await page.keyboard.press("Alt+ArrowDown");
    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash))).toBe(`#/chat/${rooms[0]}`);

    await page.keyboard.press("Control+Comma");
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/me");
    await page.evaluate(() => (location.hash = "#/"));
  });

  test("switches to the narrow layout at 767 px and follows the dark colour scheme", async () => {
    const page = browser.page;
    mkdirSync(artifacts, { recursive: true });
    // The list page, whatever room an earlier test left open: a room fills a narrow screen without tabs.
    await page.evaluate(() => (location.hash = "#/"));
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForSelector('[data-layout="wide"]');
    await page.screenshot({ path: join(artifacts, "layout-wide.png") });
    // One workspace and no cloud account in this page: no workspace rail.
    expect(await page.locator('nav[aria-label="企业空间"]').count()).toBe(0);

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

describe("workspace rail", () => {
  let two: Browser | undefined;
  afterAll(() => two?.close());

  test("lists both workspaces, counts both in the title and switches with Ctrl+2", async () => {
    const acme = await (await CloudUser.signIn(uniqueEmail("rail"), "切换测试")).enter("acme");
    const beta = await MatrixUser.create("beta", { displayname: "切换测试" });
    const acmeFriend = await MatrixUser.create("acme", { displayname: "甲" });
    const betaFriend = await MatrixUser.create("beta", { displayname: "乙" });
    const acmeRoom = await acmeFriend.createRoom({ name: "甲组", invite: [acme] });
    await acme.join(acmeRoom);
    const betaRoom = await betaFriend.createRoom({ name: "乙组", invite: [beta] });
    await beta.join(betaRoom);
    await acmeFriend.send(acmeRoom, "一");
    await betaFriend.send(betaRoom, "二");
    await betaFriend.send(betaRoom, "三");

    two = await openSignedIn([acme, beta]);
    const page = two.page;
    const rail = page.locator('nav[aria-label="企业空间"] button');
    await expect.poll(() => rail.count(), { timeout: 30_000 }).toBe(2);
    await page.waitForFunction(() => document.title === "(3) Qevo", undefined, { timeout: 30_000 });
    await expect.poll(() => rail.nth(1).getAttribute("title"), { timeout: 30_000 }).toContain("2 条未读");

    await page.evaluate(() => (location.hash = "#/contacts"));
    await page.keyboard.press("Control+2");
    await expect.poll(() => page.evaluate(() => location.hash), { timeout: 30_000 }).toBe("#/");
    await expect.poll(() => rail.nth(1).getAttribute("data-current"), { timeout: 30_000 }).toBe("true");
    await expect.poll(() => page.locator("nav[aria-label='导航'] button[aria-current=page]").innerText(), { timeout: 30_000 }).toContain("2");
    await page.screenshot({ path: join(artifacts, "layout-two-workspaces.png") });
  });
});
