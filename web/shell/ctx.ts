// What the chat view gives its timeline rows and panels; the chat view fills it.
import { createContext, useContext } from "react";
import type { MatrixEvent, Room } from "matrix-js-sdk";

export interface ChatRoomContextValue {
  room: Room;
  group: boolean;
  mobile: boolean;
  reply: (event: MatrixEvent) => void;
  edit: (event: MatrixEvent) => void;
  reEdit: (text: string) => void;
  forward: (event: MatrixEvent) => void;
  openImage: (event: MatrixEvent) => void;
  showReaders: (event: MatrixEvent) => void;
  jumpTo: (eventId: string) => void;
  toast: (text: string) => void;
}

export const ChatRoomContext = createContext<ChatRoomContextValue | null>(null);

/** Null outside a chat view (a row shown in favourites or search has no room actions). */
export function useChatRoom(): ChatRoomContextValue | null {
  return useContext(ChatRoomContext);
}
