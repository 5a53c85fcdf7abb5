// The notification page: system permission, quiet hours and what a notification shows.
import { useEffect, useState, type ReactNode } from "react";
import { getSettings, quietAt, saveSettings, type QuietHours } from "../core/notifications";
import { t } from "../shell/i18n";
import { isDesktopHost, isMacDesktop, isNativeApp, isWindowsDesktop, nativePlatform, notifyPermissionState, requestNotifyPermission, type PermissionState } from "../shell/platform";
import { SettingsBadge, SettingsPage, SettingsRow, SettingsSection, SettingsSwitch, useSettingsToast } from "../shell/settingsKit";
import { Button, fieldStyle, useClientVersion, useNow } from "../shell/ui";
import { quietSummary } from "./summaries";

const BADGES: Record<PermissionState, [string, "ok" | "warn" | "danger" | "muted"]> = {
  granted: [t("已允许", "Allowed"), "ok"],
  default: [t("未开启", "Off"), "warn"],
  denied: [t("已被系统拦截", "Blocked by system"), "danger"],
  unsupported: [t("不支持", "Not supported"), "muted"],
  unconfigured: [t("未配置推送", "Push not configured"), "muted"],
};

const WINDOW_HINT = () => t("开启后，窗口不在前台时也能收到新消息提醒", "Turn on to get new message alerts when the window isn’t in front");

export function permissionHelp(state: PermissionState, where: { native: boolean; ios: boolean; desktop: boolean; windows: boolean; mac: boolean }): string {
  if (state === "granted") return t("窗口不在前台时也会弹出新消息提醒", "You’ll get new message alerts even when the window isn’t in front");
  if (where.native) {
    if (state === "denied" && where.ios) return t("请到 iPhone「设置 → 通知」里找到本应用并允许通知", "Go to iPhone Settings → Notifications, find this app and allow notifications");
    if (state === "denied") return t("请到手机「设置 → 应用 → 通知」里允许本应用通知", "Go to your phone’s Settings → Apps → Notifications and allow notifications for this app");
    if (state === "unconfigured") return t("这个安装包没有配置手机推送，请联系管理员安装正式版", "This build has no push notifications configured. Ask your admin for the official version");
    return t("开启后，App 不在前台时也能收到新消息推送", "Turn on to get push notifications when the app isn’t open");
  }
  if (where.desktop) {
    if (state !== "denied") return WINDOW_HINT();
    if (where.windows) return t("请在 Windows「设置 → 系统 → 通知」里允许本应用通知", "Allow notifications for this app in Windows Settings → System → Notifications");
    if (where.mac) return t("请在 Mac「系统设置 → 通知」里找到本应用并允许通知", "Go to Mac System Settings → Notifications, find this app and allow notifications");
    return t("请在系统设置的「通知」里找到本应用并允许通知", "Open your system’s notification settings, find this app and allow notifications");
  }
  if (state === "denied") return t("已被浏览器拦截，请在地址栏左侧的网站设置里允许通知", "Blocked by your browser. Allow notifications in the site settings left of the address bar");
  if (state === "unsupported") return t("当前浏览器不支持通知", "This browser doesn’t support notifications");
  return WINDOW_HINT();
}

const WHERE = {
  native: isNativeApp,
  ios: nativePlatform === "ios",
  desktop: isDesktopHost,
  windows: isWindowsDesktop,
  mac: isMacDesktop,
};

/** Runs `fn` whenever the page becomes visible again. */
export function useOnVisible(fn: () => void): void {
  useEffect(() => {
    const onChange = () => document.visibilityState === "visible" && fn();
    document.addEventListener("visibilitychange", onChange);
    return () => document.removeEventListener("visibilitychange", onChange);
  }, [fn]);
}

