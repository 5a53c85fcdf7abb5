// What timeline rows read from their room, kept per message and brought up to date from what
// changed in the room since, so a redraw of the chat does not ask every member about every row.
import { RoomEvent, RoomStateEvent, type MatrixEvent, type Room } from "matrix-js-sdk";
import { readers } from "../../core/messageOps";
import { slots } from "../slots";

// Past this many changed readers a row counts again from scratch.
const LOG_MAX = 2_000;

interface RoomChanges {
  /** Moves when every row must count again: members came or went, the timeline was reset. */
  epoch: number;
  /** Users whose read state may have moved, in order; rows keep their place in it. */
  log: string[];
  /** Moves with every change of the room's state (power levels, announcements). */
  state: number;
  /** Moves with every change of the room's members. */
  members: number;
  newestSender: string;
}

const rooms = new WeakMap<Room, RoomChanges>();

function receiptUsers(event: MatrixEvent): string[] {
  const out: string[] = [];
  for (const byType of Object.values(event.getContent() as Record<string, Record<string, Record<string, unknown>>>)) {
    for (const users of Object.values(byType ?? {})) out.push(...Object.keys(users ?? {}));
  }
  return out;
}

function changesOf(room: Room): RoomChanges {
  const known = rooms.get(room);
  if (known) return known;
  const c: RoomChanges = { epoch: 0, log: [], state: 0, members: 0, newestSender: room.getLiveTimeline().getEvents().at(-1)?.getSender() ?? "" };
  const reset = () => {
    c.epoch++;
    c.log = [];
  };
  const moved = (users: string[]) => {
    c.log.push(...users);
    if (c.log.length > LOG_MAX) reset();
  };
  room.on(RoomEvent.Receipt, (event) => moved(receiptUsers(event)));
  // Whoever sent the newest event has read it all; the one before may no longer count that way.
  room.on(RoomEvent.Timeline, (event, _room, toStart) => {
    if (toStart) return;
    const sender = event.getSender() ?? "";
    moved([sender, c.newestSender]);
    c.newestSender = sender;
  });
  room.on(RoomEvent.TimelineReset, reset);
  room.on(RoomStateEvent.Members, () => {
    c.members++;
    reset();
  });
  room.on(RoomStateEvent.Events, () => void c.state++);
  rooms.set(room, c);
  return c;
}

/** A number that moves whenever the room's members change: for views that read them all. */
export function membersVersion(room: Room): number {
  return changesOf(room).members;
}

interface ReadCount {
  id: string;
  epoch: number;
  seen: number;
  read: Set<string>;
  others: number;
}

const counts = new WeakMap<MatrixEvent, ReadCount>();

/** How many of the other joined members have read the event, and how many there are. */
export function readCounts(room: Room, ev: MatrixEvent): { read: number; others: number } {
  const c = changesOf(room);
  const id = ev.getId() ?? "";
  let known = counts.get(ev);
  if (!known || known.id !== id || known.epoch !== c.epoch) {
    const { read, unread } = readers(room, ev);
    known = { id, epoch: c.epoch, seen: c.log.length, read: new Set(read.map((m) => m.userId)), others: read.length + unread.length };
    counts.set(ev, known);
  }
  for (; known.seen < c.log.length; known.seen++) {
    const user = c.log[known.seen]!;
    if (!user || user === room.myUserId || room.getMember(user)?.membership !== "join") continue;
    if (room.hasUserReadEvent(user, id)) known.read.add(user);
    else known.read.delete(user);
  }
  return { read: known.read.size, others: known.others };
}

const cards = new WeakMap<MatrixEvent, { key: string; card: boolean }>();

/** Whether a row body renderer (a card, an announcement, a drive item) draws the event. */
export function isRowCard(ev: MatrixEvent, room: Room): boolean {
  const key = `${ev.replacingEventId() ?? ""}|${changesOf(room).state}|${slots.rowBodies.length}`;
  const known = cards.get(ev);
  if (known?.key === key) return known.card;
  const card = slots.rowBodies.some((render) => render(ev, room) !== null);
  cards.set(ev, { key, card });
  return card;
}
