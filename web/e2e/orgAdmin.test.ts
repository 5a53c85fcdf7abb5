// The workspace administration dialog in Chromium against the cloud stand-in: what an
// administrator may do, join requests, invitation links (also past the seat limit) and the
// settings' refusals.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page, Request } from "playwright-core";
import { launch, type Browser } from "./browser";
import { CloudUser, testApi, uniqueEmail, WEB } from "./devstack";

const browsers: Browser[] = [];
let owner: CloudUser;
let slug: string;
const NAME = "管理演练";

async function joinByLink(user: CloudUser, role: "member" | "admin"): Promise<void> {
  const { url } = await owner.api<{ url: string }>("POST", `/orgs/${slug}/invites`, { kind: "link", expires_in_days: 1, max_uses: 1, role });
  await user.api("POST", `/invites/${url.split("/").pop()}/accept`);
}

async function openAdmin(cloud: CloudUser, at = slug, name = NAME): Promise<Page> {
  const matrix = await cloud.enter(at);
  const b = await launch();
  browsers.push(b);
  const record = { userId: matrix.userId, deviceId: matrix.deviceId, homeserver: matrix.homeserver, accessToken: matrix.token, refreshToken: matrix.refreshToken, org: { slug: at, name } };
  await b.context.addInitScript(([r, session, email]) => {
    if (localStorage.getItem("dovrask.sessions")) return;
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
    localStorage.setItem("dovrask.cloud", JSON.stringify({ token: session, user: { email, name: "测试" } }));
  }, [record, cloud.session, cloud.email] as const);
  await b.page.goto(`${WEB}/#/org-admin/${at}`);
  await b.page.locator("[data-org-admin-dialog] [data-members]").waitFor({ timeout: 30_000 });
  return b.page;
}

const codeOf = (url: string) => url.split("/").pop()!;

async function join(ws: string, by: CloudUser, name: string): Promise<CloudUser> {
  const user = await CloudUser.signIn(uniqueEmail("p", "partner.example"), name);
  const { url } = await by.api<{ url: string }>("POST", `/orgs/${ws}/invites`, { kind: "link", expires_in_days: 1, max_uses: 1 });
  await user.api("POST", `/invites/${codeOf(url)}/accept`);
  return user;
}

beforeAll(async () => {
  owner = await CloudUser.signIn(uniqueEmail("owner", "drill.example"), "创建者");
  slug = await owner.createWorkspace(NAME);
}, 120_000);

afterAll(async () => {
  await Promise.all(browsers.map((b) => b.close()));
});

