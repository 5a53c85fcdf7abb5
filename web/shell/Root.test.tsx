import "fake-indexeddb/auto";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";
import { makeRoot, rootArea } from "./Root";
import { deleteListCache, loadListCache, writeListCache, type CachedRow } from "../core/listCache";

describe("the root's choice of area", () => {
  it.each([
    ["#/ops", false, true, "ops"],
    ["#/ops/companies", false, false, "ops"],
    ["#/", false, false, "onboarding"],
    ["#/", false, true, "main"],
    ["#/join/x", false, true, "onboarding"],
    ["#/chat", false, false, "onboarding"],
    ["#/join/x", true, true, "main"],
    ["#/ops", true, true, "main"],
    ["#/", true, false, "main"],
  ])("%j with main mounted %j and an account %j draws %j", (hash, mounted, account, area) => {
    expect(rootArea(hash, mounted, account)).toBe(area);
  });
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function go(hash: string) {
  await act(async () => {
    location.hash = hash;
    window.dispatchEvent(new HashChangeEvent("hashchange"));
    await new Promise((r) => setTimeout(r, 20));
  });
}

const area = (name: string) => async () => ({ default: () => <div data-area={name} /> });

function mount(areas = { main: vi.fn(area("main")), onboarding: area("onboarding"), ops: area("ops"), updateBanner: area("banner") }) {
  const Root = makeRoot(areas);
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  const shown = () => [...host.querySelectorAll("[data-area]")].map((el) => el.getAttribute("data-area"));
  return { Root, host, root, areas, shown, render: () => act(async () => root.render(<Root />)) };
}

describe("Root", () => {
  it("draws the console alone in a fresh page, without loading the main application", async () => {
    localStorage.setItem("dovrask.sessions", JSON.stringify([{ userId: "@me:hs", deviceId: "D", accessToken: "tok" }]));
    await go("#/ops");
    const page = mount();
    await page.render();
    expect(page.shown()).toEqual(["ops", "banner"]);
    expect(page.areas.main).not.toHaveBeenCalled();
    await go("#/");
    expect(page.shown()).toEqual(["main"]);
    act(() => page.root.unmount());
  });

  it("keeps the main application mounted under the console and after later sign-in routes", async () => {
    localStorage.setItem("dovrask.sessions", JSON.stringify([{ userId: "@me:hs", deviceId: "D", accessToken: "tok" }]));
    await go("#/chat");
    const page = mount();
    await page.render();
    const main = page.host.querySelector('[data-area="main"]');
    expect(main).not.toBeNull();

    await go("#/ops");
    expect(page.shown()).toEqual(["main", "ops"]);
    expect(page.host.querySelector('[data-area="main"]')).toBe(main);

    await go("#/join/abc");
    expect(page.shown()).toEqual(["main"]);
    expect(page.host.querySelector('[data-area="main"]')).toBe(main);
    act(() => page.root.unmount());
  });

  it("shows sign-in without a stored account", async () => {
    localStorage.removeItem("dovrask.sessions");
    await go("#/");
    const page = mount();
    await page.render();
    expect(page.shown()).toEqual(["onboarding"]);
    act(() => page.root.unmount());
  });
});

describe("a later start", () => {
  const row = (roomId: string, title: string, ts: number, done = false): CachedRow => ({
    roomId, peer: null, ts, title, preview: "早", unread: 0, highlights: 0, badge: { kind: "none" }, muted: false, pinned: false,
    markedUnread: false, done, doneAt: done ? ts : 0, doneByAgent: false, mentioned: false, aiSent: false, aiSentAt: 0,
  });

  it("draws the saved list while the main application's code loads, then the application in its place", async () => {
    const me = { userId: "@me:hs", deviceId: "D", accessToken: "tok" };
    localStorage.setItem("dovrask.sessions", JSON.stringify([me]));
    localStorage.setItem("dovrask.session", JSON.stringify(me));
    localStorage.removeItem("dovrask.convFilter");
    const rows = [row("!b:hs", "第二组", 2_000), row("!d:hs", "已完成", 1_500, true), row("!a:hs", "第一组", 1_000)];
    await writeListCache({ version: 1, userId: me.userId, savedAt: 1, rows, totals: { badges: 0, total: 0, mentions: 0 } });
    await act(async () => void (await loadListCache(me.userId)));
    await go("#/chat");
    type Area = Awaited<ReturnType<ReturnType<typeof area>>>;
    let loaded!: (m: Area) => void;
    const main = vi.fn(() => new Promise<Area>((r) => (loaded = r)));
    const page = mount({ main, onboarding: area("onboarding"), ops: area("ops"), updateBanner: area("banner") });
    await page.render();
    const drawn = () => [...page.host.querySelectorAll("[data-saved-list] .conv-row [data-title]")].map((el) => el.textContent);
    // The list's own filter: the done room stays out.
    expect(drawn()).toEqual(["第二组", "第一组"]);
    expect(page.shown()).toEqual([]);

    await act(async () => loaded({ default: () => <div data-area="main" /> }));
    expect(page.shown()).toEqual(["main"]);
    expect(drawn()).toEqual([]);
    act(() => page.root.unmount());
    await deleteListCache(me.userId);
  });
});
