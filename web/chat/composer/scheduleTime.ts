// Wall times in IANA zones for scheduled messages: an instant's date in a zone, the instant of
// a wall time, the next occurrence of a time of day, and the texts that show a send time.
import { lang, locale, t } from "../../shell/i18n";

export interface ZonedDate {
  y: number;
  mo: number;
  d: number;
  h: number;
  mi: number;
  wd: "Sun" | "Mon" | "Tue" | "Wed" | "Thu" | "Fri" | "Sat";
}

export const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"] as const;
const DAY_MS = 86_400_000;

const formatters = new Map<string, Intl.DateTimeFormat>();
function formatterFor(tz: string): Intl.DateTimeFormat {
  let f = formatters.get(tz);
  if (!f) {
    // eslint-disable-next-line qevo/page-locale -- the zone's date parts are read back as numbers and English weekday codes, never shown
    f = new Intl.DateTimeFormat("en-US", { timeZone: tz, hourCycle: "h23", year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", weekday: "short" });
    formatters.set(tz, f);
  }
  return f;
}

export function zonedDate(ms: number, tz: string): ZonedDate {
  const parts: Record<string, string> = {};
  for (const p of formatterFor(tz).formatToParts(ms)) parts[p.type] = p.value;
  return { y: +parts.year, mo: +parts.month, d: +parts.day, h: +parts.hour % 24, mi: +parts.minute, wd: parts.weekday as ZonedDate["wd"] };
}

const utcOf = (z: { y: number; mo: number; d: number; h: number; mi: number }) => Date.UTC(z.y, z.mo - 1, z.d, z.h, z.mi);

/** The instant a wall clock in the zone shows these fields; a time a clock change skips lands next to it. */
export function instantOf(y: number, mo: number, d: number, h: number, mi: number, tz: string): number {
  const target = utcOf({ y, mo, d, h, mi });
  let guess = target;
  for (let i = 0; i < 3; i++) {
    const diff = utcOf(zonedDate(guess, tz)) - target;
    if (diff === 0) break;
    guess -= diff;
  }
  return guess;
}

export interface NextOptions {
  from?: number;
  /** 0 = Sunday. */
  weekday?: number;
  skipWeekend?: boolean;
  /** Start looking tomorrow: "next Monday" said on a Monday means the one after. */
  notToday?: boolean;
}

export function nextOccurrence(h: number, mi: number, tz: string, opts: NextOptions = {}): number {
  const from = opts.from ?? Date.now();
  const at = (ms: number) => {
    const z = zonedDate(ms, tz);
    return instantOf(z.y, z.mo, z.d, h, mi, tz);
  };
  let cand = at(opts.notToday ? from + DAY_MS : from);
  const wrong = (ms: number) => {
    const wd = WEEKDAYS.indexOf(zonedDate(ms, tz).wd);
    return ms - from <= 60_000 || (opts.weekday !== undefined && wd !== opts.weekday) || (!!opts.skipWeekend && (wd === 0 || wd === 6));
  };
  for (let i = 0; i < 8 && wrong(cand); i++) cand = at(cand + DAY_MS);
  return cand;
}

export function hourIn(tz: string, now = Date.now()): number {
  const z = zonedDate(now, tz);
  return z.h + z.mi / 60;
}

const two = (n: number) => String(n).padStart(2, "0");
export const clockText = (z: ZonedDate) => `${two(z.h)}:${two(z.mi)}`;
const sameDay = (a: ZonedDate, b: ZonedDate) => a.y === b.y && a.mo === b.mo && a.d === b.d;

export function isSameZonedDay(a: number, b: number, tz: string): boolean {
  return sameDay(zonedDate(a, tz), zonedDate(b, tz));
}

const ZH_WEEKDAYS = ["周日", "周一", "周二", "周三", "周四", "周五", "周六"];

export function sendTimeText(ms: number, tz: string, now = Date.now()): string {
  const z = zonedDate(ms, tz);
  const time = clockText(z);
  if (sameDay(z, zonedDate(now, tz))) return t("今天 {time}", "Today {time}", { time });
  if (sameDay(z, zonedDate(now + DAY_MS, tz))) return t("明天 {time}", "Tomorrow {time}", { time });
  if (lang === "zh") return `${z.mo}月${z.d}日 ${ZH_WEEKDAYS[WEEKDAYS.indexOf(z.wd)]} ${time}`;
  return `${new Intl.DateTimeFormat(locale, { timeZone: tz, weekday: "short", month: "short", day: "numeric" }).format(ms)} ${time}`;
}

export function cityOf(tz: string): string {
  return (tz.split("/").pop() ?? tz).replace(/_/g, " ");
}

export function deviceZone(): string {
  try {
    return Intl.DateTimeFormat(locale).resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

/** The value of a date-time field for an instant, in the zone. */
export function fieldValue(ms: number, tz: string): string {
  const z = zonedDate(ms, tz);
  return `${z.y}-${two(z.mo)}-${two(z.d)}T${two(z.h)}:${two(z.mi)}`;
}

export function parseFieldValue(value: string, tz: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(value);
  return m ? instantOf(+m[1], +m[2], +m[3], +m[4], +m[5], tz) : null;
}

export function nextWholeHour(tz: string, now = Date.now()): number {
  const z = zonedDate(now, tz);
  return instantOf(z.y, z.mo, z.d, z.h, 0, tz) + 3_600_000;
}

export interface SchedulePick {
  ts: number;
  tz: string;
  label: string;
}

export interface Preset extends SchedulePick {
  key: "peer" | "morning" | "monday";
  sub: string;
}

export interface Peer {
  name: string;
  tz: string;
}

export function presets(now: number, myTz: string, peer: Peer | null): Preset[] {
  const out: Preset[] = [];
  if (peer && peer.tz !== myTz) {
    const ts = nextOccurrence(9, 0, peer.tz, { from: now, skipWeekend: true });
    const sub = `${peer.name}（${cityOf(peer.tz)}）${sendTimeText(ts, peer.tz, now)} · ${t("你这边 {time}", "Your time {time}", { time: sendTimeText(ts, myTz, now) })}`;
    out.push({ key: "peer", ts, tz: peer.tz, label: t("对方当地早上 9:00", "9:00 AM their time"), sub });
  }
  const morning = nextOccurrence(9, 0, myTz, { from: now });
  // The label follows the instant found: at 08:59:30 the next 9:00 is tomorrow's.
  const today = isSameZonedDay(morning, now, myTz);
  out.push({ key: "morning", ts: morning, tz: myTz, label: today ? t("今天上午 9:00", "Today 9:00 AM") : t("明天上午 9:00", "Tomorrow 9:00 AM"), sub: sendTimeText(morning, myTz, now) });
  const monday = nextOccurrence(9, 0, myTz, { from: now, weekday: 1, notToday: true });
  out.push({ key: "monday", ts: monday, tz: myTz, label: t("下周一上午 9:00", "Next Monday 9:00 AM"), sub: sendTimeText(monday, myTz, now) });
  return out;
}

/** The peer's local hour is night: before 7 or from 22 on. */
export function isNight(tz: string, now = Date.now()): boolean {
  const h = hourIn(tz, now);
  return h < 7 || h >= 22;
}
