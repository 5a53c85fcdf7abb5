// What chat does when things go wrong, in Chromium against the real homeserver: a refused edit, a
// refused message or reaction, HTML no sanitiser should choke on, and drafts caught by a reload or
// a switch of workspace.
import { afterEach, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { injectFault, MatrixUser, timelineOf, WEB, type SyncEvent } from "./devstack";
import { pressOnHover } from "./hoverPress";

const browsers: Browser[] = [];
let me: MatrixUser;
let bo: MatrixUser;
let dm: string;

const sessionOf = (u: MatrixUser) => ({ userId: u.userId, deviceId: u.deviceId, homeserver: u.homeserver, accessToken: u.token, refreshToken: u.refreshToken });

// A fresh profile signed in to every given account, the first one active.
async function openApp(users: MatrixUser[]): Promise<Page> {
  const b = await launch();
  browsers.push(b);
  await b.context.addInitScript((records) => {
    if (localStorage.getItem("dovrask.sessions")) return;
    localStorage.setItem("dovrask.sessions", JSON.stringify(records));
    localStorage.setItem("dovrask.session", JSON.stringify(records[0]));
  }, users.map(sessionOf));
  await b.page.goto(`${WEB}/#/`);
  await b.page.waitForSelector("[data-conversations]", { timeout: 30_000 });
  return b.page;
}

const openRoom = (page: Page, room: string) => page.evaluate((r) => (location.hash = "#/chat/" + encodeURIComponent(r)), room);
const row = (page: Page, text: string) => page.locator("[data-timeline] [data-row-key]", { hasText: text });
const composer = (page: Page) => page.getByRole("textbox", { name: "消息输入框" });
const seenBy = (user: MatrixUser, room: string, pick: (e: SyncEvent) => boolean) => user.syncUntil((s) => timelineOf(s, room).find(pick), 12);
const isEditOf = (id: string) => (e: SyncEvent) => {
  const rel = e.content["m.relates_to"] as { rel_type?: string; event_id?: string } | undefined;
  return rel?.rel_type === "m.replace" && rel.event_id === id;
};

// Edits my newest message with ArrowUp, adding `more` at its end, while the homeserver refuses the
// next send; gives the row of the edited text.
async function refusedEdit(page: Page, text: string, more: string) {
  await injectFault({ method: "PUT", path: `/_matrix/client/v3/rooms/${encodeURIComponent(dm)}/send/m.room.message/*`, status: 403, errcode: "M_FORBIDDEN", times: 1 });
  await composer(page).click();
  await page.keyboard.press("ArrowUp");
  await expect.poll(() => composer(page).innerText()).toBe(text);
  await page.keyboard.press("End");
  await page.keyboard.type(more);
  await page.keyboard.press("Enter");
  return row(page, text + more);
}

beforeAll(async () => {
  me = await MatrixUser.create("acme", { displayname: "小张" });
  bo = await MatrixUser.create("acme", { displayname: "老周" });
  dm = await bo.createRoom({ direct: true, invite: [me] });
  await me.join(dm);
});

// Each test has a browser of its own.
afterEach(async () => {
  for (const b of browsers.splice(0)) await b.close();
});

describe("chat failures", () => {
  test("a refused edit made with ArrowUp shows it is not saved; Resend delivers it once and a reload shows what the colleague sees", async () => {
    const page = await openApp([me]);
    await openRoom(page, dm);
    await composer(page).click();
    await page.keyboard.type("下午三点开会");
    await page.keyboard.press("Enter");
    const original = await seenBy(bo, dm, (e) => e.content.body === "下午三点开会");

    const edited = await refusedEdit(page, "下午三点开会", "，改到四点");
    await edited.getByText("修改未保存").waitFor({ timeout: 20_000 });
    await edited.getByRole("button", { name: "重发" }).click();
    const edit = await seenBy(bo, dm, isEditOf(original.event_id!));
    expect(edit.content["m.new_content"]).toMatchObject({ body: "下午三点开会，改到四点" });
    await expect.poll(() => edited.locator("[data-send-state]").count(), { timeout: 20_000 }).toBe(0);
    await edited.getByText("(已编辑)").waitFor();

    // The server holds exactly one edit, and a reload shows its text.
    const history = await bo.api<{ chunk: SyncEvent[] }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(dm)}/messages?dir=b&limit=50`);
    expect(history.chunk.filter(isEditOf(original.event_id!))).toHaveLength(1);
    await page.reload();
    await row(page, "下午三点开会，改到四点").getByText("(已编辑)").waitFor({ timeout: 30_000 });
    expect(await row(page, "下午三点开会").locator("[data-send-state]").count()).toBe(0);
  });

  test("Keep editing hands a refused edit back to the composer, and saving it sends it", async () => {
    const page = await openApp([me]);
    await openRoom(page, dm);
    const id = await me.send(dm, "周五交报告");
    await row(page, "周五交报告").waitFor({ timeout: 20_000 });
    const edited = await refusedEdit(page, "周五交报告", "（初稿）");
    await edited.getByRole("button", { name: "继续编辑" }).click({ timeout: 20_000 });
    await expect.poll(() => composer(page).innerText()).toBe("周五交报告（初稿）");
    await page.keyboard.press("Enter");
    const edit = await seenBy(bo, dm, isEditOf(id));
    expect(edit.content["m.new_content"]).toMatchObject({ body: "周五交报告（初稿）" });
    await expect.poll(() => edited.locator("[data-send-state]").count(), { timeout: 20_000 }).toBe(0);
  });

  test("a refused message stays through a reload with Resend and Delete; Resend delivers it once, Delete removes it for good", async () => {
    const page = await openApp([me]);
    await openRoom(page, dm);
    const refuseNextSend = () =>
      injectFault({ method: "PUT", path: `/_matrix/client/v3/rooms/${encodeURIComponent(dm)}/send/m.room.message/*`, status: 403, errcode: "M_FORBIDDEN", times: 1 });
    const sendText = async (text: string) => {
      await composer(page).click();
      await page.keyboard.type(text);
      await page.keyboard.press("Enter");
      await row(page, text).getByText("发送失败").waitFor({ timeout: 20_000 });
      expect(await composer(page).innerText()).toBe("");
    };

    await refuseNextSend();
    await sendText("明早九点在三楼见");
    // A message after it goes out on its own.
    await composer(page).click();
    await page.keyboard.type("另外带上合同");
    await page.keyboard.press("Enter");
    await seenBy(bo, dm, (e) => e.content.body === "另外带上合同");
    await page.reload();
    const kept = row(page, "明早九点在三楼见");
    await kept.getByText("发送失败").waitFor({ timeout: 30_000 });
    await kept.getByRole("button", { name: "删除" }).waitFor();
    await kept.getByRole("button", { name: "重发" }).click();
    await seenBy(bo, dm, (e) => e.content.body === "明早九点在三楼见");
    await expect.poll(() => kept.locator("[data-send-state]").count(), { timeout: 20_000 }).toBe(0);
    const history = await bo.api<{ chunk: SyncEvent[] }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(dm)}/messages?dir=b&limit=50`);
    expect(history.chunk.filter((e) => e.content.body === "明早九点在三楼见")).toHaveLength(1);

    await refuseNextSend();
    await sendText("这条不用发了");
    await row(page, "这条不用发了").getByRole("button", { name: "删除" }).click();
    await expect.poll(() => row(page, "这条不用发了").count()).toBe(0);
    await page.reload();
    await row(page, "明早九点在三楼见").waitFor({ timeout: 30_000 });
    expect(await row(page, "这条不用发了").count()).toBe(0);
  });

  test("a refused reaction leaves the message as it was and says so once; the next try lands", async () => {
    const page = await openApp([me]);
    await openRoom(page, dm);
    await bo.send(dm, "周会改到周四");
    const target = row(page, "周会改到周四");
    await target.waitFor({ timeout: 20_000 });
    await injectFault({ method: "PUT", path: `/_matrix/client/v3/rooms/${encodeURIComponent(dm)}/send/m.reaction/*`, status: 403, errcode: "M_FORBIDDEN", times: 1 });
    const thumbsUp = () => pressOnHover(target, target.locator("[data-toolbar]").getByRole("button", { name: "👍" }));
    await thumbsUp();
    await page.getByText("回应没有发出，请重试").waitFor({ timeout: 20_000 });
    expect(await page.getByText("回应没有发出，请重试").count()).toBe(1);
    expect(await target.locator("[data-reaction]").count()).toBe(0);

    await thumbsUp();
    const reaction = await seenBy(bo, dm, (e) => e.type === "m.reaction");
    expect(reaction.content["m.relates_to"]).toMatchObject({ key: "👍" });
    await expect.poll(() => target.locator("[data-reaction]").count(), { timeout: 20_000 }).toBe(1);
  });

  test("a message whose HTML has an attribute named constructor shows its bold text", async () => {
    const page = await openApp([me]);
    await openRoom(page, dm);
    await bo.send(dm, "粗体", { format: "org.matrix.custom.html", formatted_body: '<b constructor="x" __proto__="y">粗体</b>' });
    await row(page, "粗体").locator("b", { hasText: "粗体" }).waitFor({ timeout: 20_000 });
    expect(await page.getByText("此消息无法显示").count()).toBe(0);
  });

  test("a draft typed and reloaded at once is still there", async () => {
    const page = await openApp([me]);
    await openRoom(page, dm);
    await composer(page).click();
    await page.keyboard.type("刚打完就刷新");
    await page.reload();
    await composer(page).waitFor({ timeout: 30_000 });
    await expect.poll(() => composer(page).innerText()).toBe("刚打完就刷新");
    await composer(page).click();
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Delete");
  });

  test("an invitation whose join the homeserver fails once still comes into the list", async () => {
    const page = await openApp([me]);
    await injectFault({ method: "POST", path: "/_matrix/client/v3/join/*", user: me.userId, status: 502, times: 1 });
    const group = await bo.createRoom({ name: "第二次才加入的群", invite: [me] });
    await page.locator(`[data-conversations] [data-room-id="${group}"]`).waitFor({ timeout: 20_000 });
    expect((await me.api<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms")).joined_rooms).toContain(group);
  });

  test("a draft typed just before switching workspaces stays with its own account", async () => {
    const elsewhere = await MatrixUser.create("beta", { displayname: "小张" });
    const page = await openApp([me, elsewhere]);
    await openRoom(page, dm);
    await composer(page).click();
    await page.keyboard.type("切换前的草稿");
    await page.locator("nav[aria-label='企业空间'] button.ws-button:not([data-current])").click();
    await page.waitForFunction((id) => JSON.parse(localStorage.getItem("dovrask.session") ?? "{}").userId === id, elsewhere.userId, { timeout: 30_000 });
    const drafts = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("dovrask.draft:")).map((k) => [k, localStorage.getItem(k)]));
    expect(drafts).toEqual([[`dovrask.draft:${me.userId}|${dm}`, "切换前的草稿"]]);

    await page.locator("nav[aria-label='企业空间'] button.ws-button:not([data-current])").click();
    await page.waitForFunction((id) => JSON.parse(localStorage.getItem("dovrask.session") ?? "{}").userId === id, me.userId, { timeout: 30_000 });
    await openRoom(page, dm);
    await expect.poll(() => composer(page).innerText(), { timeout: 20_000 }).toBe("切换前的草稿");
  });
});
