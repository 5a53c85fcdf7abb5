// The list's filters and row records, over summaries or saved rows alike. Nothing here loads the
// chat core, so the boot splash draws the saved rows with the same rules before it has loaded.
import type { Room } from "matrix-js-sdk";
import type { RoomSummary } from "../../core/conversationStore";
import { shortTime } from "../../shell/uiFormat";

export const FILTERS = ["all", "unread", "ai", "done", "mention", "dm", "group"] as const;
export type ConversationFilter = (typeof FILTERS)[number];
export const FILTER_KEY = "dovrask.convFilter";
export const ROW_HEIGHT = 68;
const DAY = 86_400_000;
const AI_RECENT_MS = 7 * DAY;
const AI_DONE_MS = 8 * DAY;

export function readFilter(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): ConversationFilter {
  try {
    const v = storage?.getItem(FILTER_KEY);
    return (FILTERS as readonly string[]).includes(v ?? "") ? (v as ConversationFilter) : "all";
  } catch {
    return "all";
  }
}

export function storeFilter(f: ConversationFilter): void {
  try {
    localStorage.setItem(FILTER_KEY, f);
  } catch {
    // not kept
  }
}

// When the room was last handled by my AI: a message it sent for me in the last 7 days, a done mark it
// set in the last 8 days, or the server's record (`known`); 0 when never.
export function aiHandledFrom(known: number, sentAt: number, doneByAgent: boolean, doneAt: number, now: number): number {
  let best = known;
  if (sentAt && now - sentAt <= AI_RECENT_MS) best = Math.max(best, sentAt);
  if (doneByAgent && now - doneAt < AI_DONE_MS) best = Math.max(best, doneAt);
  return best;
}

export type FilterFields = Pick<RoomSummary, "roomId" | "peer" | "badge" | "done" | "doneAt" | "doneByAgent" | "mentioned" | "aiSentAt">;

/** The ids of a filter, in its order; reads only the rooms' cached summaries and the server's AI record. */
export function filterIdsWith<S extends FilterFields>(
  filter: ConversationFilter, ids: readonly string[], summary: (id: string) => S | undefined, aiRecord: (roomId: string) => number, now: number,
): string[] {
  const rows = ids.map(summary).filter((s): s is S => !!s);
  const pick = (keep: (s: S) => boolean) => rows.filter(keep).map((s) => s.roomId);
  switch (filter) {
    case "all": return pick((s) => !s.done);
    case "unread": return pick((s) => !s.done && s.badge.kind !== "none");
    case "ai": {
      const at = new Map(rows.map((s) => [s.roomId, aiHandledFrom(aiRecord(s.roomId), s.aiSentAt, s.doneByAgent, s.doneAt, now)]));
      return pick((s) => at.get(s.roomId)! > 0).sort((a, b) => at.get(b)! - at.get(a)!);
    }
    case "done": return rows.filter((s) => s.done).sort((a, b) => b.doneAt - a.doneAt).map((s) => s.roomId);
    case "mention": return pick((s) => s.mentioned);
    case "dm": return pick((s) => !s.done && !!s.peer);
    case "group": return pick((s) => !s.done && !s.peer);
  }
}

// ---- rows ---------------------------------------------------------------------------

export interface ConversationRow {
  roomId: string;
  /** Null while the row is drawn from the saved list, before the client holds the room. */
  room: Room | null;
  avatarId: string;
  avatarMxc?: string;
  group: boolean;
  title: string;
  time: string;
  text: string;
  prefix: "" | "draft" | "mention";
  aiSent: boolean;
  doneView: boolean;
  badge: string;
  muted: boolean;
  pinned: boolean;
  active: boolean;
}

export function badgeLabel(b: RoomSummary["badge"]): string {
  if (b.kind === "none") return "";
  if (b.kind === "dot") return b.muted ? "dot-muted" : "dot";
  return b.n > 99 ? "99+" : String(b.n);
}

type RowFields = Pick<RoomSummary, "roomId" | "peer" | "avatarMxc" | "title" | "ts" | "preview" | "mentioned" | "aiSent" | "badge" | "muted" | "pinned">;

/** What a row draws, from its room's summary (or its saved row) and the list's own state. */
export function rowOf(s: RowFields & { room?: Room }, active: boolean, doneView: boolean, draft: string): ConversationRow {
  const text = active ? "" : draft.replace(/\s+/g, " ").trim();
  const prefix = text ? "draft" : s.mentioned ? "mention" : "";
  return {
    roomId: s.roomId,
    room: s.room ?? null,
    avatarId: s.peer ?? s.roomId,
    avatarMxc: s.avatarMxc,
    group: !s.peer,
    title: s.title,
    time: shortTime(s.ts),
    text: text || s.preview,
    prefix,
    aiSent: !prefix && s.aiSent,
    doneView,
    badge: badgeLabel(s.badge),
    muted: s.muted,
    pinned: s.pinned,
    active,
  };
}
