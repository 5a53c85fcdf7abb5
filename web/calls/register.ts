// Puts the call entry, the meeting banner and the record renderer into the chat pages' slots.
import { createElement, lazy, Suspense } from "react";
import type { Room } from "matrix-js-sdk";
import { dmPeer, isGroup } from "../core/conversations";
import { isSystemBot } from "../core/people";
import { slots } from "../chat/slots";
import { renderCallItem } from "./CallItem";

const CallButtons = lazy(() => import("./Entry").then((m) => ({ default: m.CallButtons })));
const CallBanner = lazy(() => import("./Entry").then((m) => ({ default: m.CallBanner })));

const lazily = (node: ReturnType<typeof createElement>) => createElement(Suspense, { fallback: null }, node);

let done = false;
export function registerCallSlots(): void {
  if (done) return;
  done = true;
  slots.bodies.push(renderCallItem);
  slots.headerActions.push((room: Room) => {
    const peer = isGroup(room) ? null : dmPeer(room);
    return peer && isSystemBot(peer) ? null : lazily(createElement(CallButtons, { room }));
  });
  slots.underHeader.push((room: Room) => (isGroup(room) ? lazily(createElement(CallBanner, { room })) : null));
}
