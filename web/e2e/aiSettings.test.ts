// The AI assistant settings in Chromium against devstack: the pause switch and rules decide what
// the AI's next message does, grants pair with unified-entry connections and survive a failing
// cloud, narrowed scopes hold at the gateway, the guides never offer an unsafe command, an OAuth
// secret stays out of storage, and the organisation switch reaches members.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { clearFaults, CloudUser, injectFault, MatrixUser, testApi, uniqueEmail, WEB } from "./devstack";

interface Member {
  cloud: CloudUser;
  matrix: MatrixUser;
}

async function member(email = uniqueEmail("ai")): Promise<Member> {
  const cloud = await CloudUser.signIn(email, "小王");
  return { cloud, matrix: await cloud.enter("acme") };
}

async function open(m: Member, hash: string): Promise<Browser> {
  const b = await launch();
  const u = m.matrix;
  const session = { userId: u.userId, deviceId: u.deviceId, homeserver: u.homeserver, accessToken: u.token, refreshToken: u.refreshToken, org: { slug: "acme", name: "Acme" } };
  await b.context.addInitScript(
    ([r, c]) => {
      if (localStorage.getItem("dovrask.sessions")) return;
      localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
      localStorage.setItem("dovrask.session", JSON.stringify(r));
      localStorage.setItem("dovrask.cloud", JSON.stringify({ token: c.session, user: { email: c.email, name: "小王" } }));
    },
    [session, { session: m.cloud.session, email: m.cloud.email }] as const,
  );
  await b.page.goto(`${WEB}/${hash}`);
  await b.page.locator("#me-ai-apps").waitFor({ timeout: 30_000 });
  return b;
}

const act = (u: MatrixUser, room: string, body: string, device?: string) => testApi<{ outcome: string }>("POST", "/orgs/acme/ai/act", { user_id: u.userId, room_id: room, body, agent: "Claude", device });
const addGrant = (u: MatrixUser, grant: Record<string, unknown>) => testApi<{ id: string; device_id: string }>("POST", "/orgs/acme/ai/grant", { user_id: u.userId, ...grant });
const grantsOf = async (u: MatrixUser) => (await u.gateway<{ grants: Array<{ id: string; status: string; scopes: string[] }> }>("GET", "/ai/grants")).body.grants;

