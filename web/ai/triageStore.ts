// Triage of unread conversations: which rooms to send, when to send them, the last reply, and how
// long the user was away. One state for the page, shared by the card and its sheet.
import { useSyncExternalStore } from "react";
import type { RoomSummary } from "../core/conversations";
import { t } from "../shell/i18n";
import { assistErrorText, triage, type TriageItem, type TriageReply, type TriageRoom } from "./AssistApi";

export const LAST_SEEN_KEY = "dovrask.assist.lastSeen";
export const SEEN_EVERY_MS = 60_000;
export const AWAY_MS = 14_400_000;
export const MAX_TRIAGE_ROOMS = 60;
export const FIRST_DELAY_MS = 300;
export const QUIET_MS = 2_500;
export const POLL_MS = 1_500;

interface TriageState {
  reply: TriageReply | null;
  error: string;
  rooms: TriageRoom[];
  sent: string;
  waiting: string;
  timer: ReturnType<typeof setTimeout> | null;
  longestAway: number;
}

const state: TriageState = { reply: null, error: "", rooms: [], sent: "", waiting: "", timer: null, longestAway: 0 };
const listeners = new Set<() => void>();
let version = 0;

function changed(): void {
  version++;
  for (const l of listeners) l();
}

export function subscribeTriage(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useTriageVersion(): number {
  return useSyncExternalStore(subscribeTriage, () => version);
}

export function triageState(): Readonly<TriageState> {
  return state;
}

// ---- away time --------------------------------------------------------------------

type Store = Pick<Storage, "getItem" | "setItem">;
const storage = (): Store | undefined => globalThis.localStorage;

function readSeen(store = storage()): number {
  try {
    const v = Number(store?.getItem(LAST_SEEN_KEY) ?? 0);
    return Number.isFinite(v) && v > 0 ? v : 0;
  } catch {
    return 0;
  }
}

export function writeSeen(now = Date.now(), store = storage()): void {
  try {
    store?.setItem(LAST_SEEN_KEY, String(now));
  } catch {
    // a full or blocked storage only loses the away hint
  }
}

/** On mount and on becoming visible: the time since last seen may be the longest absence yet. */
export function noteReturn(now = Date.now(), visible = true, store = storage()): void {
  const seen = readSeen(store);
  if (seen && now - seen > state.longestAway) state.longestAway = now - seen;
  if (visible) writeSeen(now, store);
  changed();
}

export function isAway(): boolean {
  return state.longestAway >= AWAY_MS;
}

export function awayText(ms = state.longestAway): string {
  const days = Math.floor(ms / 86_400_000);
  if (days >= 1) return t("{n} 天", "{n} d", { n: days });
  return t("{n} 小时", "{n} h", { n: Math.floor(ms / 3_600_000) });
}

// ---- rooms and requests ---------------------------------------------------------------

/** The unread or marked-unread rooms in list order, the first 60, as the service takes them. */
export function triageRooms(order: readonly string[], summary: (id: string) => RoomSummary | undefined): TriageRoom[] {
  const out: TriageRoom[] = [];
  for (const id of order) {
    const s = summary(id);
    if (!s || (s.unread <= 0 && !s.markedUnread)) continue;
    out.push({
      room_id: id,
      name: s.title,
      dm: s.peer !== null,
      unread: Math.max(1, s.unread),
      highlight: s.highlights,
      last_event_id: s.last?.getId() ?? "",
      members: s.room.getJoinedMemberCount(),
    });
    if (out.length === MAX_TRIAGE_ROOMS) break;
  }
  return out;
}

export function triageSignature(rooms: readonly TriageRoom[]): string {
  return rooms.map((r) => `${r.room_id}:${r.last_event_id}:${r.unread}:${r.highlight}`).join("|");
}

async function send(rooms: TriageRoom[]): Promise<void> {
  try {
    const reply = await triage(rooms);
    state.reply = reply;
    state.error = reply.items?.length ? "" : typeof reply.error === "string" ? reply.error : "";
  } catch (e) {
    state.error = assistErrorText(e);
  }
  changed();
}

/** Sends the rooms once they stop changing: 300 ms after the first look, then after 2,500 ms of quiet. */
export function scheduleTriage(rooms: TriageRoom[]): void {
  const signature = triageSignature(rooms);
  if (signature === state.sent || (state.timer && signature === state.waiting)) return;
  state.rooms = rooms;
  state.waiting = signature;
  if (state.timer) clearTimeout(state.timer);
  state.timer = setTimeout(() => {
    state.timer = null;
    state.sent = signature;
    void send(rooms);
  }, state.sent === "" ? FIRST_DELAY_MS : QUIET_MS);
}

/** The sheet's poll while rooms are still being sorted. */
export function pollTriage(current: TriageRoom[]): Promise<void> {
  return send(state.rooms.length ? state.rooms : current);
}

export interface TriageCounts {
  total: number;
  items: TriageItem[];
  sorting: string[];
}

export function triageCounts(rooms: readonly TriageRoom[], reply: TriageReply | null = state.reply): TriageCounts {
  const ids = new Set(rooms.map((r) => r.room_id));
  const total = rooms.reduce((n, r) => n + r.unread, 0);
  if (!reply) return { total, items: [], sorting: rooms.map((r) => r.room_id) };
  return {
    total,
    items: (reply.items ?? []).filter((i) => ids.has(i.room_id)),
    sorting: (reply.pending ?? []).filter((id) => ids.has(id)),
  };
}

export function isProminent(total: number, rooms: number, away = isAway()): boolean {
  return total >= 20 || rooms >= 6 || (away && total >= 3);
}

/** Forgets everything; for tests. */
export function resetTriage(): void {
  if (state.timer) clearTimeout(state.timer);
  Object.assign(state, { reply: null, error: "", rooms: [], sent: "", waiting: "", timer: null, longestAway: 0 });
  changed();
}
