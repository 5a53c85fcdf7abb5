import "../core/testEnv.testutil";
import { describe, expect, it, vi } from "vitest";
import { menuFeatures } from "../chat/actions/menuActions";
import { slots } from "../chat/slots";
import { driveSlots } from "../drive/driveSlots";
import { installFeatures, navEntries, type Feature, type ListSlot } from "./feature";

// Unread counts without an account: the chat entry shows this figure.
vi.mock("../core/conversations", async (original) => ({ ...(await original<typeof import("../core/conversations")>()), totalUnread: () => 3 }));

// The layout's module installs the list the way the page does.
const { FEATURES } = await import("./features");
await import("./App");

describe("the feature list", () => {
  it.each(FEATURES.map((f) => [f.name, f] as const))("%s has every entry in place", (_name, feature) => {
    for (const [name, entries] of Object.entries(feature.lists ?? {}) as Array<[ListSlot, Array<readonly [number, unknown]>]>) {
      for (const [, entry] of entries) expect(slots[name] as unknown[]).toContain(entry);
    }
    for (const [name, entry] of Object.entries(feature.slots ?? {})) expect(slots[name as keyof typeof slots]).toBe(entry);
    for (const [name, entry] of Object.entries(feature.menu ?? {})) expect(menuFeatures[name as keyof typeof menuFeatures]).toBe(entry);
    for (const [name, entry] of Object.entries(feature.drive ?? {})) expect(driveSlots[name as keyof typeof driveSlots]).toBe(entry);
  });

  it("orders the rail and the tried bodies by rank, not by the list's order", () => {
    expect(navEntries(FEATURES).map((e) => e.key)).toEqual(["chat", "ai-feed", "contacts", "work", "favorites", "drive"]);
    const ranked = FEATURES.flatMap((f) => (f.lists?.bodies ?? []).map(([rank, entry]) => ({ rank, entry }))).sort((a, b) => a.rank - b.rank);
    expect(slots.bodies).toEqual(ranked.map((r) => r.entry));
  });

  it("puts a late feature's entry at its rank and installs each feature once", () => {
    const before = [...slots.headerActions];
    const first = () => null;
    const late: Feature = { name: "late", lists: { headerActions: [[0, first]] } };
    installFeatures([late, late]);
    expect(slots.headerActions).toEqual([first, ...before]);
  });
});

describe("the layout's navigation", () => {
  it.each([
    ["rail", false, ["消息", "AI 动态", "通讯录", "工作台", "收藏", "空间"]],
    ["tab bar", true, ["消息", "通讯录", "空间", "工作台", "我"]],
  ])("the %s draws every feature's entry in rank order", async (_name, mobile, labels) => {
    const { act, createElement } = await import("react");
    const { createRoot } = await import("react-dom/client");
    const { NavRail, TabBar, routeView } = await import("./App");
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const host = document.createElement("div");
    const root = createRoot(host);
    const props = { view: routeView(["contacts"], mobile), go: () => undefined };
    await act(async () => root.render(createElement(mobile ? TabBar : NavRail, props)));
    const buttons = [...host.querySelectorAll("nav > button")].slice(mobile ? 0 : 1);
    expect(buttons.map((b) => b.textContent?.replace(/\d+$/, ""))).toEqual(labels);
    expect(buttons[0]?.textContent).toMatch(/3$/);
    expect(buttons.findIndex((b) => b.getAttribute("aria-current") === "page")).toBe(labels.indexOf("通讯录"));
    root.unmount();
  });
});
