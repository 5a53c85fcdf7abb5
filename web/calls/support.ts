// Whether this window can carry a call at all, asked before anything is sent: a ring or a meeting
// record from a client that cannot connect would tell the others a call happened.
import { isBrowserSupported } from "livekit-client";
import { t } from "../shell/i18n";
import { callWindowAnswer, callWindowOffered, usesCallWindow } from "./callWindowLink";

/** Why this window cannot carry calls (no WebRTC or no media capture); null when it can. */
export function callsUnsupported(): string | null {
  // Not yet answered counts as offered: the start asks again and waits for the answer.
  if (usesCallWindow()) return callWindowOffered() === false ? noBrowserText() : null;
  if (!isBrowserSupported()) return t("当前窗口不支持音视频通话", "Calls aren’t supported in this window");
  if (typeof navigator === "undefined" || typeof navigator.mediaDevices?.getUserMedia !== "function") {
    return t("当前窗口无法使用麦克风和摄像头，不能通话", "This window can’t use a microphone or camera, so calls aren’t available");
  }
  return null;
}

/**
 * Why a call cannot start here; null when it can. Every call needs a microphone; a video call
 * without a camera still goes ahead with sound. Generated test media needs no device.
 */
export async function callProblem(generated = false): Promise<string | null> {
  // The call window finds its own devices.
  if (usesCallWindow()) return (await callWindowAnswer()) ? null : noBrowserText();
  const unsupported = callsUnsupported();
  if (unsupported || generated) return unsupported;
  let devices: MediaDeviceInfo[];
  try {
    devices = await navigator.mediaDevices.enumerateDevices();
  } catch {
    // Listing refused: the microphone request itself will say what is wrong.
    return null;
  }
  return devices.some((d) => d.kind === "audioinput") ? null : t("没有检测到麦克风，无法通话", "No microphone detected, so you can’t call");
}

const noBrowserText = () => t("在 Linux 上通话需要安装 Chromium 浏览器（chromium 软件包）", "Calls on Linux need the Chromium browser (the chromium package)");
