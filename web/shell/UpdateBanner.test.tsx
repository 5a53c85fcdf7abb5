import "../core/testEnv.testutil";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CHECK_INTERVAL_MS, UpdateBox } from "./UpdateBanner";
import { createUpdateStore } from "./updateStore";
import { fakeHost, found, type Handler } from "./updateStore.testutil";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLElement;

beforeEach(() => {
  vi.useFakeTimers();
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.useRealTimers();
});

async function mount(handlers: Record<string, Handler> | null) {
  const fake = handlers ? fakeHost(handlers) : undefined;
  const updates = createUpdateStore({ host: fake?.host, now: () => Date.now() });
  await act(async () => root.render(<UpdateBox updates={updates} />));
  return fake;
}

const button = (text: string) => [...container.querySelectorAll("button")].find((b) => b.textContent === text);

describe("UpdateBanner", () => {
  it("never checks or shows outside the desktop host", async () => {
    await mount(null);
    await act(async () => vi.advanceTimersByTime(CHECK_INTERVAL_MS));
    expect(container.innerHTML).toBe("");
  });

  it("checks on mount and every six hours, and shows a downloaded update", async () => {
    let offered: typeof found | null = null;
    const fake = await mount({ "updater.check": () => offered, "updater.download": () => null });
    expect(fake!.names()).toEqual(["updater.check"]);
    expect(container.innerHTML).toBe("");

    offered = found;
    await act(async () => vi.advanceTimersByTime(CHECK_INTERVAL_MS));
    expect(fake!.names()).toEqual(["updater.check", "updater.check", "updater.download"]);
    expect(container.textContent).toContain("新版本 0.7.0 已下载好");
    expect(button("重启更新")).toBeDefined();
  });

  it("hides the version put off with Later while the periodic check goes on", async () => {
    await mount({ "updater.check": () => found, "updater.download": () => null });
    await act(async () => button("稍后")!.click());
    expect(container.innerHTML).toBe("");
    await act(async () => vi.advanceTimersByTime(CHECK_INTERVAL_MS));
    expect(container.innerHTML).toBe("");
  });

  it("shows a failed install and lets the user try again", async () => {
    let installs = 0;
    const fake = await mount({
      "updater.check": () => found,
      "updater.download": () => null,
      save_window_state: () => null,
      "updater.install": () => (installs++ === 0 ? Promise.reject("the update could not be installed: disk full") : null),
      "process.restart": () => null,
    });

    await act(async () => button("重启更新")!.click());
    expect(container.textContent).toContain("更新失败：the update could not be installed: disk full");
    expect(button("重启更新")!.disabled).toBe(false);

    await act(async () => button("重启更新")!.click());
    expect(fake!.names().slice(-3)).toEqual(["save_window_state", "updater.install", "process.restart"]);
    expect(button("正在重启…")!.disabled).toBe(true);
  });
});
