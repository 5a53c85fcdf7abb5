// The drafts' storage keys and change listeners, below both the drafts and the sessions that clear them.
export const DRAFT = "dovrask.draft:";
export const DRAFT_SEGS = "dovrask.draftSegs:";
let draftsVersion = 0;
const draftListeners = new Set<() => void>();

export function bumpDrafts(): void {
  draftsVersion++;
  draftListeners.forEach((l) => l());
}

// Only the user's own removal of an account takes its drafts: an account that needs a new sign-in,
// or one ended by the server, gets them back when signed in again.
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

export function subscribeDrafts(listener: () => void): () => void {
  draftListeners.add(listener);
  return () => draftListeners.delete(listener);
}

export function getDraftsVersion(): number {
  return draftsVersion;
}
