// What the composer does with its segments: drafts, the everyone check, sending and editing.
import { EventStatus, type MatrixEvent, type Room } from "matrix-js-sdk";
import {
  editableSegs, editMessage, localEchoes, pendingEdit, ROOM_MENTION, segsText, sendMessage, setDraft, trimSegs, type MessageSegment,
} from "../../core/messageOps";
import { userName } from "../../core/people";
import { t } from "../../shell/i18n";

export const DRAFT_DELAY_MS = 300;
export const EVERYONE_CONFIRM_ABOVE = 20;

/** The member count to confirm with, or 0 when sending needs no confirmation. */
export function everyoneConfirmCount(room: Room, group: boolean, segs: MessageSegment[]): number {
  return confirmCount(room, group, segs.some((s) => typeof s !== "string" && s.userId === ROOM_MENTION));
}

/** The same rule for content built already (a scheduled message). */
export function everyoneConfirmCountOf(room: Room, group: boolean, content: Record<string, unknown>): number {
  return confirmCount(room, group, (content["m.mentions"] as { room?: unknown } | undefined)?.room === true);
}

function confirmCount(room: Room, group: boolean, everyone: boolean): number {
  if (!group || !everyone) return 0;
  const n = room.getJoinedMemberCount();
  return n > EVERYONE_CONFIRM_ABOVE ? n : 0;
}

export const everyoneQuestion = (n: number) => t("将通知全部 {n} 人，确定发送？", "This will notify all {n} members. Send anyway?", { n });

/**
 * What the editor holds after a seed ("Edit again", a scheduled message taken back): text already
 * typed stays, with the seed on a line after it, unless it already ends with the seed.
 */
export function seededSegs(current: MessageSegment[], seed: string): MessageSegment[] {
  const had = trimSegs(current);
  const text = segsText(had).trim();
  if (!text) return [seed];
  if (text.endsWith(seed.trim())) return had;
  return [...had, "\n", seed];
}

export const editSegs = (room: Room, ev: MatrixEvent) => editableSegs(room, ev, (id, r) => userName(id, r));

/**
 * Saves an edit when its text changed, or when an earlier edit of the message was refused. "lost"
 * when the edit never reached the timeline, so the composer keeps the text.
 */
export function saveEdit(room: Room, ev: MatrixEvent, segs: MessageSegment[]): "unchanged" | "sending" | "lost" {
  const refused = pendingEdit(ev)?.status === EventStatus.NOT_SENT;
  if (!refused && segsText(segs) === segsText(trimSegs(editSegs(room, ev)))) return "unchanged";
  return echoed(room, () => editMessage(room, ev, segs)) ? "sending" : "lost";
}

export function clearDraft(roomId: string): void {
  setDraft(roomId, "", []);
}

const newestEvent = (room: Room) => localEchoes(room).at(-1) ?? room.getLiveTimeline().getEvents().at(-1);

// True once the sent event has its local echo (the client adds it before the request), which keeps
// it, stored, until it is sent or deleted.
function echoed(room: Room, sending: () => Promise<void>): boolean {
  const before = newestEvent(room);
  sending().catch(() => undefined);
  const after = newestEvent(room);
  return !!after && after !== before && after.status !== null;
}

/** Sends; true once the message has its local echo in the timeline. */
export function send(room: Room, segs: MessageSegment[], replyTo?: MatrixEvent): boolean {
  return echoed(room, () => sendMessage(room, segs, replyTo));
}
