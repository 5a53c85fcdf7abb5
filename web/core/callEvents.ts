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
  const onTimeline = (event: MatrixEvent, room: Room | undefined, toStart: boolean | undefined, _removed: boolean, data: { liveEvent?: boolean; timeline?: { getTimelineSet(): unknown } }) => {
    // Only what arrives live on the room's own timeline: back-paginated and cached events are history.
    if (toStart || !data?.liveEvent || !room) return;
    if (data.timeline && data.timeline.getTimelineSet() !== room.getUnfilteredTimelineSet()) return;
    if (!parseCallEvent(event) && !meetingChatRef(event)) return;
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
