// Short texts shared by the Me menu and the settings pages.
import { quietAt, type QuietHours } from "../core/notifications";
import { t } from "../shell/i18n";

export function quietSummary(quiet: QuietHours, now: Date): string {
  if (!quiet.on) return t("勿扰已关", "Do not disturb off");
  const base = t("勿扰 {from}–{to}", "Do not disturb {from}–{to}", { from: quiet.from, to: quiet.to });
  return quietAt(quiet, now) ? `${base} · ${t("勿扰中", "On now")}` : base;
}

/** Red badge text of a count. */
export function badgeText(n: number): string {
  return n > 99 ? "99+" : String(n);
}

/** The version text without a build number in full-width parentheses. */
export function shortVersion(version: string): string {
  const cut = version.indexOf("（");
  return cut < 0 ? version : version.slice(0, cut);
}

/** The current route's fragment up to its query. */
export function routeWithoutQuery(hash: string): string {
  const cut = hash.indexOf("?");
  return cut < 0 ? hash : hash.slice(0, cut);
}
