// The conversation list's own model: filters, AI-handled rooms, frequent contacts and row records.
import { EventType, type Room } from "matrix-js-sdk";
import { aiSentAt, dmPeer, unreadBadge } from "../../core/conversations";
import { doneInfo } from "../../core/conversationStates";
import { apiBase, authFetch } from "../../core/gateway";
import { getSettings, saveSettings } from "../../core/notifications";
import { getClient, getVersion } from "../../core/sessions";
import { aiHandledFrom, badgeLabel, filterIdsWith, ROW_HEIGHT, type ConversationFilter, type FilterFields } from "./listRows";

export { FILTERS, FILTER_KEY, ROW_HEIGHT, readFilter, rowOf, storeFilter, type ConversationFilter, type ConversationRow } from "./listRows";

export const OVERSCAN = 8;
export const AI_CACHE_MS = 60_000;
export const AI_POLL_SELECTED_MS = 30_000;
export const AI_POLL_MS = 120_000;
const DAY = 86_400_000;

// ---- AI-handled rooms --------------------------------------------------------------

let aiMap = new Map<string, number>();
let aiFetchedAt = -Infinity;
let aiInFlight: Promise<void> | null = null;
const aiListeners = new Set<() => void>();

export const aiHandledRooms = {
  subscribe(listener: () => void): () => void {
    aiListeners.add(listener);
    return () => aiListeners.delete(listener);
  },
  /** Moves with every fetched answer. */
  version(): number {
    return aiFetchedAt;
  },
  get(roomId: string): number {
    return aiMap.get(roomId) ?? 0;
  },
  fetch(force = false, now = Date.now()): Promise<void> {
    if (aiInFlight) return aiInFlight;
    if (!force && now - aiFetchedAt <= AI_CACHE_MS) return Promise.resolve();
    aiInFlight = (async () => {
      try {
        const res = await authFetch(`${apiBase}/_dovrask/conv/ai_handled?days=7`);
        if (!res.ok) return;
        const body = (await res.json()) as { rooms?: Array<{ room_id?: unknown; ts?: unknown }> };
        const next = new Map<string, number>();
        for (const r of body.rooms ?? []) if (typeof r.room_id === "string" && typeof r.ts === "number") next.set(r.room_id, r.ts);
        aiMap = next;
        aiFetchedAt = Date.now();
        aiListeners.forEach((l) => l());
      } catch {
        // The local scans still work.
      } finally {
        aiInFlight = null;
      }
    })();
    return aiInFlight;
  },
};

export function aiHandledAt(room: Room, now = Date.now()): number {
  const done = doneInfo(room);
  const byAgent = !!done && !!done.by && typeof done.by === "object";
  return aiHandledFrom(aiHandledRooms.get(room.roomId), aiSentAt(room), byAgent, done?.at ?? 0, now);
}

// ---- filtering ----------------------------------------------------------------------

/** The ids of a filter, in its order; reads only the rooms' cached summaries and the fetched AI marks. */
export function filterIds<S extends FilterFields>(filter: ConversationFilter, ids: readonly string[], summary: (id: string) => S | undefined, now = Date.now()): string[] {
  return filterIdsWith(filter, ids, summary, (id) => aiHandledRooms.get(id), now);
}

// ---- rows ---------------------------------------------------------------------------

export function badgeText(room: Room): string {
  return badgeLabel(unreadBadge(room));
}

// ---- frequent contacts ------------------------------------------------------------------

export interface FrequentContact {
  userId: string;
  roomId: string;
  score: number;
}

const MONTH = 30 * DAY;
const WEEK = 7 * DAY;

export function frequentContactsOf(rooms: Room[], me: string): FrequentContact[] {
  const seen = new Set<string>();
  const per: Array<{ userId: string; roomId: string; events: Array<{ ts: number; mine: boolean }> }> = [];
  let newest = 0;
  for (const room of rooms) {
    if (room.getMyMembership() !== "join") continue;
    const peer = dmPeer(room);
    if (!peer || peer === me || seen.has(peer) || peer.startsWith("@_")) continue;
    seen.add(peer);
    const events: Array<{ ts: number; mine: boolean }> = [];
    const timeline = room.getLiveTimeline().getEvents();
    for (let i = timeline.length - 1; i >= 0 && events.length < 120; i--) {
      const e = timeline[i];
      if (e.getType() !== EventType.RoomMessage || e.isRedacted()) continue;
      events.push({ ts: e.getTs(), mine: e.getSender() === me });
      newest = Math.max(newest, e.getTs());
    }
    per.push({ userId: peer, roomId: room.roomId, events });
  }
  return per
    .map((p) => ({
      userId: p.userId,
      roomId: p.roomId,
      score: p.events.filter((e) => newest - e.ts <= MONTH).reduce((s, e) => s + (e.mine ? 2 : 1) * 0.5 ** ((newest - e.ts) / WEEK), 0),
    }))
    .filter((c) => c.score > 0.05)
    .sort((a, b) => b.score - a.score)
    .slice(0, 8);
}

let frequentCache: { version: number; at: number; list: FrequentContact[] } | null = null;

export function frequentContacts(now = Date.now()): FrequentContact[] {
  const version = getVersion();
  if (!frequentCache || (frequentCache.version !== version && now - frequentCache.at > 10_000)) {
    const client = getClient();
    frequentCache = { version, at: now, list: frequentContactsOf(client.getRooms(), client.getUserId() ?? "") };
  }
  return frequentCache.list;
}

export function frequentContactsEnabled(): boolean {
  try {
    return getSettings().frequent_contacts !== false;
  } catch {
    return true;
  }
}

export function setFrequentContacts(on: boolean): Promise<void> {
  return saveSettings({ frequent_contacts: on });
}

// ---- windowed list -------------------------------------------------------------------------

/** Rows to draw for a scroll position: the visible ones widened by the overscan on each side. */
export function visibleRange(scrollTop: number, height: number, count: number, headerHeight = 0): { from: number; to: number } {
  const top = Math.max(0, scrollTop - headerHeight);
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((mid + 1) * ROW_HEIGHT <= top) lo = mid + 1;
    else hi = mid;
  }
  const last = Math.min(count, Math.ceil((top + height) / ROW_HEIGHT));
  return { from: Math.max(0, lo - OVERSCAN), to: Math.min(count, last + OVERSCAN) };
}

/** The scroll position that brings row `index` fully into view with the least movement. */
export function scrollIntoRow(index: number, scrollTop: number, height: number, headerHeight = 0): number {
  const top = headerHeight + index * ROW_HEIGHT;
  if (top < scrollTop) return top;
  if (top + ROW_HEIGHT > scrollTop + height) return top + ROW_HEIGHT - height;
  return scrollTop;
}
