// Registers the AI features in the chat pages' places: handing a message to the AI, the feed and
// drafts entries above the conversation list, and one notifier for newly pending drafts.
import { menuFeatures } from "../chat/menuActions";
import { slots } from "../chat/slots";
import { myId, subscribe } from "../core/sessions";
import { showNotification } from "../shell/placeholders/links";
import { aiInboxPending } from "./aiPolicy";
import { AiDraftsEntry, AiFeedEntry } from "./aiEntries";
import { openHandToAiDialog } from "./AiTasks";
import { draftNotice, makeDraftWatcher } from "./draftText";

menuFeatures.handToAi = (roomId, event, toast) => openHandToAiDialog(roomId, event, toast);

const openDrafts = () => void (location.hash = "#/ai");
slots.listEntries.push(
  () => <AiFeedEntry onOpen={() => void (location.hash = "#/ai-feed")} />,
  () => <AiDraftsEntry active={/^#\/ai(\/|$)/.test(location.hash)} onOpen={openDrafts} />,
);

// Each account starts with what it already has pending, so a switch raises nothing.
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
