// The appearance and language page, with the translation target and the built-in AI section that
// the AI assistant page places too.
import { lazy, Suspense, useEffect, useState, useSyncExternalStore } from "react";
import { frequentContactsEnabled, setFrequentContacts } from "../chat/conversations/convList";
import { lang, LANGS, switchLang, t, type LangCode } from "../shell/i18n";
import { assistConfig, type AssistConfig } from "../ai/AssistApi";
import { notifyTranslationChanged as bumpTranslation, readAssistData as readAssist, targetLang, TRANSLATE_LANGS, writeAssistData } from "../ai/translation";
import { isMacDesktop, isNativeApp, isWindowsDesktop } from "../shell/platform";
import { SettingsBadge, SettingsPage, SettingsRow, SettingsSection, SettingsSwitch, useSettingsToast } from "../shell/settingsKit";
import { fieldStyle, useClientVersion } from "../shell/ui";

const DARK = "(prefers-color-scheme: dark)";

function useDarkScheme(): boolean {
  return useSyncExternalStore(
    (cb) => {
      const q = window.matchMedia(DARK);
      q.addEventListener("change", cb);
      return () => q.removeEventListener("change", cb);
    },
    () => window.matchMedia(DARK).matches,
  );
}

function appearanceWhere(): string {
  if (isNativeApp) return t("手机的显示设置", "your phone’s display settings");
  if (isWindowsDesktop) return t("Windows「设置 → 个性化 → 颜色」", "Windows Settings → Personalization → Colors");
  if (isMacDesktop) return t("Mac「系统设置 → 外观」", "Mac System Settings → Appearance");
  return t("系统的外观设置", "your system appearance settings");
}

export function MyLanguageRow({ onToast }: { onToast: (text: string) => void }) {
  useClientVersion();
  const assist = readAssist();
  const autoRooms = assist.auto_rooms?.length ?? 0;
  let desc = t("外语消息翻译成这个语言", "Messages in other languages are translated into this one");
  if (!assist.lang) desc += t("（当前按系统语言）", " (currently your system language)");
  if (autoRooms > 0) desc += ` · ${t("{n} 个会话开了自动翻译", "Auto-translate on in {n} chats", { n: autoRooms })}`;
  const change = (code: string) =>
    writeAssistData({ lang: code }).then(
      () => {
        bumpTranslation();
        onToast(t("已保存", "Saved"));
      },
      () => onToast(t("保存失败", "Couldn’t save")),
    );
  return (
    <SettingsRow title={t("我的语言", "My language")} desc={desc}>
      <select aria-label={t("我的语言", "My language")} value={targetLang()} onChange={(e) => void change(e.target.value)} style={{ ...fieldStyle, width: "auto" }}>
        {TRANSLATE_LANGS.map((l) => (
          <option key={l.code} value={l.code}>
            {l.name}
          </option>
        ))}
      </select>
    </SettingsRow>
  );
}

let lastAssist: AssistConfig | null = null;
// The administration dialog of the built-in AI, loaded the first time an administrator opens it.
const AssistAdminDialog = lazy(() => import("../admin/AssistAdmin").then((m) => ({ default: m.AssistAdminDialog })));

