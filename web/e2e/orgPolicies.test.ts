// The console's policy tabs in Chromium against the stand-in: group controls with their conflict,
// storage limits the drive enforces, the watermark members get, the AI policy with its emergency
// stop refusing the AI actor, and the AI audit of what that actor really did.
import { afterEach, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { MatrixUser, gatewayUrl, http, testApi, WEB } from "./devstack";
import { signInPages } from "./signedIn";

const browsers: Browser[] = [];
afterEach(async () => {
  await Promise.all(browsers.splice(0).map((b) => b.close()));
});

async function admin(name = "策略管理员") {
  return MatrixUser.create("beta", { displayname: name });
}

async function makeAdmins(...users: MatrixUser[]) {
  await testApi("POST", "/orgs/beta/admins", { admins: users.map((u) => ({ user_id: u.userId, role: "super" })) });
}

async function consoleAt(user: MatrixUser, tab: string): Promise<Page> {
  const b = await launch();
  browsers.push(b);
  await signInPages(b, user);
  await b.page.goto(`${WEB}/#/admin/${tab}`);
  return b.page;
}

const bodies = (page: Page, path: string) => {
  const out: Array<Record<string, unknown>> = [];
  page.on("request", (r) => {
    if (r.method() === "PUT" && r.url().includes(path)) out.push(JSON.parse(r.postData() ?? "{}") as Record<string, unknown>);
  });
  return out;
};

test("group controls: a loaded 300 opens custom, bad sizes block Save, admins-only refuses a member's group, a stale save gets the conflict and then saves over the newer version, edits kept", async () => {
  const [a, b, member, other] = await Promise.all([admin("甲管理员"), admin("乙管理员"), MatrixUser.create("beta"), MatrixUser.create("beta")]);
  await makeAdmins(a, b);
  await testApi("POST", "/orgs/beta/rules", { create_group: "all", max_members: 300, mention_all: "group", recall_minutes: 30 });
  try {
    const page = await consoleAt(a, "rules");
    const custom = page.getByLabel("自定义人数");
    await custom.waitFor();
    expect(await custom.inputValue()).toBe("300");
    expect(await page.getByRole("combobox", { name: "撤回时限" }).locator("option:checked").innerText()).toBe("30 分钟");
    const save = page.getByRole("button", { name: "保存", exact: true });
    for (const [size, blocked] of [["2", true], ["200000", true], ["500", false]] as const) {
      await custom.fill(size);
      await expect.poll(() => save.isDisabled()).toBe(blocked);
    }
    await page.getByLabel("人数上限", { exact: true }).selectOption("1000");
    expect(await custom.count()).toBe(0);

    // The second admin opens the page before the first one saves.
    const late = await consoleAt(b, "rules");
    await late.getByRole("radio", { name: /仅组织管理员.*成员需要群/ }).waitFor();

    await page.getByRole("radio", { name: /仅组织管理员.*成员需要群/ }).click();
    await save.click();
    await page.getByText("已保存，立即生效").waitFor();
    const refused = await member.call("POST", "/_matrix/client/v3/createRoom", { preset: "private_chat", invite: [other.userId] });
    expect(refused.status).toBe(403);
    expect(JSON.stringify(refused.body)).toContain("仅管理员可以建群");
    expect((await member.gateway<{ rules: { create_group: string } }>("GET", "/directory/rules")).body.rules.create_group).toBe("admins");

    await late.getByRole("combobox", { name: "撤回时限" }).selectOption("10");
    await late.getByRole("button", { name: "保存", exact: true }).click();
    await late.getByText("群管控在你打开之后被别人改过").waitFor();
    expect(await late.getByRole("combobox", { name: "撤回时限" }).inputValue()).toBe("10");
    // The stored version came back under the edit, with what the other admin changed named.
    const moved = late.locator("[data-policy-moved]");
    expect(await moved.innerText()).toContain("别人改了：谁能建群、普通群人数上限。你的修改还在");
    expect(await late.getByRole("radio", { name: /仅组织管理员.*成员需要群/ }).getAttribute("aria-checked")).toBe("true");
    // Another tab of the console and back: the edit is still there.
    await late.evaluate(() => (location.hash = "#/admin/visibility"));
    await late.getByRole("radiogroup", { name: "组织架构可见范围" }).waitFor();
    await late.evaluate(() => (location.hash = "#/admin/rules"));
    await expect.poll(() => late.getByRole("combobox", { name: "撤回时限" }).inputValue()).toBe("10");
    await late.getByRole("button", { name: "保存", exact: true }).click();
    await late.getByText("已保存，立即生效").waitFor();
    await moved.waitFor({ state: "detached" });
    expect((await member.gateway<{ rules: Record<string, unknown> }>("GET", "/directory/rules")).body.rules).toMatchObject({ create_group: "admins", max_members: 1000, recall_minutes: 10 });
  } finally {
    await testApi("POST", "/orgs/beta/rules", { create_group: "all", max_members: 0, mention_all: "group", recall_minutes: 1440 });
  }
});

async function upload(u: MatrixUser, name: string, bytes: number) {
  const root = (await u.gateway<{ root: { id: string } }>("GET", "/drive/space/me")).body.root.id;
  return http<{ error?: string }>("POST", `${gatewayUrl("beta")}/_dovrask/drive/upload?parent=${encodeURIComponent(root)}&name=${encodeURIComponent(name)}`, { token: u.token, headers: { "content-type": "application/octet-stream" }, body: Buffer.alloc(bytes, 7) });
}

test("storage: GB choices send bytes, a 1 MB override refuses the person's next upload", async () => {
  const [a, worker] = await Promise.all([admin("存储管理员"), MatrixUser.create("beta", { displayname: "上传员工" })]);
  await makeAdmins(a);
  expect((await upload(worker, "first.bin", 600_000)).status).toBe(200);
  const page = await consoleAt(a, "storage");
  const sent = bodies(page, "/manage/storage");
  try {
    const defaults = page.getByRole("region", { name: "每人上限" });
    await defaults.getByLabel("上限").selectOption("5");
    await defaults.getByRole("button", { name: "保存" }).click();
    await page.getByText("已保存，立即生效").waitFor();
    await defaults.getByLabel("上限").selectOption("custom");
    await defaults.getByLabel("自定义 GB").fill("0.5");
    await defaults.getByRole("button", { name: "保存" }).click();
    await expect.poll(() => sent.length).toBe(2);
    expect(sent).toEqual([{ per_user_bytes: 5368709120 }, { per_user_bytes: 536870912 }]);

    const row = page.locator(`[data-storage-person="${worker.userId}"]`);
    await row.getByRole("button", { name: "调整" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByLabel("上限").selectOption("custom");
    await dialog.getByLabel("自定义 GB").fill("0.001");
    await dialog.getByRole("button", { name: "保存" }).click();
    await row.getByText("单独").waitFor();
    expect(sent.at(-1)).toEqual({ overrides: { [worker.userId]: 1073742 } });
    const refused = await upload(worker, "second.bin", 600_000);
    expect(refused.status).toBe(507);
    expect(refused.body.error).toContain("超过你的存储上限");
  } finally {
    await a.gateway("PUT", "/directory/manage/storage", { per_user_bytes: null, overrides: { [worker.userId]: null } });
  }
});

test("the watermark: the switch saves at once, a member returning to the window gets it, the preview tile stays valid", async () => {
  const [a, member] = await Promise.all([admin(`水印#%"<>管理员`), MatrixUser.create("beta", { displayname: "水印成员" })]);
  await makeAdmins(a);
  await testApi("POST", "/orgs/beta/security", { watermark: false });
  try {
    const memberBrowser = await launch();
    browsers.push(memberBrowser);
    await signInPages(memberBrowser, member);
    await memberBrowser.page.goto(`${WEB}/#/chat`);
    await memberBrowser.page.waitForSelector("[data-conversations]", { timeout: 30_000 });
    expect(await memberBrowser.page.locator("[data-watermark]").count()).toBe(0);

    const page = await consoleAt(a, "security");
    await page.locator("[data-watermark-state]").filter({ hasText: "未开启" }).waitFor();
    const tile = await page.locator("[data-watermark-preview]").evaluate((el) => {
      const url = /url\("(.*)"\)/.exec(getComputedStyle(el).backgroundImage)?.[1] ?? "";
      const svg = decodeURIComponent(url.slice(url.indexOf(",") + 1));
      const doc = new DOMParser().parseFromString(svg, "image/svg+xml");
      return { error: !!doc.querySelector("parsererror"), text: doc.querySelector("text")?.textContent ?? "" };
    });
    expect(tile).toEqual({ error: false, text: expect.stringContaining("水印#%管理员") });
    await page.getByRole("switch", { name: "全局水印" }).click();
    await page.getByText("已开启全局水印，成员客户端几秒内生效").waitFor();
    await page.locator("[data-watermark-state]").filter({ hasText: "已开启" }).waitFor();

    await memberBrowser.page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await memberBrowser.page.locator("[data-watermark]").waitFor({ state: "attached" });
  } finally {
    await testApi("POST", "/orgs/beta/security", { watermark: false });
  }
});

test("AI policy: one cap and keyword lists send only the diff; pausing everyone refuses the AI actor until resumed; the audit shows what it did", async () => {
  const [a, member, peer] = await Promise.all([admin("AI 管理员"), MatrixUser.create("beta", { displayname: "AI 员工" }), MatrixUser.create("beta")]);
  await makeAdmins(a);
  const room = await member.createRoom({ name: "AI 审计群", invite: [peer] });
  await peer.join(room);
  const act = (body: string) => testApi<{ outcome: string }>("POST", "/orgs/beta/ai/act", { user_id: member.userId, room_id: room, body, agent: "Claude" });
  const page = await consoleAt(a, "ai");
  const sent = bodies(page, "/manage/ai-policy");
  try {
    await page.getByLabel("发到群聊 的上限").waitFor();
    await page.getByLabel("发到大群 的上限").selectOption("deny");
    const save = page.getByRole("button", { name: "保存", exact: true });
    await save.click();
    await page.getByText("已保存，2 秒内全组织生效").waitFor();
    expect(sent.at(-1)).toEqual({ min_levels: { large_group: "deny" } });

    const keywords = page.getByLabel(/审批模板里的敏感字段/);
    await keywords.fill("身份证，银行卡;绩效 工资");
    await save.click();
    await expect.poll(() => sent.length).toBe(2);
    expect(sent.at(-1)).toEqual({ flow: { approval_fields: ["身份证", "银行卡", "绩效", "工资"] } });
    await expect.poll(() => keywords.inputValue()).toBe("身份证，银行卡，绩效，工资");
    await keywords.fill("身份证 银行卡；绩效,工资");
    expect(await save.isDisabled()).toBe(true);

    expect((await act("暂停前")).outcome).toBe("sent");
    await page.getByRole("button", { name: "暂停全员 AI" }).click();
    await page.getByLabel("原因（可选，会显示给员工）").fill("安全排查");
    await page.getByRole("button", { name: "立即暂停" }).click();
    await page.getByText(/全员 AI 已暂停 · AI 管理员 · .* · 安全排查/).waitFor();
    // The stop reloaded the page's record; the unsaved list edit is still in its field.
    expect(await keywords.inputValue()).toBe("身份证 银行卡；绩效,工资");
    expect((await act("暂停中")).outcome).toBe("blocked");
    const memberBrowser = await launch();
    browsers.push(memberBrowser);
    await signInPages(memberBrowser, member);
    await memberBrowser.page.goto(`${WEB}/#/me/ai`);
    await memberBrowser.page.getByText("组织已暂停 AI：安全排查").first().waitFor({ timeout: 30_000 });
    await page.getByLabel("发到群聊 的上限").selectOption("deny");
    await page.getByRole("button", { name: "恢复全员 AI" }).click();
    await page.getByText("已恢复全员 AI").waitFor();
    await page.getByText(/全员 AI 已暂停 ·/).waitFor({ state: "detached" });
    expect(await page.getByLabel("发到群聊 的上限").inputValue()).toBe("deny");
    expect(await save.isDisabled()).toBe(false);
    await page.getByRole("button", { name: "还原" }).click();
    expect((await act("恢复后")).outcome).toBe("sent");
    await testApi("POST", "/orgs/beta/ai/read", { user_id: member.userId, agent: "Claude", rooms: [room] });

    await page.getByRole("button", { name: "AI 审计" }).click();
    const rows = page.locator("[data-ai-audit-item]");
    await rows.filter({ hasText: "AI 员工" }).first().waitFor();
    const mine = rows.filter({ hasText: "AI 员工" });
    await expect.poll(async () => (await mine.allInnerTexts()).join("\n")).toMatch(/读取[\s\S]*发出 \/ 执行[\s\S]*被拦[\s\S]*组织已暂停 AI/);
    expect(Number(await page.locator("[data-tile='被拦'] div").nth(1).innerText())).toBeGreaterThan(0);

    const requests: URL[] = [];
    page.on("request", (r) => r.url().includes("/manage/ai-audit") && requests.push(new URL(r.url())));
    await page.getByLabel("动作").selectOption("blocked");
    await expect.poll(() => requests.at(-1)?.searchParams.get("category")).toBe("blocked");
    await mine.first().waitFor();
    expect(await mine.first().getAttribute("data-ai-audit-item")).toBe("blocked");
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "导出 CSV" }).click()]);
    expect(download.suggestedFilename()).toBe(`AI审计-${new Date().toISOString().slice(0, 10)}.csv`);
    const csv = requests.at(-1)!;
    expect([csv.searchParams.get("format"), csv.searchParams.get("category"), csv.searchParams.has("before")]).toEqual(["csv", "blocked", false]);
  } finally {
    await a.gateway("PUT", "/directory/manage/ai-policy", { pause_all: { on: false }, min_levels: { large_group: "" }, flow: { approval_fields: [] } });
  }
});

