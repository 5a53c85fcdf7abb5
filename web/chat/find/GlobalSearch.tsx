// What the conversation list shows while its search box holds text: chats, contacts, files and
// sites of the drive, and messages. Messages have filters, paging and a local fallback of their own.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { dmPeer, isGroup, roomTitle, shortTime, sortedConversations } from "../../core/conversations";
import { searchMessagesPage, type SearchHit, type SearchPage } from "../../core/messageSearch";
import { directory, userName, type PersonEntry } from "../../core/people";
import { getClient, isReady, myId } from "../../core/sessions";
import { t } from "../../shell/i18n";
import { matchScore } from "../../shell/names";
import { Avatar, useClientVersion } from "../../shell/ui";
import { DriveApi, driveAvailable, formatDriveTime, type DriveItem } from "../../drive/DriveApi";
import { FileIcon } from "../../drive/DriveKit";
import { SearchHighlight } from "../../drive/FolderView";
import { hitSegments, markFirst, rankPeople, roomChoices, senderChoices, timeBounds, TIME_KEYS, type Segment, type TimeKey } from "./searchModel";
import "../chat.css";

export const SEARCH_DELAY_MS = 200;
export const DRIVE_SEARCH_DELAY_MS = 250;
const DRIVE_MANY = 50;
const SHOWN = 3;

export interface GlobalSearchProps {
  q: string;
  currentRoomId?: string;
  onOpen: (roomId: string, eventId?: string) => void;
  onOpenPerson: (userId: string) => void;
}

export function Marked({ segments }: { segments: Segment[] }) {
  return <>{segments.map((s, i) => (typeof s === "string" ? s : <mark key={i} className="search-mark">{s.mark}</mark>))}</>;
}

const titleOf = (roomId: string) => {
  const room = getClient().getRoom(roomId);
  return room ? roomTitle(room) : t("未知会话", "Unknown chat");
};

function Section({ title, extra, count, children }: { title: ReactNode; extra?: ReactNode; count: number; children: (limit: number) => ReactNode }) {
  const [all, setAll] = useState(false);
  return (
    <div style={{ padding: "6px 0" }}>
      <div style={head}>
        <span style={{ flex: 1 }}>{title}</span>
        {extra}
        {count > SHOWN && <button type="button" onClick={() => setAll(!all)} style={linkButton}>{all ? t("收起", "Show less") : `${t("查看全部", "See all")} ${count}`}</button>}
      </div>
      {children(all ? count : SHOWN)}
    </div>
  );
}

