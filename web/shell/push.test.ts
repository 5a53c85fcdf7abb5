import { beforeEach, describe, expect, test } from "vitest";
import type { MatrixClient } from "matrix-js-sdk";
import { installFakeMobile, type FakePushControl } from "./mobile.testutil";
import { createPush, deviceDisplayName, tapRoute, tokenType } from "./push";
import type { MobileShell } from "./mobile";

const PIXEL = "Mozilla/5.0 (Linux; Android 14; Pixel 8 Build/AP1A.240305.019; wv) AppleWebKit/537.36";

describe("push texts", () => {
  test.each([
    ["android", PIXEL, "Pixel 8"],
    ["android", "Mozilla/5.0 (Linux; Android 13; SM-S911B) AppleWebKit", "SM-S911B"],
    ["android", "Mozilla/5.0 (Linux; Android) AppleWebKit", "Android phone"],
    ["ios", "Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", "iPad"],
    ["ios", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "iPhone"],
  ])("%s %s is named %s", (platform, ua, name) => expect(deviceDisplayName(platform, ua)).toBe(name));

  test("token type and tap routes", () => {
    expect(tokenType("ios", "ab".repeat(32))).toBe("apns");
    expect(tokenType("ios", "short")).toBe("fcm");
    expect(tokenType("android", "ab".repeat(32))).toBe("fcm");
    expect(tapRoute({ route: "#/ai-feed", room_id: "!r" })).toBe("#/ai-feed");
    expect(tapRoute({ route: "#/admin/structure", room_id: "!r:x" })).toBe("#/chat/!r%3Ax");
    expect(tapRoute({ route: "https://evil.example", room_id: "!r:x" })).toBe("#/chat/!r%3Ax");
    expect(tapRoute({})).toBeNull();
  });
});

describe("push registration", () => {
  let fake: FakePushControl;
  let shell: MobileShell;
  let calls: Array<Record<string, unknown>>;
  let user: string;
  const client = () =>
    ({
      getUserId: () => user,
      baseUrl: "http://hs.test/",
      setPusher: async (p: Record<string, unknown>) => void calls.push(p),
    }) as unknown as MatrixClient;

  beforeEach(() => {
    localStorage.clear();
    installFakeMobile({ platform: "android" });
    const w = window as unknown as { __DOVRASK_MOBILE__: MobileShell; __fakePush: FakePushControl };
    shell = w.__DOVRASK_MOBILE__;
    fake = w.__fakePush;
    calls = [];
    user = "@a:hs.test";
  });

  const start = () => {
    const push = createPush({ shell, win: window, userAgent: PIXEL, client, ready: () => true, subscribe: () => () => undefined });
    push.initPush();
    return push;
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));

  test("a new token deletes the user's old pusher first; another account keeps the first one's", async () => {
    start();
    await settle();
    expect(fake.registerCalls).toBe(1);
    // Back to back: the second token must still find the first one stored.
    fake.emit("registration", { value: "T" });
    fake.emit("registration", { value: "T2" });
    await settle();
    expect(calls.map((c) => [c.kind, c.pushkey])).toEqual([
      ["http", "T"],
      [null, "T"],
      ["http", "T2"],
    ]);
    expect(calls[2]).toMatchObject({
      app_id: "com.quenmar.dovrask.android",
      app_display_name: "Qevo",
      device_display_name: "Pixel 8",
      append: false,
      data: { url: "http://hs.test/_matrix/push/v1/notify", platform: "android", token_type: "fcm" },
    });
    user = "@b:hs.test";
    fake.emit("registration", { value: "T3" });
    await settle();
    expect(calls.slice(3).map((c) => [c.kind, c.pushkey])).toEqual([["http", "T3"]]);
    expect(JSON.parse(localStorage.getItem("dovrask.push")!)).toEqual({ app_id: "com.quenmar.dovrask.android", pushkey: "T3", user: "@b:hs.test" });
  });

  test("concurrent registrations share one run; without push configuration nothing is asked", async () => {
    const push = createPush({ shell, win: window, userAgent: PIXEL, client, ready: () => false, subscribe: () => () => undefined });
    await Promise.all([push.registerPush(), push.registerPush()]);
    expect(fake.registerCalls).toBe(1);

    installFakeMobile({ platform: "android", firebase: false });
    const bare = createPush({ shell: (window as unknown as { __DOVRASK_MOBILE__: MobileShell }).__DOVRASK_MOBILE__, win: window, userAgent: PIXEL, client, ready: () => false, subscribe: () => () => undefined });
    expect(await bare.pushPermission()).toBe("unconfigured");
  });

  test("a declined call tap fires the call action and opens the room; the viewed room's notifications go", async () => {
    start();
    const seen: unknown[] = [];
    window.addEventListener("push-call", (e) => seen.push((e as CustomEvent).detail));
    fake.delivered = [
      { id: "1", data: { room_id: "!r:hs.test" } },
      { id: "2", tag: "!r:hs.test" },
      { id: "3", data: { room_id: "!other:hs.test" } },
    ];
    fake.emit("pushNotificationActionPerformed", { actionId: "decline", notification: { id: "1", data: { type: "call", call_id: "c1", room_id: "!r:hs.test" } } });
    expect(seen).toEqual([{ call_id: "c1", room_id: "!r:hs.test", action: "decline" }]);
    expect(location.hash).toBe("#/chat/!r%3Ahs.test");
    window.dispatchEvent(new Event("hashchange"));
    await expect.poll(() => fake.delivered.map((n) => n.id)).toEqual(["3"]);
  });
});
