// The Me pages against the real homeserver: what the user changes reaches colleagues, the zone
// publication follows the device, and bad input saves nothing.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { CloudUser, injectFault, MatrixUser, testApi, uniqueEmail, WEB } from "./devstack";

const sessionOf = (u: MatrixUser) => ({ userId: u.userId, deviceId: u.deviceId, homeserver: u.homeserver, accessToken: u.token, refreshToken: u.refreshToken });

// `zone` is set through the DevTools protocol so that the test can move the device later.
async function openApp(user: MatrixUser, hash: string, zone?: string, cloud?: CloudUser): Promise<Browser & { setZone: (tz: string) => Promise<unknown> }> {
  const b = await launch();
  const cdp = await b.context.newCDPSession(b.page);
  const setZone = (tz: string) => cdp.send("Emulation.setTimezoneOverride", { timezoneId: tz });
  if (zone) await setZone(zone);
  await b.context.addInitScript(
    ([r, c]) => {
      if (localStorage.getItem("dovrask.sessions")) return;
      localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
      localStorage.setItem("dovrask.session", JSON.stringify(r));
      if (c) localStorage.setItem("dovrask.cloud", JSON.stringify({ token: c.session, user: { email: c.email, name: "测试用户" } }));
    },
    [sessionOf(user), cloud ? { session: cloud.session, email: cloud.email } : null] as const,
  );
  await b.page.goto(`${WEB}/${hash}`);
  return { ...b, setZone };
}

const profile = (by: MatrixUser, of: MatrixUser) => by.api<Record<string, unknown>>("GET", `/_matrix/client/v3/profile/${encodeURIComponent(of.userId)}`);
const tzPref = (u: MatrixUser) =>
  u.call<{ mode?: string }>("GET", `/_matrix/client/v3/user/${encodeURIComponent(u.userId)}/account_data/com.dovrask.tz_pref`).then((r) => (r.status === 200 ? r.body.mode : undefined));
const setZone = (u: MatrixUser, tz: string | null) =>
  tz ? u.api("PUT", `/_matrix/client/v3/profile/${encodeURIComponent(u.userId)}/m.tz`, { "m.tz": tz }) : u.api("DELETE", `/_matrix/client/v3/profile/${encodeURIComponent(u.userId)}/m.tz`);

const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

describe("profile", () => {
  let me: MatrixUser;
  let bo: MatrixUser;
  let browser: Browser;
  let page: Page;
  const status = () => page.getByRole("status");

  beforeAll(async () => {
    me = await MatrixUser.create("acme", { displayname: "小王" });
    bo = await MatrixUser.create("acme", { displayname: "老李" });
    browser = await openApp(me, "#/me/profile");
    page = browser.page;
    await page.getByRole("button", { name: "修改" }).waitFor({ timeout: 30_000 });
  });
  afterAll(() => browser?.close());

  test("a new name reaches a colleague; blank and unchanged names save nothing", async () => {
    const name = page.getByRole("textbox", { name: "名字" });
    await page.getByRole("button", { name: "修改" }).click();
    await name.fill("   ");
    await name.press("Enter");
    await expect.poll(() => status().innerText()).toBe("名字不能为空");
    expect((await profile(bo, me)).displayname).toBe("小王");

    await page.getByRole("button", { name: "修改" }).click();
    await name.fill("x".repeat(41));
    expect(await name.inputValue()).toHaveLength(40);
    await name.press("Escape");
    expect(await name.count()).toBe(0);

    await page.getByRole("button", { name: "修改" }).click();
    await name.fill("  王小明 ");
    await name.press("Enter");
    await expect.poll(() => profile(bo, me).then((p) => p.displayname)).toBe("王小明");
    await expect.poll(() => page.locator("[data-me-name]").innerText()).toBe("王小明");
  });

  test("a photo reaches a colleague; a file that is not an image is refused", async () => {
    const input = page.locator('input[type="file"]');
    await input.setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("hello") });
    await expect.poll(() => status().innerText()).toBe("请选择图片文件");
    expect((await profile(bo, me)).avatar_url).toBeUndefined();

    await input.setInputFiles({ name: "me.png", mimeType: "image/png", buffer: PNG });
    await expect.poll(() => status().innerText()).toBe("头像已更新");
    expect(String((await profile(bo, me)).avatar_url)).toMatch(/^mxc:\/\//);
  });
});

