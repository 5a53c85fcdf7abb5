// One row of the conversation list following its room, or its saved row until the client holds the room.
import { memo, useCallback, useSyncExternalStore } from "react";
import type { ConversationStore } from "../../core/conversationStore";
import type { CachedRow } from "../../core/listCache";
import { Avatar } from "../../shell/ui";
import { rowOf, type ConversationRow as Row } from "./listRows";
import { RowView, type RowHandlers } from "./RowView";

export { LONG_PRESS_MS, type RowHandlers } from "./RowView";

const avatarOf = (row: Row) => <Avatar id={row.avatarId} name={row.title} mxc={row.avatarMxc} group={row.group} size={44} />;

export interface ConversationRowProps {
  store: ConversationStore;
  roomId: string;
  top: number;
  active: boolean;
  doneView: boolean;
  draft: string;
  h: RowHandlers;
}

// Each row follows its own room's summary, so a change of one room redraws one row.
export const ConversationRow = memo(function ConversationRow({ store, roomId, top, active, doneView, draft, h }: ConversationRowProps) {
  const subscribe = useCallback((listener: () => void) => store.subscribeRoom(roomId, listener), [store, roomId]);
  const summary = useSyncExternalStore(subscribe, () => store.summary(roomId));
  if (!summary) return null;
  return <RowView row={rowOf(summary, active, doneView, draft)} top={top} h={h} avatar={avatarOf} />;
});

/** A row of the saved list, drawn until the client holds the room: it opens, it has no menu yet. */
export const SavedRow = memo(function SavedRow({ saved, top, active, doneView, draft, h }: Omit<ConversationRowProps, "store" | "roomId"> & { saved: CachedRow }) {
  return <RowView row={rowOf(saved, active, doneView, draft)} top={top} h={h} avatar={avatarOf} />;
});
