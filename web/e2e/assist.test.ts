// The built-in assistant in Chromium, with a second person B: automatic translation of B's English
// messages in batches, translation from the message menu, a language chosen on another device, a
// summary of unread messages that jumps to B's to-do, triage of many unread chats with the skippable
// ones marked read, the away hint, the assistant's failures, and B's spoken voice message as text.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page, Request } from "playwright-core";
import type { Browser } from "./browser";
import { clearFaults, CloudUser, injectFault, MatrixUser, setAssist, SPOKEN_PHRASE, spokenOgg, wordsHeard } from "./devstack";
import { chatHash, COMPOSER, openSignedIn } from "./signedIn";

const PHRASES: Array<[string, string, string]> = [
  ["Good morning", "早上好", "おはようございます"],
  ["Thank you", "谢谢", "ありがとう"],
  ["See you tomorrow", "明天见", "また明日"],
  ["The build is green", "构建通过了", "ビルドは成功しました"],
  ["Please review my change", "请审阅我的改动", "変更をレビューしてください"],
];

let browser: Browser;
let page: Page;
let me: MatrixUser;
let bo: MatrixUser;
const calls: Array<{ op: string; body: Record<string, unknown> }> = [];

const setData = (u: MatrixUser, content: unknown) => u.api("PUT", `/_matrix/client/v3/user/${encodeURIComponent(u.userId)}/account_data/com.dovrask.assist`, content);
const row = (p: Page, text: string) => p.locator("[data-timeline] [data-row-key]", { hasText: text });
const open = (p: Page, room: string) => p.evaluate((h) => (location.hash = h), chatHash(room));
const record = (p: Page) => (r: Request) => {
  const m = /\/_dovrask\/assist\/(translate|summarize|triage)$/.exec(r.url());
  if (m && r.method() === "POST") calls.push({ op: m[1]!, body: JSON.parse(r.postData() ?? "{}") as Record<string, unknown> });
  void p;
};
const ofOp = (op: string) => calls.filter((c) => c.op === op);

async function roomWith(from: MatrixUser, to: MatrixUser, name: string): Promise<string> {
  const room = await from.createRoom({ name, invite: [to] });
  await to.join(room);
  return room;
}

let slug: string;

beforeAll(async () => {
  // A workspace of its own: the many unread chats below keep a homeserver busy while the assistant is timed.
  slug = await (await CloudUser.signIn()).createWorkspace("助理");
  me = await MatrixUser.create(slug, { displayname: "小王" });
  bo = await MatrixUser.create(slug, { displayname: "老李" });
});

afterAll(async () => {
  await clearFaults();
  await setAssist({ quota: false });
});

