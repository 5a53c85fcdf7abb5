// QR sign-in in Chromium: a new device shows the relay's code, a second browser context standing in
// for the phone (the mobile shell's scanner plugin reads what the test puts there) approves it.
import { afterEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { CloudUser, MatrixUser, injectFault, workspaceUrl, WEB } from "./devstack";

let browsers: Browser[] = [];
afterEach(async () => {
  for (const b of browsers) await b.close();
  browsers = [];
});

async function newDevice(lastServer?: string): Promise<Page> {
  const b = await launch();
  browsers.push(b);
  // What a password sign-in to a server of its own leaves behind.
  if (lastServer) await b.context.addInitScript((hs) => localStorage.setItem("dovrask.lastServer", JSON.stringify({ homeserver: hs, org: null })), lastServer);
  await b.page.goto(`${WEB}/#/`);
  return b.page;
}

const qrText = async (page: Page) => {
  const el = page.locator("[data-qr-text]");
  await el.waitFor({ timeout: 30_000 });
  return (await el.getAttribute("data-qr-text"))!;
};

// The phone: signed in to acme, inside a mobile shell whose scanner returns `window.__scanned`.
async function phone(me: MatrixUser, org: { slug: string; name: string } | null = { slug: "acme", name: "Acme 科技" }): Promise<Page> {
  const b = await launch();
  browsers.push(b);
  const record = { userId: me.userId, deviceId: me.deviceId, homeserver: me.homeserver, accessToken: me.token, refreshToken: me.refreshToken, org };
  await b.context.addInitScript((r) => {
    if (!localStorage.getItem("dovrask.sessions")) {
      localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
      localStorage.setItem("dovrask.session", JSON.stringify(r));
    }
    const w = window as unknown as { __scanned?: string; __DOVRASK_MOBILE__: unknown };
    w.__DOVRASK_MOBILE__ = {
      platform: "android",
      isNative: true,
      plugins: { BarcodeScanner: { scan: async () => (w.__scanned ? { text: w.__scanned } : { cancelled: true }) } },
    };
  }, record);
  await b.page.goto(`${WEB}/#/`);
  await b.page.locator("[data-qr-scan]").waitFor({ timeout: 30_000 });
  return b.page;
}

async function scan(device: Page, text: string): Promise<void> {
  await device.evaluate((t) => ((window as unknown as { __scanned: string }).__scanned = t), text);
  await device.locator("[data-qr-scan]").click();
}

describe("QR sign-in", () => {
  test("a phone approves the code and the new device lands signed in", async () => {
    const me = await (await CloudUser.signIn(undefined, "扫码人")).enter("acme");
    const mobile = await phone(me);
    const page = await newDevice();
    const text = await qrText(page);
    expect(text).toMatch(/^http:\/\/localhost:8008\/_cloud\/qr\/open#v=2&i=/);

    await scan(mobile, text);
    await mobile.locator('[data-qr-approval="confirm"]').waitFor();
    await mobile.getByText("请确认是你本人正在电脑上登录").waitFor();
    await page.getByText("已扫码，请在手机上确认登录").waitFor();
    await page.getByText("扫码人").waitFor();
    await mobile.getByRole("button", { name: "确认登录" }).click();
    await mobile.locator('[data-qr-approval="done"]').waitFor();

    await page.waitForSelector("[data-layout]", { timeout: 30_000 });
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("dovrask.sessions") ?? "[]") as Array<{ userId: string; homeserver: string; org?: { slug: string } }>);
    expect(stored.map((s) => [s.userId, s.homeserver, s.org?.slug])).toEqual([[me.userId, workspaceUrl("acme"), "acme"]]);
  });

  test("relay errors and a broken sealed login show their texts", async () => {
    await injectFault({ method: "POST", path: "/_cloud/qr/start", status: 429, errcode: "RATE_LIMITED", times: 1 });
    const page = await newDevice();
    const calls: string[] = [];
    page.on("request", (r) => {
      const m = /\/_cloud\/qr\/(start|abandon)$/.exec(r.url());
      if (m) calls.push(m[1]!);
    });
    await page.getByText("刷新太频繁，请稍后再试").waitFor();

    // A code the relay no longer knows is replaced by a fresh one, without a click.
    await injectFault({ method: "POST", path: "/_cloud/qr/poll", status: 404, errcode: "QR_NOT_FOUND", times: 1 });
    calls.length = 0;
    await page.getByRole("button", { name: "重试" }).click();
    await expect.poll(() => calls).toEqual(["start", "abandon", "start"]);
    await qrText(page);

    // The sealed login arrives altered on the way: it must not open.
    await page.route("**/_cloud/qr/poll", async (route) => {
      const reply = await route.fetch();
      const body = (await reply.json()) as { sealed?: { ct: string } | null };
      if (body.sealed) body.sealed.ct = (body.sealed.ct[0] === "A" ? "B" : "A") + body.sealed.ct.slice(1);
      await route.fulfill({ response: reply, json: body });
    });
    const me = await (await CloudUser.signIn(undefined, "扫码人二")).enter("acme");
    const mobile = await phone(me);
    await scan(mobile, await qrText(page));
    await mobile.getByRole("button", { name: "确认登录" }).click();
    await page.getByText("登录失败，请重新扫码").waitFor();
    expect(await page.evaluate(() => localStorage.getItem("dovrask.sessions"))).toBeNull();
  });

  test("after a password sign-in to its own server, the code goes through that server's gateway", async () => {
    const person = await MatrixUser.create("acme", { displayname: "直连用户" });
    const mobile = await phone(person, null);
    const page = await newDevice(workspaceUrl("acme"));
    await page.getByText("服务器：acme.qevo.localhost:8008").waitFor();
    const text = await qrText(page);
    expect(text).toMatch(/^http:\/\/acme\.qevo\.localhost:8008\/_dovrask\/qrlogin\/open#v=1&s=acme\.qevo\.localhost&i=/);
    await scan(mobile, text);
    await mobile.getByRole("button", { name: "确认登录" }).click();
    await page.waitForSelector("[data-layout]", { timeout: 30_000 });
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("dovrask.sessions") ?? "[]") as Array<{ userId: string; homeserver: string }>);
    expect(stored.map((s) => [s.userId, s.homeserver])).toEqual([[person.userId, workspaceUrl("acme")]]);
  });

  test("the phone says so for a code that is not a sign-in code", async () => {
    const me = await (await CloudUser.signIn(undefined, "扫码人三")).enter("acme");
    const mobile = await phone(me);
    await scan(mobile, "https://example.com/not-a-code");
    await mobile.getByText("这不是Qevo的登录二维码。").waitFor();
  });
});
