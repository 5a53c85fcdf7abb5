// What a failed microphone, camera or speaker says, in the main window's call and in the
// desktop's call window alike.
import { MediaDeviceFailure } from "livekit-client";
import { t } from "../shell/i18n";

export function deviceErrorText(e: unknown): string {
  const failure = MediaDeviceFailure.getFailure(e as Error);
  if (failure === MediaDeviceFailure.PermissionDenied) return t("没有麦克风/摄像头权限，请在系统或浏览器设置里允许", "No microphone/camera permission. Allow it in your system or browser settings");
  if (failure === MediaDeviceFailure.NotFound) return t("没有检测到麦克风或摄像头", "No microphone or camera detected");
  if (failure === MediaDeviceFailure.DeviceInUse) return t("设备被其它应用占用", "The device is in use by another app");
  return t("设备不可用：{error}", "Device unavailable: {error}", { error: e instanceof Error ? e.message : String(e) });
}

export const noMicrophoneText = () => t("没有检测到麦克风，无法通话", "No microphone detected, so you can’t call");
