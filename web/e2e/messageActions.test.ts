// Acting on messages in Chromium against the real homeserver: reactions, recall, forwarding
// (with one room refusing), copying an image and the image viewer.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import type { Browser } from "./browser";
import { clearFaults, injectFault, MatrixUser, timelineOf, type SyncEvent } from "./devstack";
import { openSignedIn } from "./signedIn";
import { pressOnHover } from "./hoverPress";

let browser: Browser;
let page: Page;
let me: MatrixUser;
let bo: MatrixUser;
let dm: string;
let groups: string[];

const openRoom = (room: string) => page.evaluate((r) => (location.hash = "#/chat/" + encodeURIComponent(r)), room);
const row = (text: string) => page.locator("[data-timeline] [data-row-key]", { hasText: text });
const composer = () => page.getByRole("textbox", { name: "消息输入框" });
const seenBy = (user: MatrixUser, room: string, pick: (e: SyncEvent) => boolean) => user.syncUntil((s) => timelineOf(s, room).find(pick), 12);
const redacts = (e: SyncEvent, id?: string) => e.type === "m.room.redaction" && ((e as SyncEvent & { redacts?: string }).redacts ?? e.content.redacts) === id;
const bodiesIn = async (room: string, body: string) => {
  const r = await bo.api<{ chunk: SyncEvent[] }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/messages?dir=b&limit=50`);
  return r.chunk.filter((e) => e.content.body === body);
};

beforeAll(async () => {
  me = await MatrixUser.create("acme", { displayname: "小王" });
  bo = await MatrixUser.create("acme", { displayname: "老李" });
  dm = await bo.createRoom({ direct: true, invite: [me] });
  await me.join(dm);
  groups = [];
  for (const name of ["转发一组", "转发二组"]) {
    const g = await bo.createRoom({ name, invite: [me] });
    await me.join(g);
    groups.push(g);
  }
  browser = await openSignedIn(me, "#/", "[data-conversations]", { permissions: ["clipboard-read", "clipboard-write"] });
  page = browser.page;
});

afterAll(async () => {
  await clearFaults();
  await browser?.close();
});

describe("message actions", () => {
  test("a quick reaction twice adds and then removes it; a recall reaches the other side", async () => {
    const target = await bo.send(dm, "请回应一下");
    await openRoom(dm);
    const thumbsUp = () => pressOnHover(row("请回应一下"), row("请回应一下").locator("[data-toolbar]").getByRole("button", { name: "👍" }));
    await thumbsUp();
    const reaction = await seenBy(bo, dm, (e) => e.type === "m.reaction");
    expect(reaction.content["m.relates_to"]).toEqual({ rel_type: "m.annotation", event_id: target, key: "👍" });
    await expect.poll(() => row("请回应一下").locator("[data-reaction]").count(), { timeout: 20_000 }).toBe(1);
    await thumbsUp();
    await seenBy(bo, dm, (e) => redacts(e, reaction.event_id));
    await expect.poll(() => row("请回应一下").locator("[data-reaction]").count(), { timeout: 20_000 }).toBe(0);

    await composer().click();
    await page.keyboard.type("这句说错了");
    await page.keyboard.press("Enter");
    const mine = await seenBy(bo, dm, (e) => e.content.body === "这句说错了");
    await row("这句说错了").click({ button: "right" });
    await page.getByRole("menuitem", { name: "撤回" }).click();
    await page.getByText("撤回这条消息？").waitFor();
    await page.locator("[data-message-menu]").getByRole("button", { name: "撤回" }).click();
    await seenBy(bo, dm, (e) => redacts(e, mine.event_id));
    await page.locator("[data-recalled]").getByText("重新编辑").waitFor({ timeout: 20_000 });
  });

  test("forwarding to three chats, and after one refuses, a second Send goes only there", async () => {
    await bo.send(dm, "转发这条");
    await openRoom(dm);
    const pick = async (names: string[]) => {
      await row("转发这条").last().click({ button: "right" });
      await page.getByRole("menuitem", { name: "转发" }).click();
      for (const name of names) await page.getByRole("checkbox", { name }).click();
    };
    await pick(["老李", "转发一组", "转发二组"]);
    await page.getByRole("button", { name: "发送（3）" }).click();
    await page.getByRole("status").getByText("已转发到 3 个会话").waitFor();
    for (const room of [dm, ...groups]) await expect.poll(async () => (await bodiesIn(room, "转发这条")).length, { timeout: 20_000 }).toBeGreaterThanOrEqual(room === dm ? 2 : 1);
    const copy = (await bodiesIn(groups[0], "转发这条"))[0];
    expect(copy.content).toEqual({ msgtype: "m.text", body: "转发这条", "m.mentions": {} });

    await bo.send(dm, "再转一次");
    await injectFault({ method: "PUT", path: `/_matrix/client/v3/rooms/${encodeURIComponent(groups[1])}/send/m.room.message/*`, status: 403, errcode: "M_FORBIDDEN", times: 1 });
    await row("再转一次").click({ button: "right" });
    await page.getByRole("menuitem", { name: "转发" }).click();
    for (const name of ["转发一组", "转发二组"]) await page.getByRole("checkbox", { name }).click();
    await page.getByRole("button", { name: "发送（2）" }).click();
    await page.getByRole("alert").getByText(/已转发到 1 个会话，1 个没发出去/).waitFor({ timeout: 20_000 });
    expect(await page.getByRole("checkbox", { name: "转发一组" }).getAttribute("aria-disabled")).toBe("true");
    await page.getByRole("button", { name: "发送（1）" }).click();
    await page.getByRole("status").getByText("已转发到 2 个会话").waitFor({ timeout: 20_000 });
    await expect.poll(async () => (await bodiesIn(groups[1], "再转一次")).length, { timeout: 20_000 }).toBe(1);
    expect((await bodiesIn(groups[0], "再转一次")).length).toBe(1);
  });

  test("copying a JPEG puts a PNG on the clipboard; the viewer opens, zooms and closes", async () => {
    await openRoom(dm);
    const jpeg = await page.evaluate(async () => {
      const c = document.createElement("canvas");
      c.width = 4;
      c.height = 3;
      const g = c.getContext("2d")!;
      g.fillStyle = "#c33";
      g.fillRect(0, 0, 4, 3);
      const blob = await new Promise<Blob>((r) => c.toBlob((b) => r(b!), "image/jpeg"));
      return [...new Uint8Array(await blob.arrayBuffer())];
    });
    await page.locator("input[type=file]").setInputFiles([{ name: "红.jpg", mimeType: "image/jpeg", buffer: Buffer.from(jpeg) }]);
    await page.getByRole("button", { name: "发送（1）" }).click();
    // The row once the server has the message: the local echo's row gives way to it.
    const img = page.locator("[data-timeline] [id^='msg-$'] img[alt='红.jpg']");
    await img.waitFor({ timeout: 20_000 });
    await img.click({ button: "right" });
    await page.getByRole("menuitem", { name: "复制" }).click();
    await page.getByRole("status").getByText("图片已复制").waitFor({ timeout: 20_000 });
    const types = await page.evaluate(async () => (await navigator.clipboard.read()).flatMap((item) => [...item.types]));
    expect(types).toContain("image/png");

    await img.click();
    const viewer = page.locator("[data-image-viewer]");
    await viewer.waitFor();
    await viewer.getByRole("button", { name: "原图" }).click();
    await viewer.getByRole("button", { name: "适应窗口" }).waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => viewer.count()).toBe(0);

    // An image the homeserver will not hand out in full: the viewer's download says so.
    await page.locator("input[type=file]").setInputFiles([{ name: "蓝.jpg", mimeType: "image/jpeg", buffer: Buffer.from(jpeg) }]);
    await page.getByRole("button", { name: "发送（1）" }).click();
    const blue = page.locator("[data-timeline] [id^='msg-$'] img[alt='蓝.jpg']");
    await blue.waitFor({ timeout: 20_000 });
    await injectFault({ method: "GET", path: "/_matrix/client/v1/media/download/*", user: me.userId, status: 500, error: "media store down", times: 2 });
    try {
      await blue.click();
      await viewer.getByRole("button", { name: "下载" }).click();
      await viewer.getByRole("status").getByText("下载失败").waitFor({ timeout: 15_000 });
    } finally {
      await clearFaults();
    }
  });
});