export function AiServiceSection({ onToast, id }: { onToast: (text: string) => void; id?: string }) {
  const [config, setConfig] = useState(lastAssist);
  const [adminOpen, setAdminOpen] = useState(false);
  useEffect(() => {
    let live = true;
    assistConfig(true).then(
      (c) => {
        lastAssist = c;
        if (live) setConfig(c);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  if (!config) return null;
  return (
    <SettingsSection
      id={id}
      title={t("AI 服务（内置小模型）", "AI service (built-in models)")}
      desc={t("翻译、摘要、分拣、会议纪要等由平台内置的 AI 完成，默认用你所在组织选定的模型。", "Translation, summaries, triage and meeting notes are done by the built-in AI, using your organization’s chosen model by default.")}
    >
      {config.enabled ? (
        <>
          <MyLanguageRow onToast={onToast} />
          <SettingsRow
            title={t("内置 AI 模型", "Built-in AI model")}
            desc={t(
              "聊天页右上角 ✦ 可总结会话、开自动翻译；会话列表顶部「AI 分拣」帮你先看要紧的；会议结束卡片上可生成纪要。",
              "Use ✦ at the top right of a chat to summarize or auto-translate; AI triage at the top of the chat list shows what matters first; meeting-ended cards can generate notes.",
            )}
          >
            <span style={{ fontSize: 13, color: "var(--ink-2)" }}>{config.features?.translate?.model || t("组织默认", "Organization default")}</span>
          </SettingsRow>
        </>
      ) : (
        <SettingsRow title={t("组织管理员已关闭内置 AI（翻译、摘要、分拣、纪要）。", "Your organization admin turned off built-in AI (translation, summaries, triage, notes).")} />
      )}
      {config.is_admin && (
        <SettingsRow title={t("组织 AI 服务设置", "Organization AI service settings") + t("（管理员）", " (admin)")} desc={t("模型、密钥、用量", "Models, keys, usage")} onClick={() => setAdminOpen(true)} />
      )}
      {adminOpen && (
        <Suspense fallback={null}>
          <AssistAdminDialog onClose={() => setAdminOpen(false)} />
        </Suspense>
      )}
    </SettingsSection>
  );
}

export default function AppearancePage({ onBack }: { onBack?: () => void }) {
  useClientVersion();
  const dark = useDarkScheme();
  const toast = useSettingsToast(2600);
  const [frequent, setFrequent] = useState<boolean | null>(null);
  const shownFrequent = frequent ?? frequentContactsEnabled();
  const toggleFrequent = (on: boolean) => {
    setFrequent(on);
    setFrequentContacts(on).then(
      () => setFrequent(null),
      () => {
        setFrequent(null);
        toast.show(t("保存失败，请检查网络后重试", "Couldn’t save. Check your network and try again"));
      },
    );
  };

  return (
    <SettingsPage title={t("外观与语言", "Appearance and language")} onBack={onBack}>
      <SettingsSection
        title={t("外观", "Appearance")}
        desc={t("浅色 / 深色跟随系统，在{where}里切换，应用会立即跟着变。", "Light / dark follows your system. Change it in {where} and the app updates right away.", { where: appearanceWhere() })}
      >
        <SettingsRow title={t("颜色模式", "Color mode")} desc={t("跟随系统", "System")}>
          <SettingsBadge tone="brand">{dark ? t("当前：深色", "Now: dark") : t("当前：浅色", "Now: light")}</SettingsBadge>
        </SettingsRow>
      </SettingsSection>
      <SettingsSection title={t("会话列表", "Chat list")}>
        <SettingsRow
          title={t("显示常用联系人", "Show frequent contacts")}
          desc={t("消息列表顶部按最近互动显示 5–8 个常聊的人，点头像直接进单聊。多端同步。", "Shows 5–8 people you chat with most at the top of the list. Tap a photo to open a direct chat. Syncs across devices.")}
        >
          <SettingsSwitch on={shownFrequent} label={t("显示常用联系人", "Show frequent contacts")} onChange={toggleFrequent} />
        </SettingsRow>
      </SettingsSection>
      <SettingsSection title={t("语言", "Language")}>
        <SettingsRow title={t("界面语言", "Language")} desc={t("切换后页面会刷新。还没有翻译的文字显示英文", "The page reloads after switching. Texts not yet translated show in English")}>
          <select aria-label={t("界面语言", "Language")} value={lang} onChange={(e) => switchLang(e.target.value as LangCode)} style={{ ...fieldStyle, width: "auto" }}>
            {LANGS.map((l) => (
              <option key={l.code} value={l.code}>
                {l.name}
              </option>
            ))}
          </select>
        </SettingsRow>
        <MyLanguageRow onToast={toast.show} />
      </SettingsSection>
      <AiServiceSection onToast={toast.show} />
      {toast.element}
    </SettingsPage>
  );
}
