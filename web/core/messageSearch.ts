import type { MatrixEvent, Room } from "matrix-js-sdk";
import { apiBase } from "./index";
import { authFetch } from "./gateway";
import { getClient } from "./sessions";
import { conversations } from "./conversations";
import { isHiddenRelation } from "./messageOps";

export interface searchHit {
  roomId: string;
  eventId: string;
  sender: string;
  ts: number;
  body: string;
  snippet?: string;
  highlights?: Array<[number, number]>;
  context?: { before?: Array<{ sender: string; body: string }>; after?: Array<{ sender: string; body: string }> };
  edited?: boolean;
}
export type SearchHit = searchHit;

export interface SearchFilters {
  roomId?: string;
  sender?: string;
  fromTs?: number;
  toTs?: number;
  sort?: string;
}

export interface SearchPage {
  hits: searchHit[];
  count: number;
  capped?: boolean;
  rooms: Record<string, number>;
  senders: Record<string, number>;
  cursor: string | null;
  source: "gateway" | "local";
}

export const LOCAL_FALLBACK_MAX = 200;

const emptyPage = (source: SearchPage["source"]): SearchPage => ({
  hits: [], count: 0, rooms: {}, senders: {}, cursor: null, source,
});

interface GatewayResult {
  room_id: string;
  event_id: string;
  sender: string;
  ts: number;
  body: string;
  snippet?: string;
  highlights?: Array<[number, number]>;
  context?: searchHit["context"];
  edited?: boolean;
}

async function gatewayPage(q: string, filters: SearchFilters, cursor: string | undefined, limit: number): Promise<SearchPage> {
  const res = await authFetch(`${apiBase}/_dovrask/search`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({
      q,
      room_id: filters.roomId,
      sender: filters.sender,
      from_ts: filters.fromTs,
      to_ts: filters.toTs,
      sort: filters.sort,
      cursor,
      limit,
      context: 1,
    }),
  });
  if (res.status === 403) return emptyPage("gateway");
  if (!res.ok) throw new Error("search " + res.status);
  const body = (await res.json()) as {
    results?: GatewayResult[];
    count?: number;
    count_capped?: boolean;
    rooms?: Record<string, number>;
    senders?: Record<string, number>;
    next_cursor?: string | null;
  };
  const hits = (body.results ?? []).map((r) => ({
    roomId: r.room_id,
    eventId: r.event_id,
    sender: r.sender,
    ts: r.ts,
    body: r.body,
    snippet: r.snippet,
    highlights: r.highlights,
    context: r.context,
    edited: r.edited,
  }));
  return {
    hits,
    count: body.count ?? hits.length,
    capped: body.count_capped,
    rooms: body.rooms ?? {},
    senders: body.senders ?? {},
    cursor: body.next_cursor ?? null,
    source: "gateway",
  };
}

export async function searchMessagesPage(q: string, filters: SearchFilters = {}, cursor?: string, limit = 20): Promise<SearchPage> {
  const query = q.trim();
  if (!query) return emptyPage("gateway");
  try {
    return await gatewayPage(query, filters, cursor, limit);
  } catch (err) {
    console.warn("[search] 网关不可用，退回本地已加载消息", err);
    if (cursor) return emptyPage("local");
    const hits = searchLoadedMessages(query, LOCAL_FALLBACK_MAX, filters);
    const rooms: Record<string, number> = {};
    const senders: Record<string, number> = {};
    for (const h of hits) {
      rooms[h.roomId] = (rooms[h.roomId] ?? 0) + 1;
      senders[h.sender] = (senders[h.sender] ?? 0) + 1;
    }
    return { hits, count: hits.length, rooms, senders, cursor: null, source: "local" };
  }
}

function currentText(event: MatrixEvent): unknown {
  const edit = event.replacingEvent();
  if (edit) return (edit.getContent()["m.new_content"] as { body?: unknown } | undefined)?.body;
  return event.getOriginalContent().body;
}

export function searchLoadedMessages(q: string, max = 50, filters: SearchFilters = {}): searchHit[] {
  const words = q.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return [];
  let rooms: Room[];
  if (filters.roomId) {
    const room = getClient().getRoom(filters.roomId);
    rooms = room ? [room] : [];
  } else {
    rooms = conversations();
  }
  const hits: searchHit[] = [];
  for (const room of rooms) {
    for (const e of room.getLiveTimeline().getEvents()) {
      if (e.getType() !== "m.room.message" || e.isRedacted() || isHiddenRelation(e)) continue;
      const sender = e.getSender() ?? "";
      if (filters.sender && sender !== filters.sender) continue;
      const ts = e.getTs();
      if (filters.fromTs !== undefined && ts < filters.fromTs) continue;
      if (filters.toTs !== undefined && ts >= filters.toTs) continue;
      const body = currentText(e);
      if (typeof body !== "string") continue;
      const lower = body.toLowerCase();
      if (!words.every((w) => lower.includes(w))) continue;
      hits.push({ roomId: room.roomId, eventId: e.getId() ?? "", sender, body, ts });
    }
  }
  hits.sort((a, b) => b.ts - a.ts);
  return hits.slice(0, max);
}
