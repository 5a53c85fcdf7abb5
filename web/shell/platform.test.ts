import { Window as HappyWindow } from "happy-dom";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { HostBridge } from "./hostBridge";
import { bindToaster, type ToastMessage } from "./toast";
import { createPlatform, PENDING_LIMIT, platformName, type NotifyTarget } from "./platform";

type Reply = unknown | ((args: Record<string, unknown> | undefined) => unknown);

/** A recording stand-in for the host's injected bridge object. */
function fakeHost(replies: Record<string, Reply> = {}) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  const host: HostBridge = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      const reply = replies[cmd];
      if (reply instanceof Error) throw reply;
      return typeof reply === "function" ? (reply as (a: unknown) => unknown)(args) : reply;
    },
    listen: async (event, cb) => {
      listeners.set(event, cb);
      return () => listeners.delete(event);
    },
  };
  const named = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);
  return { host, calls, listeners, named };
}

const windows: HappyWindow[] = [];
function makeWindow(url = "dovrask://localhost/index.html#/chat") {
  const win = new HappyWindow({ url });
  windows.push(win);
  return win as unknown as Window;
}
afterEach(() => {
  for (const w of windows.splice(0)) void w.happyDOM.close();
  vi.restoreAllMocks();
});

const settle = () => new Promise((r) => setTimeout(r, 0));

function setup(opts: { replies?: Record<string, Reply>; ua?: string; url?: string } = {}) {
  const fake = fakeHost({ notify_supported: true, ...opts.replies });
  const win = makeWindow(opts.url);
  let now = 1_000_000;
  const p = createPlatform({
    host: fake.host,
    win,
    userAgent: opts.ua ?? "Mozilla/5.0 (X11; Linux x86_64)",
    now: () => now,
    configVersion: async () => "0.6.2",
    push: () => Promise.reject(new Error("no push here")),
  });
  p.install();
  return { ...fake, win, p, advance: (ms: number) => (now += ms) };
}

const msg = (roomId: string, org = "@me:hs"): NotifyTarget => ({ kind: "message", org, roomId });

describe("notification ids and counts", () => {
  it("collapses one room's messages into one growing toast and keeps other kinds apart", async () => {
    const { p, named } = setup();
    const noop = () => {};
    for (let i = 0; i < 3; i++) await p.showNotification("Ann", `hi ${i}`, noop, msg("!a:hs"));
    await p.showNotification("Bob", "yo", noop, msg("!b:hs"));
    await p.showNotification("Call", "ring", noop, { kind: "call", roomId: "!a:hs" });
    await p.showNotification("Draft", "d1", noop, { kind: "draft", draftId: "x" });
    await p.showNotification("Draft", "d2", noop, { kind: "draft", draftId: "y" });
    await p.showNotification("Plain", "p", noop);
    await p.showNotification("Plain", "q", noop);

    const shown = named("notify_show").map((a) => a!.args as { id: string; body: string; payload: unknown });
    expect(shown.map((s) => s.id)).toEqual([
      "room:@me:hs:!a:hs",
      "room:@me:hs:!a:hs",
      "room:@me:hs:!a:hs",
      "room:@me:hs:!b:hs",
      "call::!a:hs",
      "draft:",
      "draft:",
      "n:1",
      "n:2",
    ]);
    expect(shown[2].body).toBe("[3 new messages] hi 2");
    expect(shown[3].body).toBe("yo");
    expect(shown[5].body).toBe("d1");
    expect(shown[6].body).toBe("d2");
    expect(shown[0].payload).toEqual({ kind: "message", org: "@me:hs", roomId: "!a:hs", id: "room:@me:hs:!a:hs" });
    expect(shown[7].payload).toEqual({ kind: "other", id: "n:1" });
    expect(p.pendingIds()).toEqual(["room:@me:hs:!a:hs", "room:@me:hs:!b:hs", "call::!a:hs", "draft:", "n:1", "n:2"]);
  });

  it("keeps at most 200 entries; a click on a dropped one is routed by its payload", async () => {
    const { p, win } = setup();
    const first = vi.fn();
    await p.showNotification("t", "b", first, { ...msg("!r0:hs"), eventId: "$e0" });
    for (let i = 1; i <= PENDING_LIMIT; i++) await p.showNotification("t", "b", () => {}, msg(`!r${i}:hs`));
    expect(p.pendingIds()).toHaveLength(PENDING_LIMIT);
    expect(p.pendingIds()[0]).toBe("room:@me:hs:!r1:hs");

    p.routeClick({ id: "room:@me:hs:!r0:hs", kind: "message", roomId: "!r0:hs", eventId: "$e0" });
    expect(first).not.toHaveBeenCalled();
    expect(win.location.hash).toBe("#/chat/!r0%3Ahs/%24e0");
  });

  it("logs a failed show and starts a room's count again once its entry is gone", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { p, named } = setup({ replies: { notify_show: new Error("daemon gone") } });
    await p.showNotification("t", "one", () => {}, msg("!a:hs"));
    expect(warn).toHaveBeenCalledWith("[notify] 发送失败", expect.any(Error));
    p.routeClick({ id: "room:@me:hs:!a:hs", kind: "message" });
    await p.showNotification("t", "two", () => {}, msg("!a:hs"));
    expect(named("notify_show").map((a) => (a!.args as { body: string }).body)).toEqual(["one", "two"]);
  });
});

