// The second factor's settings section: set up with a QR code and the secret, confirm, turn off.
import { useState } from "react";
import { CloudError } from "../onboarding/cloud";
import { t } from "../shell/i18n";
import { Button, Tag, errorText, fieldStyle, toast } from "../shell/ui";
import { OpsApi, type OperatorIdentity } from "./OpsApi";
import { card, h2, note, time, useBusy } from "./format";

const pad = (n: number) => String(n).padStart(2, "0");

/** A refused code's text: after too many wrong codes, until when they are refused, on the reader's clock. */
export function codeErrorText(err: unknown, now = Date.now()): string {
  const until = err instanceof CloudError && err.code === "OTP_LOCKED" ? Date.parse(String(err.detail.locked_until ?? "")) : NaN;
  if (!Number.isFinite(until)) return errorText(err);
  const end = new Date(until);
  const sameDay = end.toDateString() === new Date(now).toDateString();
  const at = sameDay ? `${pad(end.getHours())}:${pad(end.getMinutes())}:${pad(end.getSeconds())}` : time(end.toISOString());
  return t("动态码错误次数太多，已锁定到 {time}，到时再试", "Too many wrong codes. Locked until {time}; try again then", { time: at });
}

/** The one code field: digits only, at most 6. */
export function OtpField({ value, onChange, label, placeholder, onEnter, focus = false }: { value: string; onChange: (v: string) => void; label: string; placeholder?: string; onEnter?: () => void; focus?: boolean }) {
  return (
    <input
      aria-label={label}
      placeholder={placeholder ?? t("6 位动态码", "6-digit code")}
      inputMode="numeric"
      autoComplete="one-time-code"
      autoFocus={focus}
      value={value}
      onChange={(e) => onChange(e.target.value.replace(/\D/g, "").slice(0, 6))}
      onKeyDown={(e) => e.key === "Enter" && /^\d{6}$/.test(value) && onEnter?.()}
      style={{ ...fieldStyle, width: 180, letterSpacing: 2 }}
    />
  );
}

export function OperatorTwoFactor({ me, onChanged }: { me: OperatorIdentity; onChanged: () => void }) {
  const [on, setOn] = useState(me.twofa);
  const [setup, setSetup] = useState<{ secret: string; png: string } | null>(null);
  const [code, setCode] = useState("");
  const [busy, run] = useBusy();

  const begin = () =>
    run(async () => {
      const r = await OpsApi.twofaSetup();
      const { default: QRCode } = await import("qrcode");
      setSetup({ secret: r.secret, png: await QRCode.toDataURL(r.otpauth, { width: 200, margin: 1 }) });
    });
  const finish = (op: "enable" | "disable") =>
    run(async () => {
      try {
        await OpsApi.twofa(op, code);
      } catch (err) {
        toast(codeErrorText(err), "err");
        return;
      }
      setOn(op === "enable");
      setSetup(null);
      setCode("");
      toast(op === "enable" ? t("已开启二次验证", "Two-step verification turned on") : t("已关闭二次验证", "Two-step verification turned off"));
      onChanged();
    });
  const ready = /^\d{6}$/.test(code);
  return (
    <section data-ops-2fa style={card}>
      <h2 style={{ ...h2, marginTop: 0, display: "flex", gap: 8, alignItems: "center" }}>
        {t("二次验证", "Two-step verification")}
        {on ? <Tag tone="green">{t("已开启", "On")}</Tag> : <Tag tone="amber">{t("未开启", "Off")}</Tag>}
      </h2>
      <p style={note}>
        {t(
          "开启后，每台设备每 12 小时要输一次验证器 App 的动态码。邮箱被盗也进不了这个后台。AI 令牌不受影响（令牌只能在验证过的会话里生成，可随时撤销）。",
          "When on, each device asks for an authenticator app code every 12 hours. Even if your email is stolen, no one can get into this console. AI tokens aren’t affected (they can only be created in a verified session and can be revoked anytime).",
        )}
      </p>
      {!on && !setup && (
        <Button kind="primary" busy={busy} onClick={() => void begin()}>
          {t("开启二次验证", "Turn on two-step verification")}
        </Button>
      )}
      {!on && setup && (
        <div style={{ display: "flex", gap: 16, flexWrap: "wrap" }}>
          <img src={setup.png} width={200} height={200} alt={t("二次验证二维码", "Two-step verification QR code")} />
          <div style={{ display: "flex", flexDirection: "column", gap: 8, minWidth: 240, flex: 1 }}>
            <span>{t("1. 用验证器 App（Google Authenticator、1Password、微软验证器等）扫左边的码；不能扫就手动输入密钥：", "1. Scan the code on the left with an authenticator app (Google Authenticator, 1Password, Microsoft Authenticator, etc.); if you can’t scan, enter the key manually:")}</span>
            <code data-2fa-secret style={{ userSelect: "all", wordBreak: "break-all" }}>{setup.secret}</code>
            <span>{t("2. 输入 App 上显示的 6 位动态码确认：", "2. Enter the 6-digit code shown in the app to confirm:")}</span>
            <OtpField value={code} onChange={setCode} label={t("动态码", "Code")} onEnter={() => void finish("enable")} />
            <div style={{ display: "flex", gap: 8 }}>
              <Button kind="primary" busy={busy} disabled={!ready} onClick={() => void finish("enable")}>
                {t("确认开启", "Confirm")}
              </Button>
              <Button onClick={() => (setSetup(null), setCode(""))}>{t("取消", "Cancel")}</Button>
            </div>
          </div>
        </div>
      )}
      {on && (
        <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
          <OtpField value={code} onChange={setCode} label={t("动态码", "Code")} onEnter={() => void finish("disable")} />
          <Button kind="danger" busy={busy} disabled={!ready} onClick={() => void finish("disable")}>
            {t("关闭二次验证", "Turn off two-step verification")}
          </Button>
        </div>
      )}
    </section>
  );
}
