import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";
import { makeRoot, rootArea } from "./Root";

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
