// Calls in two Chromium windows against the real homeserver, the call service and a real LiveKit
// server: ringing, answering, media both ways, the records each side writes, and the refusals.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { banner, callButton, groupOf, guestByLink, joinFromBanner, meetingStarted, openApp, openRoom, records, startMeeting, status } from "./callSteps";
import { MatrixUser, WEB, injectFault } from "./devstack";

// Video elements of a source whose frames keep advancing.
async function framesAdvance(page: Page, selector: string): Promise<boolean> {
  const counts = () => page.$$eval(selector, (els) => els.map((v) => (v as HTMLVideoElement).getVideoPlaybackQuality().totalVideoFrames));
  const before = await counts();
  await page.waitForTimeout(800);
  const after = await counts();
  return after.length > 0 && after.some((n, i) => n > (before[i] ?? 0));
}

async function dmPair() {
  const a = await MatrixUser.create("acme", { displayname: "小王" });
  const b = await MatrixUser.create("acme", { displayname: "老李" });
  const dm = await a.createRoom({ direct: true, invite: [b] });
  await b.join(dm);
  return { a, b, dm };
}

describe("direct calls", () => {
  test("a video call rings, is answered, carries video both ways and audio, and the hang-up is recorded once", async () => {
    const { a, b, dm } = await dmPair();
    const pa = await openApp(a);
    const pb = await openApp(b);
    await openRoom(pa, dm);
    await callButton(pa, "视频通话").click();
    await expect.poll(() => status(pa).innerText()).toContain("正在等待对方接受视频通话");

    const card = pb.locator("[data-incoming]");
    await card.waitFor({ timeout: 20_000 });
    expect(await card.innerText()).toContain("邀请你视频通话");
    await card.getByRole("button", { name: "接听", exact: true }).click();

    await expect.poll(() => status(pa).innerText(), { timeout: 20_000 }).toMatch(/^\d\d:\d\d/);
    await expect.poll(() => status(pb).innerText(), { timeout: 20_000 }).toMatch(/^\d\d:\d\d/);
    // The peer's camera fills the stage on both sides, and its frames advance.
    const stageVideo = "[data-call-window] video[data-track=camera]:not([data-self-tile] video)";
    await expect.poll(() => framesAdvance(pa, stageVideo), { timeout: 20_000 }).toBe(true);
    await expect.poll(() => framesAdvance(pb, stageVideo), { timeout: 20_000 }).toBe(true);
    await expect.poll(() => pa.locator("audio[data-remote-audio]").count(), { timeout: 10_000 }).toBe(1);
    await expect.poll(() => pb.locator("audio[data-remote-audio]").count()).toBe(1);

    await callButton(pa, "挂断").click();
    await expect.poll(() => status(pb).innerText(), { timeout: 10_000 }).toBe("对方已挂断");
    await expect.poll(() => pb.locator("[data-call-window]").count(), { timeout: 5_000 }).toBe(0);
    await expect.poll(async () => (await records(a, dm)).filter((r) => r.state === "ended").length, { timeout: 10_000 }).toBe(1);
    const [ended] = (await records(a, dm)).filter((r) => r.state === "ended");
    expect(ended).toMatchObject({ kind: "video", mode: "direct", caller: a.userId, sender: a.userId });
    expect(ended!.duration_ms).toBeGreaterThan(0);
    // The record shows in both timelines as a line that calls again.
    await openRoom(pb, dm);
    await pb.locator("[data-call-record=ended]").first().waitFor({ timeout: 10_000 });
  });

  test("a ring that came before the app opened rings; declined, it tells the caller; a second call while one runs is refused", async () => {
    const { a, b, dm } = await dmPair();
    const other = await a.createRoom({ direct: true, invite: [b] });
    await b.join(other);
    const pa = await openApp(a);
    await openRoom(pa, dm);
    await callButton(pa, "语音通话").click();
    await expect.poll(() => status(pa).innerText()).toBe("正在等待对方接听…");
    // The callee's first sync brings the ring, before the call layer has loaded.
    const pb = await openApp(b);
    await openRoom(pa, other);
    await pa.locator("[data-call-window]").getByRole("button", { name: "最小化（继续聊天）" }).click();
    await callButton(pa, "语音通话").click();
    await expect.poll(() => pa.locator("[data-call-toast]").innerText()).toBe("你正在通话中，请先挂断");

    const card = pb.locator("[data-incoming]");
    await card.waitFor({ timeout: 20_000 });
    await card.getByRole("button", { name: "拒绝", exact: true }).click();
    await pa.locator("[data-call-tile]").click();
    await expect.poll(() => status(pa).innerText(), { timeout: 10_000 }).toBe("对方已拒绝");
    await expect.poll(async () => (await records(b, dm)).map((r) => r.state)).toEqual(["rejected"]);
  });

  test("a window without WebRTC says so on the call buttons and sends nothing, neither ring nor record", async () => {
    const { a, b, dm } = await dmPair();
    const group = await groupOf(a, [b]);
    const context = (await openApp(a)).context();
    // As in the desktop's web view: no peer connection under either name.
    await context.addInitScript(() => {
      for (const name of ["RTCPeerConnection", "webkitRTCPeerConnection"]) Object.defineProperty(window, name, { value: undefined, configurable: true });
    });
    const pa = await context.newPage();
    await pa.goto(`${WEB}/#/`);
    await pa.waitForSelector("[data-conversations]", { timeout: 30_000 });
    for (const [room, name] of [[dm, "语音通话"], [group, "视频会议"]] as const) {
      await openRoom(pa, room);
      const button = callButton(pa, name);
      await expect.poll(() => button.getAttribute("title")).toBe(`${name}：当前窗口不支持音视频通话`);
      // Marked unavailable, but still clickable to say why.
      await button.click({ force: true });
      await expect.poll(() => pa.locator("[data-call-toast]").innerText()).toBe("当前窗口不支持音视频通话");
      expect(await pa.locator("[data-call-window]").count()).toBe(0);
    }
    const ring = await a.api<{ chunk: Array<{ type: string }> }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(dm)}/messages?dir=b&limit=20`);
    expect(ring.chunk.filter((e) => e.type === "com.dovrask.call")).toEqual([]);
    expect(await records(a, dm)).toEqual([]);
    expect(await records(a, group)).toEqual([]);
  });

  test("a token reply that is not JSON ends the call with the status, and a closed page leaves its record", async () => {
    const { a, b, dm } = await dmPair();
    const pa = await openApp(a);
    await openRoom(pa, dm);
    await injectFault({ method: "POST", path: "/_dovrask/call/token", user: a.userId, status: 502, html: "<html>bad gateway</html>", times: 1 });
    await callButton(pa, "语音通话").click();
    await expect.poll(() => status(pa).innerText(), { timeout: 10_000 }).toBe("连接失败：HTTP 502");
    await expect.poll(async () => (await records(a, dm)).map((r) => r.state), { timeout: 10_000 }).toEqual(["failed"]);

    const pb = await openApp(b);
    await openRoom(pa, dm);
    await expect.poll(() => pa.locator("[data-call-window]").count(), { timeout: 5_000 }).toBe(0);
    await callButton(pa, "语音通话").click();
    const card = pb.locator("[data-incoming]");
    await card.waitFor({ timeout: 20_000 });
    await card.getByRole("button", { name: "接听", exact: true }).click();
    await expect.poll(() => status(pb).innerText(), { timeout: 20_000 }).toMatch(/^\d\d:\d\d/);
    // Leaving the page: the record goes out with a keep-alive request.
    await pb.goto("about:blank");
    await expect.poll(async () => (await records(a, dm)).filter((r) => r.state === "ended" && r.sender === b.userId).length, { timeout: 15_000 }).toBe(1);
    await expect.poll(() => status(pa).innerText(), { timeout: 10_000 }).toBe("对方已挂断");
  });
});

describe("meetings", () => {
  test("joined from the banner: leaving writes nothing, the service writes the end with both attendees once the room is empty; a forged end changes nothing", async () => {
    const a = await MatrixUser.create("acme", { displayname: "主持人甲" });
    const b = await MatrixUser.create("acme", { displayname: "成员乙" });
    const forger = await MatrixUser.create("acme", { displayname: "旁观丙" });
    const group = await groupOf(a, [b, forger]);
    const pa = await startMeeting(a, group);
    const started = await meetingStarted(a, group);

    const pb = await joinFromBanner(b, group);
    await expect.poll(() => status(pb).innerText(), { timeout: 20_000 }).toMatch(/^\d\d:\d\d/);
    await expect.poll(() => pa.locator("[data-call-status]").innerText()).toContain("2 人");

    await forger.send(group, "[语音会议] 会议已结束", { msgtype: "com.dovrask.call", "com.dovrask.call": { call_id: started.call_id, kind: "voice", mode: "meeting", caller: a.userId, state: "meeting_ended", attendees: [forger.userId] } });
    await pb.waitForTimeout(1_500);
    await expect.poll(() => status(pb).innerText()).toMatch(/^\d\d:\d\d/);
    await pb.getByRole("button", { name: "最小化（继续聊天）" }).click();
    await expect.poll(() => banner(pb).innerText()).toContain("返回会议");

    // The host leaves from the end menu, which hands the host to the member; the member, now host and alone, just leaves.
    await pa.getByRole("button", { name: "结束", exact: true }).click();
    await pa.locator("[data-end-menu]").getByRole("menuitem", { name: "离开会议" }).click();
    await expect.poll(() => status(pa).innerText()).toBe("已离开会议");
    await pb.locator("[data-call-tile]").click();
    await expect.poll(() => status(pb).innerText(), { timeout: 10_000 }).toMatch(/^\d\d:\d\d/);
    await expect.poll(() => pb.locator("[data-call-status]").innerText(), { timeout: 10_000 }).toContain("主持人");
    await pb.getByRole("button", { name: "结束", exact: true }).click();
    await expect.poll(async () => (await records(a, group)).filter((r) => r.state === "meeting_ended" && r.sender !== forger.userId), { timeout: 10_000 }).toHaveLength(1);
    // Written in the name of whoever started the meeting, although the member left last.
    const ended = (await records(a, group)).find((r) => r.state === "meeting_ended" && r.sender !== forger.userId)!;
    expect(ended).toMatchObject({ sender: a.userId, caller: a.userId, mode: "meeting", kind: "voice" });
    expect(new Set(ended.attendees as string[])).toEqual(new Set([a.userId, b.userId]));
    expect(ended.duration_ms).toBeGreaterThan(0);
    await expect.poll(() => banner(pb).count(), { timeout: 10_000 }).toBe(0);
    await pb.locator("[data-meeting-ended]").first().waitFor({ timeout: 10_000 });
  });

  test("the same person on a second device takes the meeting over; a locked meeting refuses newcomers without a record", async () => {
    const a = await MatrixUser.create("acme", { displayname: "主持人甲" });
    const b = await MatrixUser.create("acme", { displayname: "成员乙" });
    const late = await MatrixUser.create("acme", { displayname: "迟到丁" });
    const group = await groupOf(a, [b, late]);
    const pa = await startMeeting(a, group);

    const pb1 = await joinFromBanner(b, group);
    await expect.poll(() => status(pb1).innerText(), { timeout: 20_000 }).toMatch(/^\d\d:\d\d/);
    const pb2 = await joinFromBanner(b, group);
    await expect.poll(() => status(pb1).innerText(), { timeout: 20_000 }).toBe("已在其它设备入会");
    await expect.poll(() => status(pb2).innerText(), { timeout: 20_000 }).toMatch(/^\d\d:\d\d/);

    await pa.locator("[data-call-window]").getByRole("button", { name: "成员", exact: true }).click();
    await pa.getByRole("button", { name: "锁定会议" }).click();
    await expect.poll(() => pa.locator("[data-call-toast]").innerText()).toBe("会议已锁定，新成员无法加入");
    const pl = await joinFromBanner(late, group);
    await expect.poll(() => status(pl).innerText(), { timeout: 10_000 }).toBe("会议已锁定，无法加入");
    await pl.waitForTimeout(1_000);
    expect((await records(a, group)).filter((r) => r.sender === late.userId)).toEqual([]);
  });

  test("a joiner whose connection is refused records nothing, and joins the same meeting again from the banner", async () => {
    const a = await MatrixUser.create("acme", { displayname: "主持人甲" });
    const b = await MatrixUser.create("acme", { displayname: "成员乙" });
    const group = await groupOf(a, [b]);
    const pa = await startMeeting(a, group);
    await meetingStarted(a, group);
    const pb = await openApp(b);
    let refuse = true;
    await pb.routeWebSocket(/:7880\//, (ws) => (refuse ? ws.close() : ws.connectToServer()));
    await openRoom(pb, group);
    await banner(pb).getByRole("button", { name: "加入", exact: true }).click();
    await expect.poll(() => status(pb).innerText(), { timeout: 30_000 }).toMatch(/^(连接失败|网络已断开)/);
    await expect.poll(() => pb.locator("[data-call-window]").count(), { timeout: 5_000 }).toBe(0);
    expect((await records(a, group)).map((r) => r.state)).toEqual(["meeting_started"]);

    refuse = false;
    await banner(pb).getByRole("button", { name: "加入", exact: true }).click();
    await expect.poll(() => status(pb).innerText(), { timeout: 20_000 }).toMatch(/^\d\d:\d\d/);
    await expect.poll(() => pa.locator("[data-call-status]").innerText(), { timeout: 10_000 }).toContain("2 人");
    expect((await records(a, group)).map((r) => r.state)).toEqual(["meeting_started"]);
  });

  test("a host who vanishes leaves the host to the next member; a guest who leaves last closes the meeting with its record", async () => {
    const a = await MatrixUser.create("acme", { displayname: "主持人甲" });
    const b = await MatrixUser.create("acme", { displayname: "成员乙" });
    const guest = await MatrixUser.create("acme", { displayname: "访客戊" });
    const group = await groupOf(a, [b]);
    const pa = await startMeeting(a, group);
    const started = await meetingStarted(a, group);
    const pb = await joinFromBanner(b, group);
    await expect.poll(() => status(pb).innerText(), { timeout: 20_000 }).toMatch(/^\d\d:\d\d/);
    const pg = await guestByLink(pa, guest, group, started.call_id as string);

    // The host's page is gone without handing over: the service hands the host to the member.
    await pa.goto("about:blank");
    await expect.poll(() => pb.locator("[data-call-status]").innerText(), { timeout: 60_000 }).toContain("主持人");
    await pb.getByRole("button", { name: "结束", exact: true }).click();
    await pb.locator("[data-end-menu]").getByRole("menuitem", { name: "离开会议" }).click();
    await expect.poll(() => status(pb).innerText()).toBe("已离开会议");
    expect((await records(a, group)).map((r) => r.state)).toEqual(["meeting_started"]);

    await pg.getByRole("button", { name: "离开", exact: true }).click();
    await expect.poll(async () => (await records(a, group)).filter((r) => r.state === "meeting_ended"), { timeout: 30_000 }).toHaveLength(1);
    const ended = (await records(a, group)).find((r) => r.state === "meeting_ended")!;
    expect(ended).toMatchObject({ sender: a.userId, call_id: started.call_id });
    expect(new Set(ended.attendees as string[])).toEqual(new Set([a.userId, b.userId, guest.userId]));
  });

  test("a link opened by someone outside the group asks to join; the host lets them in as a guest", async () => {
    const a = await MatrixUser.create("acme", { displayname: "主持人甲" });
    const b = await MatrixUser.create("acme", { displayname: "成员乙" });
    const guest = await MatrixUser.create("acme", { displayname: "访客戊" });
    const group = await groupOf(a, [b]);
    const pa = await startMeeting(a, group);
    const started = await meetingStarted(a, group);

    // A ring into another room naming this meeting's LiveKit room shows nothing without a link.
    const side = await guest.createRoom({ invite: [b] });
    await b.join(side);
    const pb = await openApp(b);
    await pb.locator("[data-incoming]").getByRole("button", { name: "忽略" }).click();
    await guest.api("PUT", `/_matrix/client/v3/rooms/${encodeURIComponent(side)}/send/com.dovrask.call/ring${Date.now()}`, { call_id: started.call_id, kind: "voice", mode: "meeting", state: "ringing", invitees: [b.userId], lifetime: 30000, lk_room: group });
    await pb.waitForTimeout(2_000);
    expect(await pb.locator("[data-incoming]").count()).toBe(0);

    const pg = await openApp(guest, `#/meet/${encodeURIComponent(group)}/${started.call_id as string}?k=voice`);
    await pg.getByRole("button", { name: "加入", exact: true }).click();
    await expect.poll(() => pg.locator("[data-knock-status]").getAttribute("data-knock-status"), { timeout: 10_000 }).toBe("ask");
    await pg.getByRole("button", { name: "申请加入" }).click();
    await expect.poll(() => pg.locator("[data-knock-status]").getAttribute("data-knock-status"), { timeout: 10_000 }).toBe("pending");
    const knock = pa.locator(`[data-knock="${guest.userId}"]`);
    await knock.waitFor({ timeout: 10_000 });
    await knock.getByRole("button", { name: "准许加入" }).click();
    await expect.poll(() => pg.locator("[data-call-status]").innerText(), { timeout: 20_000 }).toContain("访客");
    await expect.poll(() => pa.locator("[data-call-status]").innerText()).toContain("2 人");
  });
});