describe("time-zone publication", () => {
  test("a zone set elsewhere is kept in manual mode", async () => {
    const me = await MatrixUser.create("acme");
    await setZone(me, "Asia/Tokyo");
    const b = await openApp(me, "#/me/profile", "Europe/Berlin");
    try {
      await expect.poll(() => tzPref(me), { timeout: 30_000 }).toBe("manual");
      expect((await profile(me, me))["m.tz"]).toBe("Asia/Tokyo");
    } finally {
      await b.close();
    }
  });

  test("with no profile zone the device zone is published, and again after travelling", async () => {
    const me = await MatrixUser.create("acme");
    const b = await openApp(me, "#/me/profile", "Europe/Berlin");
    try {
      await expect.poll(() => tzPref(me), { timeout: 30_000 }).toBe("auto");
      await expect.poll(() => profile(me, me).then((p) => p["m.tz"])).toBe("Europe/Berlin");
      await b.setZone("America/New_York");
      await b.page.reload();
      await expect.poll(() => profile(me, me).then((p) => p["m.tz"]), { timeout: 30_000 }).toBe("America/New_York");
      // The selector offers the zones by label; hiding removes the profile zone.
      await b.page.getByRole("combobox", { name: "时区" }).selectOption("hidden");
      await expect.poll(() => profile(me, me).then((p) => p["m.tz"])).toBeUndefined();
      expect(await tzPref(me)).toBe("hidden");
    } finally {
      await b.close();
    }
  });
});

describe("devices, about and feedback", () => {
  let me: MatrixUser & { password: string };
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    me = await MatrixUser.create("acme");
    browser = await openApp(me, "#/me/devices");
    page = browser.page;
  });
  afterAll(() => browser?.close());

  test("a session named like an AI but without a grant is listed, and signing it out ends it", async () => {
    const other = await MatrixUser.login(me.homeserver, { type: "m.login.password", identifier: { type: "m.id.user", user: me.userId }, password: me.password, initial_device_display_name: "AI · x" });
    await page.reload();
    const row = page.locator(`[data-device="${other.deviceId}"]`);
    await row.waitFor({ timeout: 30_000 });
    expect(await row.innerText()).toContain("AI · x");
    expect(await page.locator(`[data-device="${me.deviceId}"]`).innerText()).toContain("本机");
    expect(await page.locator(`[data-device="${me.deviceId}"] button`).count()).toBe(0);

    await row.getByRole("button", { name: "退出" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "退出" }).click();
    await expect.poll(() => page.getByRole("status").innerText()).toBe("已退出该设备");
    await expect.poll(() => other.call("GET", "/_matrix/client/v3/account/whoami").then((r) => r.status)).toBe(401);
    await expect.poll(() => row.count()).toBe(0);
  });

  test("the about page in a browser updates automatically; feedback is stored, and kept under a failure", async () => {
    await page.evaluate(() => (location.hash = "#/me/about"));
    await page.locator("[data-about-version]").waitFor();
    expect(await page.getByText("自动", { exact: true }).count()).toBe(1);
    expect(await page.getByRole("button", { name: "检查更新" }).count()).toBe(0);

    const box = page.getByRole("textbox", { name: "反馈问题" });
    const send = page.getByRole("button", { name: "发送" });
    await box.fill("x");
    expect(await send.isDisabled()).toBe(true);

    await injectFault({ method: "POST", path: "/_cloud/feedback", status: 500, error: "服务暂时不可用", times: 1 });
    await box.fill("设置页打不开");
    await page.getByRole("textbox", { name: "联系邮箱（选填）" }).fill("me@acme.example");
    await send.click();
    await page.getByRole("alert").waitFor();
    expect(await box.inputValue()).toBe("设置页打不开");

    await send.click();
    await expect.poll(() => page.getByRole("status").innerText()).toBe("已收到，谢谢！我们会尽快处理");
    expect(await box.inputValue()).toBe("");
    const { feedback } = await testApi<{ feedback: Array<{ text: string; email: string; meta: { version: string; route: string; platform: string } }> }>("GET", "/feedback");
    const mine = feedback.find((f) => f.text === "设置页打不开")!;
    const shown = (await page.locator("[data-about-version]").innerText()).split("版本 ")[1];
    expect(mine).toMatchObject({ email: "me@acme.example", meta: { route: "#/me/about", platform: "web", version: shown!.split("（")[0] } });
  });
});