describe("AI assistant settings", () => {
  let me: Member;
  let bo: MatrixUser;
  let browser: Browser;
  let page: Page;
  let dm: string;
  let group: string;
  const toast = (text: string | RegExp) => page.getByRole("status").filter({ hasText: text });

  beforeAll(async () => {
    me = await member();
    bo = await MatrixUser.create("acme", { displayname: "老李" });
    const cy = await MatrixUser.create("acme", { displayname: "小陈" });
    dm = await bo.createRoom({ invite: [me.matrix], direct: true });
    group = await cy.createRoom({ name: "三人小组", invite: [me.matrix, bo] });
    await me.matrix.join(dm);
    await me.matrix.join(group);
    await bo.join(group);
    browser = await open(me, "#/me/ai");
    page = browser.page;
  });
  afterAll(async () => {
    await clearFaults();
    await browser?.close();
  });

  test("Pause all AI blocks the AI's next send, and the log shows it", async () => {
    const { device_id } = await addGrant(me.matrix, { client_kind: "claude", client_name: "Claude", verified: true });
    await page.getByRole("button", { name: "刷新" }).first().click();
    await page.locator("[data-grant]").first().waitFor();
    await page.getByRole("switch", { name: "暂停所有 AI" }).click();
    await toast("已暂停所有 AI 的写操作").waitFor();
    await page.getByRole("main").getByText("已暂停所有 AI", { exact: true }).waitFor();
    await expect.poll(async () => (await act(me.matrix, dm, "暂停时发的", device_id)).outcome, { timeout: 15_000 }).toBe("blocked");
    await page.locator("#me-ai-audit").getByRole("button", { name: "刷新" }).click();
    await page.locator("#me-ai-audit [data-log-item]", { hasText: "已拦截" }).first().waitFor();
    await page.getByRole("switch", { name: "暂停所有 AI" }).click();
    await toast("已恢复").waitFor();
    await expect.poll(async () => (await act(me.matrix, dm, "恢复后发的", device_id)).outcome, { timeout: 15_000 }).toBe("sent");
  });

  test("the pause switch flipped while the first sync is still coming pauses all the same", async () => {
    const late = await member();
    const room = await late.matrix.createRoom({ name: "自己的群" });
    await injectFault({ path: "/_matrix/client/unstable/org.matrix.simplified_msc3575/sync*", delay_ms: 6_000, times: 1, user: late.matrix.userId });
    const b = await open(late, "#/me/ai");
    try {
      await b.page.getByRole("switch", { name: "暂停所有 AI" }).click();
      await b.page.getByRole("status").filter({ hasText: "已暂停所有 AI 的写操作" }).waitFor();
      expect((await act(late.matrix, room, "首次同步前暂停")).outcome).toBe("blocked");
    } finally {
      await b.close();
    }
  });

  test("a direct chat at ask, or a key contact in a group, turns the AI's next message there into a draft", async () => {
    expect((await act(me.matrix, group, "群里自动发")).outcome).toBe("sent");
    const rules = page.locator("#me-ai-rules");
    await rules.getByRole("button", { name: /发消息 \/ 发文件/ }).click();
    await rules.locator("[data-rule=dm]").getByRole("radio", { name: "先问我" }).click();
    await toast("已保存，立即生效").waitFor();
    await expect.poll(async () => (await act(me.matrix, dm, "单聊先问")).outcome, { timeout: 15_000 }).toBe("draft");

    const vip = page.locator("#me-ai-vip");
    await vip.getByRole("button", { name: "添加" }).click();
    await vip.getByRole("textbox", { name: "搜索同事姓名" }).fill(bo.userId.slice(1).split(":")[0]!);
    await vip.getByRole("option", { name: /老李/ }).click();
    await vip.locator("[data-vip-list]").getByRole("button", { name: /移除\s?老李/ }).waitFor();
    await expect.poll(async () => (await act(me.matrix, group, "群里有重要联系人")).outcome, { timeout: 15_000 }).toBe("draft");
  });

  test("a brokered grant pairs with the nearest connection; revoking it while the cloud fails keeps the connection as an orphan", async () => {
    const ten = new Date(2026, 0, 5, 10, 0).getTime();
    const g = await addGrant(me.matrix, { client_kind: "chatgpt", client_name: "ChatGPT 经统一入口", via_broker: true, created: ten, scopes: ["messages.read"] });
    for (const minutes of [10, 16]) await testApi("POST", "/mcp/connections", { email: me.cloud.email, org: "acme", client_kind: "chatgpt", client_name: `连接 ${minutes}`, created_at: ten + minutes * 60_000 });
    await page.getByRole("button", { name: "刷新" }).first().click();
    const orphans = page.locator("[data-orphans]");
    await orphans.getByText("统一入口上还有 1 个连接").waitFor();
    await orphans.getByText("连接 16").waitFor();

    await injectFault({ method: "POST", path: "/_cloud/mcp/connections/*", status: 503, error: "统一入口维护中" });
    const card = page.locator(`[data-grant="${g.id}"]`);
    await card.getByText("经统一入口连接 · ChatGPT").waitFor();
    await card.getByRole("button", { name: "撤销" }).click();
    await card.getByRole("alertdialog").getByRole("button", { name: "确认撤销" }).click();
    await page.getByText("已撤销，立即生效").waitFor();
    await page.getByText(/本组织已撤销；统一入口暂时连不上/).waitFor({ timeout: 10_000 });
    await clearFaults();
    expect((await grantsOf(me.matrix)).find((x) => x.id === g.id)?.status).toBe("revoked");
    await orphans.getByText("统一入口上还有 2 个连接").waitFor();
    await orphans.getByText("连接 10").waitFor();
  });

  test("scopes narrowed in the editor hold at the gateway", async () => {
    const g = await addGrant(me.matrix, { client_kind: "cursor", client_name: "Cursor", scopes: ["messages.read", "messages.send", "drive.read"] });
    await page.getByRole("button", { name: "刷新" }).first().click();
    const card = page.locator(`[data-grant="${g.id}"]`);
    await card.getByRole("button", { name: "调整权限" }).click();
    const editor = card.locator("[data-scope-editor]");
    await editor.locator("[data-scope='messages.send']").uncheck();
    await editor.locator("[data-scope='drive.read']").uncheck();
    await editor.getByRole("button", { name: "保存" }).click();
    await toast("权限已收窄，立即生效").waitFor();
    expect((await grantsOf(me.matrix)).find((x) => x.id === g.id)?.scopes).toEqual(["messages.read"]);
    expect((await act(me.matrix, group, "没有发消息权限", g.device_id)).outcome).toBe("blocked");
    // Widening at the gateway directly is refused.
    expect((await me.matrix.gateway("POST", `/ai/grants/${g.id}/scopes`, { scopes: ["messages.read", "drive.read"] })).status).toBe(400);
  });

  test("after Generate the OAuth client secret is in no local, session or IndexedDB storage", async () => {
    const guides = page.locator("[data-connect-guides]");
    await guides.getByRole("tab", { name: "GPT Actions / 扣子" }).click();
    const callback = guides.getByRole("textbox", { name: "平台给出的回调地址（https://…）" });
    await callback.fill("http://evil.example/cb");
    await guides.getByRole("button", { name: "生成" }).click();
    await guides.getByRole("alert").getByText(/必须是 https/).waitFor();
    await callback.fill("https://chat.openai.com/aip/g-1/oauth/callback");
    await guides.getByRole("button", { name: "生成" }).click();
    const block = guides.locator("[data-oauth-client]");
    await block.waitFor();
    const secret = (await block.locator("[data-copy-value]").nth(1).innerText()).trim();
    expect(secret.length).toBeGreaterThan(10);
    const stored = await page.evaluate(async () => {
      const dump = (s: Storage) => Object.keys(s).map((k) => s.getItem(k) ?? "");
      const idb: string[] = [];
      for (const info of await indexedDB.databases()) {
        const db = await new Promise<IDBDatabase>((ok, fail) => {
          const r = indexedDB.open(info.name!);
          r.onsuccess = () => ok(r.result);
          r.onerror = () => fail(r.error);
        });
        for (const name of Array.from(db.objectStoreNames)) {
          const all = await new Promise<unknown[]>((ok) => {
            const r = db.transaction(name).objectStore(name).getAll();
            r.onsuccess = () => ok(r.result);
          });
          idb.push(JSON.stringify(all));
        }
        db.close();
      }
      return [...dump(localStorage), ...dump(sessionStorage), ...idb].join("\n");
    });
    expect(stored).not.toContain(secret);
  });

  test("a cloud mcp_url with shell characters yields no command", async () => {
    await testApi("POST", "/mcp/config", { mcp_url: "https://x.example/mcp;rm -rf ~" });
    const b = await open(me, "#/me/ai");
    try {
      const guides = b.page.locator("[data-connect-guides]");
      await guides.getByText("https://x.example/mcp;rm -rf ~").first().waitFor();
      await guides.getByRole("tab", { name: "Claude Code" }).click();
      await guides.getByText(/不能放进命令行/).waitFor();
      expect(await guides.locator("[data-snippet]").count()).toBe(0);
    } finally {
      await testApi("POST", "/mcp/config", { mcp_url: null });
      await b.close();
    }
  });

  test('"#/me/ai/rules" scrolls to the rules', async () => {
    const b = await open(me, "#/me/ai/rules");
    try {
      await expect.poll(() => b.page.locator("#me-ai-rules").evaluate((el) => Math.round(el.getBoundingClientRect().top)), { timeout: 10_000 }).toBeLessThan(140);
    } finally {
      await b.close();
    }
  });
});

