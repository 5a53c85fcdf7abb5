// The devices page: where this account is signed in, with remote sign-out.
import { useCallback, useEffect, useState } from "react";
import { currentSession } from "../core/index";
import { getClient } from "../core/sessions";
import { listAiGrants } from "../ai/AiGatewayApi";
import { listDevices, revokeDevice, type DeviceList } from "../onboarding/devices";
import { ConfirmDialog } from "../shell/dialogs";
import { locale, t } from "../shell/i18n";
import { SettingsBadge, SettingsPage, SettingsRow, SettingsSection, useSettingsToast } from "../shell/settingsKit";
import { Button, errorText, useNow } from "../shell/ui";
import { activityText, listedDevices, type MatrixDevice } from "./devices";

interface Loaded {
  devices: MatrixDevice[];
  qr: DeviceList;
}

async function load(): Promise<Loaded> {
  const client = getClient();
  const account = currentSession();
  const [matrix, qr, grants] = await Promise.all([
    client.getDevices(),
    account ? listDevices(account).catch((): DeviceList => ({ devices: [], revoked: [] })) : Promise.resolve<DeviceList>({ devices: [], revoked: [] }),
    listAiGrants().then((r) => r.grants ?? [], () => []),
  ]);
  const ai = new Set(grants.filter((g) => g.status !== "revoked" && g.device_id).map((g) => g.device_id!));
  return { devices: listedDevices(matrix.devices as MatrixDevice[], client.getDeviceId() ?? "", ai), qr };
}

export default function DevicesPage({ onBack }: { onBack?: () => void }) {
  const now = useNow();
  const toast = useSettingsToast(2600);
  const confirm = ConfirmDialog();
  const [data, setData] = useState<Loaded | null>(null);
  const [error, setError] = useState("");
  const [running, setRunning] = useState<string | null>(null);
  const own = getClient().getDeviceId() ?? "";

  const reload = useCallback(() => {
    load().then(
      (d) => {
        setData(d);
        setError("");
      },
      (err) => setError(errorText(err) || t("读取失败", "Couldn’t load")),
    );
  }, []);
  useEffect(reload, [reload]);

  const signOut = async (device: MatrixDevice, name: string) => {
    const ok = await confirm.ask({
      title: t("退出「{name}」？", "Sign out “{name}”?", { name }),
      body: t("那台设备会立即回到登录页，不需要密码。", "That device returns to the sign-in page right away. No password needed."),
      ok: t("退出", "Sign out"),
      danger: true,
    });
    const account = currentSession();
    if (!ok || !account) return;
    setRunning(device.device_id);
    try {
      const { pending } = await revokeDevice(account, device.device_id);
      toast.show(pending ? t("已退出该设备（它下次联网时会清除登录）", "Signed out (it clears the sign-in next time it’s online)") : t("已退出该设备", "Device signed out"));
      reload();
    } catch (err) {
      toast.show(errorText(err) || t("退出失败", "Couldn’t sign out"));
    } finally {
      setRunning(null);
    }
  };

  let rows;
  if (error) rows = <SettingsRow title={<span style={{ color: "var(--danger)" }}>{error}</span>} />;
  else if (!data) rows = <SettingsRow title={t("正在读取…", "Loading…")} />;
  else {
    const revoked = new Set(data.qr.revoked.map((r) => r.device_id));
    rows = data.devices.map((d) => {
      const name = d.display_name || d.device_id;
      const qr = data.qr.devices.find((q) => q.device_id === d.device_id);
      const isRevoked = revoked.has(d.device_id);
      let desc: string;
      if (isRevoked) desc = t("已拦截，等它下次联网时清除登录", "Blocked. Its sign-in clears next time it’s online");
      else {
        const where = qr?.ip ? [qr.ip, qr.location].filter(Boolean).join(" · ") : d.last_seen_ip;
        const created = qr?.created ? new Date(qr.created).toLocaleString(locale) : "";
        const when = activityText(d.last_seen_ts, now) || (created ? t("{time} 登录", "Signed in {time}", { time: created }) : "");
        desc = [where, when].filter(Boolean).join(" · ");
      }
      return (
        <div key={d.device_id} data-device={d.device_id}>
          <SettingsRow
            title={
              <span style={{ display: "inline-flex", alignItems: "center", gap: 6, flexWrap: "wrap" }}>
                <span style={isRevoked ? { textDecoration: "line-through", color: "var(--ink-3)" } : undefined}>{name}</span>
                {d.device_id === own && <SettingsBadge tone="brand">{t("本机", "This device")}</SettingsBadge>}
                {qr && <SettingsBadge>{t("扫码登录", "Sign in with QR code")}</SettingsBadge>}
                {isRevoked && <SettingsBadge tone="warn">{t("已退出", "Signed out")}</SettingsBadge>}
              </span>
            }
            desc={desc}
          >
            {d.device_id !== own && !isRevoked && (
              <Button size="sm" kind="danger" disabled={running !== null} onClick={() => void signOut(d, name)}>
                {running === d.device_id ? t("正在退出…", "Signing out…") : t("退出", "Sign out")}
              </Button>
            )}
          </SettingsRow>
        </div>
      );
    });
  }

  return (
    <SettingsPage title={t("登录设备", "Devices")} subtitle={t("本账号在哪些设备上登录着", "Where this account is signed in")} onBack={onBack}>
      <SettingsSection
        title={t("已登录的设备", "Signed-in devices")}
        desc={t("不认识的设备请立即退出，不需要输入密码。新设备登录时「账号安全」会发消息提醒你。", "Sign out any device you don’t recognize — no password needed. Account Security messages you when a new device signs in.")}
      >
        {rows}
      </SettingsSection>
      {confirm.element}
      {toast.element}
    </SettingsPage>
  );
}
