// Chatting in Chromium against the real homeserver: a second person acts through the
// client-server API and each side sees what the other did.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { injectFault, MatrixUser, timelineOf, WEB, type SyncEvent } from "./devstack";
import { pressOnHover } from "./hoverPress";

let browser: Browser;
let page: Page;
let me: MatrixUser;
let bo: MatrixUser;
let dm: string;

const sessionOf = (u: MatrixUser) => ({ userId: u.userId, deviceId: u.deviceId, homeserver: u.homeserver, accessToken: u.token, refreshToken: u.refreshToken });

async function openApp(user: MatrixUser): Promise<Browser> {
  const b = await launch();
  await b.context.addInitScript((r) => {
    if (localStorage.getItem("dovrask.sessions")) return;
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
  }, sessionOf(user));
  await b.page.goto(`${WEB}/#/`);
  await b.page.waitForSelector("[data-conversations]", { timeout: 30_000 });
  return b;
}

const openRoom = (room: string, eventId?: string) =>
  page.evaluate(([r, e]) => (location.hash = "#/chat/" + encodeURIComponent(r!) + (e ? "/" + encodeURIComponent(e) : "")), [room, eventId]);
const row = (text: string) => page.locator("[data-timeline] [data-row-key]", { hasText: text });
const composer = () => page.getByRole("textbox", { name: "消息输入框" });

// Waits until the other person's sync shows an event that `pick` accepts.
async function seenBy(user: MatrixUser, room: string, pick: (e: SyncEvent) => boolean): Promise<SyncEvent> {
  return user.syncUntil((s) => timelineOf(s, room).find(pick), 12);
}

beforeAll(async () => {
  me = await MatrixUser.create("acme", { displayname: "小王" });
  bo = await MatrixUser.create("acme", { displayname: "老李" });
  dm = await bo.createRoom({ direct: true, invite: [me] });
  await me.join(dm);
  browser = await openApp(me);
  page = browser.page;
});

afterAll(() => browser?.close());

