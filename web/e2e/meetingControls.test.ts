// The host's controls and raised hands in one meeting of host, member and a guest by link; data
// messages from a participant that only the service or the host may send; and a direct call that
// invites two more people and so becomes a meeting in a new group, against the real LiveKit server.
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch } from "./browser";
import { groupOf, guestByLink, joinFromBanner, meetingStarted, openApp, openRoom, records, startMeeting, status, callButton } from "./callSteps";
import { injectFault, MatrixUser } from "./devstack";

const toast = (page: Page) => page.locator("[data-call-toast]");
const win = (page: Page) => page.locator("[data-call-window]");
const control = (page: Page, name: string) => win(page).getByRole("button", { name, exact: true });

async function connected(page: Page) {
  await expect.poll(() => status(page).innerText(), { timeout: 20_000 }).toMatch(/^\d\d:\d\d/);
}

// The call window's side panel showing the members, opened when it is not.
async function members(page: Page) {
  const panel = win(page).locator("aside");
  if (!(await panel.count()) || !(await panel.innerText()).includes("成员（")) await control(page, "成员").click();
  await expect.poll(() => panel.innerText(), { timeout: 10_000 }).toContain("成员（");
  return panel;
}

// A bare LiveKit client in its own browser, on a secure page that took the microphone, so Chromium
// offers its real loopback address to LiveKit.
async function rawClient() {
  const raw = await launch();
  await raw.page.goto("http://localhost:8010/");
  await raw.page.evaluate(() => navigator.mediaDevices.getUserMedia({ audio: true }));
  await raw.page.addScriptTag({ path: join(import.meta.dirname, "../node_modules/livekit-client/dist/livekit-client.umd.js") });
  return raw;
}

