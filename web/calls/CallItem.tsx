// The light wrapper the message bodies use: it knows which events are the calls module's and
// loads the records' renderer on first use, showing the plain body until then.
import { lazy, Suspense } from "react";
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { meetingChatRef, parseCallEvent } from "../core/CallCodec";

const Records = lazy(() => import("./CallRecords"));

export function isCallItem(event: MatrixEvent): boolean {
  return !!meetingChatRef(event) || parseCallEvent(event)?.visible === true;
}

export function CallItem({ event, room }: { event: MatrixEvent; room: Room }) {
  const body = event.getContent()?.body;
  return (
    <Suspense fallback={<span>{typeof body === "string" ? body : ""}</span>}>
      <Records event={event} room={room} />
    </Suspense>
  );
}

export function renderCallItem(event: MatrixEvent, room: Room) {
  return isCallItem(event) ? <CallItem event={event} room={room} /> : null;
}
