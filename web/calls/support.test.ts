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

  // The desktop host without WebRTC carries calls in its call window when a browser is installed.
  it.each([
    ["a browser for the call window", { available: true }, null],
    ["no browser for it", { available: false }, "在 Linux 上通话需要安装 Chromium 浏览器（chromium 软件包）"],
    ["a host that cannot say", "fails" as const, "在 Linux 上通话需要安装 Chromium 浏览器（chromium 软件包）"],
  ])("in the desktop host with %s", async (_name, reply, want) => {
    vi.resetModules();
    windowWith({ rtc: false, capture: true, devices: [] });
    const invoke = vi.fn(async (cmd: string) => {
      if (reply === "fails") throw new Error(`no ${cmd}`);
      return reply;
    });
    vi.stubGlobal("__DOVRASK_HOST__", { invoke, listen: vi.fn() });
    const fresh = await import("./support");
    expect(await fresh.callProblem()).toBe(want);
    expect(fresh.callsUnsupported()).toBe(want);
    expect(invoke).toHaveBeenCalledTimes(1);
  });
});
