// Partner organisations in Chromium: acme and beta federate over loopback; the cloud says whether
// they collaborate, and the client joins, badges and warns accordingly.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launch, type Browser } from "./browser";
import { clearFaults, CloudUser, injectFault, MatrixUser, testApi, uniqueEmail, WEB } from "./devstack";

let cloud: CloudUser;
let me: MatrixUser;
let li: MatrixUser;
let browser: Browser;

async function membership(room: string): Promise<string | undefined> {
  const { joined_rooms } = await me.api<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms");
  if (joined_rooms.includes(room)) return "join";
  // The inviting side knows once our server has accepted the invitation.
  const seen = await li.call<{ membership?: string }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/state/m.room.member/${encodeURIComponent(me.userId)}`);
  return seen.body.membership;
}
const link = (status: "active" | "ended") =>
  testApi("POST", "/orgs/beta/partners", { partner: "acme", status, people: [{ mxid: li.userId, name: "李设计", dept: "设计部" }] });

async function openApp(): Promise<Browser> {
  const b = await launch();
  const record = { userId: me.userId, deviceId: me.deviceId, homeserver: me.homeserver, accessToken: me.token, refreshToken: me.refreshToken, org: { slug: "acme", name: "Acme 科技" } };
  await b.context.addInitScript(([r, session, email]) => {
    if (localStorage.getItem("dovrask.sessions")) return;
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
    localStorage.setItem("dovrask.cloud", JSON.stringify({ token: session, user: { email, name: "合作方测试" } }));
  }, [record, cloud.session, cloud.email] as const);
  await b.page.goto(`${WEB}/#/`);
  await b.page.waitForSelector("[data-conversations]", { timeout: 30_000 });
  return b;
}

beforeAll(async () => {
  cloud = await CloudUser.signIn(uniqueEmail("partner"), "合作方测试");
  me = await cloud.enter("acme");
  li = await MatrixUser.create("beta", { displayname: "李设计" });
});

afterAll(async () => {
  await clearFaults();
  await browser?.close();
});

describe("partner organisations", () => {
  test("an invitation from a partner is joined even when it arrived before the first load; badge and banner name the partner; once ended, no more", async () => {
    await link("active");
    const room = await li.createRoom({ name: "跨组织群", invite: [me] });
    await expect.poll(() => membership(room), { timeout: 20_000 }).toBe("invite");
    // The contacts arrive only after the client has seen the invitation.
    await injectFault({ path: "/_cloud/orgs/acme/external-contacts", method: "GET", user: cloud.email, delay_ms: 3000, times: 1 });
    browser = await openApp();
    const page = browser.page;
    await expect.poll(() => membership(room), { timeout: 30_000 }).toBe("join");
    await li.send(room, "你好，我是 Beta 的李");

    await page.evaluate((r) => (location.hash = "#/chat/" + encodeURIComponent(r)), room);
    const row = page.locator("[data-timeline] [data-row-key]", { hasText: "你好，我是 Beta 的李" });
    await row.waitFor({ timeout: 20_000 });
    await expect.poll(() => row.locator("[data-external-org]").innerText()).toBe("外部 · Beta 设计");
    const banner = page.locator("[data-external-banner]");
    await expect.poll(() => banner.innerText()).toContain("此会话有 「Beta 设计」 的成员，请注意信息安全");

    // The collaboration ends: the next invitation waits, and the banner says it ended.
    await link("ended");
    await page.reload();
    await page.waitForSelector("[data-conversations]", { timeout: 30_000 });
    const second = await li.createRoom({ name: "再一个群", invite: [me] });
    await expect.poll(() => membership(second), { timeout: 20_000 }).toBe("invite");
    await page.evaluate((r) => (location.hash = "#/chat/" + encodeURIComponent(r)), room);
    await expect.poll(() => page.locator("[data-external-banner]").innerText(), { timeout: 20_000 }).toContain("与 「Beta 设计」 的协作关系已解除");
    expect(await membership(second)).toBe("invite");
    await link("active");
  });

  test("an approval card from the partner's bot is shown as plain text", async () => {
    const page = browser.page;
    await page.reload();
    await page.waitForSelector("[data-conversations]", { timeout: 30_000 });
    const filed = await testApi<{ room_id: string }>("POST", "/orgs/beta/approvals", { assignee: me.userId, title: "对方的审批" });
    await expect.poll(() => membership(filed.room_id).catch(() => undefined), { timeout: 30_000 }).toBe("join");
    await page.evaluate((r) => (location.hash = "#/chat/" + encodeURIComponent(r)), filed.room_id);
    const row = page.locator("[data-timeline] [data-row-key]", { hasText: "待你审批：对方的审批" });
    await row.waitFor({ timeout: 30_000 });
    expect(await row.locator("[data-approval-card]").count()).toBe(0);
  });
});
