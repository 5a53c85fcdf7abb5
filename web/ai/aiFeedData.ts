// The AI activity feed's data: the request, the merging of read rows, AI colours, and the
// statistics cache shared by the list entry and the "Me" page.
import { useEffect, useSyncExternalStore } from "react";
import { myId, subscribe as onClientChange } from "../core/sessions";
import { locale, t } from "../shell/i18n";
import { serviceFetch } from "./serviceFetch";

export interface FeedStats {
  today: number;
  read_rooms: number;
  blocked: number;
  by_ai: Array<{ label: string; n: number }>;
}

export interface FeedItem {
  id: string;
  at: number;
  ai: string;
  ai_label: string;
  category: string;
  rooms?: string[];
  target?: string;
  // The gateway's codes beside its Chinese labels.
  action?: string;
  action_label?: string;
  summary?: string;
  decision_label?: string;
  rules?: string[];
  ruleKeys?: Array<{ rule: string; label: string }>;
  room_id?: string;
  event_id?: string;
  draft?: { status: string; edited?: boolean; final_body?: string; feedback?: string };
}

export interface FeedReply {
  stats?: FeedStats;
  ais?: Array<{ key: string; label: string; last: number }>;
  items?: FeedItem[];
  next?: string | number | null;
}

export function localMidnight(now = new Date()): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
}

export function loadFeed(params: { ai?: string; cat?: string; limit?: number; before?: string | number | null }): Promise<FeedReply> {
  const q = new URLSearchParams({ today: String(localMidnight()) });
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== "") q.set(k, String(v));
  return serviceFetch<FeedReply>("aifeed", "?" + q.toString(), {}, (status) => t("加载失败（{status}）", "Couldn’t load ({status})", { status }));
}

export interface FeedRow {
  item: FeedItem;
  rooms: string[];
  count: number;
}

const MERGE_MS = 1_800_000;
const sameDay = (a: number, b: number) => new Date(a).toDateString() === new Date(b).toDateString();

/** Newest first; a read item joins the last kept row when that is a read of the same AI, less than 30 minutes newer, on the same day. */
export function mergeFeed(items: FeedItem[]): FeedRow[] {
  const rows: FeedRow[] = [];
  for (const item of [...items].sort((a, b) => b.at - a.at)) {
    const last = rows[rows.length - 1];
    if (item.category === "read" && last && last.item.category === "read" && last.item.ai === item.ai && last.item.at - item.at < MERGE_MS && sameDay(last.item.at, item.at)) {
      last.rooms = [...new Set([...last.rooms, ...(item.rooms ?? [])])];
      last.count++;
      continue;
    }
    rows.push({ item, rooms: [...(item.rooms ?? [])], count: 1 });
  }
  return rows;
}

export function dayHeading(ms: number, now = Date.now()): string {
  const day = localMidnight(new Date(ms));
  const today = localMidnight(new Date(now));
  if (day === today) return t("今天", "Today");
  if (day === localMidnight(new Date(today - 1))) return t("昨天", "Yesterday");
  return new Date(ms).toLocaleDateString(locale, { month: "long", day: "numeric", weekday: "short" });
}

const PALETTE = ["#d97757", "#10a37f", "#4f6bed", "#7b61ff", "#e0a100", "#0ea5e9", "#e5484d", "#14a37f"];

export function aiColor(key: string): string {
  if (key.toLowerCase().includes("claude")) return "#d97757";
  if (key === "chatgpt") return "#10a37f";
  let h = 0;
  for (const ch of key) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  return PALETTE[h % 8]!;
}

// ---- statistics cache -------------------------------------------------------------------

const WEEK_MS = 604_800_000;
export interface FeedStatsCache {
  stats: FeedStats;
  recent: boolean;
  at: number;
}

let cache: FeedStatsCache | null = null;
let cacheOwner = "";
let probing: Promise<void> | null = null;
const listeners = new Set<() => void>();
const emit = () => listeners.forEach((l) => l());

/** One probe at a time; failures keep what there was. */
export function probeFeedStats(): Promise<void> {
  if (probing) return probing;
  const owner = myId();
  probing = loadFeed({ limit: 1 })
    .then((r) => {
      if (owner !== myId() || !r.stats) return;
      cache = { stats: r.stats, recent: (r.ais ?? []).some((a) => Date.now() - a.last < WEEK_MS), at: Date.now() };
      cacheOwner = owner;
      emit();
    })
    .catch(() => undefined)
    .finally(() => (probing = null));
  return probing;
}

function snapshot(): FeedStatsCache | null {
  return cacheOwner === myId() ? cache : null;
}

/** The cache of the active account, probed when stale, every minute, and when the pending drafts change. */
export function useFeedStats(enabled: boolean, pendingIds: string): FeedStatsCache | null {
  const value = useSyncExternalStore((l) => {
    listeners.add(l);
    // A switch of account drops the cache.
    const off = onClientChange(() => {
      if (cache && cacheOwner !== myId()) {
        cache = null;
        l();
      }
    });
    return () => {
      listeners.delete(l);
      off();
    };
  }, snapshot);
  useEffect(() => {
    if (!enabled) return;
    if (!snapshot() || Date.now() - snapshot()!.at > 30_000) void probeFeedStats();
    const id = setInterval(() => void probeFeedStats(), 60_000);
    return () => clearInterval(id);
  }, [enabled]);
  useEffect(() => {
    if (enabled && snapshot()) void probeFeedStats();
    // Only a change of the pending drafts triggers this probe.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- only a change of the pending drafts triggers this probe
  }, [pendingIds]);
  return value;
}

export function feedSummaryText(stats: FeedStats | null | undefined, pending: number): string {
  if (!stats) return t("你的 AI 替你做了什么、等你确认什么", "What your AI did for you and what needs your approval");
  const parts = [t("今天替你办了 {n} 件", "{n} done for you today", { n: stats.today })];
  if (pending > 0) parts.push(t("{n} 件等你确认", "{n} awaiting your approval", { n: pending }));
  if (stats.blocked) parts.push(t("拦下 {n} 次", "{n} blocked", { n: stats.blocked }));
  return parts.join(" · ");
}