export default function NotificationSettings({ onBack }: { onBack?: () => void }) {
  useClientVersion();
  const now = useNow();
  const toast = useSettingsToast(2600);
  const [state, setState] = useState<PermissionState | null>(null);
  const [read] = useState(() => () => void notifyPermissionState().then(setState, () => setState("unsupported")));
  useEffect(read, [read]);
  useOnVisible(read);

  const settings = getSettings();
  const quiet = settings.quiet;
  const preview = settings.push_preview !== false;
  const save = (patch: Record<string, unknown>) =>
    saveSettings(patch).then(
      () => toast.show(t("已保存", "Saved")),
      () => toast.show(t("保存失败，请重试", "Couldn’t save. Please try again")),
    );
  const saveQuiet = (patch: Partial<QuietHours>) => void save({ quiet: { ...quiet, ...patch } });
  const inForce = quietAt(quiet, new Date(now));

  const turnOn = () => void requestNotifyPermission().catch(() => undefined).finally(read);
  const title = isNativeApp ? t("手机通知", "Phone notifications") : isDesktopHost ? t("桌面通知", "Desktop notifications") : t("浏览器通知", "Browser notifications");
  const time = (label: string, value: string, key: "from" | "to"): ReactNode => (
    <input type="time" aria-label={label} value={value} onChange={(e) => e.target.value && saveQuiet({ [key]: e.target.value })} style={{ ...fieldStyle, width: 110 }} />
  );

  return (
    <SettingsPage title={t("通知", "Notifications")} subtitle={quietSummary(quiet, new Date(now))} onBack={onBack}>
      <SettingsSection title={t("通知权限", "Notification permission")} desc={t("由系统管理。没开的话，新消息只在打开应用时看得到。", "Managed by your system. If off, you only see new messages while the app is open.")}>
        <SettingsRow title={title} desc={state ? permissionHelp(state, WHERE) : t("正在读取…", "Loading…")}>
          {state && <SettingsBadge tone={BADGES[state][1]}>{BADGES[state][0]}</SettingsBadge>}
          {state === "default" && (
            <Button size="sm" kind="primary" onClick={turnOn}>
              {t("开启", "Turn on")}
            </Button>
          )}
        </SettingsRow>
      </SettingsSection>

      <SettingsSection title={t("勿扰", "Do not disturb")} desc={t("时段内不弹通知，消息照常收到。", "No alerts during these hours. Messages still arrive.")}>
        <SettingsRow
          title={t("勿扰时段", "Quiet hours")}
          desc={quiet.on && inForce ? <span style={{ color: "var(--brand)" }}>{t("当前正处于勿扰时段", "Quiet hours are on now")}</span> : t("每天固定时段自动静音", "Mute alerts at the same time every day")}
        >
          <SettingsSwitch on={quiet.on} label={t("勿扰时段", "Quiet hours")} onChange={(on) => saveQuiet({ on })} />
        </SettingsRow>
        {quiet.on && (
          <SettingsRow title={t("时段", "Hours")}>
            {time(t("勿扰开始", "Quiet hours start"), quiet.from, "from")}
            <span style={{ fontSize: 13, color: "var(--ink-3)" }}>{t("至", "to")}</span>
            {time(t("勿扰结束", "Quiet hours end"), quiet.to, "to")}
            {quiet.from > quiet.to && <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("（次日）", "(next day)")}</span>}
          </SettingsRow>
        )}
      </SettingsSection>

      <SettingsSection title={t("通知内容", "Notification content")}>
        <SettingsRow
          title={t("通知显示消息内容", "Show message content in notifications")}
          desc={t("关闭后手机通知只显示「你收到一条新消息」，不显示发送人和内容", "When off, phone notifications only say “You have a new message” without the sender or content")}
        >
          <SettingsSwitch on={preview} label={t("通知显示消息内容", "Show message content in notifications")} onChange={(on) => void save({ push_preview: on })} />
        </SettingsRow>
      </SettingsSection>

      <SettingsSection
        title={t("单个会话", "Individual chats")}
        desc={t("在消息列表里右键（手机长按）会话，可以单独设置免打扰。免打扰的会话被 @ 时仍会提醒。", "Right-click a chat in the list (long-press on mobile) to mute it. Muted chats still alert you when you’re @mentioned.")}
      />
      {toast.element}
    </SettingsPage>
  );
}