describe("getting started", () => {
  test("a group completes its step; without a sites service there are four; later hides it everywhere", async () => {
    const me = await MatrixUser.create("acme");
    const bo = await MatrixUser.create("acme");
    const group = await me.createRoom({ name: "项目组", invite: [bo] });
    await bo.join(group);
    // A workspace without a sites service: its information call is unknown.
    await injectFault({ method: "GET", path: "/_dovrask/sites/info", user: me.userId, status: 404 });
    const first = await openApp(me, "#/chat");
    try {
      const card = first.page.locator('[data-get-started="list"]');
      await card.waitFor({ timeout: 30_000 });
      await card.getByRole("button", { name: /开始使用/ }).click();
      const steps = card.locator("[data-step]");
      await expect.poll(() => steps.evaluateAll((els) => els.map((e) => `${e.getAttribute("data-step")}:${e.hasAttribute("data-done")}`))).toEqual([
        "invite:false",
        "ai:false",
        "group:true",
        "mobile:false",
      ]);
      expect(await card.innerText()).toContain("还差 3 步");
      await card.getByRole("button", { name: "稍后再说" }).click();
      await expect.poll(() => card.count()).toBe(0);
      await expect
        .poll(() => me.call<{ hidden_until?: number }>("GET", `/_matrix/client/v3/user/${encodeURIComponent(me.userId)}/account_data/com.dovrask.getstarted`).then((r) => r.body.hidden_until ?? 0))
        .toBeGreaterThan(Date.now() + 259_000_000);
    } finally {
      await first.close();
    }
    const second = await openApp(me, "#/chat");
    try {
      await second.page.locator("[data-conversations]").waitFor({ timeout: 30_000 });
      await second.page.waitForTimeout(3000);
      expect(await second.page.locator("[data-get-started]").count()).toBe(0);
    } finally {
      await second.close();
    }
  });
});

describe("Me menu", () => {
  const entries = (page: Page) => page.locator("[data-me-entry]").evaluateAll((els) => els.map((e) => e.getAttribute("data-me-entry")));

  test("a plain member sees no admin group until marked an operator; signing out the last account ends the cloud session", async () => {
    const email = uniqueEmail("menu");
    const cloud = await CloudUser.signIn(email);
    const me = await cloud.enter("acme");
    const b = await openApp(me, "#/me", undefined, cloud);
    try {
      await b.page.locator("[data-me-menu]").waitFor({ timeout: 30_000 });
      await expect.poll(() => entries(b.page)).toEqual(["AI 助理", "个人资料", "通知", "登录设备", "收藏", "外观与语言", "关于与更新"]);
      await testApi("POST", "/operators", { email, role: "ops" });
      await b.page.reload();
      await expect.poll(() => entries(b.page)).toContain("平台运营后台");
      expect(await entries(b.page)).not.toContain("管理后台");

      await b.page.evaluate(() => localStorage.setItem("dovrask.recalled", "[]"));
      await b.page.getByRole("button", { name: "退出登录" }).click();
      await expect.poll(() => me.call("GET", "/_matrix/client/v3/account/whoami").then((r) => r.status)).toBe(401);
      await expect.poll(() => cloud.call("GET", "/me").then((r) => r.status)).toBe(401);
      // The page clears its own storage after the servers have ended the sessions.
      await expect.poll(() => b.page.evaluate(() => localStorage.getItem("dovrask.recalled"))).toBeNull();
    } finally {
      await testApi("POST", "/operators", { email, role: "" });
      await b.close();
    }
  });

  test("the workspace owner sees the admin console as super admin", async () => {
    const cloud = await CloudUser.as("admin@acme.example");
    const me = await cloud.enter("acme");
    const b = await openApp(me, "#/me", undefined, cloud);
    try {
      const admin = b.page.locator('[data-me-entry="管理后台"]');
      await admin.waitFor({ timeout: 30_000 });
      expect(await admin.innerText()).toContain("超级管理员");
    } finally {
      await b.close();
    }
  });
});
