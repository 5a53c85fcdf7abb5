import "../core/testEnv.testutil";
import { describe, expect, it, vi } from "vitest";

vi.mock("./CallEngine", () => ({ isMeetingHost: () => false }));
vi.mock("./callMedia", () => ({ fakeMedia: () => false }));
vi.mock("./MeetingControls", () => ({ EndButton: () => null, HandButton: () => null, InviteButton: () => null }));
vi.mock("./meetingFeatures", () => ({}));

const { mediaShortcut } = await import("./CallControls");
const { checkedDevice, deviceLabel } = await import("./deviceMenu");

describe("the media shortcuts", () => {
  const key = (code: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "shiftKey" | "altKey", boolean>>) => ({ code, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
  it.each([
    ["Ctrl+Shift+D", key("KeyD", { ctrlKey: true, shiftKey: true }), "mic"],
    ["Cmd+Shift+V", key("KeyV", { metaKey: true, shiftKey: true }), "camera"],
    ["Ctrl+D without Shift", key("KeyD", { ctrlKey: true }), null],
    ["Shift+V without Ctrl or Cmd", key("KeyV", { shiftKey: true }), null],
    ["Ctrl+Alt+Shift+D", key("KeyD", { ctrlKey: true, shiftKey: true, altKey: true }), null],
    ["Ctrl+Shift+E", key("KeyE", { ctrlKey: true, shiftKey: true }), null],
  ])("%s", (_name, e, want) => {
    expect(mediaShortcut(e)).toBe(want);
  });
});

describe("the device menu", () => {
  it.each([
    ["audioinput", { label: "USB Mic", deviceId: "abcdef" }, "USB Mic"],
    ["audioinput", { label: "", deviceId: "abcdef" }, "麦克风 abcd"],
    ["videoinput", { label: "", deviceId: "12" }, "摄像头 12"],
    ["audiooutput", { label: "", deviceId: "zzzzzz" }, "扬声器 zzzz"],
  ] as const)("names a %s device %o", (kind, device, want) => {
    expect(deviceLabel(kind, device)).toBe(want);
  });

  it.each([
    ["the active device", "b", ["default", "a", "b"], "b"],
    ["the default one when none is active", undefined, ["a", "default"], "default"],
    ["the default one when the active one is gone", "gone", ["default", "a"], "default"],
    ["nothing without either", undefined, ["a", "b"], undefined],
  ])("checks %s", (_name, id, ids, want) => {
    expect(checkedDevice(id, ids.map((deviceId) => ({ deviceId })))).toBe(want);
  });
});
