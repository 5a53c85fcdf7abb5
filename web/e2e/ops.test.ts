// The platform operator console in Chromium against the stand-in: signing in with an e-mail code
// and an authenticator code, the route, approvals reaching a workspace, suspending and restoring a
// workspace, announcements reaching its admins, input the console refuses, guessed codes locking
// the code page, and what a read-only operator may open.
import { createHmac } from "node:crypto";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page, Request } from "playwright-core";
import jsQR from "jsqr";
import { launch, type Browser } from "./browser";
import { CloudUser, testApi, uniqueEmail, WEB } from "./devstack";

const browsers: Browser[] = [];
const open = async (hash: string): Promise<Browser> => {
  const b = await launch();
  browsers.push(b);
  await b.page.goto(`${WEB}/${hash}`);
  return b;
};

// RFC 6238 with the defaults authenticator apps use, written out here so the server's copy is checked.
function otp(secret: string, atMs: number): string {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const c of secret) bits += alphabet.indexOf(c).toString(2).padStart(5, "0");
  const key = Buffer.from(bits.match(/.{8}/g)!.map((b) => parseInt(b, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(atMs / 30_000)));
  const mac = createHmac("sha1", key).update(counter).digest();
  const off = mac[19]! & 15;
  return String((mac.readUInt32BE(off) & 0x7fffffff) % 1_000_000).padStart(6, "0");
}

async function signIn(page: Page, email: string): Promise<void> {
  await page.getByRole("textbox", { name: "邮箱" }).fill(email);
  await page.getByRole("button", { name: "获取验证码" }).click();
  const { code } = await testApi<{ code: string }>("GET", `/email-code?email=${encodeURIComponent(email)}`);
  await page.getByRole("textbox", { name: "验证码" }).fill(code);
  await page.getByRole("button", { name: "登录" }).click();
}

const operatorEmail = uniqueEmail("ops", "platform.example");
let secret = "";
let ops: Page;

// Makes someone an operator with just "read", from the console's own verified session.
async function addReader(email: string): Promise<void> {
  const status = await ops.evaluate(async (who) => {
    const token = (JSON.parse(localStorage.getItem("dovrask.cloud")!) as { token: string }).token;
    const r = await fetch("/_cloud/platform/actions/set_operator", { method: "POST", headers: { authorization: `Bearer ${token}`, "content-type": "application/json" }, body: JSON.stringify({ email: who, modules: ["read"] }) });
    return r.status;
  }, email);
  expect(status).toBe(200);
}

beforeAll(async () => {
  await testApi("POST", "/platform", { owners: operatorEmail });
}, 60_000);

afterAll(async () => {
  await testApi("POST", "/platform", { owners: "", mcp_url: null });
  await Promise.all(browsers.map((b) => b.close()));
});

