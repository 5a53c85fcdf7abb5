import "../core/testEnv.testutil";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { PermissionState } from "../shell/platform";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const env = vi.hoisted(() => ({
  permission: "default" as string,
  settings: { quiet: { on: false, from: "22:00", to: "08:00" } } as Record<string, unknown>,
  save: async (_: unknown) => undefined as void,
}));

vi.mock("../shell/platform", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../shell/platform")>()),
  isDesktopHost: false,
  isNativeApp: false,
  isWindowsDesktop: false,
  nativePlatform: "web",
  notifyPermissionState: async () => env.permission,
  requestNotifyPermission: async () => undefined,
}));
vi.mock("../core/notifications", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../core/notifications")>()),
  getSettings: () => env.settings,
  saveSettings: (patch: unknown) => env.save(patch),
}));

const { default: NotificationSettings } = await import("./NotificationSettings");

let root: Root;
let container: HTMLElement;

beforeEach(() => {
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

async function mount(permission: PermissionState, quiet: { on: boolean; from: string; to: string }) {
  env.permission = permission;
  env.settings = { quiet };
  await act(async () => root.render(<NotificationSettings />));
  await act(async () => undefined);
}

const buttons = () => [...container.querySelectorAll("button")].map((b) => b.textContent);

describe("notification page", () => {
  test.each([
    ["default", true],
    ["granted", false],
    ["denied", false],
  ] as const)("in state %s the turn-on button shows: %s", async (state, shown) => {
    await mount(state, { on: false, from: "22:00", to: "08:00" });
    expect(buttons().includes("开启")).toBe(shown);
  });

  test.each([
    ["22:00", "07:00", true],
    ["09:00", "18:00", false],
  ])("quiet hours %s to %s say (next day): %s", async (from, to, nextDay) => {
    await mount("granted", { on: true, from, to });
    expect(container.textContent?.includes("（次日）")).toBe(nextDay);
  });

  test("a failed save says so", async () => {
    env.save = async () => {
      throw new Error("offline");
    };
    await mount("granted", { on: false, from: "22:00", to: "08:00" });
    const toggle = container.querySelector<HTMLButtonElement>('[role="switch"]')!;
    await act(async () => toggle.click());
    expect(container.textContent).toContain("保存失败，请重试");
  });
});
