// The call events of each started client, from its first sync on. The call engine loads later,
// with the call layer; until it takes a client's events they wait here, in the order they came.
import { RoomEvent, type MatrixClient, type MatrixEvent, type Room } from "matrix-js-sdk";
import { meetingChatRef, parseCallEvent } from "./CallCodec";

export type CallEventHandler = (event: MatrixEvent, roomId: string) => void;

// Far more than a first sync's rings and records; past it the oldest are dropped.
export const PENDING_CALL_EVENTS = 200;

interface Binding {
  pending: Array<[MatrixEvent, string]>;
  handler: CallEventHandler | null;
}

const bindings = new WeakMap<MatrixClient, Binding>();

/** Starts collecting the client's live call events; returns the unbinding. */
export function bindCallEvents(client: MatrixClient): () => void {
  const binding: Binding = { pending: [], handler: null };
  bindings.set(client, binding);
  const startedAt = Date.now();
  const onTimeline = (event: MatrixEvent, room: Room | undefined, toStart: boolean | undefined, _removed: boolean, data: { liveEvent?: boolean; timeline?: { getTimelineSet(): unknown } }) => {
    // Only what arrives on the room's own timeline: back-paginated events are history.
    if (toStart || !data || !room) return;
    if (data.timeline && data.timeline.getTimelineSet() !== room.getUnfilteredTimelineSet()) return;
    const record = parseCallEvent(event);
    if (data.liveEvent) {
      if (!record && !meetingChatRef(event)) return;
    } else {
      // Sliding sync brings a room I have just joined with its recent events marked as history, a
      // ring that invited me among them. A call record from this run is news all the same; one from
      // before it (the sync cache) is not.
      if (!record || data.timeline !== room.getLiveTimeline() || event.localTimestamp < startedAt) return;
    }
    if (binding.handler) {
      binding.handler(event, room.roomId);
      return;
    }
    binding.pending.push([event, room.roomId]);
    if (binding.pending.length > PENDING_CALL_EVENTS) binding.pending.shift();
  };
  client.on(RoomEvent.Timeline, onTimeline as never);
  return () => {
    client.off(RoomEvent.Timeline, onTimeline as never);
    if (bindings.get(client) === binding) bindings.delete(client);
  };
}

/** Hands the client's call events to `handler`, those that waited first; returns the release. */
export function takeCallEvents(client: MatrixClient, handler: CallEventHandler): () => void {
  const binding = bindings.get(client);
  if (!binding) return () => undefined;
  binding.handler = handler;
  for (const [event, roomId] of binding.pending.splice(0)) handler(event, roomId);
  return () => {
    if (binding.handler === handler) binding.handler = null;
  };
}
