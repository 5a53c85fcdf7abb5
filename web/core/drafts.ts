// Unsent texts, kept per account and room in local storage, so a switch, reload or crash loses nothing.
import { listSessions, subscribeSessions } from "./index";
import { segsText, type MessageSegment } from "./messageOps";
import { myId } from "./sessions";

const isMention = (s: MessageSegment) => typeof s !== "string";

const DRAFT = "dovrask.draft:";
const DRAFT_SEGS = "dovrask.draftSegs:";
let draftsVersion = 0;
const draftListeners = new Set<() => void>();
let draftsPruned = false;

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

// Drafts of accounts that are no longer stored are left from a sign-out: they go at first use and
// whenever the stored accounts change.
function pruneDrafts(): void {
  if (draftsPruned) return;
  let signedIn = false;
  try {
    signedIn = !!myId();
  } catch {
    // no account yet
  }
  if (!signedIn) return;
  draftsPruned = true;
  // A change of the stored accounts after sign-in is real, even one that leaves none.
  subscribeSessions(() => {
    dropDraftsOfRemovedAccounts(true);
    bumpDrafts();
  });
  dropDraftsOfRemovedAccounts(false);
}

function dropDraftsOfRemovedAccounts(evenIfNoneStored: boolean): void {
  try {
    const stored = new Set(listSessions().map((s) => s.userId));
    if (!stored.size && !evenIfNoneStored) return;
    const stale: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i) ?? "";
      const prefix = key.startsWith(DRAFT_SEGS) ? DRAFT_SEGS : key.startsWith(DRAFT) ? DRAFT : null;
      if (!prefix) continue;
      const rest = key.slice(prefix.length);
      const bar = rest.indexOf("|");
      if (bar < 0 || !stored.has(rest.slice(0, bar))) stale.push(key);
    }
    stale.forEach((k) => localStorage.removeItem(k));
  } catch {
    // storage unavailable
  }
}

function bumpDrafts(): void {
  draftsVersion++;
  draftListeners.forEach((l) => l());
}

export function clearDrafts(userId: string): void {
  try {
    const mine = [DRAFT + userId + "|", DRAFT_SEGS + userId + "|"];
    const keys: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i) ?? "";
      if (mine.some((p) => key.startsWith(p))) keys.push(key);
    }
    keys.forEach((k) => localStorage.removeItem(k));
  } catch {
    // storage unavailable
  }
  bumpDrafts();
}

export function getDraft(roomId: string): string {
  pruneDrafts();
  try {
    return localStorage.getItem(draftKey(DRAFT, roomId)) ?? "";
  } catch {
    return "";
  }
}

function writeDraft(userId: string, roomId: string, text: string, segs?: MessageSegment[]): void {
  pruneDrafts();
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

export function subscribeDrafts(listener: () => void): () => void {
  draftListeners.add(listener);
  return () => draftListeners.delete(listener);
}

export function getDraftsVersion(): number {
  return draftsVersion;
}
