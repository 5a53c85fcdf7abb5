// Which events of a timeline window become rows, and how each row is headed.
import { NotificationCountType, type MatrixEvent, type Room } from "matrix-js-sdk";
import { isHiddenRelation, isRecalled } from "../../core/messageOps";

export type RowKind = "msg" | "recalled" | "member";

export interface TimelineRow {
  key: string;
  ev: MatrixEvent;
  kind: RowKind;
  showTime: boolean;
  compact: boolean;
  divider: boolean;
}

export const TIME_GAP_MS = 300_000;
export const WINDOW_LIMIT = 2_000;
export const PAGE_SIZE = 50;
export const INITIAL_EVENTS = 60;

// A local echo keeps its key when the server gives it an id, so its row is never redrawn from scratch.
const keys = new WeakMap<MatrixEvent, string>();

export function rowKey(ev: MatrixEvent): string {
  let key = keys.get(ev);
  if (!key) {
    key = ev.getId() || ev.getTxnId() || Math.random().toString(36).slice(2);
    keys.set(ev, key);
  }
  return key;
}

function isMemberRow(ev: MatrixEvent): boolean {
  const membership = ev.getContent().membership;
  if (membership === "leave") return true;
  return membership === "join" && ev.getPrevContent().membership !== "join";
}

export function rowKind(ev: MatrixEvent): RowKind | null {
  const type = ev.getType();
  if (type === "m.room.member") return isMemberRow(ev) ? "member" : null;
  if (type !== "m.room.message" || isHiddenRelation(ev)) return null;
  return isRecalled(ev) ? "recalled" : "msg";
}

export function buildRows(events: readonly MatrixEvent[], dividerId?: string | null): TimelineRow[] {
  const rows: TimelineRow[] = [];
  for (const ev of events) {
    const kind = rowKind(ev);
    if (!kind) continue;
    const prev = rows[rows.length - 1];
    const showTime = !prev || ev.getTs() - prev.ev.getTs() > TIME_GAP_MS;
    const divider = !!dividerId && ev.getId() === dividerId;
    const compact = kind === "msg" && !showTime && !divider && prev?.kind === "msg" && prev.ev.getSender() === ev.getSender();
    rows.push({ key: rowKey(ev), ev, kind, showTime, compact, divider });
  }
  return rows;
}

const isCandidate = (ev: MatrixEvent, me: string) =>
  ev.getType() === "m.room.message" && !isHiddenRelation(ev) && ev.getSender() !== me && !isRecalled(ev);

/** The first message of others that the user has not read, from the live timeline. */
export function firstUnread(room: Room): MatrixEvent | null {
  const me = room.myUserId;
  const events = room.getLiveTimeline().getEvents();
  const readUpTo = room.getEventReadUpTo(me);
  const at = readUpTo ? events.findIndex((e) => e.getId() === readUpTo) : -1;
  if (!readUpTo || at >= 0) {
    for (let i = at + 1; i < events.length; i++) if (isCandidate(events[i], me)) return events[i];
    return null;
  }
  const count = room.getUnreadNotificationCount(NotificationCountType.Total) ?? 0;
  if (count <= 0) return null;
  const candidates = events.filter((e) => isCandidate(e, me));
  if (!candidates.length) return null;
  return candidates[Math.max(0, candidates.length - count)];
}

/** How many events the first window loads at the live end. */
export function initialWindowSize(room: Room, unreadEvent: MatrixEvent | null): number {
  if (!unreadEvent) return INITIAL_EVENTS;
  const events = room.getLiveTimeline().getEvents();
  const i = events.indexOf(unreadEvent);
  if (i < 0) return INITIAL_EVENTS;
  return Math.min(WINDOW_LIMIT, Math.max(INITIAL_EVENTS, events.length - 1 - i + 30));
}
