// Messages not yet taken by the server, kept per account and room in local storage: a reload, a
// quit or a client let go brings them back as not sent, with resend and delete.
import { ClientEvent, EventStatus, RoomEvent, type IEvent, type MatrixClient, type MatrixEvent, type Room } from "matrix-js-sdk";

const PENDING = "dovrask.pending:";

type Saved = Record<string, Partial<IEvent>[]>;

function read(userId: string): Saved {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(PENDING + userId) ?? "{}");
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Saved) : {};
  } catch {
    return {};
  }
}

function write(userId: string, saved: Saved): void {
  try {
    if (Object.keys(saved).length) localStorage.setItem(PENDING + userId, JSON.stringify(saved));
    else localStorage.removeItem(PENDING + userId);
  } catch {
    // storage full or blocked: they stay for this run
  }
}

// Only what the user wrote comes back: an event the server gave an id has reached it.
const keep = (e: Partial<IEvent>) => e.type === "m.room.message" && !String(e.event_id ?? "").startsWith("$");

/** The account's client keeps its pending events in local storage, under its own name. */
export function keepPendingEvents(client: MatrixClient, userId: string): () => void {
  const store = client.store;
  store.getPendingEvents = async (roomId) => (read(userId)[roomId] ?? []).filter(keep);
  store.setPendingEvents = async (roomId, events) => {
    const saved = read(userId);
    const kept = events.filter(keep);
    if (kept.length) saved[roomId] = kept;
    else delete saved[roomId];
    write(userId, saved);
  };
  // Rooms the client holds; one removed or forgotten is let go.
  const rooms = new Map<string, Room>();
  const onDelete = (roomId: string) => {
    rooms.get(roomId)?.off(RoomEvent.LocalEchoUpdated, dropUnseenFailure);
    rooms.delete(roomId);
  };
  const onRoom = (room: Room) => {
    if (rooms.get(room.roomId) === room) return;
    onDelete(room.roomId);
    rooms.set(room.roomId, room);
    sendOnItsOwn(room);
    room.on(RoomEvent.LocalEchoUpdated, dropUnseenFailure);
  };
  client.on(ClientEvent.Room, onRoom);
  client.on(ClientEvent.DeleteRoom, onDelete);
  return () => {
    client.off(ClientEvent.Room, onRoom);
    client.off(ClientEvent.DeleteRoom, onDelete);
    for (const id of [...rooms.keys()]) onDelete(id);
  };
}

// The library holds every new send of a room back, as failed without trying, while an earlier one
// waits for a resend; here each message goes on its own and a refusal shows only on its own row.
function sendOnItsOwn(room: Room): void {
  const add = room.addPendingEvent.bind(room);
  room.addPendingEvent = (event: MatrixEvent, txnId: string) => {
    const fresh = event.status === EventStatus.SENDING;
    add(event, txnId);
    if (fresh && event.status === EventStatus.NOT_SENT) event.setStatus(EventStatus.SENDING);
  };
}

// A failed echo that no row shows (a reaction, a recall, a call signal) could never be resent or
// deleted; its sender has been told through the rejection. Dropped once the send is done with it.
function dropUnseenFailure(event: MatrixEvent, room: Room): void {
  if (event.status !== EventStatus.NOT_SENT || event.getType() === "m.room.message") return;
  queueMicrotask(() => dropFailedEcho(room.client, event));
}

export function clearPendingEvents(userId: string): void {
  write(userId, {});
}

export function dropFailedEcho(client: MatrixClient, event: MatrixEvent | null | undefined): void {
  if (event?.status !== EventStatus.NOT_SENT) return;
  try {
    client.cancelPendingEvent(event);
  } catch {
    // already gone
  }
}

/** The room's own sends that the server has not echoed yet, oldest first. */
export function localEchoes(room: Room): MatrixEvent[] {
  try {
    return room.getPendingEvents();
  } catch {
    return []; // a room whose echoes sit in its timeline
  }
}
