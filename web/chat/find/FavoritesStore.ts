// Saved messages, kept as copies in the user's account data so every device sees the same list and
// an item outlives the room it came from. The server side (the user's AI) writes the same list.
import { Method, type MatrixClient, type MatrixEvent, type Room } from "matrix-js-sdk";
import { getClient, isReady } from "../../core/sessions";
import { displayContent } from "../../core/messageOps";
import { roomTitle } from "../../core/conversations";
import { myName, userName } from "../../core/people";
import { t } from "../../shell/i18n";

export const FAVORITES_TYPE = "com.dovrask.favorites";
export const MAX_FAVORITES = 1000;
export const MAX_BODY = 1000;
export const MAX_NOTE = 500;
export const MAX_WAVEFORM = 100;

export type FavoriteType = "text" | "image" | "file" | "voice" | "video";

export interface FavoriteInfo {
  mimetype?: string;
  size?: number;
  duration?: number;
  w?: number;
  h?: number;
}

export interface FavoriteItem {
  id: string;
  room_id: string;
  event_id: string;
  sender: string;
  sender_name: string;
  room_name: string;
  ts: number;
  saved_at: number;
  type: FavoriteType;
  body: string;
  url?: string;
  info?: FavoriteInfo;
  duration?: number;
  waveform?: number[];
  note?: string;
  by?: string;
}

const INFO_KEYS = ["mimetype", "size", "duration", "w", "h"] as const;

/** "f" + the first 8 bytes of SHA-256(room|event) in hex; the 31-hash where there is no digest. */
export async function favoriteId(roomId: string, eventId: string, subtle: SubtleCrypto | null = globalThis.crypto?.subtle ?? null): Promise<string> {
  const text = `${roomId}|${eventId}`;
  if (subtle) {
    try {
      const digest = new Uint8Array(await subtle.digest("SHA-256", new TextEncoder().encode(text)));
      return "f" + [...digest.slice(0, 8)].map((b) => b.toString(16).padStart(2, "0")).join("");
    } catch {
      // Insecure origins have no digest: the fallback below.
    }
  }
  let h = 7;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return "f" + Math.abs(h).toString(16);
}

export function favoriteType(content: Record<string, unknown>): FavoriteType {
  switch (content.msgtype) {
    case "m.audio":
      return "org.matrix.msc3245.voice" in content ? "voice" : "file";
    case "m.image":
      return "image";
    case "m.video":
      return "video";
    case "m.file":
      return "file";
    default:
      return "text";
  }
}

export interface SavedFrom {
  roomId: string;
  roomName: string;
  eventId: string;
  sender: string;
  senderName: string;
  ts: number;
  content: Record<string, unknown>;
}

/** The stored copy of a message; `id` is filled by the caller. */
export function buildFavorite(from: SavedFrom, id: string, note = "", now = Date.now()): FavoriteItem {
  const c = from.content;
  const type = favoriteType(c);
  const item: FavoriteItem = {
    id,
    room_id: from.roomId,
    event_id: from.eventId,
    sender: from.sender,
    sender_name: from.senderName,
    room_name: from.roomName,
    ts: from.ts,
    saved_at: now,
    type,
    body: (typeof c.body === "string" ? c.body : "").slice(0, MAX_BODY),
  };
  if (typeof c.url === "string" && c.url) item.url = c.url;
  const rawInfo = c.info && typeof c.info === "object" ? (c.info as Record<string, unknown>) : {};
  const info: Record<string, unknown> = {};
  for (const key of INFO_KEYS) if (rawInfo[key] !== undefined) info[key] = rawInfo[key];
  if (Object.keys(info).length) item.info = info as FavoriteInfo;
  if (type === "voice") {
    const audio = (c["org.matrix.msc1767.audio"] ?? {}) as { duration?: unknown; waveform?: unknown };
    const duration = typeof audio.duration === "number" ? audio.duration : typeof rawInfo.duration === "number" ? rawInfo.duration : undefined;
    if (duration !== undefined) item.duration = duration;
    if (Array.isArray(audio.waveform)) item.waveform = audio.waveform.filter((v): v is number => typeof v === "number").slice(0, MAX_WAVEFORM);
  }
  const cut = note.slice(0, MAX_NOTE);
  if (cut) item.note = cut;
  return item;
}

export function readItems(content: unknown): FavoriteItem[] {
  const items = (content as { items?: unknown } | null | undefined)?.items;
  return Array.isArray(items) ? (items.filter((i) => i && typeof i === "object" && typeof (i as FavoriteItem).event_id === "string") as FavoriteItem[]) : [];
}

