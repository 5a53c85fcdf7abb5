// Phone push against the real homeserver, with an in-memory shell standing in for the phone.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { MatrixUser, WEB } from "./devstack";
import { installFakeMobile } from "../shell/mobile.testutil";

const PIXEL = "Mozilla/5.0 (Linux; Android 14; Pixel 8 Build/AP1A.240305.019; wv) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36";
const sessionOf = (u: MatrixUser) => ({ userId: u.userId, deviceId: u.deviceId, homeserver: u.homeserver, accessToken: u.token, refreshToken: u.refreshToken });
const pushers = (u: MatrixUser) =>
  u.api<{ pushers: Array<{ pushkey: string; device_display_name: string; app_id: string; data: Record<string, unknown> }> }>("GET", "/_matrix/client/v3/pushers").then((r) => r.pushers);

let browser: Browser;
let page: Page;
let me: MatrixUser;
let bo: MatrixUser;

const emit = (event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __fakePush: { emit(e: string, p: unknown): void } }).__fakePush.emit(e as string, p), [event, payload] as const);
const signInAs = (u: MatrixUser) =>
  page.evaluate((r) => {
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
  }, sessionOf(u));
const registered = () => page.evaluate(() => (window as unknown as { __fakePush: { registerCalls: number } }).__fakePush.registerCalls);

beforeAll(async () => {
  me = await MatrixUser.create("acme");
  bo = await MatrixUser.create("acme");
  browser = await launch({ userAgent: PIXEL });
  page = browser.page;
  await browser.context.addInitScript(installFakeMobile, { platform: "android" as const });
  await page.goto(`${WEB}/#/`);
  await signInAs(me);
  await page.reload();
});

afterAll(() => browser?.close());

describe("push", () => {
  test("a new token replaces the pusher; a second account gets its own", async () => {
    await expect.poll(registered, { timeout: 30_000 }).toBe(1);
    await emit("registration", { value: "T" });
    await expect.poll(() => pushers(me).then((p) => p.map((x) => x.pushkey))).toEqual(["T"]);
    await emit("registration", { value: "T2" });
    await expect.poll(() => pushers(me).then((p) => p.map((x) => x.pushkey))).toEqual(["T2"]);
    const [pusher] = await pushers(me);
    expect(pusher).toMatchObject({ app_id: "com.quenmar.dovrask.android", device_display_name: "Pixel 8", data: { platform: "android", token_type: "fcm" } });
    expect(String(pusher!.data.url)).toMatch(/\/_matrix\/push\/v1\/notify$/);

    await signInAs(bo);
    await page.reload();
    await expect.poll(registered, { timeout: 30_000 }).toBe(1);
    await emit("registration", { value: "T2" });
    await expect.poll(() => pushers(bo).then((p) => p.map((x) => x.pushkey))).toEqual(["T2"]);
    // With append false the homeserver itself drops other accounts' pushers for the same token.
    expect(await pushers(me)).toEqual([]);
  });

  test("a declined call tap fires the call action and opens the room", async () => {
    const room = await bo.createRoom({ direct: true });
    await page.evaluate(() => {
      (window as unknown as { calls: unknown[] }).calls = [];
      window.addEventListener("push-call", (e) => (window as unknown as { calls: unknown[] }).calls.push((e as CustomEvent).detail));
    });
    await emit("pushNotificationActionPerformed", { actionId: "tap", notification: { id: "n1", data: { type: "call", call_id: "c1", room_id: room, push_action: "decline" } } });
    expect(await page.evaluate(() => (window as unknown as { calls: unknown[] }).calls)).toEqual([{ call_id: "c1", room_id: room, action: "decline" }]);
    expect(await page.evaluate(() => location.hash)).toBe("#/chat/" + encodeURIComponent(room));
  });
});