test("a sub-admin with only ai_audit opens the AI audit; the AI settings page's organisation section and the console share one record", async () => {
  const [sub, owner] = await Promise.all([MatrixUser.create("beta", { displayname: "安全负责人" }), admin("组织 AI 管理员")]);
  await testApi("POST", "/orgs/beta/directory", { depts: [{ id: "sec", name: "安全部" }], people: [{ mxid: sub.userId, depts: ["sec"] }] });
  await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: sub.userId, role: "sub", scope: ["sec"], perms: ["ai_audit"] }, { user_id: owner.userId, role: "super" }] });
  const page = await consoleAt(sub, "ai-audit");
  await page.getByRole("region", { name: "AI 审计记录" }).waitFor();
  expect(await page.getByText("你是子管理员，只看得到自己管理范围内的人。").count()).toBe(1);

  try {
    const settings = await launch();
    browsers.push(settings);
    await signInPages(settings, owner);
    await settings.page.goto(`${WEB}/#/me/ai`);
    const toggle = settings.page.getByRole("switch", { name: "允许员工接入 AI" });
    await toggle.waitFor({ timeout: 30_000 });
    await toggle.click();
    await settings.page.getByText("已关闭全组织 AI").waitFor();
    const console = await consoleAt(owner, "ai");
    await console.getByRole("radio", { name: /关闭.*员工的 AI 全部不能用/ }).and(console.locator("[aria-checked=true]")).waitFor();
    await console.getByRole("radio", { name: "允许", exact: true }).click();
    await console.getByRole("button", { name: "保存", exact: true }).click();
    await console.getByText("已保存，2 秒内全组织生效").waitFor();
    await settings.page.reload();
    await expect.poll(() => settings.page.getByRole("switch", { name: "允许员工接入 AI" }).getAttribute("aria-checked"), { timeout: 30_000 }).toBe("true");
  } finally {
    await owner.gateway("PUT", "/directory/manage/ai-policy", { ai_enabled: true });
  }
});