describe("chat", () => {
  test("a direct chat: send, receive a reply, edit with ArrowUp, react, and see a recall", async () => {
    await openRoom(dm);
    await composer().click();
    await page.keyboard.type("你好，老李");
    await page.keyboard.press("Enter");
    await expect.poll(() => composer().innerText()).toBe("");
    const mine = await seenBy(bo, dm, (e) => e.content.body === "你好，老李");

    await bo.send(dm, "收到", { "m.relates_to": { "m.in_reply_to": { event_id: mine.event_id } } });
    await row("收到").waitFor({ timeout: 20_000 });
    expect(await row("收到").locator("[data-quote]").innerText()).toContain("你好，老李");

    // The composer's ArrowUp edits the newest own message; the other side gets the replacement.
    await composer().click();
    await page.keyboard.press("ArrowUp");
    await expect.poll(() => composer().innerText()).toBe("你好，老李");
    await page.keyboard.press("End");
    await page.keyboard.type("！");
    await page.keyboard.press("Enter");
    const edit = await seenBy(bo, dm, (e) => (e.content["m.relates_to"] as { rel_type?: string } | undefined)?.rel_type === "m.replace");
    expect(edit.content["m.new_content"]).toMatchObject({ body: "你好，老李！" });
    await row("你好，老李！").locator("text=(已编辑)").waitFor();

    // A reaction from the hover picker.
    await pressOnHover(row("收到"), row("收到").getByTitle("添加回应"));
    await page.getByRole("menuitem", { name: "👍" }).click();
    const reaction = await seenBy(bo, dm, (e) => e.type === "m.reaction");
    expect(reaction.content["m.relates_to"]).toMatchObject({ key: "👍" });
    await expect.poll(() => row("收到").locator("[data-reaction]").innerText()).toBe("👍 我");

    // The other side recalls its message.
    const gone = await bo.send(dm, "这条要撤回");
    await row("这条要撤回").waitFor();
    await bo.redact(dm, gone);
    await page.locator("[data-recalled]", { hasText: "老李撤回了一条消息" }).waitFor({ timeout: 20_000 });
  });

  test("a refused send keeps the message on its row with Resend, which delivers it", async () => {
    await openRoom(dm);
    await injectFault({ method: "PUT", path: `/_matrix/client/v3/rooms/${encodeURIComponent(dm)}/send/m.room.message/*`, status: 403, errcode: "M_FORBIDDEN", times: 1 });
    await composer().click();
    await page.keyboard.type("第一次发不出去");
    await page.keyboard.press("Enter");
    await row("第一次发不出去").getByText("发送失败").waitFor({ timeout: 20_000 });
    await row("第一次发不出去").getByRole("button", { name: "重发" }).click();
    await seenBy(bo, dm, (e) => e.content.body === "第一次发不出去");
    await expect.poll(() => row("第一次发不出去").getByText("发送失败").count()).toBe(0);
  });

  test("a group: a picked mention reaches the other side, and their mention marks the row and the list", async () => {
    const group = await bo.createRoom({ name: "项目组", invite: [me] });
    await me.join(group);
    await openRoom(group);
    await page.locator("h2", { hasText: "项目组" }).waitFor();
    await composer().click();
    await page.keyboard.type("请看 @老");
    await page.getByRole("option", { name: /老李/ }).waitFor();
    await page.keyboard.press("Enter");
    await page.keyboard.type("谢谢");
    await page.keyboard.press("Enter");
    const sent = await seenBy(bo, group, (e) => typeof e.content.body === "string" && e.content.body.includes("谢谢"));
    expect(sent.content).toMatchObject({ body: "请看 @老李 谢谢", "m.mentions": { user_ids: [bo.userId] } });

    // Someone else's mention of me, while another room is open.
    await openRoom(dm);
    await bo.send(group, "@小王 看一下", { "m.mentions": { user_ids: [me.userId] } });
    const listed = page.locator(`[data-conversations] [data-room-id="${group}"]`);
    await expect.poll(() => listed.locator("[data-preview]").innerText(), { timeout: 20_000 }).toContain("[有人@我]");
    expect(await listed.locator("[data-badge]").innerText()).toBe("1");
  });

  test("the list puts the room with the newest message first and counts its unread messages", async () => {
    const quiet = await bo.createRoom({ name: "安静的群", invite: [me] });
    await me.join(quiet);
    await openRoom(dm);
    await bo.send(quiet, "一");
    await bo.send(quiet, "二");
    const first = page.locator("[data-conversations] [data-room-id]").first();
    await expect.poll(() => first.getAttribute("data-room-id"), { timeout: 20_000 }).toBe(quiet);
    await expect.poll(() => first.locator("[data-badge]").innerText()).toBe("2");
    await bo.send(dm, "回到上面");
    await expect.poll(() => first.getAttribute("data-room-id"), { timeout: 20_000 }).toBe(dm);
  });

  test("the row menu pins a chat, and done hides it with an undo", async () => {
    const later = await bo.createRoom({ name: "置顶测试", invite: [me] });
    await me.join(later);
    await bo.send(dm, "最新");
    const rowOf = (room: string) => page.locator(`[data-conversations] [data-room-id="${room}"]`);
    const first = page.locator("[data-conversations] [data-room-id]").first();
    await expect.poll(() => first.getAttribute("data-room-id"), { timeout: 20_000 }).toBe(dm);
    await rowOf(later).click({ button: "right" });
    await page.getByRole("menuitem", { name: "置顶" }).click();
    await expect.poll(() => first.getAttribute("data-room-id")).toBe(later);
    await expect.poll(async () => Object.keys((await me.api<{ tags: object }>("GET", `/_matrix/client/v3/user/${encodeURIComponent(me.userId)}/rooms/${encodeURIComponent(later)}/tags`)).tags)).toContain("m.favourite");

    await pressOnHover(rowOf(later), rowOf(later).getByTitle("完成（移出列表，有新消息会自动回来）"));
    await page.getByText("已完成，会话已移到「已完成」").waitFor();
    await expect.poll(() => rowOf(later).count()).toBe(0);
    await page.getByRole("button", { name: "撤销" }).click();
    await expect.poll(() => rowOf(later).count()).toBe(1);
    await expect.poll(() => page.getByText("已完成，会话已移到「已完成」").count()).toBe(0);
  });

  test("an image and a file go through the send-files dialog and arrive as media messages", async () => {
    await openRoom(dm);
    const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR4nGP4z8DwHwyBDAYAVfgH+Q9fp2wAAAAASUVORK5CYII=", "base64");
    await page.locator("input[type=file]").setInputFiles([
      { name: "点.png", mimeType: "image/png", buffer: png },
      { name: "../计划.txt", mimeType: "text/plain", buffer: Buffer.from("第一季度") },
    ]);
    await page.getByRole("dialog").getByText("发送给 老李").waitFor();
    await page.getByRole("button", { name: "发送（2）" }).click();
    const image = await seenBy(bo, dm, (e) => e.content.msgtype === "m.image");
    expect(image.content).toMatchObject({ body: "点.png", info: { w: 2, h: 1, mimetype: "image/png" } });
    const file = await seenBy(bo, dm, (e) => e.content.msgtype === "m.file");
    expect(file.content).toMatchObject({ body: "../计划.txt", info: { size: 12 } });
    await page.locator("[data-timeline] img[alt='点.png']").waitFor({ timeout: 20_000 });
    await row("../计划.txt").locator("[data-file]").waitFor();

    // The sender's name for the file is saved without its path.
    const download = page.waitForEvent("download");
    await row("../计划.txt").locator("[data-file]").click();
    expect((await download).suggestedFilename()).toBe("_计划.txt");
  });

  test("a route to an old message loads the window around it; an unknown one says so", async () => {
    const old = await bo.createRoom({ name: "历史群", invite: [me] });
    await me.join(old);
    const firstId = await bo.send(old, "最早的一条");
    for (let i = 0; i < 150; i += 15) await Promise.all(Array.from({ length: 15 }, (_, j) => bo.send(old, "填充 " + (i + j))));
    // An own message last: everything before it is read, so the room opens at the bottom.
    await me.send(old, "我看完了");
    const listed = page.locator(`[data-conversations] [data-room-id="${old}"]`);
    await expect.poll(() => listed.locator("[data-preview]").innerText(), { timeout: 20_000 }).toContain("我看完了");
    await openRoom(old);
    await row("我看完了").waitFor({ timeout: 20_000 });
    expect(await row("最早的一条").count()).toBe(0);
    await openRoom(old, firstId);
    await row("最早的一条").waitFor({ timeout: 20_000 });
    await expect.poll(() => row("最早的一条").isVisible()).toBe(true);

    // Scrolled away from the newest: someone's message counts up and is not marked read.
    await bo.send(old, "新来的");
    const jump = page.locator("[data-jump-latest]");
    await expect.poll(() => jump.innerText(), { timeout: 20_000 }).toBe("1 条新消息");
    await expect.poll(() => listed.locator("[data-badge]").innerText()).toBe("1");
    await jump.click();
    await row("新来的").waitFor({ timeout: 20_000 });
    await expect.poll(() => listed.locator("[data-badge]").count(), { timeout: 20_000 }).toBe(0);

    await openRoom(old, "$missing:acme.qevo.localhost");
    await page.getByRole("status").getByText("原消息已不可见").waitFor({ timeout: 20_000 });
  });

  test("a draft survives a room switch and a reload, and shows in the list meanwhile", async () => {
    await openRoom(dm);
    await composer().click();
    await page.keyboard.type("还没写完的话");
    const group = await bo.createRoom({ name: "草稿群", invite: [me] });
    await me.join(group);
    await openRoom(group);
    const listed = page.locator(`[data-conversations] [data-room-id="${dm}"] [data-preview]`);
    await expect.poll(() => listed.innerText(), { timeout: 20_000 }).toBe("[草稿]还没写完的话");
    await openRoom(dm);
    await expect.poll(() => composer().innerText()).toBe("还没写完的话");

    // Leaving at once, before the typing pause saves it, keeps the draft as well.
    await openRoom(group);
    await composer().click();
    await page.keyboard.type("马上就走");
    await openRoom(dm);
    await expect.poll(() => page.locator(`[data-conversations] [data-room-id="${group}"] [data-preview]`).innerText()).toBe("[草稿]马上就走");
    await page.reload();
    await composer().waitFor({ timeout: 30_000 });
    await expect.poll(() => composer().innerText()).toBe("还没写完的话");
    await page.screenshot({ path: "/tmp/chat-draft.png" });
  });
});
