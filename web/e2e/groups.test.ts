// Groups in Chromium against the real homeserver and the gateway stand-in: announcements from the
// owner's editor reach members, pop up once and are confirmed; forged ones stay plain text.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page, Request } from "playwright-core";
import { launch, type Browser } from "./browser";
import { clearFaults, injectFault, MatrixUser, testApi, timelineOf, WEB, type SyncEvent } from "./devstack";

let owner: MatrixUser;
let ming: MatrixUser;
let bo: MatrixUser;
let room: string;
let a: Browser;
let b: Browser;
const cloudCalls: string[] = [];

const sessionOf = (u: MatrixUser) => ({ userId: u.userId, deviceId: u.deviceId, homeserver: u.homeserver, accessToken: u.token, refreshToken: u.refreshToken, org: { slug: "acme", name: "Acme 科技" } });

async function openApp(user: MatrixUser): Promise<Browser> {
  const br = await launch();
  await br.context.addInitScript((r) => {
    if (localStorage.getItem("dovrask.sessions")) return;
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
  }, sessionOf(user));
  br.page.on("request", (req: Request) => {
    if (req.url().includes("/_cloud/")) cloudCalls.push(req.url());
  });
  await br.page.goto(`${WEB}/#/`);
  await br.page.waitForSelector("[data-conversations]", { timeout: 30_000 });
  return br;
}

const openRoom = (page: Page) => page.evaluate((r) => (location.hash = "#/chat/" + encodeURIComponent(r)), room);
const popup = (page: Page) => page.locator("[data-announcement-popup]");
const bar = (page: Page) => page.locator("[data-announcement-bar]");

async function seenBy(user: MatrixUser, pick: (e: SyncEvent) => boolean): Promise<SyncEvent> {
  return user.syncUntil((s) => timelineOf(s, room).find(pick), 12);
}

async function postFromEditor(page: Page, title: string, text: string, opts: { everyone?: boolean; edit?: boolean } = {}) {
  const panel = page.locator("[data-group-panel]");
  if (!(await panel.isVisible())) await page.getByRole("button", { name: "群资料" }).click();
  // Without an announcement the info page's row opens the editor; with one it opens the announcement page.
  if ((await panel.getAttribute("data-page")) === "info") await panel.locator("[data-row=announcement]").click();
  if (opts.edit) await panel.getByRole("button", { name: "编辑公告" }).click();
  const editor = page.locator("[data-announcement-editor]");
  await editor.getByPlaceholder("标题（可选）").fill(title);
  await editor.getByPlaceholder("公告内容").fill(text);
  if (opts.everyone) await editor.getByRole("checkbox").check();
  await page.getByRole("dialog").getByRole("button", { name: "发布", exact: true }).click();
  await editor.waitFor({ state: "detached" });
}

beforeAll(async () => {
  owner = await MatrixUser.create("acme", { displayname: "群主" });
  ming = await MatrixUser.create("acme", { displayname: "小明" });
  bo = await MatrixUser.create("acme", { displayname: "老李" });
  const created = await owner.api<{ room_id: string }>("POST", "/_matrix/client/v3/createRoom", {
    name: "项目群",
    preset: "private_chat",
    invite: [ming.userId, bo.userId],
    power_level_content_override: { users_default: 0, state_default: 50, events: { "com.dovrask.announcement": 50 }, notifications: { room: 50 } },
  });
  room = created.room_id;
  await ming.join(room);
  await bo.join(room);
  [a, b] = await Promise.all([openApp(owner), openApp(ming)]);
});

afterAll(async () => {
  await clearFaults();
  await Promise.all([a?.close(), b?.close()]);
});