describe("workspace administration", () => {
  test("an administrator: no actions on administrators, no delete; three declines in one request; links admit and an admin link only once", async () => {
    const admin = await CloudUser.signIn(uniqueEmail("admin", "drill.example"), "管理员甲");
    const otherAdmin = await CloudUser.signIn(uniqueEmail("admin2", "drill.example"), "管理员乙");
    const member = await CloudUser.signIn(uniqueEmail("member", "drill.example"), "成员丙");
    await joinByLink(admin, "admin");
    await joinByLink(otherAdmin, "admin");
    await joinByLink(member, "member");
    const askers = await Promise.all(["a", "b", "c"].map((p) => CloudUser.signIn(uniqueEmail(`ask${p}`, p === "b" ? "qq.com" : "corp.example"), `申请人${p}`)));
    for (const a of askers) await a.api("POST", `/orgs/${slug}/join-request`, { note: "请通过" });

    const page = await openAdmin(admin);
    const row = (email: string) => page.locator(`[data-member="${email}"]`);
    await row(member.email).getByRole("button", { name: "设为管理员" }).waitFor();
    await expect.poll(() => row(otherAdmin.email).getByRole("button").count()).toBe(0);
    expect(await row(owner.email).getByRole("button").count()).toBe(0);
    expect(await row(admin.email).innerText()).toContain("（我）");
    expect(await page.locator("[data-join-request]", { hasText: "公共邮箱" }).count()).toBe(1);

    const decides: Request[] = [];
    page.on("request", (r) => r.url().endsWith(`/orgs/${slug}/join-requests/decide`) && decides.push(r));
    for (const p of ["a", "b", "c"]) await page.getByRole("checkbox", { name: `选择 申请人${p}` }).check();
    await page.getByRole("button", { name: "拒绝所选" }).click();
    const dialog = page.getByRole("dialog", { name: "拒绝 3 个申请？" });
    await dialog.getByRole("textbox").fill("  暂不招人  ");
    await dialog.getByRole("button", { name: "拒绝" }).click();
    await page.locator("[data-join-requests]").waitFor({ state: "detached" });
    expect(decides.length).toBe(1);
    const body = decides[0]!.postDataJSON() as { ids: string[]; approve: boolean; note: string };
    expect(body).toMatchObject({ approve: false, note: "暂不招人" });
    expect(body.ids).toHaveLength(3);
    const mails = await testApi<{ mails: Array<{ text: string }> }>("GET", `/outbox?email=${encodeURIComponent(askers[0]!.email)}`);
    expect(mails.mails.at(-1)?.text).toBe("暂不招人");

    await page.getByRole("tab", { name: "设置" }).click();
    await page.locator("[data-org-settings]").waitFor();
    expect(await page.locator("[data-delete-org]").count()).toBe(0);

    await page.getByRole("tab", { name: "邀请" }).click();
    const field = page.getByRole("textbox", { name: "邀请链接" });
    await page.getByRole("button", { name: "生成并复制" }).click();
    await expect.poll(() => field.inputValue()).toContain("/#/join/");
    const newcomer = await CloudUser.signIn(uniqueEmail("new", "drill.example"), "新同事");
    await newcomer.api("POST", `/invites/${codeOf(await field.inputValue())}/accept`);
    expect((await newcomer.api<{ orgs: Array<{ slug: string; role: string }> }>("GET", "/me")).orgs).toContainEqual(expect.objectContaining({ slug, role: "member" }));

    await page.getByRole("combobox", { name: "角色" }).first().selectOption({ label: "加入后为管理员" });
    expect(await page.getByRole("combobox", { name: "使用次数" }).isDisabled()).toBe(true);
    const memberLink = await field.inputValue();
    await page.getByRole("button", { name: "生成并复制" }).click();
    await expect.poll(() => field.inputValue()).not.toBe(memberLink);
    const adminCode = codeOf(await field.inputValue());
    await page.locator(`[data-invite="${adminCode}"]`, { hasText: "已使用 0 次 / 1 · 管理员" }).waitFor();
    const first = await CloudUser.signIn(uniqueEmail("first", "drill.example"));
    const second = await CloudUser.signIn(uniqueEmail("second", "drill.example"));
    await first.api("POST", `/invites/${adminCode}/accept`);
    expect(await second.call("POST", `/invites/${adminCode}/accept`)).toMatchObject({ status: 410, body: { message: "邀请链接已达使用次数上限" } });
  });

  test("the owner: the slug typed in another case keeps delete off, a non-image avatar is refused before sending, nearly full seats warn", async () => {
    const page = await openAdmin(owner);
    const used = Number(/席位 (\d+)/.exec(await page.locator("[data-org-admin-header]").innerText())?.[1]);
    expect(used).toBeGreaterThan(0);
    expect(await page.locator("[data-seat-warning]").count()).toBe(0);

    await page.getByRole("tab", { name: "设置" }).click();
    await page.getByRole("button", { name: "删除…" }).click();
    const confirm = page.getByRole("textbox", { name: `输入 ${slug} 确认` });
    const erase = page.getByRole("button", { name: "永久删除" });
    await confirm.fill(slug.toUpperCase());
    expect(await erase.isDisabled()).toBe(true);
    await confirm.fill(slug);
    expect(await erase.isEnabled()).toBe(true);
    await confirm.fill("");

    // Without a mail service an e-mail invitation comes back as a personal link to pass on.
    await page.getByRole("tab", { name: "邀请" }).click();
    const addresses = page.getByRole("textbox", { name: "按邮箱邀请" });
    const invitee = uniqueEmail("inv", "drill.example");
    await addresses.fill(`${invitee}；${owner.email}`);
    await page.getByText("识别到 2 个邮箱").waitFor();
    await testApi("POST", "/mail", { delivery: false });
    try {
      await page.getByRole("button", { name: "发送邀请" }).click();
      await page.locator("[data-invite-summary]").waitFor();
    } finally {
      await testApi("POST", "/mail", { delivery: true });
    }
    expect(await page.locator("[data-invite-summary]").innerText()).toBe("1 封邮件没发出（发信服务未开通），请把下面的专属链接发给对方，1 人已是成员");
    await page.locator(`[data-personal-link="${invitee}"]`).getByRole("button", { name: "复制专属链接" }).waitFor();
    await page.getByRole("tab", { name: "设置" }).click();

    const puts: string[] = [];
    page.on("request", (r) => r.method() === "PUT" && puts.push(r.url()));
    await page.locator("input[type=file]").setInputFiles({ name: "logo.svg", mimeType: "image/svg+xml", buffer: Buffer.from("<svg xmlns='http://www.w3.org/2000/svg'/>") });
    expect(await page.locator("[data-settings-result]").innerText()).toBe("头像只能是 PNG、JPEG、WebP 或 GIF 图片");
    expect(puts).toEqual([]);

    // The workspace's own switches: shown at once, and the dialog's header follows the seats.
    await testApi("POST", `/orgs/${slug}/billing`, { seat_limit: Math.floor(used / 0.8) });
    try {
      await page.getByRole("switch", { name: "在企业地址上申请加入" }).click();
      await page.getByText("已关闭：只能由管理员邀请加入。").waitFor();
      await page.locator("[data-seat-warning]").waitFor();
      expect(await page.locator("[data-seat-warning]").innerText()).toContain(`席位快满了（${used}/${Math.floor(used / 0.8)}）`);
    } finally {
      await testApi("POST", `/orgs/${slug}/billing`, { seat_limit: 50 });
    }
    await page.keyboard.press("Escape");
    await page.locator("[data-org-admin-dialog]").waitFor({ state: "detached" });
    await page.waitForFunction(() => location.hash === "#/me");
  });

  test("past the seat limit an invitation link says the workspace is full, to its admin and to the newcomer, until a seat is free", async () => {
    const { code } = await owner.api<{ code: string }>("POST", `/orgs/${slug}/invites`, { kind: "link", expires_in_days: 1, max_uses: null });
    const page = await openAdmin(owner);
    const used = Number(/席位 (\d+)/.exec(await page.locator("[data-org-admin-header]").innerText())?.[1]);
    await testApi("POST", `/orgs/${slug}/billing`, { seat_limit: used });
    try {
      await page.getByRole("tab", { name: "邀请" }).click();
      await page.getByRole("button", { name: "生成并复制" }).click();
      await page.getByRole("alert").filter({ hasText: `「${NAME}」的席位已满，请先升级套餐` }).waitFor();

      const newcomer = await launch();
      browsers.push(newcomer);
      await newcomer.page.goto(`${WEB}/#/join/${code}`);
      await newcomer.page.getByText("邀请不可用").waitFor();
      await newcomer.page.getByText(`「${NAME}」的席位已满（${used} 人），请联系管理员升级套餐`).waitFor();

      await testApi("POST", `/orgs/${slug}/billing`, { seat_limit: used + 1 });
      await newcomer.page.reload();
      await newcomer.page.getByRole("button", { name: "接受邀请" }).waitFor();
      expect(await newcomer.page.getByText("邀请不可用").count()).toBe(0);
    } finally {
      await testApi("POST", `/orgs/${slug}/billing`, { seat_limit: 50 });
    }
  });

  test("one workspace links another; the other shares one person; only they show in the contacts; ending moves the link to the history", async () => {
    const ownerB = await CloudUser.signIn(uniqueEmail("ob", "partner.example"), "乙方管理员");
    const b = await ownerB.createWorkspace("乙方协作");
    await join(b, ownerB, "乙一");
    await join(b, ownerB, "乙二");

    const pageA = await openAdmin(owner);
    await pageA.getByRole("tab", { name: "协作组织" }).click();
    await pageA.getByRole("textbox", { name: "对方的空间地址" }).fill(`${b}.qevo.localhost`);
    await pageA.getByRole("textbox", { name: "附言（可选）" }).fill("一起做项目");
    await pageA.getByRole("button", { name: "发送邀请" }).click();
    await pageA.locator(`[data-link-out="${b}"]`).waitFor();
    expect(await pageA.getByRole("textbox", { name: "对方的空间地址" }).inputValue()).toBe("");

    const pageB = await openAdmin(ownerB, b, "乙方协作");
    await pageB.getByRole("tab", { name: "协作组织" }).click();
    const incoming = pageB.locator(`[data-link-in="${slug}"]`);
    await expect.poll(() => incoming.innerText()).toContain("附言：一起做项目");
    await incoming.getByRole("button", { name: "同意…" }).click();
    const sharing = pageB.getByRole("dialog", { name: `同意与「${NAME}」协作` });
    await sharing.locator("[data-share-member]").first().waitFor();
    expect(await sharing.getByRole("radio", { name: "仅公开指定人员" }).isChecked()).toBe(true);
    expect(await sharing.locator("[data-sharing-count]").innerText()).toBe("将公开 0 人");
    expect(await sharing.getByRole("button", { name: "同意并建立协作" }).isEnabled()).toBe(true);
    await sharing.locator("[data-share-member]", { hasText: "乙一" }).getByRole("checkbox").check();
    await sharing.getByRole("button", { name: "同意并建立协作" }).click();
    await pageB.locator(`[data-link-active="${slug}"]`, { hasText: "我方仅公开指定人员 1 人" }).waitFor();

    // The other side's answer reaches this client on its next start.
    await pageA.goto(`${WEB}/#/contacts`);
    await pageA.reload();
    await pageA.getByRole("tab", { name: /外部组织 · 1/ }).click();
    await expect.poll(() => pageA.locator("[data-row-kind=person]").allInnerTexts()).toEqual([expect.stringContaining("乙一")]);

    await pageA.evaluate((s) => (location.hash = `#/org-admin/${s}`), slug);
    await pageA.getByRole("tab", { name: "协作组织" }).click();
    const active = pageA.locator(`[data-link-active="${b}"]`);
    await expect.poll(() => active.innerText()).toContain("对方公开给我们 1 人");
    await active.getByRole("button", { name: "解除" }).click();
    await pageA.getByRole("dialog", { name: "解除与「乙方协作」的协作？" }).getByRole("button", { name: "解除" }).click();
    await active.waitFor({ state: "detached" });
    await pageA.getByRole("button", { name: /历史记录（1）/ }).click();
    const past = await pageA.locator(`[data-link-past="${b}"]`).innerText();
    expect(past).toContain("已解除");
    expect(past).toMatch(/\d{4}-\d{2}-\d{2}/);
  });

  test("the AI service: mainland-only residency disables overseas models in every selector; a refused key stays in its field; a saved key shows only its last four", async () => {
    const page = await openAdmin(owner);
    const replies: Array<Promise<string>> = [];
    page.on("response", (r) => r.url().includes("/_dovrask/assist/") && replies.push(r.text().catch(() => "")));
    await page.getByRole("tab", { name: "AI 服务" }).click();
    await page.locator("[data-assist-models]").waitFor({ timeout: 30_000 });
    // Voice messages are read by the local recogniser whatever engine is picked: the page says which languages it reads.
    expect(await page.locator("[data-local-stt]").innerText()).toBe("本地识别（whisper-base）能识别普通话和英语");
    const overseas = () => page.evaluate(() => {
      const options = [...document.querySelectorAll<HTMLOptionElement>("[data-assist-models] select option")].filter((o) => /^(openai|anthropic):/.test(o.value));
      return { all: options.length, enabled: options.filter((o) => !o.disabled).length };
    });
    expect((await overseas()).enabled).toBeGreaterThan(0);
    await page.getByRole("radio", { name: "只用国内模型" }).click();
    await expect.poll(overseas).toEqual({ all: 12, enabled: 0 });
    await page.getByRole("radio", { name: "不限" }).click();
    await expect.poll(async () => (await overseas()).enabled).toBe(12);

    const key = "sk-e2e-secret-7fa93c1d2bQRST";
    await page.getByRole("tab", { name: "模型密钥" }).click();
    const card = page.locator("[data-assist-key=openai]");
    const field = card.locator("input[type=password]");
    // A refused key stays in its field, the reason beside it, and the panel's line reads as a failure.
    await field.fill("short");
    await card.getByRole("button", { name: "保存" }).click();
    await card.locator("[data-key-refused]", { hasText: "密钥格式不对" }).waitFor();
    expect(await field.inputValue()).toBe("short");
    expect(await page.locator("[data-assist-message]").getAttribute("data-assist-message")).toBe("failed");
    await field.fill(key);
    await card.getByRole("button", { name: "保存" }).click();
    await expect.poll(() => card.locator("[data-key-state]").innerText()).toBe("自带密钥 ••••QRST");
    expect(await field.inputValue()).toBe("");
    expect(await page.locator("[data-assist-message]").innerText()).toBe("密钥已加密保存");
    await page.getByRole("tab", { name: "审计" }).click();
    await expect.poll(() => page.locator("[data-audit-item=key_set]").first().innerText()).toContain("设密钥");
    await page.getByRole("tab", { name: "用量" }).click();
    await page.locator("[data-assist-usage]", { hasText: "模型成本" }).waitFor();
    expect(await page.content()).not.toContain(key.slice(0, -4));
    const bodies = await Promise.all(replies);
    expect(bodies.length).toBeGreaterThan(3);
    expect(bodies.filter((b) => b.includes(key.slice(0, -4)))).toEqual([]);

    // The same panel opens for administrators from the appearance page, as its own dialog.
    await page.evaluate(() => (location.hash = "#/me/appearance"));
    await page.getByRole("button", { name: /组织 AI 服务设置（管理员）/ }).click();
    const own = page.getByRole("dialog").filter({ hasText: "组织 AI 服务" });
    await own.getByRole("tab", { name: "模型密钥" }).click();
    await own.locator("[data-assist-key=openai] [data-key-state]", { hasText: "••••QRST" }).waitFor();
    await page.keyboard.press("Escape");
    await own.waitFor({ state: "detached" });
  });
});
