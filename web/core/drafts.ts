// Unsent texts, kept per account and room in local storage, so a switch, reload or crash loses nothing.
import { segsText, type MessageSegment } from "./segments";
import { myId } from "./sessions";
import { DRAFT, DRAFT_SEGS, bumpDrafts } from "./draftStore";

export { clearDrafts, getDraftsVersion, subscribeDrafts } from "./draftStore";

const isMention = (s: MessageSegment) => typeof s !== "string";

function currentUser(): string {
  try {
    return myId() ?? "";
  } catch {
    return ""; // no account yet
  }
}

// Drafts are kept per account as well as per room: two accounts in one room never share one.
function draftKey(prefix: string, roomId: string, userId = currentUser()): string {
  return `${prefix}${userId}|${roomId}`;
}

export function getDraft(roomId: string): string {
  try {
    return localStorage.getItem(draftKey(DRAFT, roomId)) ?? "";
  } catch {
    return "";
  }
}

function writeDraft(userId: string, roomId: string, text: string, segs?: MessageSegment[]): void {
  try {
    const blank = !text.trim();
    if (blank) localStorage.removeItem(draftKey(DRAFT, roomId, userId));
    else localStorage.setItem(draftKey(DRAFT, roomId, userId), text);
    if (!blank && segs?.some(isMention)) localStorage.setItem(draftKey(DRAFT_SEGS, roomId, userId), JSON.stringify(segs));
    else localStorage.removeItem(draftKey(DRAFT_SEGS, roomId, userId));
  } catch {
    // storage full or blocked
  }
  bumpDrafts();
}

export function setDraft(roomId: string, text: string, segs?: MessageSegment[]): void {
  writeDraft(currentUser(), roomId, text, segs);
}

export type DraftWriter = (text: string, segs?: MessageSegment[]) => void;

/** Writes the room's draft for the account signed in now, even when it is saved after a switch. */
export function draftWriter(roomId: string): DraftWriter {
  const userId = currentUser();
  return (text, segs) => writeDraft(userId, roomId, text, segs);
}

export function getDraftSegs(roomId: string): MessageSegment[] {
  const text = getDraft(roomId);
  try {
    const raw = localStorage.getItem(draftKey(DRAFT_SEGS, roomId));
    const segs = raw ? (JSON.parse(raw) as MessageSegment[]) : null;
    if (Array.isArray(segs) && segsText(segs) === text) return segs;
  } catch {
    // stale or unreadable
  }
  return text ? [text] : [];
}