describe("meeting controls", () => {
  test("hands, mute all, removing, locking and ending the meeting for everyone", async () => {
    const host = await MatrixUser.create("acme", { displayname: "主持人甲" });
    const member = await MatrixUser.create("acme", { displayname: "成员乙" });
    const guest = await MatrixUser.create("acme", { displayname: "访客戊" });
    const late = await MatrixUser.create("acme", { displayname: "迟到丁" });
    const room = await groupOf(host, [member]);
    const ph = await startMeeting(host, room);
    const callId = (await meetingStarted(host, room)).call_id as string;
    const pm = await joinFromBanner(member, room);
    await connected(pm);
    const pg = await guestByLink(ph, guest, room, callId);
    await expect.poll(() => ph.locator("[data-call-status]").innerText(), { timeout: 10_000 }).toContain("3 人");

    // A raised hand tells the others and goes to the top of the host's list.
    await control(pm, "举手").click();
    await expect.poll(() => toast(ph).innerText(), { timeout: 10_000 }).toBe("成员乙 举手了 ✋");
    await control(pm, "放下手").waitFor();
    const list = await members(ph);
    await expect.poll(() => list.innerText()).toMatch(/成员（3）[\s\S]*✋ 成员乙[\s\S]*主持人甲/);
    // The host lowers it from the member's "More" menu.
    await list.locator(`[data-member="${member.userId}"]`).getByRole("button", { name: "更多" }).click();
    await list.getByRole("menuitem", { name: "✋ 放下手" }).click();
    await control(pm, "举手").waitFor({ timeout: 10_000 });

    // The host shares the screen and the member sees it; the bar says so in the window and over the
    // minimized call, and its stop ends the share.
    await control(ph, "共享屏幕").click();
    const bar = ph.locator("[data-share-bar]");
    await expect.poll(() => bar.innerText(), { timeout: 10_000 }).toContain("你正在共享屏幕，所有参会人可见");
    expect(await win(ph).locator("[data-share-bar]").count()).toBe(1);
    await expect.poll(() => win(pm).locator('video[data-track="screen_share"]').count(), { timeout: 15_000 }).toBeGreaterThan(0);
    await ph.getByRole("button", { name: "最小化（继续聊天）" }).click();
    await ph.locator("[data-call-tile] [data-tile-sharing]").waitFor({ timeout: 5_000 });
    await bar.getByRole("button", { name: "停止共享" }).click();
    await expect.poll(() => bar.count(), { timeout: 10_000 }).toBe(0);
    await expect.poll(() => win(pm).locator('video[data-track="screen_share"]').count(), { timeout: 15_000 }).toBe(0);
    await ph.locator("[data-call-tile]").click({ position: { x: 110, y: 40 } });
    await control(ph, "共享屏幕").waitFor({ timeout: 10_000 });

    // Mute all turns the others' microphones off.
    await (await members(ph)).getByRole("button", { name: "全员静音" }).click();
    await expect.poll(() => toast(pm).innerText(), { timeout: 10_000 }).toBe("主持人已将全员静音");
    await control(pm, "解除静音").waitFor({ timeout: 10_000 });
    await control(pg, "解除静音").waitFor({ timeout: 10_000 });
    await expect.poll(() => toast(ph).innerText()).toBe("已将全员静音（2 人）");

    // The host removes the guest: the guest's call ends, the others are told, and the guest stays out,
    // with a fresh token or with one it held before.
    const held = await guest.gateway<{ url: string; token: string }>("POST", "/call/token", { room_id: room, call_id: callId });
    expect((await host.gateway("POST", "/call/host", { room_id: room, call_id: callId, action: "remove", target: guest.userId })).status).toBe(200);
    // Watched together: the member's toast lasts only a few seconds.
    await Promise.all([
      expect.poll(() => status(pg).innerText(), { timeout: 10_000 }).toBe("你已被主持人移出会议"),
      expect.poll(() => toast(pm).innerText(), { timeout: 10_000 }).toBe("访客戊 已被主持人移出会议"),
    ]);
    const again = await guest.gateway<{ errcode?: string }>("POST", "/call/token", { room_id: room, call_id: callId });
    expect([again.status, again.body.errcode]).toEqual([403, "DV_REMOVED"]);
    const raw = await rawClient();
    try {
      const reason = await raw.page.evaluate(async ({ url, token }) => {
        const lk = (window as unknown as { LivekitClient: { Room: new () => { connect(u: string, t: string): Promise<void>; on(e: string, f: (r?: number) => void): void } } }).LivekitClient;
        const r = new lk.Room();
        const gone = new Promise<number | undefined>((resolve) => r.on("disconnected", resolve));
        await r.connect(url, token).catch(() => undefined);
        return gone;
      }, held.body);
      // 4: removed by the server.
      expect(reason).toBe(4);
      await expect.poll(() => ph.locator("[data-call-status]").innerText(), { timeout: 10_000 }).toContain("2 人");
    } finally {
      await raw.close();
    }

    // Locked: someone new who opens the link is told so when asking.
    await (await members(ph)).getByRole("button", { name: "锁定会议" }).click();
    await expect.poll(() => toast(ph).innerText()).toBe("会议已锁定，新成员无法加入");
    await (await members(pm)).getByText("会议已锁定").waitFor();
    const pl = await openApp(late, `#/meet/${encodeURIComponent(room)}/${callId}?k=voice`);
    await pl.getByRole("button", { name: "加入", exact: true }).click();
    await pl.getByRole("button", { name: "申请加入" }).click();
    await expect.poll(() => pl.locator("[data-knock-status]").getAttribute("data-knock-status"), { timeout: 10_000 }).toBe("locked");

    // Ending for everyone: the member is told, and the record says who ended it.
    await control(ph, "结束").click();
    await ph.locator("[data-end-menu]").getByRole("menuitem", { name: "结束全员会议" }).click();
    await expect.poll(() => status(ph).innerText(), { timeout: 10_000 }).toBe("已结束全员会议");
    await expect.poll(() => status(pm).innerText(), { timeout: 10_000 }).toBe("主持人已结束会议");
    await expect.poll(async () => (await records(host, room)).filter((r) => r.state === "meeting_ended"), { timeout: 10_000 }).toHaveLength(1);
    const ended = (await records(host, room)).find((r) => r.state === "meeting_ended")!;
    expect(ended).toMatchObject({ sender: host.userId, ended_by: host.userId });
    expect(ended.attendees).toEqual(expect.arrayContaining([host.userId, member.userId]));
    await openRoom(pm, room);
    await expect.poll(() => pm.locator(`[data-meeting-ended="${callId}"]`).first().innerText(), { timeout: 10_000 }).toContain("主持人甲 结束了全员会议");
    // Four windows and a fifth bare client: slower than one test's default on a busy machine.
  }, 180_000);

  test("a participant's own host and ctl messages change nothing", async () => {
    const host = await MatrixUser.create("acme", { displayname: "主持人甲" });
    const member = await MatrixUser.create("acme", { displayname: "成员乙" });
    const intruder = await MatrixUser.create("acme", { displayname: "成员丙" });
    const room = await groupOf(host, [member, intruder]);
    const ph = await startMeeting(host, room);
    const callId = (await meetingStarted(host, room)).call_id as string;
    const pm = await joinFromBanner(member, room);
    await connected(pm);
    await control(pm, "举手").click();
    await control(pm, "放下手").waitFor();

    // The intruder joins with its own token and a bare LiveKit client, speaks as the service and the
    // host, and tries to rename itself, pass for a guest and raise its hand on its own.
    const { body: token } = await intruder.gateway<{ url: string; token: string }>("POST", "/call/token", { room_id: room, call_id: callId });
    const raw = await rawClient();
    try {
      type Local = { publishData(d: Uint8Array, o: object): Promise<void>; setName(n: string): Promise<void>; setMetadata(m: string): Promise<void>; setAttributes(a: Record<string, string>): Promise<void> };
      const refused = await raw.page.evaluate(
        async ({ url, token, target }) => {
          const lk = (window as unknown as { LivekitClient: { Room: new () => { connect(u: string, t: string): Promise<void>; localParticipant: Local } } }).LivekitClient;
          const room = new lk.Room();
          await room.connect(url, token);
          const me = room.localParticipant;
          const send = (topic: string, data: object) => me.publishData(new TextEncoder().encode(JSON.stringify(data)), { reliable: true, topic });
          await send("host", { type: "muted", all: true });
          await send("host", { type: "removed", user_id: target });
          await send("ctl", { type: "lower_hand", target });
          const tries = [() => me.setName("主持人甲"), () => me.setMetadata(JSON.stringify({ guest: true })), () => me.setAttributes({ hand: String(Date.now()) })];
          const results = await Promise.all(tries.map((f) => f().then(() => "changed", () => "refused")));
          return results;
        },
        { url: token.url, token: token.token, target: member.userId },
      );
      expect(refused).toEqual(["refused", "refused", "refused"]);
      const row = (await members(ph)).locator(`[data-member="${intruder.userId}"]`);
      await expect.poll(() => row.innerText(), { timeout: 10_000 }).toContain("成员丙");
      expect(await row.innerText()).not.toMatch(/访客|✋|主持人甲/);
      await expect.poll(() => ph.locator("[data-call-status]").innerText(), { timeout: 10_000 }).toContain("3 人");
      await pm.waitForTimeout(1_000);
      expect(await toast(pm).allInnerTexts()).toEqual([]);
      expect(await toast(ph).allInnerTexts()).not.toEqual(expect.arrayContaining([expect.stringMatching(/全员静音|移出会议/)]));
      expect(await control(pm, "放下手").count()).toBe(1);
      expect(await control(pm, "静音").count()).toBe(1);
    } finally {
      await raw.close();
    }
  });
});