describe("click routing", () => {
  it.each([
    ["a stored action", false, undefined],
    ["a throwing action, which still routes", true, "#/chat/!a%3Ahs/%24ev"],
  ])("with %s", async (_name, throws, hash) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { p, win } = setup();
    const action = vi.fn(() => {
      if (throws) throw new Error("boom");
    });
    const target: NotifyTarget = { ...msg("!a:hs"), eventId: "$ev" };
    await p.showNotification("t", "b", action, target);
    p.routeClick({ id: "room:@me:hs:!a:hs", kind: "other" });
    expect(action).toHaveBeenCalledWith(target);
    expect(win.location.hash).toBe(hash ?? "#/chat");
    expect(p.pendingIds()).toEqual([]);
  });

  it.each([
    [{ id: "draft:", kind: "draft", draftId: "d" }, "#/ai"],
    [{ id: "call::!r", kind: "call", roomId: "!r room" }, "#/chat/!r%20room"],
    [{ id: "n:1", kind: "other" }, "#/chat"],
  ])("without an entry routes by the payload %j", (payload, hash) => {
    const { p, win } = setup();
    p.routeClick(payload);
    expect(win.location.hash).toBe(hash);
  });

  it("takes the launching click at start and one on each notify-click; odd replies are ignored", async () => {
    const replies: unknown[] = [{ id: "call::!x:hs", kind: "call", roomId: "!x:hs" }, null, { id: 7 }, "text"];
    const { win, listeners, named } = setup({ replies: { notify_take_click: () => replies.shift() ?? null } });
    await settle();
    expect(named("notify_take_click")).toHaveLength(1);
    expect(win.location.hash).toBe("#/chat/!x%3Ahs");

    win.location.hash = "#/me";
    for (let i = 0; i < 3; i++) listeners.get("notify-click")!({});
    await settle();
    expect(named("notify_take_click")).toHaveLength(4);
    expect(win.location.hash).toBe("#/me");
  });

  it("in plugin mode counts a focus within 20 s of a notification as its click, once", async () => {
    const granted = { notify_supported: false, "notification.is_permission_granted": true };
    const { p, win, advance, named } = setup({ replies: granted });
    const action = vi.fn();
    await p.showNotification("t", "b", action, msg("!a:hs"));
    expect(named("notification.notify")).toEqual([{ options: { title: "t", body: "b" } }]);
    advance(25_000);
    win.dispatchEvent(new Event("focus"));
    expect(action).not.toHaveBeenCalled();

    await p.showNotification("t", "b2", action, msg("!b:hs"));
    advance(5_000);
    win.dispatchEvent(new Event("focus"));
    win.dispatchEvent(new Event("focus"));
    expect(action).toHaveBeenCalledTimes(1);
    expect(named("notify_take_click")).toEqual([]);
  });
});

