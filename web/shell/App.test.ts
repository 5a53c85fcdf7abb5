import "../core/testEnv.testutil";
import { describe, expect, it } from "vitest";
import { routeView, shortcutOf, stepTarget, windowTitle, workspaceTitle, type KeyLike, type RouteView } from "./App";

describe("routeView", () => {
  const pick = (v: RouteView) => ({ section: v.section, roomId: v.roomId, eventId: v.eventId, mePage: v.mePage, pane: v.paneMePage, meSection: v.meSection, admin: v.adminTab, orgAdmin: v.orgAdminSlug, redirect: v.redirect, feature: v.feature });
  const base: Record<string, string | undefined> = { section: "chat", roomId: undefined, eventId: undefined, mePage: undefined, pane: "profile", meSection: undefined, admin: undefined, orgAdmin: undefined, redirect: undefined, feature: undefined };
  it.each<[string, string[], boolean, Record<string, string | undefined>]>([
    ["root", [], false, {}],
    ["chat list", ["chat"], false, {}],
    ["room with event", ["chat", "!r:x", "$e"], false, { roomId: "!r:x", eventId: "$e" }],
    ["AI drafts stay in chat", ["ai"], false, {}],
    ["AI feed", ["ai-feed"], false, { feature: "ai_feed" }],
    ["favourites on the desktop", ["favorites"], false, { feature: "favorites" }],
    ["favourites on a phone", ["favorites"], true, { section: "me", feature: "favorites" }],
    ["drive", ["drive", "f1"], false, { section: "drive", feature: "drive" }],
    ["contacts", ["contacts"], false, { section: "contacts", feature: "contacts" }],
    ["workplace", ["work"], false, { section: "work", feature: "work" }],
    ["workplace module", ["work", "approvals"], false, { section: "work", feature: "work_approvals" }],
    ["me alone marks the profile", ["me"], false, { section: "me", mePage: "profile" }],
    ["me page with section", ["me", "notify", "quiet"], false, { section: "me", mePage: "notify", pane: "notify", meSection: "quiet" }],
    ["AI settings", ["me", "ai", "rules"], false, { section: "me", mePage: "ai", pane: "ai", meSection: "rules", feature: "ai_settings" }],
    ["unknown me page marks nothing, shows the profile", ["me", "bogus"], false, { section: "me", mePage: undefined, pane: "profile" }],
    ["ai-apps is replaced", ["ai-apps"], false, { section: "me", redirect: "me/ai/apps" }],
    ["admin tab", ["admin", "audit"], false, { section: "admin", admin: "audit", feature: "admin" }],
    ["unknown admin tab", ["admin", "nope"], false, { section: "admin", admin: "structure", feature: "admin" }],
    ["admin without tab", ["admin"], false, { section: "admin", admin: "structure", feature: "admin" }],
    ["workspace administration", ["org-admin", "acme"], false, { section: "org-admin", orgAdmin: "acme" }],
    ["unknown first segment", ["zzz"], false, { section: "zzz" }],
  ])("%s", (_name, segments, mobile, expected) => {
    expect(pick(routeView(segments, mobile))).toEqual({ ...base, ...expected });
  });
});

describe("window title", () => {
  it.each([
    [0, "Qevo"],
    [1, "(1) Qevo"],
    [99, "(99) Qevo"],
    [120, "(99+) Qevo"],
  ])("%d unread gives %s", (n, title) => {
    expect(windowTitle(n)).toBe(title);
  });
});

describe("shortcutOf", () => {
  const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
  it.each<[string, KeyLike, boolean, boolean, ReturnType<typeof shortcutOf>]>([
    ["Ctrl+K", key("k", { ctrlKey: true }), false, false, { kind: "switcher" }],
    ["Cmd+K", key("K", { metaKey: true }), true, false, { kind: "switcher" }],
    ["Ctrl+Shift+K", key("K", { ctrlKey: true, shiftKey: true }), false, false, null],
    ["Ctrl+Alt+K", key("k", { ctrlKey: true, altKey: true }), false, false, null],
    ["Ctrl+,", key(",", { ctrlKey: true }), false, false, { kind: "settings" }],
    ["Alt+Down while typing", key("ArrowDown", { altKey: true }), false, true, { kind: "step", dir: 1, unread: false }],
    ["Alt+Shift+Up", key("ArrowUp", { altKey: true, shiftKey: true }), false, false, { kind: "step", dir: -1, unread: true }],
    ["Ctrl+Alt+Down", key("ArrowDown", { altKey: true, ctrlKey: true }), false, false, null],
    ["Ctrl+Down in an empty field", key("ArrowDown", { ctrlKey: true }), false, false, { kind: "step", dir: 1, unread: false }],
    ["Ctrl+Down while typing", key("ArrowDown", { ctrlKey: true }), false, true, null],
    ["Cmd+Shift+Down", key("ArrowDown", { metaKey: true, shiftKey: true }), true, false, { kind: "step", dir: 1, unread: true }],
    ["plain Down", key("ArrowDown"), false, false, null],
    ["Ctrl+3 elsewhere", key("3", { ctrlKey: true }), false, false, { kind: "workspace", index: 2 }],
    ["Ctrl+3 on Apple", key("3", { ctrlKey: true }), true, false, null],
    ["Cmd+1 on Apple", key("1", { metaKey: true }), true, false, { kind: "workspace", index: 0 }],
    ["Ctrl+0", key("0", { ctrlKey: true }), false, false, null],
    ["Ctrl+Shift+2", key("@", { ctrlKey: true, shiftKey: true }), false, false, null],
    ["composing", key("k", { ctrlKey: true, isComposing: true }), false, false, null],
    ["already taken", key("ArrowDown", { altKey: true, defaultPrevented: true }), false, false, null],
  ])("%s", (_name, e, apple, typing, expected) => {
    expect(shortcutOf(e, apple, typing)).toEqual(expected);
  });
});

describe("stepTarget", () => {
  const ids = ["a", "b", "c"];
  it.each<[string | undefined, 1 | -1, string | undefined]>([
    [undefined, 1, "a"],
    [undefined, -1, "c"],
    ["gone", 1, "a"],
    ["a", 1, "b"],
    ["b", -1, "a"],
    ["c", 1, "c"], // no wrap-around
    ["a", -1, "a"],
  ])("from %s by %d", (open, dir, next) => {
    expect(stepTarget(ids, open, dir)).toBe(next);
  });
  it("has nothing to step to without conversations", () => {
    expect(stepTarget([], undefined, 1)).toBeUndefined();
  });
});

describe("workspaceTitle", () => {
  const entry = { key: "@a:x", name: "Acme", slug: "acme", host: "x", current: false, session: { userId: "@a:x" } as never };
  it.each<[string, Parameters<typeof workspaceTitle>, string]>([
    ["first place, nothing unread", [entry, 0, { count: 0, mentions: 0 }], "Acme（Ctrl+1）"],
    ["unread with mentions", [entry, 1, { count: 5, mentions: 2 }], "Acme（Ctrl+2） · 5 条未读，2 条@我"],
    ["past the ninth place", [entry, 9, { count: 3, mentions: 0 }], "Acme · 3 条未读"],
    ["not signed in here", [{ ...entry, session: undefined }, 0, null], "Acme（Ctrl+1） · 点击登录"],
  ])("%s", (_name, args, title) => {
    expect(workspaceTitle(...args)).toBe(title);
  });
});
