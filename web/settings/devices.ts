// What the devices page lists: the account's sessions without those of connected AIs.
import { locale, t } from "../shell/i18n";

export interface MatrixDevice {
  device_id: string;
  display_name?: string;
  last_seen_ts?: number;
  last_seen_ip?: string;
}

/** Connected AIs sign in as devices of the user; they are told apart by their grants, not their names. */
export function listedDevices(devices: MatrixDevice[], own: string, aiDeviceIds: ReadonlySet<string>): MatrixDevice[] {
  return devices
    .filter((d) => !aiDeviceIds.has(d.device_id))
    .sort((a, b) => (a.device_id === own ? -1 : b.device_id === own ? 1 : (b.last_seen_ts ?? 0) - (a.last_seen_ts ?? 0)));
}

export function activityText(lastSeen: number | undefined, now: number): string {
  if (!lastSeen) return "";
  const minutes = (now - lastSeen) / 60_000;
  if (minutes < 2) return t("刚刚活跃", "Active just now");
  if (minutes < 60) return t("{n} 分钟前活跃", "Active {n} min ago", { n: Math.round(minutes) });
  if (minutes < 1440) return t("{n} 小时前活跃", "Active {n} h ago", { n: Math.round(minutes / 60) });
  return t("{date} 活跃", "Active {date}", { date: new Date(lastSeen).toLocaleDateString(locale) });
}
