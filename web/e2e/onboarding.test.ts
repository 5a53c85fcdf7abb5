// The sign-in flow in Chromium against devstack: e-mail codes, a new workspace from its name to its
// provisioned homeserver, invitations, a password sign-in and OAuth through the stand-in provider.
import { afterEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { codeFor, typeEmailAndCode } from "./emailCode";
import { CloudUser, MatrixUser, http, injectFault, testApi, uniqueEmail, workspaceUrl, WEB } from "./devstack";

let browsers: Browser[] = [];
afterEach(async () => {
  for (const b of browsers) await b.close();
  browsers = [];
});

async function open(hash: string): Promise<Page> {
  const b = await launch();
  browsers.push(b);
  await b.page.goto(`${WEB}/${hash}`);
  return b.page;
}

// The stored account proves itself against its homeserver.
async function storedAccountOn(page: Page, homeserver: string): Promise<string> {
  await page.waitForSelector("[data-layout]", { timeout: 30_000 });
  const list = await page.evaluate(() => JSON.parse(localStorage.getItem("dovrask.sessions") ?? "[]") as Array<{ homeserver: string; accessToken: string }>);
  const account = list.find((a) => a.homeserver === homeserver);
  expect(account).toBeDefined();
  const who = await http<{ user_id: string }>("GET", `${homeserver}/_matrix/client/v3/account/whoami`, { token: account!.accessToken });
  expect(who.status).toBe(200);
  return who.body.user_id;
}

describe("sign-in and workspaces", () => {
  test("a new user signs in by code, creates a workspace, watches it provision, invites a colleague and enters it", async () => {
    const page = await open("#/create");
    const email = uniqueEmail("owner", "newco.example");
    await expect.poll(() => page.locator("[data-step]").textContent()).toBe("第 1 步 / 共 4 步 · 验证邮箱");
    await page.getByLabel("工作邮箱").fill(email);
    await page.getByRole("button", { name: "继续", exact: true }).click();

    // A wrong code shows the server's text, clears the digits and keeps the address.
    await page.getByLabel("验证码").waitFor();
    const right = await codeFor(email);
    await page.getByLabel("验证码").fill(right === "000000" ? "111111" : "000000");
    await page.getByText("验证码不对，还可以试 4 次").waitFor();
    expect(await page.getByLabel("验证码").inputValue()).toBe("");
    await page.getByText(email).waitFor();
    await page.getByLabel("验证码").fill(right);

    await page.getByLabel("名字").fill("新公司老板");
    await page.getByRole("button", { name: "继续", exact: true }).click();

    await page.getByLabel("企业空间名称").fill("新公司测试");
    await page.getByLabel("空间地址").fill("Acme!");
    expect(await page.getByLabel("空间地址").inputValue()).toBe("acme");
    await page.getByText("这个地址已被占用").waitFor();
    const slug = `nc-${Date.now().toString(36)}`;
    await page.getByLabel("空间地址").fill(slug);
    await page.locator('[data-slug-status="ok"]').waitFor();
    expect(await page.getByLabel("企业空间名称").inputValue()).toBe("新公司测试");
    await page.getByRole("button", { name: "创建企业空间" }).click();

    await page.locator("[data-provision]").waitFor();
    await page.getByText("生成服务器配置").waitFor();
    await page.getByText("邀请同事加入").waitFor({ timeout: 60_000 });

    const field = page.getByLabel("邀请链接（7 天内有效）", { exact: true });
    await expect.poll(() => field.inputValue()).toContain("#/join/");
    const colleague = uniqueEmail("colleague", "newco.example");
    await page.getByLabel("或者发邮件邀请").fill(`${colleague.toUpperCase()}, ${colleague}`);
    await expect.poll(() => page.locator("[data-email-count]").textContent()).toBe("识别到 1 个邮箱");
    await page.getByRole("button", { name: "发送邀请" }).click();
    await page.getByText(`已邀请：${colleague}`).waitFor();
    const mails = await testApi<{ mails: Array<{ text: string }> }>("GET", `/outbox?email=${encodeURIComponent(colleague)}`);
    expect(mails.mails.some((m) => m.text.includes("#/join/"))).toBe(true);

    await page.getByRole("button", { name: "进入 新公司测试" }).click();
    expect(await storedAccountOn(page, workspaceUrl(slug))).toMatch(new RegExp(`:${slug}\\.`));
  });

  test("a second user accepts the invitation link, and used-up or expired links say why", async () => {
    const owner = await CloudUser.as("admin@acme.example");
    const link = async (extra: Record<string, unknown> = {}) => (await owner.api<{ url: string; code: string }>("POST", "/orgs/acme/invites", { kind: "link", expires_in_days: 7, ...extra }));

    const invite = await link();
    const page = await open(`#/join/${invite.code}`);
    await page.getByText("Acme 科技").first().waitFor();
    await page.getByRole("button", { name: "接受邀请" }).click();
    await page.getByText("加入 Acme 科技").waitFor();
    const email = uniqueEmail("invitee", "elsewhere.example");
    await typeEmailAndCode(page, email);
    await page.getByLabel("名字").fill("受邀者");
    await page.getByRole("button", { name: "继续", exact: true }).click();
    await storedAccountOn(page, workspaceUrl("acme"));

    const once = await link({ max_uses: 1 });
    await (await CloudUser.signIn(uniqueEmail("first", "elsewhere.example"))).api("POST", `/invites/${once.code}/accept`);
    const used = await open(`#/join/${once.code}`);
    await used.getByText("邀请不可用").waitFor();
    await used.getByText("邀请链接已达使用次数上限").waitFor();

    const old = await link();
    await injectFault({ method: "GET", path: `/_cloud/invites/${old.code}`, status: 410, errcode: "INVITE_UNUSABLE", error: "邀请链接已过期，请让管理员重新发一个" });
    const expired = await open(`#/join/${old.code}`);
    await expired.getByText("邀请链接已过期，请让管理员重新发一个").waitFor();
    await expired.getByRole("button", { name: "去登录" }).click();
    await expired.waitForURL(/#\/signin$/);
  });

  test("a join request for a workspace waits for an admin and enters once approved", async () => {
    const email = uniqueEmail("asker", "outside.example");
    const page = await open("#/o/acme");
    await page.getByText("登录 Acme 科技").waitFor();
    await typeEmailAndCode(page, email);
    await page.getByLabel("名字").fill("申请人");
    await page.getByRole("button", { name: "继续", exact: true }).click();
    await page.getByText("申请加入「Acme 科技」").waitFor();
    const note = page.getByLabel("留言给管理员（选填）");
    await note.fill("市场部，王经理让我来的".repeat(30));
    expect((await note.inputValue()).length).toBe(200);
    await note.fill("市场部，王经理让我来的");
    await page.getByRole("button", { name: "提交申请" }).click();
    await page.getByText("已提交，等待「Acme 科技」管理员通过").waitFor();
    await page.getByText("你的留言：市场部，王经理让我来的").waitFor();

    await testApi("POST", "/orgs/acme/join-requests/decide", { email, approve: true });
    await storedAccountOn(page, workspaceUrl("acme"));
  });

  test("a user signs in to a homeserver directly by password", async () => {
    const person = await MatrixUser.create("acme", { displayname: "密码用户" });
    const page = await open("#/password");
    const user = person.userId.slice(1).split(":")[0]!;
    await page.getByLabel("账号").fill(user);
    await page.getByLabel("密码").fill("wrong-" + person.password);
    await page.getByRole("button", { name: "修改" }).click();
    await page.getByLabel("服务器地址").fill(workspaceUrl("acme") + "/");
    await page.getByRole("button", { name: "登录", exact: true }).click();
    await page.getByText("账号或密码不对").waitFor();
    expect(await page.getByLabel("账号").inputValue()).toBe(user);
    await page.getByLabel("密码").fill(person.password);
    await page.getByRole("button", { name: "登录", exact: true }).click();
    expect(await storedAccountOn(page, workspaceUrl("acme"))).toBe(person.userId);
  });

  test("OAuth completes through the stand-in provider, and a return without this tab's verifier is refused", async () => {
    const page = await open("#/signin");
    await page.getByRole("button", { name: "使用 Google 账号" }).click();
    await page.waitForURL(/\/_cloud\/auth\/oauth\/google\/authorize/);
    const email = uniqueEmail("oauth", "acme.example");
    await page.locator("input[name=email]").fill(email);
    await page.locator("input[name=name]").fill("谷歌用户");
    await page.getByRole("button", { name: "继续" }).click();
    await page.getByText(`当前账户：${email}`).waitFor();
    expect(page.url()).toMatch(/#\/signin$/);
    // Open to the address's domain: one click joins and enters.
    await page.locator('[data-org="acme"]').click();
    await storedAccountOn(page, workspaceUrl("acme"));

    const other = await open("#/auth/done/some-code/%23%2Fcreate");
    await other.getByText("登录链接无效：请在本页面重新点击登录").waitFor();
    await other.getByText("欢迎使用 Qevo").waitFor();
  });
});
