// The name this client gives its Matrix devices: the sign-in names the device the same way the QR login does.
import { BRAND } from "./index";
import { t } from "../shell/i18n";
import { hostBridge } from "../shell/hostBridge";
import { mobileShell } from "../shell/mobile";

export interface DeviceEnv {
  userAgent: string;
  desktopHost: boolean;
  native: "android" | "ios" | null;
}

function currentEnv(): DeviceEnv {
  const shell = mobileShell();
  return {
    userAgent: globalThis.navigator?.userAgent ?? "",
    desktopHost: hostBridge() !== undefined,
    native: shell?.isNative && shell.platform !== "web" ? shell.platform : null,
  };
}

function osName(ua: string): string {
  if (ua.includes("Windows")) return "Windows";
  if (ua.includes("Macintosh") || ua.includes("Mac OS X")) return "Mac";
  if (ua.includes("Linux")) return "Linux";
  return t("电脑", "Computer");
}

function browserName(ua: string): string {
  for (const [token, name] of [["Edg/", "Edge"], ["Firefox/", "Firefox"], ["Chrome/", "Chrome"], ["Safari/", "Safari"]]) {
    if (ua.includes(token!)) return name!;
  }
  return t("浏览器", "Browser");
}

export function deviceName(env: DeviceEnv = currentEnv()): string {
  const os = osName(env.userAgent);
  if (env.desktopHost) return BRAND + " " + os + " " + t("桌面端｜小写", "desktop");
  if (env.native === "android") return BRAND + " Android App";
  if (env.native === "ios") return BRAND + " iOS App";
  return BRAND + " " + t("网页版｜小写", "web") + "（" + os + " · " + browserName(env.userAgent) + "）";
}