describe("organisation AI controls", () => {
  let admin: Browser;
  let worker: Browser;
  let chen: MatrixUser;

  beforeAll(async () => {
    const owner = await CloudUser.as("admin@acme.example");
    chen = await owner.enter("acme");
    admin = await open({ cloud: owner, matrix: chen }, "#/me/ai/org");
    worker = await open(await member(), "#/me/ai");
  });
  afterAll(async () => {
    await chen?.gateway("PUT", "/ai/org", { ai_enabled: true });
    await admin?.close();
    await worker?.close();
  });

  test("an admin turning AI off shows members the notice; members get no org section", async () => {
    const org = admin.page.locator("#me-ai-org");
    await org.getByRole("switch", { name: "允许员工接入 AI" }).click();
    await admin.page.getByText("已关闭全组织 AI").waitFor();
    await worker.page.reload();
    await worker.page.locator("[data-org-off]").getByText("组织管理员已关闭 AI 接入，所有 AI 暂时都不能使用。").waitFor({ timeout: 20_000 });
    expect(await worker.page.locator("#me-ai-org").count()).toBe(0);
    expect(await worker.page.locator("[data-section-button=org]").count()).toBe(0);
    expect(await admin.page.locator("[data-section-button=org]").count()).toBe(1);
  });
});
