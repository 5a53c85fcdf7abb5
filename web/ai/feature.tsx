// What the AI adds to the layout: handing a message to the AI, the feed and drafts pages with their
// entries above the conversation list, one notifier for newly pending drafts, and the built-in
// assistant (translation under messages, the header's summary button, the triage card).
import { lazy } from "react";
import type { Room } from "matrix-js-sdk";
import { myId, subscribe } from "../core/sessions";
import type { Feature } from "../shell/feature";
import { SparkIcon } from "../shell/Icons";
import { t } from "../shell/i18n";
import { showNotification } from "../shell/platform";
import { aiInboxPending } from "./aiPolicy";
import { AiDraftsEntry, AiFeedEntry } from "./aiEntries";
import { openHandToAiDialog } from "./AiTasks";
import { draftNotice, makeDraftWatcher } from "./draftText";
import { InlineTranslation } from "./InlineTranslation";
import { SummaryButton } from "./SummaryPanel";
import { TriageCard } from "./TriageCard";
import { canTranslate, isTranslationOpen, toggleTranslation } from "./translation";

const openDrafts = () => void (location.hash = "#/ai");

// Each account starts with what it already has pending, so a switch raises nothing.
function notifyPendingDrafts(): void {
  let owner = "";
  let watch = makeDraftWatcher();
  let lastIds: string | null = null;
  subscribe(() => {
    if (myId() !== owner) {
      owner = myId();
      watch = makeDraftWatcher();
      lastIds = null;
    }
    const pending = aiInboxPending();
    const ids = pending.map((d) => d.id).join(",");
    if (ids === lastIds) return;
    lastIds = ids;
    const notice = draftNotice(watch(pending));
    if (!notice || (document.visibilityState === "visible" && document.hasFocus())) return;
    void showNotification(notice.title, notice.body, openDrafts, { kind: "draft", draftId: notice.draft.id, ...(notice.draft.room_id ? { roomId: notice.draft.room_id } : {}) });
  });
}

export const aiFeature = {
  name: "ai",
  lists: {
    afterBody: [[10, (event, room) => <InlineTranslation event={event} room={room} />]],
    // The summary button comes before the call buttons.
    headerActions: [[10, (room) => <SummaryButton key={room.roomId} room={room} />]],
    listEntries: [
      [10, () => <AiFeedEntry onOpen={() => void (location.hash = "#/ai-feed")} />],
      [20, () => <AiDraftsEntry active={/^#\/ai(\/|$)/.test(location.hash)} onOpen={openDrafts} />],
      [30, () => <TriageCard />],
    ],
  },
  menu: {
    handToAi: (roomId, event, toast) => openHandToAiDialog(roomId, event, toast),
    translate: {
      can: canTranslate,
      isOpen: isTranslationOpen,
      toggle: (room: Room, event) => toggleTranslation(room.roomId, event),
    },
  },
  nav: [{ key: "ai-feed", rank: 20, icon: () => <SparkIcon />, label: () => t("AI 动态", "AI activity"), badge: () => aiInboxPending().length }],
  pages: {
    AiDrafts: lazy(() => import("./AiDrafts")),
    AiFeed: lazy(() => import("./AiFeed")),
  },
  start: notifyPendingDrafts,
} satisfies Feature;
