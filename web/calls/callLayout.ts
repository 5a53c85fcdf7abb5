// The call window's arithmetic, apart from drawing: tile pages and columns, which layout to use,
// participant order, and where a dragged tile comes to rest.
import type { MeetingRoomMetadata } from "./callStore";
export interface GridShape {
  perPage: number;
  pages: number;
  page: number;
  tiles: number;
  cols: number;
  rows: number;
  avatar: number;
}

export function gridShape(count: number, page: number, mobile: boolean): GridShape {
  const perPage = mobile ? 6 : 9;
  const pages = Math.max(1, Math.ceil(count / perPage));
  const at = Math.min(Math.max(0, page), pages - 1);
  const tiles = Math.min(perPage, Math.max(0, count - at * perPage));
  const cols = mobile ? (tiles <= 2 ? 1 : 2) : tiles <= 1 ? 1 : tiles <= 4 ? 2 : 3;
  return { perPage, pages, page: at, tiles, cols, rows: Math.max(1, Math.ceil(tiles / cols)), avatar: tiles > 4 ? 56 : 80 };
}

export function speakerLayoutFor(meeting: boolean, view: "auto" | "grid" | "speaker", someoneShares: boolean, pinned: boolean, peerShares: boolean): boolean {
  if (!meeting) return peerShares;
  return view === "speaker" || (view === "auto" && (someoneShares || pinned)) || (view !== "grid" && pinned);
}

export interface Orderable {
  identity: string;
  isLocal: boolean;
  sharing: boolean;
  lastSpokeAt: number;
  joinedAt: number;
}

export function orderParticipants<T extends Orderable>(list: T[]): T[] {
  return [...list].sort((a, b) => {
    if (a.isLocal !== b.isLocal) return a.isLocal ? -1 : 1;
    if (a.sharing !== b.sharing) return a.sharing ? -1 : 1;
    if (a.lastSpokeAt !== b.lastSpokeAt) return b.lastSpokeAt - a.lastSpokeAt;
    return a.joinedAt - b.joinedAt;
  });
}

/** When the participant raised the hand, in ms; 0 while lowered. */
export function handOf(p: { attributes?: Readonly<Record<string, string>> }): number {
  const raised = Number(p.attributes?.hand);
  return Number.isFinite(raised) && raised > 0 ? raised : 0;
}

/** Raised hands first, in the order they went up; everyone else keeps the given order. */
export function byHand<T extends { attributes?: Readonly<Record<string, string>> }>(people: T[]): T[] {
  const raised = people.filter((p) => handOf(p) > 0).sort((a, b) => handOf(a) - handOf(b));
  return [...raised, ...people.filter((p) => handOf(p) === 0)];
}

export const CLICK_SLOP_OWN = 4;
export const DRAG_SLOP_TILE = 3;

/** Keeps a tile of w x h inside an area with a margin. */
export function clampInto(x: number, y: number, w: number, h: number, areaW: number, areaH: number, margin: number): { x: number; y: number } {
  return { x: Math.min(Math.max(margin, x), Math.max(margin, areaW - w - margin)), y: Math.min(Math.max(margin, y), Math.max(margin, areaH - h - margin)) };
}

/** The corner nearest the tile's centre, 12 px from the edges. */
export function snapToCorner(x: number, y: number, w: number, h: number, areaW: number, areaH: number): { x: number; y: number } {
  const m = 12;
  const left = x + w / 2 < areaW / 2;
  const top = y + h / 2 < areaH / 2;
  return { x: left ? m : areaW - w - m, y: top ? m : areaH - h - m };
}

export function qualityBars(quality: string): { bars: number; color: string } | null {
  switch (quality) {
    case "excellent":
      return { bars: 3, color: "#22c55e" };
    case "good":
      return { bars: 2, color: "#22c55e" };
    case "poor":
      return { bars: 1, color: "#f59e0b" };
    case "lost":
      return { bars: 0, color: "#ef4444" };
    default:
      return null;
  }
}

/** The chat button's count after `line` arrived: a line counts while the chat panel is closed and is not the user's own. */
export function unreadAfter(count: number, line: { sender: string }, chatOpen: boolean, me: string): number {
  return !chatOpen && line.sender !== me ? count + 1 : count;
}

export function badgeCount(n: number): string {
  return n > 99 ? "99+" : String(n);
}

// The meeting's state as the call service keeps it in the LiveKit room; what cannot be read keeps the last.
export function parseMetadata(raw: string | undefined, previous: MeetingRoomMetadata): MeetingRoomMetadata {
  if (!raw) return previous;
  let data: unknown;
  try {
    data = JSON.parse(raw);
  } catch {
    return previous;
  }
  if (!data || typeof data !== "object") return previous;
  const m = data as Record<string, unknown>;
  const knocks = Array.isArray(m.knocks)
    ? m.knocks.filter((k): k is { user_id: string; name: string } => !!k && typeof k.user_id === "string").map((k) => ({ user_id: k.user_id, name: typeof k.name === "string" ? k.name : k.user_id }))
    : [];
  return {
    host: typeof m.host === "string" ? m.host : null,
    locked: m.locked === true,
    group: typeof m.group === "string" ? m.group : null,
    removed: Array.isArray(m.removed) ? m.removed.filter((x): x is string => typeof x === "string") : [],
    knocks,
  };
}

export const emptyMeta = (): MeetingRoomMetadata => ({ host: null, locked: false, group: null, removed: [], knocks: [] });