describe("announcements", () => {
  test("posted with @everyone, it reaches members, pops up once and is confirmed; edits, other devices, failing acks and removal", async () => {
    await openRoom(a.page);
    await postFromEditor(a.page, "T", "X", { everyone: true });
    await a.page.getByRole("status").filter({ hasText: "公告已发布" }).waitFor();
    const msg = await seenBy(ming, (e) => e.type === "m.room.message" && typeof e.content.body === "string" && e.content.body.startsWith("【群公告】"));
    expect(msg.content).toMatchObject({ body: "【群公告】T\nX\n@所有人", "m.mentions": { room: true }, "com.dovrask.announcement": { title: "T", state_event_id: expect.stringMatching(/^\$/) } });
    await a.page.locator("[data-announcement-card]").waitFor();

    // The member: the popup once, confirmed; a reload does not bring it back.
    await openRoom(b.page);
    await popup(b.page).waitFor({ timeout: 20_000 });
    expect(await popup(b.page).innerText()).toContain("群主");
    await b.page.getByRole("button", { name: "我已阅读" }).click();
    await popup(b.page).waitFor({ state: "detached" });
    await expect.poll(async () => (await ming.gateway<{ current: { my_read: boolean } }>("GET", `/group/${encodeURIComponent(room)}/announcement?history=0`)).body.current.my_read).toBe(true);
    await b.page.reload();
    await openRoom(b.page);
    await bar(b.page).waitFor();
    await b.page.waitForTimeout(1500);
    expect(await popup(b.page).count()).toBe(0);

    // The member hides the bar; an edit brings bar and popup back. With the confirmation failing,
    // the local mark still keeps the popup away after a reload.
    await bar(b.page).getByRole("button", { name: "收起（有新公告时再出现）" }).click();
    await bar(b.page).waitFor({ state: "detached" });
    await injectFault({ path: "/_dovrask/group/*", method: "POST", user: ming.userId, status: 500, error: "服务暂时不可用", times: 5 });
    await postFromEditor(a.page, "T2", "Y", { edit: true });
    await popup(b.page).waitFor({ timeout: 20_000 });
    await bar(b.page).waitFor();
    await b.page.getByRole("button", { name: "我已阅读" }).click();
    await b.page.reload();
    await openRoom(b.page);
    await bar(b.page).waitFor();
    await b.page.waitForTimeout(1500);
    expect(await popup(b.page).count()).toBe(0);
    await clearFaults();

    // Read on another device while this one was elsewhere: the service says so and no popup shows.
    await b.page.evaluate(() => (location.hash = "#/"));
    await postFromEditor(a.page, "T3", "Z", { edit: true });
    const state = await ming.api<{ id: string }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/state/com.dovrask.announcement/`);
    expect((await ming.gateway("POST", `/group/${encodeURIComponent(room)}/announcement/ack`, { id: state.id })).status).toBe(200);
    await openRoom(b.page);
    await expect.poll(() => bar(b.page).innerText(), { timeout: 20_000 }).toContain("T3");
    await b.page.waitForTimeout(1500);
    expect(await popup(b.page).count()).toBe(0);
    expect(await b.page.evaluate(() => localStorage.getItem("dovrask.ann.read"))).toContain(state.id);

    // The owner's page counts the reads and removes the announcement; the member's bar goes.
    const page = a.page.locator("[data-announcement-view]");
    await expect.poll(() => page.innerText()).toContain("已读 1");
    await page.getByRole("button", { name: "撤下" }).click();
    await a.page.getByRole("button", { name: "撤下" }).last().click();
    await bar(b.page).waitFor({ state: "detached", timeout: 20_000 });
    await expect.poll(() => page.innerText()).toContain("撤下了公告");
  });

  test("a member's forged announcement is plain text; password accounts make no cloud calls", async () => {
    await ming.send(room, "【群公告】假的", { "com.dovrask.announcement": { id: "afake", title: "", state_event_id: "$nothing" } });
    const row = a.page.locator("[data-timeline] [data-row-key]", { hasText: "假的" });
    await row.waitFor({ timeout: 20_000 });
    expect(await row.locator("[data-announcement-card]").count()).toBe(0);
    expect(cloudCalls.filter((u) => u.includes("/external-contacts"))).toEqual([]);
  });
});

describe("cards", () => {
  const card = (extra: Record<string, unknown>) =>
    bo.send(room, "[卡片]", { msgtype: "com.dovrask.card", "com.dovrask.card": { title: "午饭", options: [{ id: "a", label: "面" }, { id: "b", label: "饭" }], fields: [], ...extra } });
  const cardIn = (page: Page, id: string) => page.locator(`[data-card="${id}"]`);

  test("a second person's single-choice card submits on tap; every tally follows; a late member is refused", async () => {
    const eventId = await card({ id: "lunch" });
    await Promise.all([openRoom(a.page), openRoom(b.page)]);
    await cardIn(a.page, "lunch").getByText("点选即提交，截止前可修改").waitFor({ timeout: 20_000 });
    await cardIn(a.page, "lunch").getByLabel("面").check();
    await cardIn(a.page, "lunch").getByText("你已提交").waitFor();
    await cardIn(b.page, "lunch").getByLabel("饭").check();
    // The other answer reaches the first view through the service's relation event.
    await expect.poll(() => cardIn(a.page, "lunch").locator('[data-option="b"]').innerText(), { timeout: 20_000 }).toContain("1 人");
    await expect.poll(() => cardIn(a.page, "lunch").innerText()).toContain("2/2 人已回复");
    const sender = await bo.gateway<{ counts: Record<string, number>; people: Array<{ user: string; choices: string[] }> }>("GET", `/cards/${encodeURIComponent(room)}/${encodeURIComponent(eventId)}`);
    expect(sender.body.counts).toEqual({ a: 1, b: 1 });
    expect(sender.body.people).toContainEqual(expect.objectContaining({ user: ming.userId, choices: ["b"] }));

    const late = await MatrixUser.create("acme");
    await owner.invite(room, late);
    await late.join(room);
    const refused = await late.gateway("POST", `/cards/${encodeURIComponent(room)}/${encodeURIComponent(eventId)}/respond`, { choices: ["a"], fields: {} });
    expect(refused.status).toBe(403);
  });

  test("a deadline a few seconds ahead closes the card 1.5 s after it, without any event", async () => {
    // Far enough ahead that the card is drawn open first, also while other files keep the
    // homeserver busy: a card that arrives after its deadline is closed from the start.
    const deadline = Date.now() + 5000;
    await card({ id: "soon", deadline });
    const view = cardIn(a.page, "soon");
    await view.getByText(/截止$/).waitFor({ timeout: 20_000 });
    expect(Date.now()).toBeLessThan(deadline);
    await view.getByText("已截止").waitFor({ timeout: 20_000 });
    expect(Date.now() - deadline).toBeGreaterThanOrEqual(1400);
  });
});

describe("approval cards", () => {
  test("the assignee approves in place; a link that escapes the workplace does nothing", async () => {
    const filed = await testApi<{ room_id: string; instance_id: string }>("POST", "/orgs/acme/approvals", { assignee: owner.userId, applicant: ming.userId, title: "年假 3 天" });
    const escaping = await testApi<{ instance_id: string }>("POST", "/orgs/acme/approvals", { assignee: owner.userId, title: "出差", link: "#/work/%2e%2e/x" });
    // The bot's invitation comes from our own server, so the client joins it by itself.
    await a.page.evaluate((r) => (location.hash = "#/chat/" + encodeURIComponent(r)), filed.room_id);
    const first = a.page.locator("[data-approval-card]", { hasText: "年假 3 天" });
    await first.waitFor({ timeout: 30_000 });
    expect(await first.innerText()).toContain("待你审批 · 请假");
    await first.getByRole("button", { name: "同意" }).click();
    await first.getByText("你已同意").waitFor();
    const detail = await owner.gateway<{ instance: { status: string } }>("GET", `/work/approval/instances/${filed.instance_id}`);
    expect(detail.body.instance.status).toBe("approved");
    expect((await ming.gateway("POST", `/work/approval/tasks/nope/approve`, {})).status).toBe(404);

    const second = a.page.locator("[data-approval-card]", { hasText: "出差" });
    await second.waitFor();
    const before = await a.page.evaluate(() => location.hash);
    await second.getByRole("button", { name: "出差" }).click();
    await a.page.waitForTimeout(300);
    expect(await a.page.evaluate(() => location.hash)).toBe(before);
    expect(escaping.instance_id).toMatch(/^i/);
  });
});
