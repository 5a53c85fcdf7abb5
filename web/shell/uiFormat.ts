// Small texts many views share; nothing here loads the chat core, so data modules can use them too.
import { lang, locale, t } from "./i18n";

const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

/**
 * "Just now" under a minute and "{n} min ago" under an hour; with `reach` "day" also "{n} h ago" under
 * a day, with "month" also "{n} d ago" under 30 days (hours and days rounded when `round`, else cut).
 * Empty beyond that, where each view shows a date its own way. A time ahead of `now` reads "Just now".
 */
export function timeAgo(ms: number, now: number, reach: "hour" | "day" | "month" = "hour", round = false): string {
  const diff = now - ms;
  if (diff < MINUTE_MS) return t("刚刚", "Just now");
  if (diff < HOUR_MS) return t("{n} 分钟前", "{n} min ago", { n: Math.floor(diff / MINUTE_MS) });
  const whole = round ? Math.round : Math.floor;
  if (reach !== "hour" && diff < DAY_MS) return t("{n} 小时前", "{n} h ago", { n: whole(diff / HOUR_MS) });
  if (reach === "month" && diff < 30 * DAY_MS) return t("{n} 天前", "{n} d ago", { n: whole(diff / DAY_MS) });
  return "";
}

/** Minutes ":" two-digit seconds. A length rounds to the nearest second; a running clock cuts. */
export function minuteClock(ms: number, seconds: "round" | "cut" = "round"): string {
  const s = seconds === "round" ? Math.round(ms / 1000) : Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** `toFixed` with the page's decimal sign: "1.5" in English, "1,5" in German; no grouping, as `toFixed`. */
export const fixed = (n: number, digits: number): string =>
  n.toLocaleString(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false });

/** Names each in 「」, run together: 「A」「B」. */
export const quoteNames = (list: ReadonlyArray<{ name: string }>): string => list.map((o) => "「" + o.name + "」").join("");

/** The AI tag of a change: "ai:{agent}" with "|confirmed" once the person confirmed it; empty for none. */
export function viaLabel(tag: string | undefined | null): string {
  if (!tag) return "";
  const agent = tag.replace(/^ai:/, "").replace("|confirmed", "");
  const base = t("经 {agent}", "Via {agent}", { agent });
  return tag.includes("|confirmed") ? `${base} · ${t("本人已确认", "Confirmed by sender")}` : base;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** A message's time in the conversation list: the clock today, "Yesterday", the date this year, else the full date. */
export function shortTime(ts: number | null | undefined, now = new Date()): string {
  if (!ts) return "";
  const d = new Date(ts);
  const sameDay = (a: Date, b: Date) =>
    a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  if (sameDay(d, now)) return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(d, yesterday)) return t("昨天", "Yesterday");
  if (d.getFullYear() === now.getFullYear()) {
    if (lang === "zh" || lang === "zh-Hant") return `${d.getMonth() + 1}月${d.getDate()}日`;
    return new Intl.DateTimeFormat(locale, { month: "short", day: "numeric" }).format(d);
  }
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()}`;
}