export function GlobalSearch({ q, currentRoomId, onOpen, onOpenPerson }: GlobalSearchProps) {
  const version = useClientVersion();
  const [people, setPeople] = useState<PersonEntry[]>([]);
  useEffect(() => {
    let live = true;
    directory().then((p) => live && setPeople(p), () => undefined);
    return () => {
      live = false;
    };
  }, []);

  const chats = useMemo(() => {
    if (!isReady()) return [];
    return sortedConversations().map((room) => ({ room, s: matchScore(q, roomTitle(room)) })).filter((x) => x.s > 0).sort((a, b) => b.s - a.s).map((x) => x.room);
    // The chat core's version stands for the rooms.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [q, version]);
  const contacts = useMemo(() => {
    const peers = new Set(chats.map(dmPeer).filter((p): p is string => Boolean(p)));
    return rankPeople(people, q, peers, Infinity);
  }, [people, chats, q]);
  const files = useDriveHits(q);
  const compact = chats.length > 0 || contacts.length > 0 || files.length > 0;

  return (
    <div data-global-search style={{ paddingBottom: 12 }}>
      {chats.length > 0 && (
        <Section title={t("会话", "Chats")} count={chats.length}>
          {(limit) => chats.slice(0, limit).map((room) => (
            <button key={room.roomId} type="button" onClick={() => onOpen(room.roomId)} style={rowButton}>
              <Avatar id={dmPeer(room) ?? room.roomId} name={roomTitle(room)} size={32} group={isGroup(room)} />
              <span style={ellipsis}><Marked segments={markFirst(roomTitle(room), q)} /></span>
              {isGroup(room) && <span style={sub}>{t("{n} 人", "{n} members", { n: room.getJoinedMemberCount() })}</span>}
            </button>
          ))}
        </Section>
      )}
      {contacts.length > 0 && (
        <Section title={t("联系人", "Contacts")} count={contacts.length}>
          {(limit) => contacts.slice(0, limit).map((p) => (
            <button key={p.userId} type="button" onClick={() => onOpenPerson(p.userId)} style={rowButton}>
              <Avatar id={p.userId} name={p.name} size={32} presence />
              <span style={{ ...ellipsis, display: "flex", flexDirection: "column" }}>
                <span><Marked segments={markFirst(p.name, q)} /></span>
                <span style={sub}>{p.userId}</span>
              </span>
            </button>
          ))}
        </Section>
      )}
      {files.length > 0 && (
        <Section
          title={t("空间 · 文件、站点", "Spaces · Files and sites") + (files.length >= DRIVE_MANY ? " · 50+" : "")}
          extra={<button type="button" onClick={() => (window.location.hash = "#/drive/search/" + encodeURIComponent(q))} style={linkButton}>{t("在空间里搜", "Search in Spaces")}</button>}
          count={files.length}
        >
          {(limit) => files.slice(0, limit).map((item) => <DriveHit key={item.id} item={item} q={q} />)}
        </Section>
      )}
      <MessageSection q={q} currentRoomId={currentRoomId} compact={compact} onOpen={onOpen} />
    </div>
  );
}

/** The drive's hits for the query, 250 ms after it last changed; none without a drive or on a failure. */
function useDriveHits(q: string): DriveItem[] {
  const [items, setItems] = useState<DriveItem[]>([]);
  useEffect(() => {
    let live = true;
    setItems([]);
    const timer = setTimeout(() => {
      driveAvailable()
        .then((on) => (on ? DriveApi.search(q).then((r) => r.items ?? []) : []))
        .then((found) => live && setItems(found), () => undefined);
    }, DRIVE_SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [q]);
  return items;
}

const driveIconKind = (item: DriveItem) => (item.kind === "folder" ? "folder" : item.kind === "site" ? (item.site_kind === "doc" ? "doc" : "site") : item.file_kind);

function DriveHit({ item, q }: { item: DriveItem; q: string }) {
  const open = () => (window.location.hash = item.kind === "site" && item.site_slug ? "#/drive/site/" + encodeURIComponent(item.site_slug) : "#/drive/f/" + encodeURIComponent(item.id));
  const content = item.match === "content" && item.snippet;
  const where = [item.location, item.updated ? formatDriveTime(item.updated) : ""].filter(Boolean).join(" · ");
  const lead = content ? null : item.kind === "site" ? item.site_kind_text ?? "" : "";
  return (
    <button type="button" data-drive-hit={item.id} onClick={open} style={rowButton}>
      <FileIcon kind={driveIconKind(item)} size={32} />
      <span style={{ ...ellipsis, display: "flex", flexDirection: "column" }}>
        <span><Marked segments={markFirst(item.name ?? "", q)} /></span>
        <span style={{ ...sub, ...ellipsis }}>
          {content && (
            <>
              {t("内容：", "Content: ")}
              <SearchHighlight text={item.snippet!} ranges={item.highlights} />
              {where && " · "}
            </>
          )}
          {[lead, where].filter(Boolean).join(" · ")}
        </span>
      </span>
    </button>
  );
}

interface Filters {
  roomId: string;
  sender: string;
  time: TimeKey;
}

const TIME_LABELS: Record<TimeKey, () => string> = {
  "": () => t("不限时间", "Any time"),
  "7d": () => t("近 7 天", "Last 7 days"),
  "30d": () => t("近 30 天", "Last 30 days"),
  "180d": () => t("近半年", "Last 6 months"),
  old: () => t("半年以前", "Over 6 months ago"),
};

const emptyLocal = (): SearchPage => ({ hits: [], count: 0, rooms: {}, senders: {}, cursor: null, source: "local" });

function MessageSection({ q, currentRoomId, compact, onOpen }: { q: string; currentRoomId?: string; compact: boolean; onOpen: (roomId: string, eventId?: string) => void }) {
  const [filters, setFilters] = useState<Filters>({ roomId: "", sender: "", time: "" });
  const [result, setResult] = useState<SearchPage | null>(null);
  const [seeAll, setSeeAll] = useState(false);
  const [more, setMore] = useState(false);
  const generation = useRef(0);

  useEffect(() => {
    const mine = ++generation.current;
    setResult(null);
    setMore(false);
    const timer = setTimeout(() => {
      const bounds = timeBounds(filters.time, Date.now());
      searchMessagesPage(q, { roomId: filters.roomId || undefined, sender: filters.sender || undefined, ...bounds }).then(
        (page) => mine === generation.current && setResult(page),
        () => mine === generation.current && setResult(emptyLocal()),
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [q, filters]);

  const filtered = Boolean(filters.roomId || filters.sender || filters.time);
  const expanded = !compact || seeAll || filtered;
  const loadMore = () => {
    if (!result?.cursor || more) return;
    const mine = generation.current;
    setMore(true);
    const bounds = timeBounds(filters.time, Date.now());
    searchMessagesPage(q, { roomId: filters.roomId || undefined, sender: filters.sender || undefined, ...bounds }, result.cursor).then(
      (page) => mine === generation.current && setResult((r) => (r ? { ...r, hits: [...r.hits, ...page.hits], cursor: page.cursor } : r)),
      () => undefined,
    ).finally(() => mine === generation.current && setMore(false));
  };
  const set = (patch: Partial<Filters>) => setFilters((f) => ({ ...f, ...patch }));

  if (result && !result.hits.length && !filtered) {
    if (compact) return null;
    return <div className="global-search-empty">{t("没有找到「{q}」相关的会话、联系人、消息或文件", "No chats, contacts, messages or files found for “{q}”", { q: q.trim() })}</div>;
  }
  const n = result ? `${result.count}${result.capped ? "+" : ""}` : "";
  const me = myId();
  const hits = result ? (expanded ? result.hits : result.hits.slice(0, SHOWN)) : [];
  return (
    <div data-message-results style={{ padding: "6px 0" }}>
      <div style={head}>
        <span style={{ flex: 1 }}>
          {result ? t("聊天记录 · {n} 条", "Messages · {n}", { n }) : t("聊天记录", "Messages")}
          {result?.source === "local" && <span title={t("搜索服务暂不可用，只在本机已加载的消息里找", "Search is unavailable; searching messages loaded on this device only")}> {t("· 仅本地", "· Local only")}</span>}
        </span>
        {compact && !filtered && result && result.hits.length > SHOWN && (
          <button type="button" onClick={() => setSeeAll(!seeAll)} style={linkButton}>{seeAll ? t("收起", "Show less") : `${t("查看全部", "See all")} ${n}`}</button>
        )}
      </div>
      {expanded && (
        <div style={{ display: "flex", gap: 6, padding: "4px 12px 6px" }}>
          <select title={t("按会话筛选", "Filter by chat")} value={filters.roomId} onChange={(e) => set({ roomId: e.target.value })} style={selectStyle}>
            <option value="">{t("全部会话", "All chats")}</option>
            {roomChoices(result?.rooms ?? {}, currentRoomId, filters.roomId || undefined).map((c) => (
              <option key={c.id} value={c.id}>{(c.current ? t("当前会话：", "Current chat: ") : "") + titleOf(c.id)} ({c.n})</option>
            ))}
          </select>
          <select title={t("按发送人筛选", "Filter by sender")} value={filters.sender} onChange={(e) => set({ sender: e.target.value })} style={selectStyle}>
            <option value="">{t("所有人", "Everyone")}</option>
            {senderChoices(result?.senders ?? {}, filters.sender || undefined).map((c) => (
              <option key={c.id} value={c.id}>{(c.id === me ? t("我", "Me") : userName(c.id))} ({c.n})</option>
            ))}
          </select>
          <select title={t("按时间筛选", "Filter by time")} value={filters.time} onChange={(e) => set({ time: e.target.value as TimeKey })} style={selectStyle}>
            {TIME_KEYS.map((k) => <option key={k || "any"} value={k}>{TIME_LABELS[k]()}</option>)}
          </select>
        </div>
      )}
      {!result && Array.from({ length: 3 }, (_, i) => <div key={i} className="skeleton" style={{ height: 44, margin: "6px 12px", borderRadius: 6 }} />)}
      {result && !result.hits.length && <div className="chat-empty-note">{t("没有符合筛选条件的消息", "No messages match the filters")}</div>}
      {hits.map((hit) => <HitRow key={hit.roomId + hit.eventId} hit={hit} q={q} scoped={Boolean(filters.roomId)} onScope={() => set({ roomId: hit.roomId })} onOpen={onOpen} />)}
      {expanded && result?.cursor && (
        <button type="button" onClick={loadMore} disabled={more} style={{ ...linkButton, display: "block", margin: "6px auto" }}>{more ? t("加载中…", "Loading…") : t("加载更多", "Load more")}</button>
      )}
    </div>
  );
}

function contextTitle(hit: SearchHit): string {
  const line = (m: { sender: string; body: string }) => `${userName(m.sender)}：${m.body}`;
  return [...(hit.context?.before ?? []).map(line), "→ " + line(hit), ...(hit.context?.after ?? []).map(line)].join("\n");
}

function HitRow({ hit, q, scoped, onScope, onOpen }: { hit: SearchHit; q: string; scoped: boolean; onScope: () => void; onOpen: (roomId: string, eventId?: string) => void }) {
  const [hover, setHover] = useState(false);
  const open = () => onOpen(hit.roomId, hit.eventId);
  return (
    <div data-hit={hit.eventId} role="button" tabIndex={0} title={contextTitle(hit)} onClick={open} onKeyDown={(e) => e.key === "Enter" && open()}
      onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}
      style={{ display: "flex", gap: 10, padding: "6px 12px", cursor: "pointer", background: hover ? "var(--panel)" : undefined }}>
      <Avatar id={hit.sender} name={userName(hit.sender)} size={32} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 12, color: "var(--ink-3)" }}>
          <span style={ellipsis}>{userName(hit.sender)} · {titleOf(hit.roomId)}</span>
          {hover && !scoped && <button type="button" onClick={(e) => { e.stopPropagation(); onScope(); }} style={linkButton}>{t("只看此会话", "Only this chat")}</button>}
          <span>{shortTime(hit.ts)}</span>
        </div>
        <div style={{ fontSize: 13, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
          <Marked segments={hitSegments(hit, q)} />
          {hit.edited && <span style={sub}> {t("(已编辑)", "(edited)")}</span>}
        </div>
      </div>
    </div>
  );
}

export default GlobalSearch;

const head = { display: "flex", alignItems: "center", gap: 8, padding: "4px 12px", fontSize: 12, color: "var(--ink-3)", fontWeight: 500 } as const;
const linkButton = { border: "none", background: "none", padding: 0, color: "var(--brand)", cursor: "pointer", font: "inherit", fontSize: 12 } as const;
const rowButton = { display: "flex", alignItems: "center", gap: 10, width: "100%", padding: "6px 12px", border: "none", background: "none", color: "inherit", font: "inherit", textAlign: "left", cursor: "pointer" } as const;
const ellipsis = { flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" } as const;
const sub = { fontSize: 12, color: "var(--ink-3)" } as const;
const selectStyle = { flex: 1, minWidth: 0, height: 26, border: "1px solid var(--line)", borderRadius: 6, background: "var(--surface)", color: "inherit", font: "inherit", fontSize: 12 } as const;
