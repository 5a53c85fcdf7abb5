// Places in the chat pages that later features fill: each is empty until its feature registers
// a renderer, so the pages draw without them.
import type { ReactNode } from "react";
import type { MatrixEvent, Room } from "matrix-js-sdk";

/** Returns what to draw for the event, or null when the event is not its kind. */
export type EventRenderer = (event: MatrixEvent, room: Room) => ReactNode | null;
export type RoomRenderer = (room: Room) => ReactNode | null;

/** What the composer hands to scheduling: whether there is text, the content to schedule (null when blank), and the reset after success. */
export interface ComposerScheduling {
  hasText: boolean;
  content: () => Record<string, unknown> | null;
  scheduled: () => void;
}

export const slots = {
  /** Chosen by the row before the body: cards, announcements, drive items. */
  rowBodies: [] as EventRenderer[],
  /** Tried by the body before the plain kinds: call records, approval cards, login alerts, site cards. */
  bodies: [] as EventRenderer[],
  /** Beside a person's name (group senders, direct-chat rows): the partner badge. */
  nameBadges: [] as Array<(userId: string) => ReactNode | null>,
  /** Under the body: inline translation. */
  afterBody: [] as EventRenderer[],
  /** The message menu at the pointer (desktop) or as a sheet (touch). */
  messageMenu: null as null | ((event: MatrixEvent, room: Room, at: { x: number; y: number } | null, close: () => void) => ReactNode),
  /** The hover toolbar of a sent row. */
  toolbar: null as EventRenderer | null,
  /** The header's AI button and the call buttons. */
  headerActions: [] as RoomRenderer[],
  /** Under the header: the call banner and the announcement bar. */
  underHeader: [] as RoomRenderer[],
  /** The group panel, given the page it opens on. */
  groupPanel: null as null | ((room: Room, page: string, close: () => void) => ReactNode),
  /** Above the composer's input: the scheduled strip. */
  composerTop: [] as RoomRenderer[],
  /** The composer's schedule button and the peer-time hint above the input. */
  scheduler: null as null | ((room: Room, ui: ComposerScheduling) => { button: ReactNode; hint: ReactNode }),
  /** The voice recorder panel, given the reply target's id; done says whether a message went. */
  voicePanel: null as null | ((room: Room, replyId: string | undefined, done: (sent: boolean) => void) => ReactNode),
  /** The mobile hold-to-talk button, in place of the editor in voice mode. */
  holdToTalk: null as null | ((room: Room, replyId: string | undefined, sent: () => void) => ReactNode),
  /** Dialogs opened from the timeline: the image viewer over the window's images, who read a message, forwarding. */
  imageViewer: null as null | ((room: Room, images: MatrixEvent[], start: MatrixEvent, locate: (eventId: string) => void, close: () => void) => ReactNode),
  readersDialog: null as null | ((room: Room, event: MatrixEvent, close: () => void) => ReactNode),
  forwardDialog: null as null | ((event: MatrixEvent, done: (rooms: number) => void, close: () => void) => ReactNode),
  /** The person card at the pointer. */
  openPersonCard: null as null | ((userId: string, at: { x: number; y: number }) => void),
  /** The inline search results that replace the conversation list while searching. */
  searchResults: null as null | ((query: string, open: (roomId: string, eventId?: string) => void) => ReactNode),
  /** Entries above the filter tabs: AI feed, AI drafts, triage, getting started. */
  listEntries: [] as Array<() => ReactNode | null>,
};
