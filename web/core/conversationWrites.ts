// What the user does to a conversation, shown at once: pin, mute, marked unread and done are
// written optimistically and rolled back on failure; read receipts, throttled in large rooms.
import { PushRuleKind, type MatrixClient, type MatrixEvent, type Room } from "matrix-js-sdk";
import { apiBase } from "./index";
import { authFetch } from "./gateway";
import { bump } from "./sessions";
import { favouriteOrder, hasUnseen, isMarkedUnread, isServerId, lastMessage, storeOf, unread } from "./conversations";
import { muteRules, optimisticOverride, overrideKey, pendingWrites, type StateKind } from "./conversationStates";

export const RECEIPT_THROTTLE_MS = 5_000;
export const LARGE_ROOM_MEMBERS = 100;

async function optimistic(room: Room, kind: StateKind, on: boolean, write: () => Promise<unknown>): Promise<void> {
  const store = storeOf(room.client);
  const key = overrideKey(kind, room);
  const mine = { at: Date.now(), settled: false };
  optimisticOverride.set(key, on);
  pendingWrites.set(key, mine);
  store.touch(room.roomId);
  bump();
  try {
    await write();
    mine.settled = true;
  } catch (err) {
    if (pendingWrites.get(key) === mine) {
      optimisticOverride.delete(key);
      pendingWrites.delete(key);
    }
    store.touch(room.roomId);
    bump();
    throw err;
  }
}

export function nextPinOrder(client: MatrixClient): number {
  let smallest: number | undefined;
  for (const room of client.getRooms()) {
    const order = favouriteOrder(room);
    if (order !== undefined && (smallest === undefined || order < smallest)) smallest = order;
  }
  if (smallest === undefined) return 0.5;
  // Halving only moves a positive order up; zero or below needs a step further down.
  return smallest > 0 ? smallest / 2 : smallest - 1;
}

export function setPinned(room: Room, on: boolean): Promise<void> {
  const client = room.client;
  return optimistic(room, "pin", on, () =>
    on
      ? client.setRoomTag(room.roomId, "m.favourite", { order: nextPinOrder(client) })
      : client.deleteRoomTag(room.roomId, "m.favourite"),
  );
}

export function setMuted(room: Room, on: boolean): Promise<void> {
  const client = room.client;
  return optimistic(room, "mute", on, async () => {
    if (on) {
      await client.addPushRule("global", PushRuleKind.RoomSpecific, room.roomId, { actions: [] });
      return;
    }
    const present = muteRules(client, room.roomId);
    if (present.room) await client.deletePushRule("global", PushRuleKind.RoomSpecific, room.roomId);
    if (present.override) await client.deletePushRule("global", PushRuleKind.Override, room.roomId);
  });
}

export function setMarkedUnread(room: Room, on: boolean): Promise<void> {
  return optimistic(room, "unread", on, () =>
    room.client.setRoomAccountData(room.roomId, "m.marked_unread", { unread: on }),
  );
}

export function setDone(room: Room, on: boolean): Promise<void> {
  return optimistic(room, "done", on, async () => {
    const res = await authFetch(`${apiBase}/_dovrask/conv/done`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ room_id: room.roomId, done: on }),
    });
    if (!res.ok) throw new Error("done " + res.status);
  });
}

// ---- read receipts --------------------------------------------------------------

interface Throttle {
  lastSent: number;
  timer: ReturnType<typeof setTimeout> | null;
  event: MatrixEvent | null;
}
const throttles = new Map<string, Throttle>();

function sendReceipt(client: MatrixClient, event: MatrixEvent): void {
  client.sendReadReceipt(event).catch(() => undefined);
}

export function markRead(room: Room): void {
  const last = lastMessage(room);
  // A muted room's server count stays 0, so an unread last message also counts.
  if (!last || !isServerId(last) || (unread(room) <= 0 && !hasUnseen(room))) return;
  const client = room.client;
  if (room.getJoinedMemberCount() < LARGE_ROOM_MEMBERS) {
    sendReceipt(client, last);
    return;
  }
  let th = throttles.get(room.roomId);
  if (!th) throttles.set(room.roomId, (th = { lastSent: -Infinity, timer: null, event: null }));
  const now = Date.now();
  if (th.timer) {
    th.event = last;
    return;
  }
  if (now - th.lastSent >= RECEIPT_THROTTLE_MS) {
    th.lastSent = now;
    sendReceipt(client, last);
    return;
  }
  const state = th;
  state.event = last;
  state.timer = setTimeout(() => {
    state.timer = null;
    state.lastSent = Date.now();
    if (state.event) sendReceipt(client, state.event);
    state.event = null;
  }, RECEIPT_THROTTLE_MS - (now - th.lastSent));
}

export function markRoomRead(room: Room): void {
  if (isMarkedUnread(room)) setMarkedUnread(room, false).catch(() => undefined);
  const events = room.getLiveTimeline().getEvents();
  for (let i = events.length - 1; i >= 0; i--) {
    if (isServerId(events[i])) {
      sendReceipt(room.client, events[i]);
      return;
    }
  }
}
