// Creating groups under the organisation's rules, the screen watermark and sign-in alerts, in
// Chromium against the real homeserver and the stand-in's directory service.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import type { Browser } from "./browser";
import { CloudUser, MatrixUser, testApi, workspaceUrl } from "./devstack";
import { chatHash, openSignedIn } from "./signedIn";

let browser: Browser;
let page: Page;
let me: MatrixUser;
const tag = Date.now().toString(36);

const listed: Array<{ user_id: string; display_name: string }> = [];
async function person(name: string): Promise<MatrixUser> {
  const user = await MatrixUser.create("acme", { displayname: `${name}${tag}` });
  listed.push({ user_id: user.userId, display_name: `${name}${tag}` });
  return user;
}
const dialog = () => page.getByRole("dialog", { name: "发起群聊" });

async function choose(names: string[]): Promise<void> {
  for (const name of names) {
    await dialog().getByLabel("搜索成员").fill(name);
    await dialog().locator("label", { hasText: name }).first().click();
  }
  await dialog().getByLabel("搜索成员").fill("");
}

beforeAll(async () => {
  me = await MatrixUser.create("acme", { displayname: `小王${tag}` });
  browser = await openSignedIn(me, "#/", "[data-conversations]");
  page = browser.page;
  // Synapse's user directory answers an empty term with nobody, so the page's listing of everyone
  // is answered with the people this test made; creating and inviting stay real.
  await page.route("**/_matrix/client/v3/user_directory/search", (route) => route.fulfill({ json: { limited: false, results: listed } }));
});

afterAll(async () => {
  await testApi("POST", "/orgs/acme/rules", { create_group: "all", max_members: 0 });
  await testApi("POST", "/orgs/acme/security", { watermark: false, text: "" });
  await browser?.close();
});

describe("group creation", () => {
  test("a group of four without a name is named after the first three for the invitees", async () => {
    const [a, b, c] = [await person("甲"), await person("乙"), await person("丙")];
    await page.reload();
    await page.waitForSelector("[data-conversations]");
    await page.getByRole("button", { name: "发起群聊" }).first().click();
    await choose([`甲${tag}`, `乙${tag}`, `丙${tag}`]);
    await dialog().getByPlaceholder(`群名称（默认：甲${tag}、乙${tag}、丙${tag}）`).waitFor();
    await dialog().getByRole("button", { name: "创建（4 人）" }).click();
    await dialog().waitFor({ state: "detached" });
    await expect.poll(() => page.evaluate(() => location.hash.startsWith("#/chat/!")), { timeout: 15_000 }).toBe(true);
    const name = await a.syncUntil((s) => {
      const invited = Object.values((s.rooms as { invite?: Record<string, { invite_state: { events: Array<{ type: string; content: { name?: string } }> } }> } | undefined)?.invite ?? {});
      return invited.map((r) => r.invite_state.events.find((e) => e.type === "m.room.name")?.content.name).find(Boolean);
    });
    expect(name).toBe(`甲${tag}、乙${tag}、丙${tag}`);
    expect([b, c].every((u) => u.userId.startsWith("@"))).toBe(true);
  });

  test("with a limit of 10, ten chosen disables Create and the server refuses it too", async () => {
    await testApi("POST", "/orgs/acme/rules", { max_members: 10 });
    const people = [];
    for (let i = 0; i < 10; i++) people.push(await person(`限${i}号`));
    await page.reload();
    await page.waitForSelector("[data-conversations]");
    await page.getByRole("button", { name: "发起群聊" }).first().click();
    await choose(people.slice(0, 9).map((_, i) => `限${i}号${tag}`));
    expect(await dialog().getByRole("button", { name: "创建（10 人）" }).isEnabled()).toBe(true);
    await choose([`限9号${tag}`]);
    await dialog().getByText("超过组织设置的群人数上限（10 人）").waitFor();
    expect(await dialog().getByRole("button", { name: "创建（11 人）" }).isEnabled()).toBe(false);
    await dialog().getByRole("button", { name: "取消" }).click();

    const refused = await me.call("POST", "/_matrix/client/v3/createRoom", { name: "太大了", preset: "private_chat", invite: people.map((p) => p.userId) });
    expect(refused.status).toBe(403);
    expect((refused.body as { error?: string }).error).toBe("超过组织设置的群人数上限（10 人）");
    const direct = await me.call("POST", "/_matrix/client/v3/createRoom", { is_direct: true, preset: "trusted_private_chat", invite: [people[0]!.userId] });
    expect(direct.status).toBe(200);
  });
  test("an organisation admin may create what the rules refuse others", async () => {
    await testApi("POST", "/orgs/acme/rules", { create_group: "admins", max_members: 2 });
    const owner = await (await CloudUser.as("admin@acme.example")).enter("acme");
    const x = await person("管甲");
    await person("管乙");
    const mine = await me.call("POST", "/_matrix/client/v3/createRoom", { preset: "private_chat", invite: [x.userId] });
    expect(mine.status).toBe(403);
    expect((mine.body as { error?: string }).error).toBe("组织设置了仅管理员可以建群，需要建群请联系管理员");

    const admin = await openSignedIn(owner, "#/", "[data-conversations]");
    try {
      await admin.page.route("**/_matrix/client/v3/user_directory/search", (route) => route.fulfill({ json: { limited: false, results: listed } }));
      // The directory is read once per page, already at start-up: load again behind the stub.
      await admin.page.reload();
      await admin.page.waitForSelector("[data-conversations]", { timeout: 30_000 });
      await admin.page.getByRole("button", { name: "发起群聊" }).first().click();
      const box = admin.page.getByRole("dialog", { name: "发起群聊" });
      for (const name of [`管甲${tag}`, `管乙${tag}`]) {
        await box.getByLabel("搜索成员").fill(name);
        await box.locator("label", { hasText: name }).first().click();
      }
      await box.getByRole("button", { name: "创建（3 人）" }).click();
      await box.waitFor({ state: "detached" });
      await expect.poll(() => admin.page.evaluate(() => location.hash.startsWith("#/chat/!")), { timeout: 15_000 }).toBe(true);
    } finally {
      await admin.close();
      await testApi("POST", "/orgs/acme/rules", { create_group: "all", max_members: 0 });
    }
  });
});