describe("translation and summaries", () => {
  let auto: string;

  beforeAll(async () => {
    auto = await roomWith(bo, me, "国际组");
    await setData(me, { lang: "zh", auto_rooms: [auto], keep: "这个键要留着" });
    for (let i = 0; i < 30; i++) await bo.send(auto, PHRASES[i % PHRASES.length]![0]);
    browser = await openSignedIn(me, "#/", "[data-conversations]");
    page = browser.page;
    page.on("request", record(page));
    // Tall enough that all thirty rows are drawn at once.
    await page.setViewportSize({ width: 1280, height: 3200 });
  });

  test("thirty English messages in an auto room go out in calls of at most 15 and show the phrase table's Chinese", async () => {
    await open(page, auto);
    await expect.poll(() => page.locator("[data-translate=done]").count(), { timeout: 20_000 }).toBe(30);
    // Rows that come together go out together. Classic sync brings all 30 with the room: two calls.
    // Sliding sync opens it with its newest events and pages back for the rest, so more calls.
    const calls = ofOp("translate").map((c) => (c.body.items as Array<{ event_id: string }>).map((i) => i.event_id));
    expect(new Set(calls.flat()).size).toBe(30);
    expect(calls.flat()).toHaveLength(30);
    expect(Math.max(...calls.map((c) => c.length))).toBeLessThanOrEqual(15);
    if (process.env.E2E_SYNC === "classic") expect(calls.map((c) => c.length)).toEqual([15, 15]);
    expect(ofOp("translate")[0]!.body.target).toBe("zh");
    await row(page, "Good morning").first().getByText("早上好").waitFor();
    await row(page, "Thank you").first().getByText("devstack-translate 翻译").waitFor();
  });

  test("the menu translates a Chinese message to 'already Chinese'; a language chosen elsewhere re-renders", async () => {
    await bo.send(auto, "大家下午好");
    await row(page, "大家下午好").waitFor({ timeout: 20_000 });
    // The guess matches the target: no chip, but the menu can still ask.
    expect(await row(page, "大家下午好").locator("[data-translate]").count()).toBe(0);
    await row(page, "大家下午好").click({ button: "right" });
    await page.getByRole("menuitem", { name: "翻译", exact: true }).click();
    await row(page, "大家下午好").getByText("已经是简体中文").waitFor({ timeout: 20_000 });
    await row(page, "大家下午好").click({ button: "right" });
    await page.getByRole("menuitem", { name: "收起译文" }).click();
    await row(page, "大家下午好").getByText("显示译文").waitFor();

    // Another device picks Japanese; the other keys of the account data stay.
    await setData(me, { lang: "ja", auto_rooms: [auto], keep: "这个键要留着" });
    await row(page, "Good morning").first().getByText("おはようございます").waitFor({ timeout: 20_000 });
    expect(ofOp("translate").at(-1)!.body.target).toBe("ja");
    await setData(me, { lang: "zh", auto_rooms: [auto], keep: "这个键要留着" });
  });

  test("the header switch turns automatic translation off, keeping the other keys", async () => {
    await page.locator("[data-summary-button]").click();
    await page.getByRole("switch", { name: "自动翻译成简体中文" }).click();
    await expect
      .poll(async () => me.api("GET", `/_matrix/client/v3/user/${encodeURIComponent(me.userId)}/account_data/com.dovrask.assist`), { timeout: 10_000 })
      .toEqual({ lang: "zh", auto_rooms: [], keep: "这个键要留着" });
    await page.keyboard.press("Escape");
  });

  test("'My unread' lists B's to-do with owner and due date and jumps to it", async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    const room = await roomWith(bo, me, "周报群");
    await bo.send(room, "待办：@小王 整理周报 截止周五");
    for (let i = 0; i < 40; i++) await bo.send(room, `进展 ${i}`);
    // All 41 have arrived before the chat opens, so the button counts them all.
    await expect.poll(() => page.locator(`[data-conversations] [data-room-id="${room}"] [data-badge]`).innerText().catch(() => ""), { timeout: 20_000 }).toBe("41");
    await open(page, room);
    const button = page.locator("[data-summary-button]");
    await button.getByText("总结 41 条未读").waitFor({ timeout: 20_000 });
    await page.locator("[data-timeline]").evaluate((el) => (el.scrollTop = el.scrollHeight));
    await button.click();
    await page.getByRole("menuitem", { name: /我的未读/ }).click();
    const panel = page.locator("[data-summary-panel]");
    await panel.getByText("由 devstack-summary 生成").waitFor({ timeout: 20_000 });
    expect(ofOp("summarize").at(-1)!.body).toMatchObject({ room_id: room, room_name: "周报群", mode: "unread", count: 41 });
    await panel.getByText("@小王", { exact: true }).waitFor();
    await panel.getByText("⏰ 周五").waitFor();
    await panel.getByText("待办：@小王 整理周报 截止周五").click();
    await row(page, "待办：@小王 整理周报").locator(".msg-flash").waitFor({ timeout: 10_000 });
  });
});

describe("triage", () => {
  test("61 unread chats send the first 60; 'mark all as read' clears the skippable ones by receipts", async () => {
    await open(page, (await roomWith(bo, me, "空群")));
    const rooms: string[] = [];
    for (let i = 0; i < 61; i++) {
      const room = await roomWith(bo, me, `闲聊 ${i}`);
      await bo.send(room, `哈哈 ${i}`);
      rooms.push(room);
    }
    // The rooms are sent once the list has been still for a moment, which may come before the last
    // of them has arrived on a busy machine: the request once all are in is the one to look at.
    const sentRooms = (c: { body: Record<string, unknown> }) => (c.body.rooms as Array<{ room_id: string }>).map((r) => r.room_id);
    // The list shows the newest first, so the oldest chat is the one left out.
    const newest = [...rooms.slice(1)].sort();
    await expect.poll(() => ofOp("triage").some((c) => JSON.stringify([...sentRooms(c)].sort()) === JSON.stringify(newest)), { timeout: 30_000 }).toBe(true);
    const card = page.locator("[data-triage-card]");
    await card.getByText(/可略过 60/).waitFor({ timeout: 20_000 });
    expect(await card.getAttribute("data-triage-card")).toBe("prominent");
    await card.click();
    const skip = page.locator("[data-bucket=skip]");
    await skip.getByText("可以略过 · 60").waitFor();
    expect(await page.locator("[data-bucket=act]").count()).toBe(0);
    await skip.getByRole("button", { name: "全部标为已读" }).click();
    // Synapse keeps a sync reply for identical requests a while; each look asks a little differently.
    let look = 0;
    const counts = async () => {
      const s = await me.sync<{ rooms?: { join?: Record<string, { unread_notifications?: { notification_count?: number } }> } }>(undefined, ++look);
      return rooms.slice(1).filter((r) => (s.rooms?.join?.[r]?.unread_notifications?.notification_count ?? 0) > 0).length;
    };
    await expect.poll(counts, { timeout: 60_000, interval: 2_000 }).toBe(0);
    await expect.poll(() => page.locator(`[data-conversations] [data-room-id="${rooms[1]}"] [data-badge]`).count(), { timeout: 20_000 }).toBe(0);
    await page.keyboard.press("Escape");
  }, 180_000);
});