/** Puts the item in front; an event already saved changes nothing; a full list refuses. */
export function withAdded(items: FavoriteItem[], item: FavoriteItem): FavoriteItem[] | null {
  if (items.some((i) => i.event_id === item.event_id)) return null;
  if (items.length >= MAX_FAVORITES) throw new Error(t("收藏夹已满（{n} 条），请先清理", "Favorites are full ({n} items). Remove some first", { n: MAX_FAVORITES }));
  return [item, ...items];
}

export function withoutEvent(items: FavoriteItem[], eventId: string): FavoriteItem[] {
  return items.filter((i) => i.event_id !== eventId);
}

export function withNote(items: FavoriteItem[], eventId: string, text: string): FavoriteItem[] {
  const note = text.slice(0, MAX_NOTE);
  return items.map((i) => {
    if (i.event_id !== eventId) return i;
    const { note: _old, ...rest } = i;
    return note ? { ...rest, note } : rest;
  });
}

export function filterFavorites(items: FavoriteItem[], query: string, type?: FavoriteType | ""): FavoriteItem[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  return items.filter((i) => {
    if (type && i.type !== type) return false;
    if (!words.length) return true;
    const text = `${i.body ?? ""} ${i.note ?? ""} ${i.sender_name ?? ""} ${i.room_name ?? ""}`.toLowerCase();
    return words.every((w) => text.includes(w));
  });
}

// ---------------------------------------------------------------- the account's list

function client(): MatrixClient | null {
  return isReady() ? getClient() : null;
}

export function listFavorites(c: MatrixClient | null = client()): FavoriteItem[] {
  if (!c) return [];
  return readItems(c.getAccountData(FAVORITES_TYPE as never)?.getContent());
}

export function isFavorite(event: MatrixEvent, c: MatrixClient | null = client()): boolean {
  const id = event.getId();
  return Boolean(id) && listFavorites(c).some((i) => i.event_id === id);
}

// One write at a time, so two quick changes of this client never overwrite each other.
let queue: Promise<unknown> = Promise.resolve();

/**
 * Re-reads the list from the homeserver and applies only this change, so an item the server
 * side added since the last sync survives. `change` returns null for "nothing to write".
 */
export function updateFavorites(change: (items: FavoriteItem[]) => FavoriteItem[] | null, c: MatrixClient | null = client()): Promise<void> {
  const run = async () => {
    if (!c) throw new Error(t("收藏失败", "Couldn’t add to favorites"));
    let remote: unknown;
    try {
      // Not the library's getAccountDataFromServer: once synced it answers from its own copy, which
      // lacks what the server side added since the last sync reply, and this write would drop it.
      remote = await c.http.authedRequest(Method.Get, `/user/${encodeURIComponent(c.getSafeUserId())}/account_data/${FAVORITES_TYPE}`);
    } catch (e) {
      // A list that was never written is a 404: start from nothing.
      if ((e as { httpStatus?: number }).httpStatus !== 404) throw e;
      remote = null;
    }
    const next = change(readItems(remote));
    if (!next) return;
    await c.setAccountData(FAVORITES_TYPE as never, { items: next.slice(0, MAX_FAVORITES), updated: Date.now() } as never);
  };
  const done = queue.then(run, run);
  queue = done.catch(() => undefined);
  return done;
}

export async function addFavorite(room: Room, event: MatrixEvent, note = ""): Promise<void> {
  const c = client();
  const eventId = event.getId() ?? "";
  const sender = event.getSender() ?? "";
  const mine = sender === c?.getUserId();
  const item = buildFavorite(
    {
      roomId: room.roomId,
      roomName: roomTitle(room),
      eventId,
      sender,
      senderName: mine ? myName() : userName(sender, room),
      ts: event.getTs(),
      // The SDK already answers with the latest edit's content.
      content: displayContent(event),
    },
    await favoriteId(room.roomId, eventId),
    note,
  );
  await updateFavorites((items) => withAdded(items, item), c);
}

export function removeFavorite(eventId: string): Promise<void> {
  return updateFavorites((items) => withoutEvent(items, eventId));
}

export function setFavoriteNote(eventId: string, text: string): Promise<void> {
  return updateFavorites((items) => withNote(items, eventId, text));
}

export const FavoritesStore = { listFavorites, isFavorite, addFavorite, removeFavorite, setFavoriteNote, filterFavorites };
