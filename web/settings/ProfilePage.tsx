// The profile page: photo, name and the published time zone.
import { useRef, useState, type KeyboardEvent } from "react";
import { myName, profileOf, setMyAvatar, setMyName } from "../core/people";
import { myId } from "../core/sessions";
import { locale, t } from "../shell/i18n";
import { SettingsPage, SettingsRow, SettingsSection, useSettingsToast } from "../shell/settingsKit";
import { Avatar, fieldStyle, Spinner, useClientVersion, useNow } from "../shell/ui";
import { deviceZone, profileZone, setTzMode, TIMEZONE_CHOICES, tzMode, zoneLabel } from "./tz";
import "./settings.css";

export const NAME_MAX = 40;

/** Runs one action at a time: controls are disabled meanwhile and the outcome is toasted. */
function useGuard(show: (text: string) => void) {
  const [busy, setBusy] = useState(false);
  const run = async (what: string, action: () => Promise<void>, ok = t("已保存", "Saved")) => {
    setBusy(true);
    try {
      await action();
      show(ok);
    } catch {
      show(t("{what}失败，请重试", "{what} failed. Please try again", { what }));
    } finally {
      setBusy(false);
    }
  };
  return { busy, run };
}

/** The name to save, or null when the typed text must not be saved. */
export function nameToSave(typed: string, current: string): string | null {
  const name = typed.trim();
  return name && name !== current ? name : null;
}

function localTime(zone: string, now: number): string {
  try {
    return new Intl.DateTimeFormat(locale, { timeZone: zone, hour: "2-digit", minute: "2-digit" }).format(now);
  } catch {
    return "";
  }
}

export default function ProfilePage({ onBack }: { onBack?: () => void }) {
  useClientVersion();
  const now = useNow();
  const toast = useSettingsToast();
  const { busy, run } = useGuard(toast.show);
  const [editing, setEditing] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [atLimit, setAtLimit] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const me = myId();
  const name = myName();
  const zone = profileZone(profileOf(me));
  const mode = tzMode();
  const device = deviceZone();

  const pickPhoto = () => fileInput.current?.click();
  const onFile = (file: File | undefined) => {
    if (!file) return;
    if (!file.type.startsWith("image/")) {
      toast.show(t("请选择图片文件", "Please choose an image file"));
      return;
    }
    setUploading(true);
    void run(t("上传头像", "Upload photo"), () => setMyAvatar(file), t("头像已更新", "Photo updated")).finally(() => setUploading(false));
  };

  const finishName = (typed: string) => {
    setEditing(false);
    setAtLimit(false);
    if (!typed.trim()) toast.show(t("名字不能为空", "The name can’t be empty"));
    const next = nameToSave(typed, name);
    if (next) void run(t("修改名字", "Change name"), () => setMyName(next));
  };
  const onNameKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && !e.nativeEvent.isComposing) {
      e.preventDefault();
      finishName(e.currentTarget.value);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      setEditing(false);
      setAtLimit(false);
    }
  };

  const zones = [...TIMEZONE_CHOICES] as string[];
  if (zone && !zones.includes(zone)) zones.push(zone);
  const selected = mode === "hidden" ? "hidden" : mode === "manual" && zone ? zone : "auto";
  const onZone = (value: string) => {
    const what = t("设置时区", "Set time zone");
    if (value === "auto" || value === "hidden") void run(what, () => setTzMode(value));
    else void run(what, () => setTzMode("manual", value));
  };
  const hidden = mode === "hidden";

  return (
    <SettingsPage title={t("个人资料", "Profile")} subtitle={t("同事在资料卡上看到的信息", "What colleagues see on your profile card")} onBack={onBack}>
      <div style={{ display: "flex", alignItems: "center", gap: 16, padding: 16, background: "var(--surface)", border: "1px solid var(--line)", borderRadius: 10 }}>
        <button type="button" title={t("更换头像", "Change photo")} disabled={busy} onClick={pickPhoto} className="profile-page-avatar">
          <Avatar id={me} name={name} size={72} />
          {uploading && (
            <span style={{ position: "absolute", inset: 0, borderRadius: "50%", background: "rgba(0,0,0,.35)", display: "grid", placeItems: "center", color: "#fff" }}>
              <Spinner size={20} />
            </span>
          )}
        </button>
        <div style={{ minWidth: 0, flex: 1 }}>
          <div style={{ fontSize: 18, fontWeight: 600 }}>{name}</div>
          <div style={{ fontSize: 12, color: "var(--ink-3)", userSelect: "text" }}>{me}</div>
          <button type="button" disabled={busy} onClick={pickPhoto} className="profile-page-button">
            {t("更换头像", "Change photo")}
          </button>
        </div>
        <input ref={fileInput} type="file" accept="image/*" hidden aria-label={t("更换头像", "Change photo")} onChange={(e) => { onFile(e.target.files?.[0]); e.target.value = ""; }} />
      </div>

      <SettingsSection title={t("基本信息", "Basic info")}>
        <SettingsRow
          title={t("名字", "Name")}
          desc={editing && atLimit ? t("名字最多 {n} 个字", "Names are at most {n} characters", { n: NAME_MAX }) : t("显示在消息、通讯录和资料卡上", "Shown in messages, the directory and your profile card")}
        >
          {editing ? (
            <input
              autoFocus
              aria-label={t("名字", "Name")}
              defaultValue={name}
              maxLength={NAME_MAX}
              onKeyDown={onNameKey}
              onChange={(e) => setAtLimit(e.currentTarget.value.length >= NAME_MAX)}
              onBlur={(e) => finishName(e.currentTarget.value)}
              style={{ ...fieldStyle, width: 200 }}
            />
          ) : (
            <>
              <span style={{ fontSize: 14 }}>{name}</span>
              <button type="button" title={t("点击修改名字", "Click to change your name")} disabled={busy} onClick={() => setEditing(true)} className="profile-page-button-2">
                {t("修改", "Change")}
              </button>
            </>
          )}
        </SettingsRow>
        <SettingsRow title={t("账号", "Username")}>
          <span style={{ fontSize: 13, color: "var(--ink-3)", userSelect: "text" }}>{me}</span>
        </SettingsRow>
      </SettingsSection>

      <SettingsSection
        title={t("时区", "Time zone")}
        desc={
          hidden
            ? t("不公开时，同事看不到你的当地时间，也不能「定时到你当地早上 9 点」。", "When hidden, colleagues can’t see your local time or schedule messages for 9 AM your time.")
            : t(
                "公开在你的资料卡上：同事能看到你的当地时间，给你定时消息时可以选「你当地早上 9 点」。出差换时区时，自动模式会跟着本机更新。",
                "Shown on your profile card: colleagues see your local time and can schedule messages for 9 AM your time. Automatic mode follows this device when you travel.",
              )
        }
      >
        <SettingsRow title={t("时区", "Time zone")} desc={zone && !hidden ? t("你的当地时间 {time}", "Your local time {time}", { time: localTime(zone, now) }) : undefined}>
          <select aria-label={t("时区", "Time zone")} value={selected} disabled={busy} onChange={(e) => onZone(e.target.value)} className="profile-page-field" style={fieldStyle}>
            <option value="auto">{t("自动（跟随本机：{tz}）", "Automatic (this device: {tz})", { tz: device ? zoneLabel(device) : "" })}</option>
            {zones.map((z) => (
              <option key={z} value={z}>
                {zoneLabel(z)}
              </option>
            ))}
            <option value="hidden">{t("不公开", "Hidden")}</option>
          </select>
        </SettingsRow>
      </SettingsSection>
      {toast.element}
    </SettingsPage>
  );
}
