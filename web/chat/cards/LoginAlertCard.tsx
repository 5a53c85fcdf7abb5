// The security bot's sign-in alert: where and when the account signed in, and a way to sign that
// device out. Only the bot of the user's own server is believed; anyone else's copy stays a message.
import { useState } from "react";
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { currentSession } from "../../core/index";
import { getClient } from "../../core/sessions";
import { revokeDevice } from "../../onboarding/devices";
import { locale, t } from "../../shell/i18n";
import { ConfirmDialog } from "../../shell/dialogs";
import { Button } from "../../shell/ui";
import { serverPart } from "../../core/userIds";
import "../chat.css";

export const SECURITY_BOT_PREFIX = "@_dovrask_security:";
export const LOGIN_ALERT_KEY = "com.dovrask.login_alert";

export interface LoginAlert {
  device_id: string;
  name?: string;
  os?: string;
  browser?: string;
  ip?: string;
  location?: string;
  at?: number;
  ai?: boolean;
}


/** The alert an event carries, when it comes from the security bot of the user's own server. */
export function loginAlertOf(sender: string, content: Record<string, unknown>, me: string): LoginAlert | null {
  if (!sender.startsWith(SECURITY_BOT_PREFIX) || !me.includes(":") || serverPart(sender) !== serverPart(me)) return null;
  const alert = content[LOGIN_ALERT_KEY] as Record<string, unknown> | undefined;
  if (!alert || typeof alert !== "object" || Array.isArray(alert) || typeof alert.device_id !== "string") return null;
  return alert as unknown as LoginAlert;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

export function alertRows(a: LoginAlert): Array<[string, string]> {
  const rows: Array<[string, string]> = [[t("设备", "Device"), str(a.name)]];
  if (str(a.os) && a.os !== "未知系统") rows.push([t("系统", "System"), [a.os, str(a.browser)].filter(Boolean).join(" · ")]);
  rows.push([t("IP 地址", "IP address"), str(a.ip) || t("未知", "Unknown")]);
  rows.push([t("位置", "Location"), str(a.location) || t("未知", "Unknown")]);
  if (typeof a.at === "number") rows.push([t("时间", "Time"), new Date(a.at).toLocaleString(locale, { hour12: false })]);
  return rows;
}

type Step = { kind: "idle" } | { kind: "busy" } | { kind: "done"; text: string } | { kind: "failed"; text: string };

export function LoginAlertCard({ alert }: { alert: LoginAlert }) {
  const [step, setStep] = useState<Step>({ kind: "idle" });
  const confirm = ConfirmDialog();
  const own = alert.device_id === getClient().getDeviceId();
  const name = str(alert.name);

  const signOut = async () => {
    const ok = await confirm.ask({
      title: t("立即登出「{name}」？", "Sign out “{name}” now?", { name }),
      body: t("那台设备会立即回到登录页。", "That device returns to the sign-in page right away."),
      danger: true,
      ok: t("登出", "Sign out"),
    });
    const account = currentSession();
    if (!ok || !account) return;
    setStep({ kind: "busy" });
    try {
      await revokeDevice(account, alert.device_id);
      setStep({ kind: "done", text: t("已登出该设备", "Device signed out") });
    } catch (err) {
      const message = err instanceof Error ? err.message : "";
      if (message.includes("没有这台设备")) setStep({ kind: "done", text: t("该设备已经退出", "That device is already signed out") });
      else setStep({ kind: "failed", text: message || t("登出失败", "Couldn’t sign out") });
    }
  };

  return (
    <div data-login-alert style={{ minWidth: 240, maxWidth: 340, border: "1px solid var(--line)", borderRadius: 10, padding: 12, background: "var(--surface)" }}>
      <div className="login-alert-card-title">{alert.ai ? t("有 AI 获授权登录你的账号", "An AI was authorized to sign in to your account") : t("新设备登录提醒", "New device sign-in")}</div>
      <div style={{ display: "grid", gridTemplateColumns: "auto 1fr", gap: "4px 12px", fontSize: 13 }}>
        {alertRows(alert).map(([label, value]) => (
          <div key={label} style={{ display: "contents" }}>
            <span style={{ color: "var(--ink-3)" }}>{label}</span>
            <span style={{ overflowWrap: "anywhere" }}>{value}</span>
          </div>
        ))}
      </div>
      <div style={{ marginTop: 10, fontSize: 13 }}>
        {own ? (
          <span style={{ color: "var(--ink-2)" }}>{t("就是这台设备。", "This is that device.")}</span>
        ) : step.kind === "done" ? (
          <span role="status" style={{ color: "var(--ink-2)" }}>{step.text}</span>
        ) : (
          <>
            <Button kind="danger" size="sm" busy={step.kind === "busy"} disabled={step.kind === "busy"} onClick={() => void signOut()}>
              {step.kind === "busy" ? t("正在登出…", "Signing out…") : t("不是我，立即登出", "Not me, sign it out")}
            </Button>
            {step.kind === "failed" && <div role="alert" style={{ color: "var(--danger)", marginTop: 6 }}>{step.text}</div>}
            <div className="login-alert-card-note">{t("是你本人登录的可以忽略。也可以在「我 → 登录设备」里管理。", "If it was you, you can ignore this. You can also manage devices in Me → Devices.")}</div>
          </>
        )}
      </div>
      {confirm.element}
    </div>
  );
}

/** The body renderer: the card for a genuine alert, else nothing (the plain body draws it). */
export function renderLoginAlert(event: MatrixEvent, _room: Room) {
  const alert = loginAlertOf(event.getSender() ?? "", (event.getContent() ?? {}) as Record<string, unknown>, getClient().getUserId() ?? "");
  return alert ? <LoginAlertCard alert={alert} /> : null;
}
