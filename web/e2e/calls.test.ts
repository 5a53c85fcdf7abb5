// Calls in two Chromium windows against the real homeserver, the call service and a real LiveKit
// server: ringing, answering, media both ways, the records each side writes, and the refusals.
import { afterAll, afterEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { MatrixUser, WEB, injectFault, type SyncEvent } from "./devstack";

const open: Browser[] = [];
afterEach(async () => {
  await Promise.all(open.splice(0).map((b) => b.close()));
});
afterAll(async () => {
  await Promise.all(open.map((b) => b.close()));
});

const sessionOf = (u: MatrixUser) => ({ userId: u.userId, deviceId: u.deviceId, homeserver: u.homeserver, accessToken: u.token, refreshToken: u.refreshToken });

async function openApp(user: MatrixUser, hash = "#/"): Promise<Page> {
  const b = await launch();
  open.push(b);
  await b.context.addInitScript((r) => {
    if (localStorage.getItem("dovrask.sessions")) return;
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
  }, sessionOf(user));
  await b.page.goto(`${WEB}/${hash}`);
  await b.page.waitForSelector("[data-conversations]", { timeout: 30_000 });
  return b.page;
}

const openRoom = (page: Page, room: string) => page.evaluate((r) => (location.hash = "#/chat/" + encodeURIComponent(r)), room);

// Video elements of a source whose frames keep advancing.
async function framesAdvance(page: Page, selector: string): Promise<boolean> {
  const counts = () => page.$$eval(selector, (els) => els.map((v) => (v as HTMLVideoElement).getVideoPlaybackQuality().totalVideoFrames));
  const before = await counts();
  await page.waitForTimeout(800);
  const after = await counts();
  return after.length > 0 && after.some((n, i) => n > (before[i] ?? 0));
}

async function records(user: MatrixUser, room: string): Promise<Array<Record<string, unknown>>> {
  const page = await user.api<{ chunk: SyncEvent[] }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/messages?dir=b&limit=50`);
  return page.chunk
    .reverse()
    .filter((e: SyncEvent) => e.type === "m.room.message" && e.content.msgtype === "com.dovrask.call")
    .map((e) => ({ ...(e.content["com.dovrask.call"] as Record<string, unknown>), sender: e.sender }));
}

async function dmPair() {
  const a = await MatrixUser.create("acme", { displayname: "小王" });
  const b = await MatrixUser.create("acme", { displayname: "老李" });
  const dm = await a.createRoom({ direct: true, invite: [b] });
  await b.join(dm);
  return { a, b, dm };
}

const callButton = (page: Page, name: string) => page.getByRole("button", { name, exact: true }).first();
const status = (page: Page) => page.locator("[data-call-status]");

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

  test("a declined call tells the caller, and a second call while one runs is refused", async () => {
    const { a, b, dm } = await dmPair();
    const other = await a.createRoom({ direct: true, invite: [b] });
    await b.join(other);
    const pa = await openApp(a);
    const pb = await openApp(b);
    await openRoom(pa, dm);
    await callButton(pa, "语音通话").click();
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

  test("a token reply that is not JSON ends the call with the status, and a closed page leaves its record", async () => {
    const { a, b, dm } = await dmPair();
    const pa = await openApp(a);
    await openRoom(pa, dm);
    await injectFault({ method: "POST", path: "/_dovrask/call/token", status: 502, html: "<html>bad gateway</html>", times: 1 });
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