describe("away time and failures", () => {
  let other: Browser;
  let cy: MatrixUser;
  let room: string;

  beforeAll(async () => {
    await browser?.close();
    cy = await MatrixUser.create(slug, { displayname: "小陈" });
    room = await roomWith(bo, cy, "回来看看");
    for (const body of ["第一条", "第二条", "第三条"]) await bo.send(room, body);
    // The configuration fails once for this person, with no body at all.
    await injectFault({ path: "/_dovrask/assist/config", status: 500, empty: true, times: 1, user: cy.userId });
    other = await openSignedIn(cy, "#/", "[data-conversations]");
    other.page.on("request", record(other.page));
  });

  afterAll(() => other?.close());

  test("back after five hours with three unread: the card is prominent and says so", async () => {
    const p = other.page;
    await p.evaluate(() => localStorage.setItem("dovrask.assist.lastSeen", String(Date.now() - 5 * 3_600_000 - 60_000)));
    // The failed configuration kept the assistant off for this page; a reload reads it again.
    expect(await p.locator("[data-triage-card]").count()).toBe(0);
    await p.reload();
    const card = p.locator("[data-triage-card=prominent]");
    await card.getByText("AI 分拣 · 你离开了 5 小时").waitFor({ timeout: 20_000 });
  });

  test("a refusal for quota shows the service's own text; a failed chunk fails only its items", async () => {
    const p = other.page;
    await setAssist({ quota: true });
    await bo.send(room, "Good morning");
    await open(p, room);
    // The line above the unread messages comes with the read position and moves the rows down.
    await p.getByText("以下为新消息").waitFor();
    await row(p, "Good morning").getByRole("button", { name: "翻译", exact: true }).click();
    await row(p, "Good morning").getByText("本月 AI 额度已用完，请联系管理员", { exact: true }).waitFor({ timeout: 20_000 });
    await setAssist({ quota: false });

    await p.setViewportSize({ width: 1280, height: 3200 });
    for (let i = 0; i < 16; i++) await bo.send(room, `Thank you ${i}`);
    await row(p, "Thank you 15").waitFor({ timeout: 20_000 });
    // Switching the room to automatic translation asks for all sixteen at once: two calls, one refused.
    await injectFault({ path: "/_dovrask/assist/translate", status: 500, empty: true, times: 1, user: cy.userId });
    await setData(cy, { lang: "zh", auto_rooms: [room] });
    await expect.poll(() => p.locator("[data-translate=done], [data-translate=error]").count(), { timeout: 30_000 }).toBe(17);
    const failed = await p.locator("[data-translate=error]", { hasText: "AI 暂时不可用：HTTP 500" }).count();
    // Whichever chunk hit the fault failed whole; the others came back.
    expect([1, 15]).toContain(failed);
    expect(await p.locator("[data-translate=done]").count()).toBe(16 - failed);
    expect(await p.locator(COMPOSER).count()).toBe(1);
  });
});

describe("voice transcription", () => {
  test("B's spoken voice message shows its words under the bubble, and hides again", async () => {
    const room = await roomWith(bo, me, "语音组");
    const { ogg, durationMs } = await spokenOgg(SPOKEN_PHRASE);
    await bo.sendVoice(room, ogg, durationMs);
    const b = await openSignedIn(me, chatHash(room), COMPOSER);
    try {
      const bubble = b.page.locator("[data-timeline] [data-voice]").last();
      await bubble.getByRole("button", { name: "转文字" }).click({ timeout: 20_000 });
      const text = bubble.locator("[data-transcript]");
      await text.waitFor({ timeout: 60_000 });
      expect(wordsHeard(SPOKEN_PHRASE, await text.innerText())).toBeGreaterThanOrEqual(6);
      await bubble.getByRole("button", { name: "收起文字" }).click();
      await expect.poll(() => text.count()).toBe(0);
      await bubble.getByRole("button", { name: "转文字" }).waitFor();
    } finally {
      await b.close();
    }
  });
});
