// The about and updates page: version, software update, launch at login and feedback.
import { useEffect, useState } from "react";
import { CLOUD } from "../onboarding/cloud";
import { locale, t } from "../shell/i18n";
import { appVersion, isDesktopHost, isMacDesktop, isNativeApp, isWindowsDesktop, nativePlatform, setAutostart } from "../shell/platform";
import { SettingsBadge, SettingsPage, SettingsRow, SettingsSection, SettingsSwitch, useSettingsToast } from "../shell/settingsKit";
import { checkUpdateNow, useUpdateState } from "../shell/UpdateBanner";
import { Button } from "../shell/ui";
import { FeedbackForm } from "./FeedbackForm";

function platformLabel(): string {
  if (isNativeApp) return nativePlatform === "ios" ? t("iPhone 版", "iPhone") : t("安卓版", "Android");
  if (isWindowsDesktop) return t("Windows 版", "Windows");
  if (isMacDesktop) return t("Mac 版", "Mac");
  if (isDesktopHost) return t("Linux 版", "Linux");
  return t("网页版", "Web");
}

function UpdateRow({ onToast }: { onToast: (text: string) => void }) {
  const state = useUpdateState();
  const [restarting, setRestarting] = useState(false);
  let desc: string;
  if (state.kind === "checking") desc = t("正在检查…", "Checking…");
  else if (state.kind === "latest") {
    const time = new Date(state.at).toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
    desc = t("已是最新版本（{time} 检查）", "You’re up to date (checked {time})", { time });
  } else if (state.kind === "ready") desc = t("新版本 {v} 已下载好，重启即可完成更新", "Version {v} is downloaded. Restart to finish updating", { v: state.ready.version });
  else if (state.kind === "error") desc = t("暂时连不上更新服务器，稍后再试", "Can’t reach the update server. Try again later");
  else desc = t("启动时和每 6 小时自动检查，后台下载好后提示重启", "Checks on launch and every 6 hours, then asks you to restart once downloaded");

  const check = () =>
    void checkUpdateNow().then((s) => {
      if (s.kind === "latest") onToast(t("已是最新版本", "You’re up to date"));
    });
  const restart = (run: () => Promise<void>) => {
    setRestarting(true);
    run().catch(() => setRestarting(false));
  };
  return (
    <SettingsRow title={t("软件更新", "Software update")} desc={desc}>
      {state.kind === "ready" ? (
        <Button kind="primary" size="sm" disabled={restarting} onClick={() => restart(state.ready.restart)}>
          {restarting ? t("正在重启…", "Restarting…") : t("重启更新", "Restart to update")}
        </Button>
      ) : (
        <Button size="sm" disabled={state.kind === "checking"} onClick={check}>
          {t("检查更新", "Check for updates")}
        </Button>
      )}
    </SettingsRow>
  );
}

function AutostartSection({ onToast }: { onToast: (text: string) => void }) {
  const [on, setOn] = useState<boolean | null>(null);
  useEffect(() => {
    setAutostart().then(setOn, () => undefined);
  }, []);
  if (on === null) return null;
  const change = (next: boolean) =>
    setAutostart(next).then(
      (now) => {
        setOn(now);
        onToast(now ? t("已开启开机自启动", "Launch at startup turned on") : t("已关闭开机自启动", "Launch at startup turned off"));
      },
      () => onToast(t("设置开机自启动失败，请重试", "Couldn’t change launch at startup. Please try again")),
    );
  const desc = isWindowsDesktop
    ? t(
        "登录 Windows 后自动在托盘里运行，不弹窗口，新消息照常提醒。点关闭按钮只会收进托盘，要彻底退出请右键托盘图标选「退出」",
        "Runs in the tray after you sign in to Windows, without opening a window; new messages still alert you. Closing the window only hides it to the tray — right-click the tray icon and choose Quit to exit.",
      )
    : t(
        "登录系统后自动在托盘里运行，不弹窗口，新消息照常提醒。点关闭按钮只会收进托盘，要彻底退出请右键托盘图标选「退出」",
        "Runs in the tray after you sign in, without opening a window; new messages still alert you. Closing the window only hides it to the tray — right-click the tray icon and choose Quit to exit.",
      );
  return (
    <SettingsSection title={t("桌面客户端", "Desktop app")}>
      <SettingsRow title={t("开机自启动", "Launch at startup")} desc={desc}>
        <SettingsSwitch on={on} label={t("开机自启动", "Launch at startup")} onChange={(next) => void change(next)} />
      </SettingsRow>
    </SettingsSection>
  );
}

export default function AboutSection({ onBack }: { onBack?: () => void }) {
  const toast = useSettingsToast(2600);
  const [version, setVersion] = useState("");
  useEffect(() => {
    appVersion().then(setVersion, () => undefined);
  }, []);

  return (
    <SettingsPage title={t("关于与更新", "About and updates")} onBack={onBack}>
      <div style={{ display: "flex", alignItems: "center", gap: 16, padding: 16, background: "var(--surface)", border: "1px solid var(--line)", borderRadius: 10 }}>
        <img src="favicon.svg" alt="" width={56} height={56} style={{ borderRadius: 12 }} />
        <div>
          <div style={{ fontSize: 18, fontWeight: 600 }}>Qevo</div>
          <div data-about-version="" style={{ fontSize: 13, color: "var(--ink-3)" }}>
            {platformLabel()}
            {version && ` · ${t("版本 {v}", "Version {v}", { v: version })}`}
          </div>
        </div>
      </div>
      <SettingsSection title={t("更新｜标题", "Updates")}>
        {isDesktopHost ? (
          <UpdateRow onToast={toast.show} />
        ) : (
          <SettingsRow
            title={t("软件更新", "Software update")}
            desc={isNativeApp ? t("新版本通过应用商店或公司下发的安装包更新", "Updates come from the app store or installers provided by your company") : t("网页版总是最新的，刷新页面即可", "The web version is always current. Just refresh")}
          >
            <SettingsBadge>{t("自动", "Automatic")}</SettingsBadge>
          </SettingsRow>
        )}
      </SettingsSection>
      {isDesktopHost && !isMacDesktop && <AutostartSection onToast={toast.show} />}
      {CLOUD && <FeedbackForm version={version} onSent={() => toast.show(t("已收到，谢谢！我们会尽快处理", "Got it, thanks! We’ll look into it soon"))} />}
      {toast.element}
    </SettingsPage>
  );
}
