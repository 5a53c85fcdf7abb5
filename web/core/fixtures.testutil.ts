// Real matrix-js-sdk rooms built offline: the rules read them exactly as they read synced rooms.
import {
  ClientEvent, createClient, MatrixEvent, MemoryStore, NotificationCountType, PendingEventOrdering, Room, RoomEvent, RoomStateEvent,
  type IStateEvent, type MatrixClient,
} from "matrix-js-sdk";
import { SlidingSyncEvent, type MSC3575RoomData } from "matrix-js-sdk/lib/sliding-sync";
import { SlidingSyncSdk } from "matrix-js-sdk/lib/sliding-sync-sdk";
import { ListWindow } from "./slidingSync";

export const ME = "@me:hs.test";

let seq = 0;

export function fakeClient(userId = ME): MatrixClient {
  // Nothing in a unit test reaches a server; a request that slips through fails at once.
  return createClient({
    baseUrl: "http://hs.test", userId, accessToken: "token", deviceId: "DEV", store: new MemoryStore(),
    fetchFn: () => Promise.reject(new Error("offline test")),
  });
}

/** A client whose homeserver answers sends as `send` says (refused by default); other requests 404. */
export function sendingClient(send: (url: string) => Response = refused): { client: MatrixClient; sends: string[] } {
  const sends: string[] = [];
  const client = createClient({
    baseUrl: "http://hs.test", userId: ME, accessToken: "token", deviceId: "DEV", store: new MemoryStore(),
    fetchFn: async (input: RequestInfo | URL) => {
      const url = String(input);
      if (!url.includes("/send/")) return new Response("{}", { status: 404 });
      sends.push(url);
      return send(url);
    },
  });
  return { client, sends };
}

export const refused = () => new Response(JSON.stringify({ errcode: "M_FORBIDDEN", error: "refused" }), { status: 403 });

export function ev(
  type: string,
  content: Record<string, unknown>,
  opts: { sender?: string; stateKey?: string; ts?: number; id?: string; roomId?: string; unsigned?: Record<string, unknown> } = {},
): MatrixEvent {
  seq++;
  return new MatrixEvent({
    type,
    content,
    sender: opts.sender ?? ME,
    event_id: opts.id ?? `$e${seq}`,
    origin_server_ts: opts.ts ?? 1_000_000 + seq,
    room_id: opts.roomId,
    unsigned: opts.unsigned,
    ...(opts.stateKey !== undefined ? { state_key: opts.stateKey } : {}),
  });
}

export function member(userId: string, membership = "join", extra: Record<string, unknown> = {}, sender = userId): MatrixEvent {
  return ev("m.room.member", { membership, ...extra }, { sender, stateKey: userId });
}

export function state(type: string, content: Record<string, unknown>, stateKey = "", sender = ME): MatrixEvent {
  return ev(type, content, { sender, stateKey });
}

export function text(body: string, sender: string, ts?: number, extra: Record<string, unknown> = {}): MatrixEvent {
  return ev("m.room.message", { msgtype: "m.text", body, ...extra }, { sender, ts });
}

export interface RoomSpec {
  id?: string;
  client?: MatrixClient;
  members?: Array<string | [string, string]>;
  state?: MatrixEvent[];
  timeline?: MatrixEvent[];
  unread?: number;
  highlight?: number;
  accountData?: MatrixEvent[];
}

export async function makeRoom(spec: RoomSpec = {}): Promise<Room> {
  seq++;
  const client = spec.client ?? fakeClient();
  const id = spec.id ?? `!r${seq}:hs.test`;
  // As the live clients run: unsent messages outside the timeline.
  const room = new Room(id, client, client.getUserId()!, { pendingEventOrdering: PendingEventOrdering.Detached });
  const members = (spec.members ?? [ME]).map((m) => (Array.isArray(m) ? member(m[0], m[1]) : member(m)));
  const stateEvents = [...members, ...(spec.state ?? [])];
  for (const e of stateEvents) e.event.room_id = id;
  room.currentState.setStateEvents(stateEvents);
  room.recalculate();
  if (spec.timeline?.length) {
    for (const e of spec.timeline) e.event.room_id = id;
    await room.addLiveEvents(spec.timeline, { addToState: false });
  }
  if (spec.unread !== undefined) room.setUnreadNotificationCount(NotificationCountType.Total, spec.unread);
  if (spec.highlight !== undefined) room.setUnreadNotificationCount(NotificationCountType.Highlight, spec.highlight);
  if (spec.accountData) {
    for (const e of spec.accountData) {
      if (e.getType() === "m.tag") room.addTags(e);
      room.addAccountData([e]);
    }
  }
  return room;
}

export function tags(tagMap: Record<string, { order?: number }>): MatrixEvent {
  return new MatrixEvent({ type: "m.tag", content: { tags: tagMap } });
}

export function accountData(type: string, content: Record<string, unknown>): MatrixEvent {
  return new MatrixEvent({ type, content });
}

/** A room the client holds and whose events reach the client, as the library's sync wires a synced room. */
export async function syncedRoom(client: MatrixClient, spec: RoomSpec = {}): Promise<Room> {
  const room = await makeRoom({ ...spec, client });
  client.store.storeRoom(room);
  client.reEmitter.reEmit(room, [
    RoomEvent.Name, RoomEvent.Redaction, RoomEvent.Receipt, RoomEvent.Tags, RoomEvent.LocalEchoUpdated, RoomEvent.AccountData,
    RoomEvent.MyMembership, RoomEvent.Timeline, RoomStateEvent.Events, RoomStateEvent.Members, RoomStateEvent.Update,
  ]);
  client.emit(ClientEvent.Room, room);
  return room;
}

/**
 * A client that gets rooms as sliding sync hands them over: the homeserver's room replies (state in
 * required_state, events in the timeline) through the list window and the library. Stop the list after.
 */
export function slidingFeed(client: MatrixClient): {
  list: ListWindow;
  feed(roomId: string, data: Partial<MSC3575RoomData>, opts?: { state?: MatrixEvent[]; timeline?: MatrixEvent[] }): Promise<Room | null>;
} {
  const list = new ListWindow(client, () => undefined);
  new SlidingSyncSdk(list.sync, client, { pendingEventOrdering: PendingEventOrdering.Detached }, {});
  const raw = (roomId: string, events: MatrixEvent[] = []) => events.map((e) => ({ ...e.event, room_id: roomId }) as IStateEvent);
  return {
    list,
    async feed(roomId, data, opts = {}) {
      const reply = { name: "", ...data, required_state: raw(roomId, opts.state), timeline: raw(roomId, opts.timeline) } as MSC3575RoomData;
      await list.sync.emitPromised(SlidingSyncEvent.RoomData, roomId, reply);
      return client.getRoom(roomId);
    },
  };
}
