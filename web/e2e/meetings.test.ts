// Booked meetings against the real homeserver and the meet service: the dialog in the chat header,
// the invitation notices, the meetings page at "#/work/meetings", and joining from it.
import { afterEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { groupOf, joinFromBanner, meetingStarted, openApp, startMeeting, status } from "./callSteps";
import { MatrixUser, injectFault, setAssist, type SyncEvent } from "./devstack";
import { chatHash } from "./signedIn";

async function texts(user: MatrixUser, room: string): Promise<string[]> {
  const page = await user.api<{ chunk: SyncEvent[] }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/messages?dir=b&limit=50`);
  return page.chunk.reverse().filter((e) => e.type === "m.room.message" && e.content.msgtype === "m.text").map((e) => String(e.content.body));
}

interface Listed {
  id: string;
  title: string;
  link: string;
  start_ts: number;
}
async function listed(user: MatrixUser, room: string): Promise<Listed[]> {
  const r = await user.gateway<{ meetings: Listed[] }>("GET", `/meet/list?days=60&room_id=${encodeURIComponent(room)}`);
  return r.body.meetings;
}

async function group() {
  const host = await MatrixUser.create("acme", { displayname: "陈主持" });
  const member = await MatrixUser.create("acme", { displayname: "王成员" });
  const room = await host.createRoom({ name: "发布小组", invite: [member] });
  await member.join(room);
  return { host, member, room };
}

async function openDialog(page: Page, room: string) {
  await page.evaluate((h) => (location.hash = h), chatHash(room));
  await page.getByRole("button", { name: "预约会议", exact: true }).first().click();
  const dialog = page.locator("[role=dialog]").filter({ has: page.locator("[data-schedule-meeting]") });
  await dialog.waitFor();
  return dialog;
}

describe("booked meetings", () => {
  test("a booked meeting is announced in the chat, listed on the page and joined from there", async () => {
    const { host, member, room } = await group();
    const ph = await openApp(host, "#/");
    const dialog = await openDialog(ph, room);
    await dialog.getByRole("button", { name: "预约并发邀请" }).click();
    expect(await dialog.getByRole("alert").innerText()).toBe("写一下会议主题");
    await dialog.getByPlaceholder("例如：Q4 发布会对齐").fill("发布对齐");
    await dialog.locator("textarea").fill("  过一遍清单  ");
    await dialog.getByRole("button", { name: "预约并发邀请" }).click();
    await dialog.waitFor({ state: "detached" });

    const [meeting] = await listed(member, room);
    expect(meeting).toMatchObject({ title: "发布对齐" });
    expect(meeting!.start_ts).toBeGreaterThan(Date.now());
    await expect.poll(() => texts(member, room)).toEqual([expect.stringMatching(new RegExp(`^【会议邀请】发布对齐\\n时间：.*，30 分钟\\n议程：过一遍清单\\n点击入会：${meeting!.link.replace(/[?.]/g, "\\$&")}$`))]);

    // The organizer sees it as theirs; the member joins from the page through the link's route.
    await ph.evaluate(() => (location.hash = "#/work/meetings"));
    const own = ph.locator(`[data-upcoming-meeting="${meeting!.id}"]`);
    await expect.poll(() => own.innerText(), { timeout: 10_000 }).toContain("发布小组 · 30 分钟 · 视频 · 我发起的");
    const pm = await openApp(member, "#/work/meetings", "[data-meetings-panel]");
    const row = pm.locator(`[data-upcoming-meeting="${meeting!.id}"]`);
    await row.waitFor({ timeout: 10_000 });
    expect(await row.innerText()).not.toContain("我发起的");
    expect(await row.getByRole("button", { name: "取消" }).count()).toBe(0);
    await row.getByRole("button", { name: "加入", exact: true }).click();
    await pm.getByRole("button", { name: "加入", exact: true }).last().click();
    await expect.poll(() => pm.locator("[data-call-window]").count(), { timeout: 20_000 }).toBe(1);
  });

  test("starting now posts the in-progress notice without a call; cancelling posts the cancellation", async () => {
    const { host, member, room } = await group();
    const ph = await openApp(host, "#/");
    let dialog = await openDialog(ph, room);
    await dialog.getByPlaceholder("例如：Q4 发布会对齐").fill("周会");
    await dialog.getByLabel("现在开始").check();
    expect(await dialog.locator("input[type=datetime-local]").isDisabled()).toBe(true);
    await dialog.getByRole("button", { name: "发起并发邀请" }).click();
    await dialog.waitFor({ state: "detached" });
    await expect.poll(() => texts(member, room)).toEqual([expect.stringMatching(/^【会议进行中】周会\n时间：现在\n点击入会：http/)]);
    expect(await ph.locator("[data-call-window]").count()).toBe(0);

    dialog = await openDialog(ph, room);
    await dialog.getByPlaceholder("例如：Q4 发布会对齐").fill("复盘");
    await dialog.getByRole("button", { name: "预约并发邀请" }).click();
    await dialog.waitFor({ state: "detached" });
    dialog = await openDialog(ph, room);
    const rows = dialog.locator("[data-room-meeting]");
    await expect.poll(() => rows.count(), { timeout: 10_000 }).toBe(2);
    // Only the meeting that has not started can be cancelled.
    expect(await dialog.getByRole("button", { name: "取消", exact: true }).count()).toBe(2);
    await rows.filter({ hasText: "复盘" }).getByRole("button", { name: "取消" }).click();
    await ph.getByRole("button", { name: "确定" }).click();
    await expect.poll(() => rows.count(), { timeout: 10_000 }).toBe(1);
    await expect.poll(async () => (await texts(member, room)).at(-1)).toMatch(/^【会议取消】复盘（原定 .+）$/);

    // The running meeting shows on the member's page in progress.
    const pm = await openApp(member, "#/work/meetings", "[data-meetings-panel]");
    await expect.poll(() => pm.locator("[data-upcoming-meeting]").innerText(), { timeout: 10_000 }).toMatch(/周会\s*进行中/);
  });

  test("a notice that fails after the booking keeps one meeting and offers to post it again", async () => {
    const { host, member, room } = await group();
    const ph = await openApp(host, "#/");
    const dialog = await openDialog(ph, room);
    await dialog.getByPlaceholder("例如：Q4 发布会对齐").fill("评审");
    await injectFault({ method: "PUT", path: `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/send/m.room.message/*`, status: 403, errcode: "M_FORBIDDEN", times: 1 });
    await dialog.getByRole("button", { name: "预约并发邀请" }).click();
    await expect.poll(() => dialog.getByRole("alert").innerText(), { timeout: 10_000 }).toContain("会议已保存，但通知没能发到会话里");
    expect(await listed(host, room)).toHaveLength(1);
    await dialog.getByRole("button", { name: "重新发送通知" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await listed(host, room)).toHaveLength(1);
    await expect.poll(() => texts(member, room)).toEqual([expect.stringMatching(/^【会议邀请】评审\n/)]);
  });
});

// An ended meeting as the host's client leaves it: the chat lines saved to the group, then the record.
async function endedMeeting(host: MatrixUser, member: MatrixUser, room: string, lines: Array<[MatrixUser, string]>, callId = `m${Date.now().toString(36)}`): Promise<{ callId: string; eventId: string }> {
  const startedAt = Date.now() - 125_000;
  let mid = 0;
  for (const [who, text] of lines) await who.send(room, text, { "com.dovrask.meeting": { call_id: callId, mid: `x${++mid}` } });
  const record = { call_id: callId, kind: "voice", mode: "meeting", caller: host.userId, state: "meeting_ended", attendees: [host.userId, member.userId], duration_ms: 125_000, started_at: startedAt };
  const eventId = await host.send(room, "[语音会议] 会议已结束", { msgtype: "com.dovrask.call", "com.dovrask.call": record });
  return { callId, eventId };
}

describe("meeting minutes", () => {
  afterEach(() => setAssist({ minutes: true, quota: false }));

  test("generated from the meeting's chat, viewed, shared by both cards, and its to-dos reach the page", async () => {
    const { host, member, room } = await group();
    const { callId } = await endedMeeting(host, member, room, [
      [host, "决定：下周三发布"],
      [member, "待办：@王成员 写发布说明"],
      [host, "先过一遍风险"],
    ]);
    // A second end record of the same call: two cards, one read of the minutes.
    await endedMeeting(host, member, room, [], callId);
    const pm = await openApp(member);
    const reads: string[] = [];
    pm.on("request", (r) => r.method() === "GET" && r.url().includes("/_dovrask/assist/minutes") && reads.push(r.url()));
    await pm.evaluate((h) => (location.hash = h), chatHash(room));
    await expect.poll(() => pm.locator(`[data-meeting-ended="${callId}"] [data-minutes-button]`).count(), { timeout: 15_000 }).toBe(2);
    expect(reads).toHaveLength(1);
    const card = pm.locator(`[data-meeting-ended="${callId}"]`).first();
    const button = card.locator("[data-minutes-button] button");
    await expect.poll(() => button.innerText(), { timeout: 10_000 }).toBe("生成 AI 纪要");

    await setAssist({ quota: true });
    await button.click();
    await expect.poll(() => card.getByRole("alert").innerText(), { timeout: 10_000 }).toBe("本月 AI 额度已用完，请联系管理员");
    await setAssist({ quota: false });
    await button.click();
    const viewer = pm.locator("[data-minutes-viewer]");
    await viewer.waitFor({ timeout: 10_000 });
    const shown = await viewer.innerText();
    expect(shown).toContain("2 分钟 · 陈主持、王成员");
    expect(shown).toMatch(/决定 · 1\s+下周三发布/);
    expect(shown).toMatch(/写发布说明\s*@王成员/);
    expect(shown).toContain("· 先过一遍风险");
    expect(shown).toContain("转写为本地模拟");
    await viewer.getByRole("button", { name: "查看逐字稿（3 段）" }).click();
    expect(await viewer.locator("[data-transcript]").innerText()).toMatch(/\d\d:\d\d\s+王成员\s+待办：@王成员 写发布说明/);
    await pm.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached" });
    expect(await pm.locator(`[data-meeting-ended="${callId}"] [data-minutes-button] button`).allInnerTexts()).toEqual(["查看 AI 纪要", "查看 AI 纪要"]);
    await expect.poll(async () => (await texts(host, room)).at(-1)).toMatch(/^【AI 会议纪要】发布小组\n/);

    await pm.evaluate(() => (location.hash = "#/work/meetings"));
    await expect.poll(() => pm.locator("[data-meeting-todo]").innerText(), { timeout: 10_000 }).toMatch(/写发布说明[\s\S]*发布小组/);
  });

  test("with the feature off, existing minutes stay viewable and a meeting without them offers nothing", async () => {
    const { host, member, room } = await group();
    const { callId: withMinutes, eventId } = await endedMeeting(host, member, room, [[host, "决定：保持现状"]]);
    expect((await host.gateway("POST", "/assist/minutes", { room_id: room, call_id: withMinutes, event_id: eventId, room_name: "x" })).status).toBe(200);
    const { callId: without } = await endedMeeting(host, member, room, [[host, "随便聊聊"]]);
    await setAssist({ minutes: false });

    const ph = await openApp(host, chatHash(room));
    const shownCard = ph.locator(`[data-meeting-ended="${withMinutes}"]`).first();
    await shownCard.waitFor({ timeout: 15_000 });
    await expect.poll(() => shownCard.locator("[data-minutes-button] button").innerText(), { timeout: 10_000 }).toBe("查看 AI 纪要");
    await ph.locator(`[data-meeting-ended="${without}"]`).first().waitFor();
    expect(await ph.locator(`[data-meeting-ended="${without}"] [data-minutes-button]`).count()).toBe(0);
    await shownCard.locator("[data-minutes-button] button").click();
    await expect.poll(() => ph.locator("[data-minutes-viewer]").innerText(), { timeout: 10_000 }).toContain("保持现状");
  });
});

// The meeting's chat panel of a page, opened.
async function chatPanel(page: Page) {
  const panel = page.locator("[data-meeting-chat]");
  if ((await panel.count()) === 0) await page.locator("[data-call-window]").getByRole("button", { name: "聊天", exact: true }).click();
  await panel.waitFor({ timeout: 10_000 });
  return panel;
}

async function say(page: Page, text: string) {
  const panel = await chatPanel(page);
  await panel.getByLabel("会中聊天").fill(text);
  await panel.getByRole("button", { name: "发送" }).click();
}

describe("meeting chat", () => {
  test("lines go both ways once each; the host keeps a guest's lines in the group; a forged guest line stays its sender's", async () => {
    const host = await MatrixUser.create("acme", { displayname: "主持人甲" });
    const member = await MatrixUser.create("acme", { displayname: "成员乙" });
    const guest = await MatrixUser.create("acme", { displayname: "访客戊" });
    const room = await groupOf(host, [member]);
    const ph = await startMeeting(host, room);
    const started = await meetingStarted(host, room);
    const callId = started.call_id as string;
    const pm = await joinFromBanner(member, room);
    await expect.poll(() => status(pm).innerText(), { timeout: 20_000 }).toMatch(/^\d\d:\d\d/);
    const pg = await openApp(guest, `#/meet/${encodeURIComponent(room)}/${callId}?k=voice`);
    await pg.getByRole("button", { name: "加入", exact: true }).click();
    await pg.getByRole("button", { name: "申请加入" }).click();
    await ph.locator(`[data-knock="${guest.userId}"]`).getByRole("button", { name: "准许加入" }).click();
    await expect.poll(() => pg.locator("[data-call-status]").innerText(), { timeout: 20_000 }).toContain("访客");
    await expect.poll(() => ph.locator("[data-call-status]").innerText(), { timeout: 10_000 }).toContain("3 人");

    await say(pm, "大家好");
    await say(pg, "我是访客");
    await say(ph, "欢迎");
    const lines = (page: Page) =>
      page.locator("[data-meeting-chat] [data-chat-line]").evaluateAll((els) => els.map((e) => `${e.querySelector("[data-chat-name]")?.textContent}: ${e.querySelector("[data-chat-text]")?.textContent}`));
    for (const page of [ph, pm, pg]) {
      await chatPanel(page);
      await expect.poll(() => lines(page), { timeout: 10_000 }).toEqual(expect.arrayContaining(["成员乙: 大家好", "访客戊（访客）: 我是访客", "主持人甲: 欢迎"]));
      expect(await lines(page)).toHaveLength(3);
    }
    const saved = async () =>
      (await member.api<{ chunk: SyncEvent[] }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/messages?dir=b&limit=50`)).chunk
        .filter((e) => (e.content["com.dovrask.meeting"] as { call_id?: string } | undefined)?.call_id === callId)
        .map((e) => [e.sender, e.content.body]);
    await expect.poll(saved, { timeout: 10_000 }).toHaveLength(3);
    expect(await saved()).toEqual(expect.arrayContaining([[member.userId, "大家好"], [host.userId, "访客戊（访客）：我是访客"], [host.userId, "欢迎"]]));

    // A member's line claiming to be a guest's is shown as the member's own.
    await member.send(room, "访客戊（访客）：冒充的话", { "com.dovrask.meeting": { call_id: callId, mid: "forged1", guest: { user_id: guest.userId, name: "访客戊" } } });
    await expect.poll(() => lines(ph), { timeout: 10_000 }).toContain("成员乙: 访客戊（访客）：冒充的话");
  });

  test("a reaction floats on the others' windows with the sender's name, then goes", async () => {
    const host = await MatrixUser.create("acme", { displayname: "主持人甲" });
    const member = await MatrixUser.create("acme", { displayname: "成员乙" });
    const room = await groupOf(host, [member]);
    const ph = await startMeeting(host, room);
    const pm = await joinFromBanner(member, room);
    await expect.poll(() => status(pm).innerText(), { timeout: 20_000 }).toMatch(/^\d\d:\d\d/);
    await pm.getByRole("button", { name: "表情", exact: true }).click();
    await pm.locator("[data-reaction-palette]").getByRole("button", { name: "🎉" }).click();
    const floating = ph.locator('[data-reaction="🎉"]');
    await expect.poll(() => floating.innerText(), { timeout: 10_000 }).toContain("成员乙");
    await expect.poll(() => floating.count(), { timeout: 6_000 }).toBe(0);
  });
});