describe("clearing what is on screen", () => {
  it("clears the open room's toast at once when focused, and only after focus otherwise", async () => {
    const { p, win, named } = setup({ url: "dovrask://localhost/#/me" });
    await p.showNotification("t", "b", () => {}, msg("!a b:hs"));
    await p.showNotification("t", "b", () => {}, msg("!c:hs"));
    await p.showNotification("t", "b", () => {}, { kind: "draft", org: "@me:hs" });

    const focus = vi.spyOn(win.document, "hasFocus").mockReturnValue(false);
    win.location.hash = "#/chat/!a%20b%3Ahs";
    await settle();
    expect(named("notify_clear")).toEqual([]);

    focus.mockReturnValue(true);
    win.dispatchEvent(new Event("focus"));
    await settle();
    expect(named("notify_clear")).toEqual([{ id: "room:@me:hs:!a b:hs" }]);

    win.location.hash = "#/ai";
    await settle();
    expect(named("notify_clear")).toEqual([{ id: "room:@me:hs:!a b:hs" }, { id: "draft:@me:hs" }]);
    expect(p.pendingIds()).toEqual(["room:@me:hs:!c:hs"]);
  });
});

describe("unread count, autostart and version", () => {
  it.each([
    ["Windows", "Mozilla/5.0 (Windows NT 10.0)", [["win_set_unread", { count: 4 }], ["win_set_unread", { count: 0 }]]],
    ["Linux", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15", [["win_set_unread", { count: 4 }], ["win_set_unread", { count: 0 }]]],
    ["macOS", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", [["window.set_badge_count", { count: 4 }], ["window.set_badge_count", { count: null }]]],
  ])("on %s sends the host's own command", async (_os, ua, expected) => {
    const { p, calls } = setup({ ua, replies: { win_set_unread: new Error("x"), "window.set_badge_count": new Error("x") } });
    p.setUnreadCount(4);
    p.setUnreadCount(0);
    await settle();
    expect(calls.filter(([c]) => c.includes("unread") || c.includes("badge"))).toEqual(expected);
  });

  it("reads and sets launch at login, and lets its failure reach the caller", async () => {
    const { p, named } = setup({ replies: { win_autostart: (a: Record<string, unknown> | undefined) => a?.enabled ?? false } });
    expect(await p.setAutostart()).toBe(false);
    expect(await p.setAutostart(true)).toBe(true);
    expect(named("win_autostart")).toEqual([{ enabled: null }, { enabled: true }]);

    const broken = setup({ replies: { win_autostart: new Error("登录项不可写") } });
    await expect(broken.p.setAutostart(true)).rejects.toThrow("登录项不可写");
  });

  it("names the platform of reports by setting and user agent", () => {
    const desk = { isNativeApp: false, nativePlatform: "web" as const, isDesktopHost: true };
    expect(platformName(desk, "Windows NT")).toBe("windows");
    expect(platformName(desk, "Macintosh; Mac OS X")).toBe("mac");
    expect(platformName(desk, "X11; Linux")).toBe("linux");
    expect(platformName({ ...desk, isDesktopHost: false }, "Windows NT")).toBe("web");
    expect(platformName({ isNativeApp: true, nativePlatform: "ios", isDesktopHost: false }, "")).toBe("ios");
  });
});

describe("outside links", () => {
  function click(win: Window, href: string, button = 0) {
    const a = win.document.createElement("a");
    a.setAttribute("href", href);
    // An icon inside the link, whose own href names a symbol of the page.
    const svg = win.document.createElementNS("http://www.w3.org/2000/svg", "svg");
    const icon = win.document.createElementNS("http://www.w3.org/2000/svg", "use");
    icon.setAttribute("href", "#icon");
    svg.appendChild(icon);
    a.appendChild(svg);
    win.document.body.appendChild(a);
    const ev = new (win as unknown as typeof globalThis).MouseEvent("click", { bubbles: true, cancelable: true, button });
    icon.dispatchEvent(ev);
    return ev.defaultPrevented;
  }

  it("sends outside addresses to the desktop's handler and keeps the own origin in the page", async () => {
    const { win, named } = setup({ url: "http://localhost:8008/#/chat" });
    // happy-dom runs a link's activation mid-dispatch through window.open; only the click path is under test.
    win.open = () => null;
    expect(click(win, "https://example.org/a?b=1")).toBe(true);
    expect(click(win, "mailto:ann@example.org")).toBe(true);
    expect(click(win, "/#/drive")).toBe(false);
    expect(click(win, "http://localhost:8008/other")).toBe(false);
    expect(click(win, "javascript:alert(1)")).toBe(false);
    expect(click(win, "https://example.org/middle", 1)).toBe(false);
    expect(named("open_external")).toEqual([{ url: "https://example.org/a?b=1" }, { url: "mailto:ann@example.org" }]);
  });

  it("replaces window.open for outside addresses, mailto included on the host's own scheme", () => {
    const original = vi.fn(() => null);
    const fake = fakeHost({ notify_supported: true });
    const win = makeWindow();
    win.open = original;
    createPlatform({
      host: fake.host,
      win,
      userAgent: "",
      now: () => 0,
      configVersion: async () => "",
      push: () => Promise.reject(new Error("none")),
    }).install();
    expect(win.open("https://example.org/x")).toBeNull();
    win.open("dovrask://localhost/index.html#/me", "_self");
    expect(win.open("mailto:a@b.c")).toBeNull();
    expect(original).toHaveBeenCalledTimes(1);
    expect(original).toHaveBeenCalledWith("dovrask://localhost/index.html#/me", "_self", undefined);
    expect(fake.named("open_external")).toEqual([{ url: "https://example.org/x" }, { url: "mailto:a@b.c" }]);
  });
});

describe("downloads the host saved", () => {
  it("tells the page of a saved file with a button that shows it in its folder, and of a failed one", async () => {
    const shown: Array<ToastMessage | null> = [];
    const unbind = bindToaster((m) => shown.push(m));
    const { listeners, named } = setup();
    await settle();
    listeners.get("download-finished")!({ name: "周报 (1).csv", path: "/home/a/Downloads/周报 (1).csv" });
    const notice = shown.at(-1);
    expect([notice?.text, notice?.tone, notice?.action?.label]).toEqual(["周报 (1).csv downloaded", "ok", "Open containing folder"]);
    notice!.action!.run();
    expect(named("download_open_folder")).toEqual([{ path: "/home/a/Downloads/周报 (1).csv" }]);

    listeners.get("download-failed")!({ name: "x.pdf", error: "File name too long" });
    expect([shown.at(-1)?.text, shown.at(-1)?.tone, shown.at(-1)?.action]).toEqual(["Couldn’t download x.pdf", "err", undefined]);
    unbind();
  });
});

describe("inside the mobile shell", () => {
  function mobile(info: () => Promise<{ version: string; build?: string }>) {
    const win = makeWindow("https://im.example/#/chat");
    let back: () => void = () => {};
    const minimized = vi.fn(async () => {});
    const pushInit = vi.fn();
    const p = createPlatform({
      mobile: {
        platform: "android",
        isNative: true,
        plugins: { App: { getInfo: info, minimizeApp: minimized, addListener: (_e, cb) => ((back = cb), { remove() {} }) } },
      },
      win,
      userAgent: "Android",
      now: () => 0,
      configVersion: async () => "0.6.2",
      push: async () => ({ initPush: pushInit, pushPermission: async () => "denied", registerPush: async () => {} }),
    });
    p.install();
    return { p, win, back: () => back(), minimized, pushInit };
  }

  it.each([
    ["#/me/profile", "#/me"],
    ["#/chat/!r%3Ahs", "#/chat"],
    ["#/drive", "#/chat"],
    ["#/", "#/chat"],
    ["#/chat", "#/chat"],
  ])("the back button on %j goes to %j", async (from, to) => {
    const { win, back, minimized, pushInit } = mobile(async () => ({ version: "1.0" }));
    await settle();
    win.location.hash = from;
    back();
    expect(win.location.hash).toBe(to);
    expect(minimized).toHaveBeenCalledTimes(from === "#/chat" ? 1 : 0);
    expect(pushInit).toHaveBeenCalledTimes(1);
  });

  it("lets a page keep the back button, and shows the build beside the version", async () => {
    const { p, win, back } = mobile(async () => ({ version: "1.4.0", build: "88" }));
    win.addEventListener("mobile-back", (e) => e.preventDefault());
    win.location.hash = "#/drive/x";
    back();
    expect(win.location.hash).toBe("#/drive/x");
    expect(await p.appVersion()).toBe("1.4.0（88）");
    expect(await p.notifyPermissionState()).toBe("denied");
    expect(await mobile(() => Promise.reject(new Error("no info"))).p.appVersion()).toBe("0.6.2");
  });
});

describe("notification permission", () => {
  it.each([
    [{ notify_permission: "granted" }, "granted"],
    [{ notify_permission: "denied" }, "denied"],
    [{ notify_permission: "prompt" }, "unsupported"],
    [{ notify_permission: new Error("no daemon") }, "unsupported"],
    [{ notify_supported: false, "notification.is_permission_granted": true }, "granted"],
    [{ notify_supported: false, "notification.is_permission_granted": false }, "default"],
    [{ notify_supported: new Error("old host"), "notification.is_permission_granted": false }, "default"],
  ])("with host replies %j reads %j", async (replies, state) => {
    const { p } = setup({ replies });
    expect(await p.notifyPermissionState()).toBe(state);
  });

  it.each([
    [{}, [["notify_permission", { request: true }]]],
    [{ notify_supported: false, "notification.is_permission_granted": false }, [["notification.request_permission", undefined]]],
    [{ notify_supported: false, "notification.is_permission_granted": true }, []],
  ])("asks with host replies %j through %j", async (replies, asked) => {
    const { p, calls } = setup({ replies });
    await p.requestNotifyPermission();
    expect(calls.filter(([c]) => c === "notify_permission" || c === "notification.request_permission")).toEqual(asked);
  });
});

describe("in a browser", () => {
  it("shows web notifications with the id as tag; a click focuses, closes and routes", async () => {
    const shown: { title: string; opts: NotificationOptions; closed: boolean; onclick: (() => void) | null }[] = [];
    class FakeNotification {
      static permission = "granted";
      onclick: (() => void) | null = null;
      constructor(title: string, opts: NotificationOptions) {
        shown.push(Object.assign(this, { title, opts, closed: false }) as never);
      }
      close() {
        (this as unknown as { closed: boolean }).closed = true;
      }
    }
    const win = makeWindow("https://im.example/#/me");
    (win as unknown as { Notification: unknown }).Notification = FakeNotification;
    const focus = vi.spyOn(win, "focus");
    const p = createPlatform({ win, userAgent: "", now: () => 0, configVersion: async () => "", push: () => Promise.reject(new Error("none")) });
    p.install();

    const action = vi.fn();
    await p.showNotification("Ann", "hi", action, msg("!a:hs"));
    await p.showNotification("Ann", "again", action, msg("!a:hs"));
    await p.showNotification("Bob", "yo", action, msg("!b:hs"));
    expect(shown.map((n) => [n.opts.body, n.opts.tag])).toEqual([
      ["hi", "room:@me:hs:!a:hs"],
      ["[2 new messages] again", "room:@me:hs:!a:hs"],
      ["yo", "room:@me:hs:!b:hs"],
    ]);

    shown[2].onclick!();
    expect([focus.mock.calls.length, shown[2].closed, action.mock.calls]).toEqual([1, true, [[msg("!b:hs")]]]);

    win.location.hash = "#/chat/!a%3Ahs";
    await settle();
    expect(shown[1].closed).toBe(true);
    expect(p.pendingIds()).toEqual([]);
  });
});
