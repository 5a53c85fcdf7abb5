// What calls add to the layout: the call layer, the header's call buttons, the meeting banner of
// groups and the call records in the timeline.
import { createElement, lazy, Suspense } from "react";
import type { Room } from "matrix-js-sdk";
import { dmPeer, isGroup } from "../core/conversations";
import { isSystemBot } from "../core/people";
import type { Feature } from "../shell/feature";
import { renderCallItem } from "./CallItem";
import { setCallFeatureLoader } from "./callFeatureSlot";

setCallFeatureLoader(() => import("./meetingFeatures"));

const CallButtons = lazy(() => import("./Entry").then((m) => ({ default: m.CallButtons })));
const CallBanner = lazy(() => import("./Entry").then((m) => ({ default: m.CallBanner })));

const lazily = (node: ReturnType<typeof createElement>) => createElement(Suspense, { fallback: null }, node);

export const callsFeature = {
  name: "calls",
  lists: {
    bodies: [[30, renderCallItem]],
    headerActions: [[20, (room: Room) => {
      const peer = isGroup(room) ? null : dmPeer(room);
      return peer && isSystemBot(peer) ? null : lazily(createElement(CallButtons, { room }));
    }]],
    underHeader: [[20, (room: Room) => (isGroup(room) ? lazily(createElement(CallBanner, { room })) : null)]],
  },
  pages: { CallLayer: lazy(() => import("./CallLayer")) },
} satisfies Feature;
