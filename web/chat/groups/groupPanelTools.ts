// What the group panel hands its pages: the room, the way to another page, the toast, and an
// action runner that toasts the result.
import type { CSSProperties } from "react";
import type { Room } from "matrix-js-sdk";

export type PanelPage = "info" | "announcement" | "members" | "files";

export interface PanelTools {
  room: Room;
  me: string;
  mobile: boolean;
  toast: (text: string) => void;
  go: (page: PanelPage) => void;
  close: () => void;
  onLocate: (eventId: string) => void;
  /** Runs an action: the success text, or the Matrix error, as a toast. */
  act: (action: () => Promise<unknown>, done: string) => Promise<boolean>;
}

export function finishAway(tools: PanelTools) {
  tools.close();
  location.hash = "#/";
}

export const iconButton: CSSProperties = { border: "none", background: "none", cursor: "pointer", fontSize: 18, width: 32, height: 32, borderRadius: 6, color: "var(--ink-2)" };