describe("inviting into a direct call", () => {
  test("two invitees turn the call into a meeting in a new group and ring into the same LiveKit room", async () => {
    const run = Date.now().toString(36).slice(-4);
    const a = await MatrixUser.create("acme", { displayname: "小王" });
    const b = await MatrixUser.create("acme", { displayname: "老李" });
    const [c, d] = await Promise.all([MatrixUser.create("acme", { displayname: "Chen" + run }), MatrixUser.create("acme", { displayname: "Du" + run })]);
    const dm = await a.createRoom({ direct: true, invite: [b] });
    await b.join(dm);
    for (const who of ["Chen", "Du"]) {
      await expect.poll(async () => (await a.api<{ results: unknown[] }>("POST", "/_matrix/client/v3/user_directory/search", { search_term: who + run })).results.length, { timeout: 30_000 }).toBe(1);
    }
    // Du also talks with 老李 elsewhere.
    const side = await b.createRoom({ invite: [d] });
    await d.join(side);
    const [pa, pb, pc, pd] = await Promise.all([openApp(a), openApp(b), openApp(c), openApp(d)]);
    await openRoom(pa, dm);
    await callButton(pa, "语音通话").click();
    const card = pb.locator("[data-incoming]");
    await card.waitFor({ timeout: 20_000 });
    await card.getByRole("button", { name: "接听", exact: true }).click();
    await connected(pa);
    await connected(pb);

    await control(pa, "添加成员").click();
    const dialog = pa.getByRole("dialog", { name: "添加成员（将转为多人会议）" });
    for (const who of ["Chen", "Du"]) {
      await dialog.getByPlaceholder("搜索同事").fill(who + run);
      await dialog.getByRole("checkbox", { name: who + run }).click();
    }
    // Du's page joins the new group slowly, and a message elsewhere reaches Du meanwhile: the ring
    // then comes with the group as history, not as news.
    await injectFault({ path: "/_matrix/client/v3/join/*", method: "POST", user: d.userId, delay_ms: 8_000, times: 1 });
    // The call service cannot say at first whether Chen may reach the call (its homeserver is busy):
    // the ring still comes once it can.
    await injectFault({ path: "/_dovrask/call/token", method: "POST", user: c.userId, status: 503, times: 1 });
    await dialog.getByRole("button", { name: "邀请（2）" }).click();
    await expect.poll(() => toast(pa).innerText(), { timeout: 20_000 }).toBe(`已邀请 Chen${run}、Du${run}`);
    await b.send(side, "会后聊");

    // The direct chat says where the call went; the group announces it with the direct chat's LiveKit room.
    const upgraded = (await records(a, dm)).find((r) => r.state === "upgraded");
    expect(upgraded).toMatchObject({ mode: "direct", caller: a.userId, sender: a.userId });
    const group = upgraded!.group_id as string;
    await expect.poll(async () => (await records(a, group)).map((r) => [r.state, r.lk_room]), { timeout: 10_000 }).toEqual([["meeting_started", dm]]);
    await expect.poll(() => pb.locator("[data-call-status]").innerText(), { timeout: 10_000 }).toContain("2 人");

    // Both invitees are rung; one answers into the same LiveKit room as the two already talking.
    for (const page of [pc, pd]) await expect.poll(() => page.locator("[data-incoming]").innerText(), { timeout: 30_000 }).toContain("小王 邀请你加入");
    await pc.locator("[data-incoming]").getByRole("button", { name: "语音加入" }).click();
    await connected(pc);
    for (const page of [pa, pb, pc]) await expect.poll(() => page.locator("[data-call-status]").innerText(), { timeout: 20_000 }).toContain("3 人");
    expect(await win(pc).innerText()).toContain("小王、老李、Chen");
    // Four windows and two directory look-ups: slower than one test's default on a busy homeserver.
  }, 180_000);
});