describe("watermark", () => {
  const tile = () => page.locator("[data-watermark]").evaluate((el) => decodeURIComponent(getComputedStyle(el).backgroundImage));

  test("switched on, the layer's data address holds the text; a non-boolean reply changes nothing", async () => {
    await testApi("POST", "/orgs/acme/security", { watermark: true, text: "小王 机密" });
    await page.reload();
    await page.waitForSelector("[data-watermark]");
    expect(await tile()).toContain("小王 机密");
    expect(await page.locator("[data-watermark]").evaluate((el) => [getComputedStyle(el).zIndex, getComputedStyle(el).pointerEvents, el.getAttribute("aria-hidden")])).toEqual(["9999", "none", "true"]);

    await testApi("POST", "/orgs/acme/security", { watermark: "yes", text: "别的" });
    const seen = page.waitForResponse((r) => r.url().endsWith("/_dovrask/directory/security"));
    await page.reload();
    await seen;
    await page.waitForSelector("[data-watermark]");
    expect(await tile()).toContain("小王 机密");
  });
});

describe("login alerts", () => {
  test("an alert for another device signs it out; a second try says it is gone; anyone else's copy is a message", async () => {
    const other = await MatrixUser.login(workspaceUrl("acme"), { type: "m.login.password", identifier: { type: "m.id.user", user: me.userId }, password: (me as MatrixUser & { password: string }).password });
    const alert = { device_id: other.deviceId, name: "陌生的电脑", os: "Windows", browser: "Edge", ip: "10.0.0.9", location: "上海" };
    const first = await testApi<{ room_id: string }>("POST", "/orgs/acme/login-alert", { user_id: me.userId, ...alert });
    await me.join(first.room_id);
    await page.evaluate((h) => (location.hash = h), chatHash(first.room_id));
    const card = page.locator("[data-login-alert]").last();
    await card.getByText("陌生的电脑").waitFor();
    await card.getByRole("button", { name: "不是我，立即登出" }).click();
    await page.getByRole("button", { name: "登出", exact: true }).click();
    await card.getByText("已登出该设备").waitFor();
    expect((await other.call("GET", "/_matrix/client/v3/account/whoami")).status).toBe(401);

    await testApi("POST", "/orgs/acme/login-alert", { user_id: me.userId, ...alert });
    await expect.poll(() => page.locator("[data-login-alert]").count(), { timeout: 15_000 }).toBe(2);
    await card.getByRole("button", { name: "不是我，立即登出" }).click();
    await page.getByRole("button", { name: "登出", exact: true }).click();
    await card.getByText("该设备已经退出").waitFor();

    const mallory = await person("冒充者");
    const dm = await mallory.createRoom({ direct: true, invite: [me] });
    await me.join(dm);
    await mallory.send(dm, "假的提醒", { "com.dovrask.login_alert": alert });
    await page.evaluate((h) => (location.hash = h), chatHash(dm));
    await page.locator("[data-timeline]").getByText("假的提醒").waitFor();
    expect(await page.locator("[data-login-alert]").count()).toBe(0);
  });
});
