// What the search results and the quick switcher compute, kept apart from drawing: marked text,
// the hit text's cut, time filters, the filter choices and the switcher's ranking.
import type { SearchHit } from "../../core/messageSearch";
import type { PersonEntry } from "../../core/people";
import { matchScore } from "../../shell/names";
import { localPart } from "../../core/userIds";

/** Plain text, or a piece to draw marked. Never HTML. */
export type Segment = string | { mark: string };

export function markFirst(text: string, query: string): Segment[] {
  const q = query.trim().toLowerCase();
  const at = q ? text.toLowerCase().indexOf(q) : -1;
  if (at < 0) return [text];
  return [text.slice(0, at), { mark: text.slice(at, at + q.length) }, text.slice(at + q.length)].filter((s) => s !== "");
}

/** The server's ranges, clamped to the text, in order, overlaps dropped. */
export function markRanges(text: string, ranges: ReadonlyArray<readonly [number, number]>): Segment[] {
  const out: Segment[] = [];
  let pos = 0;
  const clean = ranges
    .filter((r) => Array.isArray(r) && Number.isFinite(r[0]) && Number.isFinite(r[1]))
    .map(([a, b]) => [Math.max(0, Math.min(text.length, Math.floor(a))), Math.max(0, Math.min(text.length, Math.floor(b)))] as const)
    .filter(([a, b]) => b > a)
    .sort((x, y) => x[0] - y[0]);
  for (const [a, b] of clean) {
    if (a < pos) continue;
    if (a > pos) out.push(text.slice(pos, a));
    out.push({ mark: text.slice(a, b) });
    pos = b;
  }
  if (pos < text.length) out.push(text.slice(pos));
  return out;
}

export const CUT_FROM = 20;
export const CUT_BEFORE = 12;

/** The body on one line, starting shortly before the first query word when that word is far in. */
export function cutBody(body: string, query: string): string {
  const text = body.replace(/\s+/g, " ").trim();
  const word = query.trim().toLowerCase().split(/\s+/)[0] ?? "";
  const at = word ? text.toLowerCase().indexOf(word) : -1;
  return at >= CUT_FROM ? "…" + text.slice(at - CUT_BEFORE) : text;
}

export function hitSegments(hit: SearchHit, query: string): Segment[] {
  if (hit.snippet) return markRanges(hit.snippet, hit.highlights ?? []);
  return markFirst(cutBody(hit.body ?? "", query), query);
}

export type TimeKey = "" | "7d" | "30d" | "180d" | "old";
export const TIME_KEYS: TimeKey[] = ["", "7d", "30d", "180d", "old"];
const DAY = 86_400_000;

export function timeBounds(key: TimeKey, now: number): { fromTs?: number; toTs?: number } {
  switch (key) {
    case "7d":
      return { fromTs: now - 7 * DAY };
    case "30d":
      return { fromTs: now - 30 * DAY };
    case "180d":
      return { fromTs: now - 180 * DAY };
    case "old":
      return { toTs: now - 180 * DAY };
    default:
      return {};
  }
}

export interface Choice {
  id: string;
  n: number;
  current?: boolean;
}

const byCount = (counts: Record<string, number>) => Object.entries(counts).sort((a, b) => b[1] - a[1]).map(([id, n]) => ({ id, n }));

/** The current room first (even with no hits), then the result's rooms by hits; a chosen one stays. */
export function roomChoices(counts: Record<string, number>, current: string | undefined, chosen: string | undefined): Choice[] {
  const list: Choice[] = byCount(counts).filter((c) => c.id !== current);
  if (current) list.unshift({ id: current, n: counts[current] ?? 0, current: true });
  if (chosen && !list.some((c) => c.id === chosen)) list.push({ id: chosen, n: 0 });
  return list;
}

export function senderChoices(counts: Record<string, number>, chosen: string | undefined): Choice[] {
  const list: Choice[] = byCount(counts);
  if (chosen && !list.some((c) => c.id === chosen)) list.push({ id: chosen, n: 0 });
  return list;
}

// ---------------------------------------------------------------- quick switcher

export const SWITCH_ROOMS = 30;
export const SWITCH_PEOPLE = 10;
const WEEK = 7 * DAY;

export interface SwitchRoom {
  roomId: string;
  title: string;
  peer: string | null;
  lastActivity: number;
  unread: boolean;
  members: number | null;
}


export function rankRooms<R extends SwitchRoom>(rooms: R[], query: string, now: number): R[] {
  const q = query.trim();
  const scored: Array<{ r: R; v: number; i: number }> = [];
  rooms.forEach((r, i) => {
    const score = matchScore(q, r.title, r.peer ? localPart(r.peer) : null);
    if (score <= 0) return;
    const recency = Math.max(0, 1 - (now - r.lastActivity) / WEEK);
    const v = score + 10 * recency + (r.unread && !q ? 5 : 0);
    if (v > 0) scored.push({ r, v, i });
  });
  if (q) scored.sort((a, b) => b.v - a.v || a.i - b.i);
  else scored.sort((a, b) => Number(b.r.unread) - Number(a.r.unread) || a.i - b.i);
  return scored.slice(0, SWITCH_ROOMS).map((s) => s.r);
}

/** People for a query, minus those the listed rooms already reach, best first. */
export function rankPeople(people: PersonEntry[], query: string, exclude: ReadonlySet<string>, max = SWITCH_PEOPLE): PersonEntry[] {
  if (!query.trim()) return [];
  const out: Array<{ p: PersonEntry; s: number }> = [];
  for (const p of people) {
    if (exclude.has(p.userId)) continue;
    const s = matchScore(query, p.name, localPart(p.userId));
    if (s > 0) out.push({ p, s });
  }
  return out.sort((a, b) => b.s - a.s).slice(0, max).map((x) => x.p);
}

/** The next highlighted index for a step, kept inside the list. */
export function stepIndex(index: number, step: 1 | -1, length: number): number {
  if (!length) return 0;
  return Math.max(0, Math.min(length - 1, index + step));
}