describe("operator console", () => {
  test("signed out asks nothing; an owner turns on the second factor from the QR code; a wrong code keeps the session; a non-operator is denied", async () => {
    const b = await open("#/ops");
    const platformCalls: string[] = [];
    b.page.on("request", (r) => r.url().includes("/_cloud/platform/") && platformCalls.push(r.url()));
    await b.page.getByRole("heading", { name: "登录平台运营后台" }).waitFor({ timeout: 30_000 });
    expect(await b.page.getByRole("button", { name: "获取验证码" }).isDisabled()).toBe(true);
    expect(platformCalls).toEqual([]);
    await signIn(b.page, operatorEmail);
    await b.page.locator("[data-ops-who]", { hasText: operatorEmail }).waitFor();

    await b.page.goto(`${WEB}/#/ops/settings`);
    await b.page.getByRole("button", { name: "开启二次验证" }).click();
    const img = b.page.getByRole("img", { name: "二次验证二维码" });
    await img.waitFor();
    const pixels = await img.evaluate(async (el: HTMLImageElement) => {
      await el.decode();
      const c = document.createElement("canvas");
      c.width = el.naturalWidth;
      c.height = el.naturalHeight;
      const g = c.getContext("2d")!;
      g.drawImage(el, 0, 0);
      return { w: c.width, data: Array.from(g.getImageData(0, 0, c.width, c.height).data) };
    });
    expect(pixels.w).toBe(200);
    const qr = jsQR(Uint8ClampedArray.from(pixels.data), pixels.w, pixels.w);
    const url = new URL(qr!.data);
    secret = url.searchParams.get("secret")!;
    expect(url.protocol).toBe("otpauth:");
    expect(await b.page.locator("[data-2fa-secret]").innerText()).toBe(secret);
    await b.page.getByRole("textbox", { name: "动态码" }).fill(otp(secret, Date.now()));
    await b.page.getByRole("button", { name: "确认开启" }).click();
    await b.page.locator("[data-ops-2fa]", { hasText: "已开启" }).waitFor();
    ops = b.page;

    // Another browser: the e-mail code is not enough any more.
    const other = await open("#/ops");
    await signIn(other.page, operatorEmail);
    const field = other.page.getByRole("textbox", { name: "动态码" });
    await field.waitFor();
    await field.fill(otp(secret, Date.now() + 10 * 60_000));
    await other.page.getByRole("button", { name: "验证" }).click();
    await other.page.getByRole("alert").waitFor();
    expect(await field.inputValue()).toBe("");
    expect(await other.page.evaluate(() => localStorage.getItem("dovrask.cloud"))).not.toBeNull();
    // The next step's code: the one that turned the factor on is spent.
    await field.fill(otp(secret, Date.now() + 30_000));
    await other.page.getByRole("button", { name: "验证" }).click();
    await other.page.locator("[data-ops-who]").waitFor();

    const stranger = await open("#/ops");
    await signIn(stranger.page, uniqueEmail("nobody", "platform.example"));
    await stranger.page.getByText("你不是平台运营人员").waitFor();
  });

  test("the route decodes the slug and keeps the query; an unknown page is the overview", async () => {
    await ops.goto(`${WEB}/#/ops/orgs/acme%20co?x=1`);
    const main = ops.locator("main[data-ops-route]");
    await expect.poll(() => main.getAttribute("data-ops-slug")).toBe("acme co");
    expect(JSON.parse((await main.getAttribute("data-ops-query"))!)).toEqual({ x: "1" });
    await ops.goto(`${WEB}/#/ops/zzz`);
    await ops.getByRole("heading", { name: "平台总览" }).waitFor();
  });

  test("a seat request reaches the badge and the approved seats reach the workspace; an announcement reaches its admins; a report shows as text", async () => {
    const owner = await CloudUser.as("admin@acme.example");
    const matrix = await owner.enter("acme");
    const admin = await launch();
    browsers.push(admin);
    const record = { userId: matrix.userId, deviceId: matrix.deviceId, homeserver: matrix.homeserver, accessToken: matrix.token, refreshToken: matrix.refreshToken, org: { slug: "acme", name: "Acme 科技" } };
    await admin.context.addInitScript(([r, session]) => {
      localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
      localStorage.setItem("dovrask.session", JSON.stringify(r));
      localStorage.setItem("dovrask.cloud", JSON.stringify({ token: session, user: { email: "admin@acme.example", name: "管理员" } }));
    }, [record, owner.session] as const);
    try {
      await admin.page.goto(`${WEB}/#/org-admin/acme`);
      await admin.page.getByRole("tab", { name: "设置" }).click({ timeout: 30_000 });
      await admin.page.getByRole("button", { name: "申请更多席位" }).click();
      await admin.page.locator("[data-plan-form=seats] input").first().fill("80");
      await admin.page.getByRole("button", { name: "提交给平台审核" }).click();
      await admin.page.getByRole("button", { name: "席位申请审核中" }).waitFor();

      await ops.goto(`${WEB}/#/ops/overview`);
      await ops.locator("[data-badge=requests]").waitFor({ timeout: 35_000 });
      await ops.locator("[data-ops-nav=requests]").click();
      const card = ops.locator("[data-request]", { hasText: "增加席位" }).first();
      await card.getByRole("button", { name: "批准" }).click();
      const seats = ops.getByRole("textbox", { name: "批准的席位数" });
      expect(await seats.inputValue()).toBe("80");
      await seats.fill("15");
      // The same request is approved elsewhere while the dialog is open: the server refuses the second
      // decision, and the page reloads the card and says who decided.
      const id = Number(await card.getAttribute("data-request"));
      const elsewhere = await ops.evaluate(async (requestId) => {
        const { token } = JSON.parse(localStorage.getItem("dovrask.cloud") ?? "{}") as { token: string };
        const r = await fetch("/_cloud/platform/actions/decide_request", { method: "POST", headers: { authorization: `Bearer ${token}`, "content-type": "application/json" }, body: JSON.stringify({ id: requestId, approve: true, seats: 15 }) });
        return r.status;
      }, id);
      expect(elsewhere).toBe(200);
      await ops.getByRole("button", { name: "确定批准" }).click();
      const told = ops.getByRole("status").filter({ hasText: `${operatorEmail} 已于` });
      await told.waitFor();
      expect(await told.innerText()).toMatch(/处理过这个申请：已批准$/);
      await ops.getByRole("button", { name: "确定批准" }).waitFor({ state: "detached" });
      await ops.locator("[data-request]", { hasText: "增加席位" }).waitFor({ state: "detached" });
      await admin.page.reload();
      await expect.poll(() => admin.page.locator("[data-org-admin-header]").innerText(), { timeout: 30_000 }).toContain("/ 15");

      await ops.locator("[data-ops-nav=announce]").click();
      const title = `维护 ${Date.now()}`;
      await ops.getByRole("textbox", { name: "标题" }).fill(title);
      await ops.getByRole("textbox", { name: "正文", exact: true }).fill("今晚两点重启");
      await ops.getByRole("textbox", { name: "只发这些企业（选填）" }).fill("ACME");
      await ops.locator("[data-recipients]", { hasText: "将发给 1 家企业" }).waitFor();
      await ops.getByRole("button", { name: "发送…" }).click();
      expect(await ops.locator("[data-announcement-preview]").innerText()).toBe(`【Qevo 平台公告】${title}\n\n今晚两点重启`);
      await ops.getByRole("button", { name: /^发给 \d+ 人$/ }).click();
      await ops.locator("[data-announcement]", { hasText: title }).getByText(/已送达/).waitFor({ timeout: 30_000 });
      const got = await matrix.syncUntil((s) => {
        for (const room of Object.values(s.rooms?.join ?? {})) {
          const hit = room.timeline?.events?.find((e) => (e.content as { body?: string })?.body === `【Qevo 平台公告】${title}\n\n今晚两点重启`);
          if (hit) return hit;
        }
        return undefined;
      });
      expect(got.sender).toMatch(/^@_dovrask_platform:/);

      const hostile = `<img src=x onerror=alert(1)> ${Date.now()}`;
      await fetch(`${WEB}/_cloud/telemetry/error`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ message: hostile, stack: "Error\n    at x", route: "#/chat" }) });
      const dialogs: string[] = [];
      ops.on("dialog", (d) => (dialogs.push(d.message()), void d.dismiss()));
      await ops.locator("[data-ops-nav=errors]").click();
      await ops.locator("[data-error-message]", { hasText: hostile }).waitFor();
      expect(dialogs).toEqual([]);
      expect(await ops.locator("[data-ops-page=errors] img").count()).toBe(0);
    } finally {
      await testApi("POST", "/orgs/acme/billing", { seat_limit: 50 });
    }
  });

  test("suspending acme locks its members out until it is restored; the slug in another case does not confirm", async () => {
    const member = await CloudUser.as("admin@acme.example");
    await ops.goto(`${WEB}/#/ops/orgs/acme`);
    await ops.getByRole("button", { name: "暂停企业" }).click();
    const dialog = ops.getByRole("dialog");
    await dialog.getByRole("textbox", { name: "暂停原因" }).fill("测试暂停");
    const confirm = dialog.getByRole("textbox", { name: "输入企业地址「acme」确认" });
    const go = dialog.getByRole("button", { name: "暂停企业" });
    await confirm.fill("ACME");
    expect(await go.isDisabled()).toBe(true);
    await confirm.fill("acme");
    await go.click();
    await ops.locator("[data-suspended]", { hasText: "测试暂停" }).waitFor();
    try {
      expect(await member.call("POST", "/orgs/acme/login")).toMatchObject({ status: 409 });
    } finally {
      await ops.getByRole("button", { name: "恢复企业" }).click();
      await ops.getByRole("dialog").getByRole("button", { name: "恢复" }).click();
      await expect.poll(() => member.call("POST", "/orgs/acme/login").then((r) => r.status), { timeout: 90_000, interval: 1000 }).toBe(200);
    }
    const back = await member.enter("acme");
    expect((await back.call("GET", "/_matrix/client/v3/account/whoami")).status).toBe(200);
  }, 150_000);

  test("an unreadable price, and an MCP address that would break out of its quotes, are refused and nothing is sent", async () => {
    const sent: Request[] = [];
    ops.on("request", (r) => /\/platform\/(actions\/set_pricing_policy|pricing\/preview)/.test(r.url()) && sent.push(r));
    await ops.goto(`${WEB}/#/ops/pricing`);
    const team = ops.getByRole("textbox", { name: "团队版 / 人 / 月" });
    await team.fill("1.2.3");
    const box = ops.locator("[data-pricing-preview]");
    await box.getByRole("alert").waitFor();
    expect(await box.getByRole("button", { name: "保存规则" }).isDisabled()).toBe(true);
    expect(sent).toEqual([]);

    // The stand-in's own address is loopback http, which may carry a token.
    await ops.goto(`${WEB}/#/ops/settings`);
    await ops.getByRole("button", { name: "生成令牌" }).click();
    expect(await ops.locator("[data-new-token] [data-mcp-command]").innerText()).toContain(" 'http://localhost:8008/_cloud/platform/mcp' ");
    await ops.getByRole("button", { name: "我已保存" }).click();

    await testApi("POST", "/platform", { mcp_url: "https://ops.example.com/mcp; $(touch /tmp/pwned)" });
    await ops.goto(`${WEB}/#/ops/settings`);
    await ops.getByRole("button", { name: "生成令牌" }).click();
    await ops.locator("[data-new-token] [data-mcp-refused]").waitFor();
    expect(await ops.locator("[data-mcp-command]").count()).toBe(0);
  });

  test("guessing codes: the fifth wrong one locks the code page until a stated time, the right code then too, and the lock is in the action log", async () => {
    const email = uniqueEmail("guessed", "platform.example");
    const victim = await CloudUser.signIn(email);
    await addReader(email);
    const { secret: key } = await victim.api<{ secret: string }>("POST", "/platform/2fa/setup", {});
    await victim.api("POST", "/platform/2fa/enable", { code: otp(key, Date.now() - 30_000) });

    const b = await open("#/ops");
    await signIn(b.page, email);
    const field = b.page.getByRole("textbox", { name: "动态码" });
    const verify = b.page.getByRole("button", { name: "验证" });
    const alert = b.page.locator("[data-ops-otp] [role=alert]");
    const wrong = String((Number(otp(key, Date.now())) + 500_000) % 1_000_000).padStart(6, "0");
    for (let i = 1; i <= 5; i++) {
      await field.fill(wrong);
      await verify.click();
      await expect.poll(() => field.inputValue()).toBe("");
      await alert.waitFor();
      if (i < 5) expect(await alert.innerText()).toBe("动态码不对，请看验证器 App 上最新的 6 位数");
    }
    const locked = /^动态码错误次数太多，已锁定到 (\d\d):(\d\d):(\d\d)，到时再试$/;
    expect(await alert.innerText()).toMatch(locked);
    await field.fill(otp(key, Date.now()));
    await verify.click();
    await expect.poll(() => field.inputValue()).toBe("");
    expect(await alert.innerText()).toMatch(locked);
    expect(await b.page.locator("[data-ops-who]").count()).toBe(0);

    await ops.goto(`${WEB}/#/ops/audit`);
    await ops.locator("[data-audit-row]", { hasText: email }).filter({ hasText: "2fa.locked" }).waitFor();
  });

  test("a read-only operator sees the companies but not accounts, errors or feedback, and the server refuses them those reads", async () => {
    const email = uniqueEmail("reader", "platform.example");
    await CloudUser.signIn(email);
    await addReader(email);
    const b = await open("#/ops");
    await signIn(b.page, email);
    await b.page.locator("[data-ops-who]", { hasText: email }).waitFor();
    const nav = await b.page.locator("[data-ops-nav]").evaluateAll((els) => els.map((e) => e.getAttribute("data-ops-nav")));
    expect(nav).toEqual(expect.arrayContaining(["overview", "orgs", "requests", "audit", "settings"]));
    expect(nav.filter((k) => ["errors", "feedback", "users"].includes(k!))).toEqual([]);

    await b.page.goto(`${WEB}/#/ops/orgs`);
    await b.page.getByText("Acme 科技").first().waitFor();
    for (const [page, module] of [["errors", "监控"], ["feedback", "监控"], ["users", "账户"]]) {
      await b.page.goto(`${WEB}/#/ops/${page}`);
      await b.page.getByText(`你没有「${module}」的管理权限，请找超级运营在「设置 → 运营人员」里给你开。`).waitFor();
    }
    const statuses = await b.page.evaluate(async () => {
      const token = (JSON.parse(localStorage.getItem("dovrask.cloud")!) as { token: string }).token;
      const get = (path: string) => fetch(`/_cloud/platform/${path}`, { headers: { authorization: `Bearer ${token}` } }).then((r) => r.status);
      return [await get("users?q=acme"), await get("errors"), await get("feedback"), await get("orgs")];
    });
    expect(statuses).toEqual([403, 403, 403, 200]);
  });
});
