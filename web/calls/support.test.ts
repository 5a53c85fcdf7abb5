import "../core/testEnv.testutil";
import { afterEach, describe, expect, it, vi } from "vitest";
import { callProblem, callsUnsupported } from "./support";

// What the window offers: WebRTC, media capture, and the devices it lists.
function windowWith(opts: { rtc: boolean; capture: boolean; devices?: string[] | "refused" }) {
  class PeerConnection {
    addTrack() {}
  }
  vi.stubGlobal("RTCPeerConnection", opts.rtc ? PeerConnection : undefined);
  const mediaDevices = opts.capture
    ? {
        getUserMedia: async () => new MediaStream(),
        enumerateDevices: async () => {
          if (opts.devices === "refused") throw new Error("denied");
          return (opts.devices ?? []).map((kind) => ({ kind, deviceId: kind, label: "" }));
        },
      }
    : undefined;
  Object.defineProperty(navigator, "mediaDevices", { configurable: true, value: mediaDevices });
}

afterEach(() => vi.unstubAllGlobals());

describe("call support", () => {
  it.each([
    ["no WebRTC (the desktop web view)", { rtc: false, capture: true, devices: ["audioinput"] }, "当前窗口不支持音视频通话"],
    ["no media capture", { rtc: true, capture: false }, "当前窗口无法使用麦克风和摄像头，不能通话"],
    ["no microphone", { rtc: true, capture: true, devices: ["videoinput", "audiooutput"] }, "没有检测到麦克风，无法通话"],
    ["a microphone", { rtc: true, capture: true, devices: ["audioinput"] }, null],
    ["devices that cannot be listed", { rtc: true, capture: true, devices: "refused" as const }, null],
  ])("%s", async (_name, opts, want) => {
    windowWith(opts);
    expect(await callProblem()).toBe(want);
  });

  it("generated media needs no device, but still WebRTC", async () => {
    windowWith({ rtc: true, capture: true, devices: [] });
    expect(await callProblem(true)).toBeNull();
    windowWith({ rtc: false, capture: true, devices: [] });
    expect(await callProblem(true)).toBe("当前窗口不支持音视频通话");
    expect(callsUnsupported()).toBe("当前窗口不支持音视频通话");
  });
});
