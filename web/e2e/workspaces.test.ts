// Adding and keeping workspaces in Chromium against devstack: the rail's "＋" reaches every way of
// signing in, a cloud session the stand-in no longer knows leads back to the e-mail step, and a
// polled workspace survives a refused sync whose refresh fails.
import { afterEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { typeEmailAndCode } from "./emailCode";
import { CloudUser, MatrixUser, injectFault, restartDevstack, uniqueEmail, workspaceUrl, WEB } from "./devstack";

let browser: Browser | undefined;
afterEach(async () => {
  await browser?.close();
  browser = undefined;
});

interface Stored {
  accounts: Array<{ user: MatrixUser; org?: { slug: string; name: string } }>;
  cloud?: { session: string; email: string; name: string };
}

// A page whose storage already holds these accounts (the first one active) and cloud session.
async function openWith(hash: string, stored: Stored, watch?: (page: Page) => void): Promise<Page> {
  browser = await launch();
  watch?.(browser.page);
  const records = stored.accounts.map(({ user, org }) => ({
    userId: user.userId,
    deviceId: user.deviceId,
    homeserver: user.homeserver,
    accessToken: user.token,
    refreshToken: user.refreshToken,
    ...(org ? { org } : {}),
  }));
  await browser.context.addInitScript(
    ({ records, cloud }) => {
      if (localStorage.getItem("dovrask.sessions")) return;
      localStorage.setItem("dovrask.sessions", JSON.stringify(records));
      if (records[0]) localStorage.setItem("dovrask.session", JSON.stringify(records[0]));
      if (cloud) localStorage.setItem("dovrask.cloud", JSON.stringify({ token: cloud.session, user: { email: cloud.email, name: cloud.name } }));
    },
    { records, cloud: stored.cloud ?? null },
  );
  await browser.page.goto(`${WEB}/${hash}`);
  return browser.page;
}

const rail = (page: Page) => page.locator('nav[aria-label="企业空间"] button');

describe("workspaces", () => {
  test("signed in to acme, the rail's ＋ reaches password and e-mail sign-in, and a second workspace is added", async () => {
    const email = uniqueEmail("plus");
    const cloud = await CloudUser.signIn(email, "添加空间");
    const acme = await cloud.enter("acme");
    await (await CloudUser.as("admin@beta.example")).api("POST", "/orgs/beta/invites", { kind: "email", emails: [email] });
    const page = await openWith("#/", { accounts: [{ user: acme, org: { slug: "acme", name: "Acme 科技" } }], cloud: { session: cloud.session, email, name: "添加空间" } });
    await page.waitForSelector("[data-layout]", { timeout: 30_000 });

    await page.locator('a[title="添加企业空间"]').click();
    await page.locator("[data-qr-phase]").waitFor();
    await page.getByRole("button", { name: "账号密码登录" }).click();
    await page.getByRole("heading", { name: "账号密码登录" }).waitFor();
    await page.getByRole("button", { name: "← 用邮箱登录" }).click();
    await page.getByRole("heading", { name: "欢迎使用 Qevo" }).waitFor();
    await page.getByRole("button", { name: "扫码登录" }).click();
    await page.locator("[data-qr-phase]").waitFor();
    await page.getByRole("button", { name: "邮箱登录 / 创建企业空间" }).click();
    await page.getByRole("heading", { name: "欢迎使用 Qevo" }).waitFor();
    await page.getByRole("button", { name: /^加入已有空间/ }).click();
    await page.locator('[data-org="beta"]').click();

    await page.waitForSelector("[data-layout]", { timeout: 30_000 });
    await expect.poll(() => rail(page).count(), { timeout: 30_000 }).toBe(2);
    await expect.poll(() => rail(page).nth(1).getAttribute("data-current"), { timeout: 30_000 }).toBe("true");
    const stored = await page.evaluate(() => (JSON.parse(localStorage.getItem("dovrask.sessions") ?? "[]") as Array<{ homeserver: string }>).map((r) => r.homeserver));
    expect(stored).toEqual([workspaceUrl("acme"), workspaceUrl("beta")]);
  });

  test("with beta polled, a 401 on its sync and a 500 on the refresh keep beta in the rail and in storage", async () => {
    const acme = await (await CloudUser.signIn(uniqueEmail("polled"), "轮询测试")).enter("acme");
    const made = await MatrixUser.create("beta", { displayname: "轮询测试" });
    const beta = await MatrixUser.login(workspaceUrl("beta"), { type: "m.login.password", identifier: { type: "m.id.user", user: made.userId }, password: made.password });
    const host = new URL(workspaceUrl("beta")).hostname;
    await injectFault({ method: "GET", path: "/_matrix/client/v3/sync", host, status: 401, errcode: "M_UNKNOWN_TOKEN", times: 1 });
    await injectFault({ method: "POST", path: "/_matrix/client/v3/refresh", host, status: 500, times: 1 });

    const refreshes: number[] = [];
    const page = await openWith("#/", { accounts: [{ user: acme }, { user: beta, org: { slug: "beta", name: "Beta 设计" } }] }, (p) =>
      p.on("response", (r) => {
        if (r.url() === `${workspaceUrl("beta")}/_matrix/client/v3/refresh`) refreshes.push(r.status());
      }),
    );
    await page.waitForSelector("[data-layout]", { timeout: 30_000 });
    await expect.poll(() => refreshes, { timeout: 30_000 }).toEqual([500]);

    // Still polled: a message from a colleague on beta shows up as unread on its rail entry.
    const friend = await MatrixUser.create("beta", { displayname: "乙" });
    const room = await friend.createRoom({ name: "乙组", invite: [beta] });
    await beta.join(room);
    await friend.send(room, "还在吗");
    await expect.poll(() => rail(page).nth(1).getAttribute("title"), { timeout: 60_000 }).toContain("条未读");
    const state = await page.evaluate(() => ({
      stored: (JSON.parse(localStorage.getItem("dovrask.sessions") ?? "[]") as Array<{ userId: string }>).map((r) => r.userId),
      notice: sessionStorage.getItem("dovrask.notice"),
    }));
    expect(state).toEqual({ stored: [acme.userId, beta.userId], notice: null });
  });

  test("beta's sign-in refused in the background: beta stays in the rail as 点击登录 and the notice shows on the chat page", async () => {
    const acme = await (await CloudUser.signIn(uniqueEmail("ended"), "结束测试")).enter("acme");
    const made = await MatrixUser.create("beta", { displayname: "结束测试" });
    const beta = await MatrixUser.login(workspaceUrl("beta"), { type: "m.login.password", identifier: { type: "m.id.user", user: made.userId }, password: made.password });
    const host = new URL(workspaceUrl("beta")).hostname;
    await injectFault({ method: "GET", path: "/_matrix/client/v3/sync", host, status: 401, errcode: "M_UNKNOWN_TOKEN", times: 1 });
    await injectFault({ method: "POST", path: "/_matrix/client/v3/refresh", host, status: 403, errcode: "M_FORBIDDEN", times: 1 });

    const page = await openWith("#/", { accounts: [{ user: acme }, { user: beta, org: { slug: "beta", name: "Beta 设计" } }] });
    await page.waitForSelector("[data-layout]", { timeout: 30_000 });
    const notice = page.locator("[data-session-notice]");
    await expect.poll(() => notice.textContent(), { timeout: 30_000 }).toContain("你在「Beta 设计」的登录已失效，可能已被管理员停用，请联系管理员或重新登录。");
    expect(await rail(page).count()).toBe(2);
    expect(await rail(page).nth(1).getAttribute("title")).toContain("Beta 设计");
    expect(await rail(page).nth(1).getAttribute("title")).toContain("点击登录");
    expect(await rail(page).nth(0).getAttribute("data-current")).toBe("true");
    // Still stored, without its tokens.
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("dovrask.sessions") ?? "[]") as Array<{ userId: string; accessToken?: string }>);
    expect(stored.map((r) => r.userId)).toEqual([acme.userId, beta.userId]);
    expect(stored[1]!.accessToken).toBeUndefined();

    await notice.getByRole("button", { name: "关闭" }).click();
    await expect.poll(() => notice.count()).toBe(0);
    // Its entry leads to beta's sign-in.
    await rail(page).nth(1).click();
    await page.waitForURL(/#\/o\/beta$/);
  });

  // Last: the restart gives every later test a fresh stand-in.
  test("after the stand-in restarts, a returning user reaches the e-mail step with the address kept", async () => {
    const email = uniqueEmail("returning");
    await CloudUser.signIn(email, "回访用户");
    const page = await openWith("#/signin", { accounts: [] });
    await typeEmailAndCode(page, email);
    await page.getByRole("heading", { name: "选择企业空间" }).or(page.getByRole("heading", { name: "还没有加入任何企业空间" })).waitFor();

    restartDevstack();
    await page.reload();
    await page.getByText("登录已失效，请重新登录").waitFor({ timeout: 30_000 });
    expect(await page.getByLabel("工作邮箱").inputValue()).toBe(email);
    await page.getByRole("button", { name: "继续", exact: true }).click();
    await page.getByLabel("验证码").waitFor();
  });
});
