// Registers the built-in assistant in the chat pages: the translation block under messages and its
// menu item, the header's summary button, and the triage card above the conversation list.
import type { Room } from "matrix-js-sdk";
import { menuFeatures } from "../chat/menuActions";
import { slots } from "../chat/slots";
import { InlineTranslation } from "./InlineTranslation";
import { SummaryButton } from "./SummaryPanel";
import { TriageCard } from "./TriageCard";
import { canTranslate, isTranslationOpen, toggleTranslation } from "./translation";

menuFeatures.translate = {
  can: canTranslate,
  isOpen: isTranslationOpen,
  toggle: (room: Room, event) => toggleTranslation(room.roomId, event),
};
slots.afterBody.push((event, room) => <InlineTranslation event={event} room={room} />);
// The summary button comes before the call buttons.
slots.headerActions.unshift((room) => <SummaryButton key={room.roomId} room={room} />);
slots.listEntries.push(() => <TriageCard />);
