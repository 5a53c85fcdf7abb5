// Texts the kit's views share: errors, people's names, times, dates, sizes and file types.
import { lang, locale, t } from "./i18n";
import { userName } from "../core/people";
import { localPart } from "../core/userIds";
import { fixed, timeAgo } from "./uiFormat";

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message;
  }
  return String(err);
}

export function displayName(userId: string, names?: Record<string, string> | Map<string, string>): string {
  const mapped = names instanceof Map ? names.get(userId) : names?.[userId];
  if (mapped) return mapped;
  let name = "";
  try {
    name = userName(userId);
  } catch {
    name = "";
  }
  return name || localPart(userId);
}

const two = (n: number) => String(n).padStart(2, "0");
const hhmm = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}`;
const dayStart = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

export function relativeTime(ms: number | null | undefined, now = Date.now()): string {
  if (!ms) return "";
  const recent = timeAgo(ms, now);
  if (recent) return recent;
  const d = new Date(ms);
  const today = dayStart(new Date(now));
  const time = hhmm(d);
  if (dayStart(d) === today) return t("今天 {time}", "Today {time}", { time });
  if (dayStart(d) === dayStart(new Date(today - 1))) return t("昨天 {time}", "Yesterday {time}", { time });
  if (lang === "zh") return `${d.getMonth() + 1}月${d.getDate()}日 ${time}`;
  return `${d.toLocaleDateString(locale, { month: "short", day: "numeric" })} ${time}`;
}

export function isoDate(ms: number | Date = Date.now()): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function sizeText(bytes: number): string {
  if (bytes > 1_048_576) return `${fixed(bytes / 1_048_576, 1)} MB`;
  if (bytes > 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

export function fileExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot + 1) : "";
  return (ext || "file").slice(0, 4).toUpperCase();
}
