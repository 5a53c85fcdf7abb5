// The left-hand list of the chat page: search, filter tabs, the windowed rows and their actions.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { Room } from "matrix-js-sdk";
import { connection, isReady, myId, subscribe } from "../../core/sessions";
import { isDone, storeOf } from "../../core/conversations";
import { cachedList, releaseListCache, savedRowsById, subscribeListCache } from "../../core/listCache";
import { countsLate, holdsEveryRoom } from "../../core/slidingSync";
import { setDone } from "../../core/conversationWrites";
import { getDraft, subscribeDrafts, getDraftsVersion } from "../../core/messageOps";
import { t } from "../../shell/i18n";
import { EmptyState, hasFinePointer } from "../../shell/ui";
import { PlusIcon } from "../../shell/Icons";
import { chatRoute } from "../../shell/route";
import {
  aiHandledRooms, AI_POLL_MS, AI_POLL_SELECTED_MS, filterIds, FILTERS, frequentContacts, frequentContactsEnabled, readFilter,
  scrollIntoRow, storeFilter, visibleRange, ROW_HEIGHT, type ConversationFilter, type ConversationRow as Row,
} from "./convList";
import { ConversationRow, SavedRow, type RowHandlers } from "./ConversationRow";
import { convMenuItems, ConvMenu, failText } from "./ConvMenu";
import { ConnectionBanner, FilterTabs, FrequentStrip, UndoToast, filterEmpty } from "./ListParts";
import { slots } from "../slots";
import "../chat.css";

export interface ConversationListProps {
  activeRoomId?: string;
  mobile: boolean;
  onOpen?: (roomId: string, eventId?: string) => void;
  onNewGroup?: () => void;
  onOpenPerson?: (userId: string) => void;
  onGoContacts?: () => void;
}

export const UNDO_MS = 5_000;

const defaultOpen = (roomId: string, eventId?: string) => (location.hash = chatRoute(roomId, eventId));
const defaultNewGroup = () => window.dispatchEvent(new Event("app:new-group"));

export function ConversationList({ activeRoomId, onOpen = defaultOpen, onNewGroup = defaultNewGroup, onGoContacts = () => (location.hash = "#/contacts") }: ConversationListProps) {
  // The list redraws when its order or a filter's field changes; each row follows its own room.
  const store = storeOf();
  const list = useSyncExternalStore(store.subscribeList, () => store.list());
  useSyncExternalStore(subscribeDrafts, getDraftsVersion);
  const aiVersion = useSyncExternalStore(aiHandledRooms.subscribe, aiHandledRooms.version);
  const ready = useSyncExternalStore(subscribe, isReady);
  const online = useSyncExternalStore(subscribe, connection);
  // Until the client holds its rooms the list is drawn as it was saved in the last run; a start that
  // fails before any room arrived keeps showing it.
  const me = myId();
  const saved = useSyncExternalStore(subscribeListCache, () => cachedList(me));
  const savedRows = useMemo(() => {
    if (!saved) return null;
    return { ids: saved.rows.map((r) => r.roomId), byId: savedRowsById(saved) };
  }, [saved]);
  const live = ready && (list.order.length > 0 || store.client.isInitialSyncComplete());
  const showSaved = !!savedRows && !live;
  const every = useSyncExternalStore(subscribe, () => holdsEveryRoom(store.client));
  const countsStale = useSyncExternalStore(subscribe, () => countsLate(store.client));
  useEffect(() => {
    if (live && every) releaseListCache(me);
  }, [live, every, me]);
  // While sliding sync's background ranges come in, the saved rows of rooms not here yet stay below
  // the live ones: the window holds the newest rooms, so nothing moves under the pointer.
  const arriving = useMemo(
    () => (live && !every && savedRows ? savedRows.ids.filter((id) => !store.summary(id)) : []),
    // list: a flush that brought rooms in.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [live, every, savedRows, store, list],
  );
  const [filter, setFilterState] = useState<ConversationFilter>(() => readFilter());
  const [query, setQuery] = useState("");
  const [menu, setMenu] = useState<{ row: Row; at: { x: number; y: number } | null } | null>(null);
  const [swiped, setSwiped] = useState<string | null>(null);
  const [undo, setUndo] = useState<{ room: Room; done: boolean; seq: number } | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const header = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 600 });

  // AI-handled marks: at once, on a timer that is quicker while their tab is open, and on return.
  useEffect(() => {
    void aiHandledRooms.fetch(filter === "ai");
    const id = setInterval(() => void aiHandledRooms.fetch(), filter === "ai" ? AI_POLL_SELECTED_MS : AI_POLL_MS);
    const onVisible = () => document.visibilityState === "visible" && void aiHandledRooms.fetch();
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      clearInterval(id);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [filter]);

  const setFilter = (f: ConversationFilter) => {
    storeFilter(f);
    setFilterState(f);
  };

  const toggleDone = useCallback((room: Room, done: boolean, withToast = true) => {
    if (withToast) setUndo((u) => ({ room, done, seq: (u?.seq ?? 0) + 1 }));
    setDone(room, done).then(
      () => void aiHandledRooms.fetch(true),
      () => window.alert(failText(done ? t("标记完成", "Mark as done") : t("移回", "Move back"))),
    );
  }, []);

  const all = showSaved ? savedRows.ids : ready ? list.order : [];
  // The "ai" filter also reads the fetched AI marks, hence aiVersion.
  const rooms = useMemo(() => {
    if (showSaved) return filterIds(filter, savedRows.ids, (id) => savedRows.byId.get(id));
    if (!ready) return [];
    const shown = filterIds(filter, list.order, (id) => store.summary(id));
    return arriving.length && savedRows ? [...shown, ...filterIds(filter, arriving, (id) => savedRows.byId.get(id))] : shown;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready, showSaved, filter, list, aiVersion, store, savedRows, arriving]);
  const showStrip = ready && filter === "all" && !query && frequentContactsEnabled();
  const strip = showStrip ? frequentContacts() : [];
  const stripShown = strip.length >= 2;

  const handlers = useMemo<RowHandlers>(() => ({
    open: (roomId) => onOpen(roomId),
    menu: (row, at) => row.room && setMenu({ row, at }),
    toggleDone: (row) => row.room && toggleDone(row.room, !isDone(row.room)),
    swiped,
    setSwiped,
    hover: hasFinePointer(),
  }), [onOpen, toggleDone, swiped]);

  const headerHeight = stripShown ? header.current?.offsetHeight ?? 0 : 0;
  const onScroll = () => {
    const el = scroller.current;
    if (el) setView({ top: el.scrollTop, height: el.clientHeight });
  };
  useLayoutEffect(onScroll, []);
  // A taller window or panel shows more rows.
  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => onScroll());
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  const activeIndex = activeRoomId ? rooms.indexOf(activeRoomId) : -1;
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || activeIndex < 0) return;
    const next = scrollIntoRow(activeIndex, el.scrollTop, el.clientHeight, headerHeight);
    if (next !== el.scrollTop) el.scrollTop = next;
    // Only a change of the open row's place moves the list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeIndex]);

  // Only the rows in view and their margin are built: a row's texts cost a timeline scan.
  const range = visibleRange(view.top, view.height, rooms.length, headerHeight);
  let body;
  if (showSaved ? query : !ready) {
    body = Array.from({ length: 9 }, (_, i) => (
      <div key={i} style={{ height: ROW_HEIGHT, display: "flex", alignItems: "center", gap: 10, padding: "0 12px" }}>
        <div className="skeleton" style={{ width: 44, height: 44, borderRadius: 22 }} />
        <div style={{ flex: 1 }}><div className="skeleton conversation-list-skeleton-line" style={{ borderRadius: 4 }} /><div className="skeleton conversation-list-skeleton-short" style={{ borderRadius: 4 }} /></div>
      </div>
    ));
  } else if (query) {
    body = slots.searchResults?.(query, (roomId, eventId) => { setQuery(""); onOpen(roomId, eventId); }) ?? null;
  } else if (!all.length) {
    body = (
      <EmptyState title={t("还没有会话", "No chats yet")} sub={t("找同事发条消息，或拉个群开始协作", "Message a colleague, or start a group to work together")}
        action={<div style={{ display: "flex", gap: 8, justifyContent: "center" }}>
          {onGoContacts && <button type="button" onClick={onGoContacts} style={pill}>{t("去通讯录", "Go to contacts")}</button>}
          <button type="button" onClick={onNewGroup} style={pill}>{t("发起群聊", "New group")}</button>
        </div>} />
    );
  } else if (filter !== "all" && !rooms.length) {
    const empty = filterEmpty(filter);
    body = <EmptyState title={empty.title} sub={empty.sub} action={<button type="button" onClick={() => setFilter("all")} style={pill}>{t("回到消息", "Back to messages")}</button>} />;
  } else {
    body = (
      <>
        {stripShown && <div ref={header}><FrequentStrip list={strip} onOpen={(roomId) => onOpen(roomId)} /></div>}
        <div style={{ position: "relative", height: rooms.length * ROW_HEIGHT }}>
          {rooms.slice(range.from, range.to).map((id, i) => {
            const row = { top: (range.from + i) * ROW_HEIGHT, active: id === activeRoomId, doneView: filter === "done", draft: id !== activeRoomId ? getDraft(id) : "", h: handlers };
            const savedRow = showSaved || arriving.length ? savedRows?.byId.get(id) : undefined;
            return savedRow && (showSaved || !store.summary(id)) ? <SavedRow key={id} saved={savedRow} {...row} /> : <ConversationRow key={id} store={store} roomId={id} {...row} />;
          })}
        </div>
      </>
    );
  }

  return (
    <div data-conversations data-saved-list={showSaved ? "" : undefined} data-every-room={live && every ? "" : undefined} className="conversation-list-conversations">
      <div style={{ display: "flex", alignItems: "center", gap: 8, padding: "10px 12px" }}>
        <div style={{ flex: 1, position: "relative" }}>
          <input id="global-search" value={query} onChange={(e) => setQuery(e.target.value)} placeholder={t("搜索会话、联系人、消息、文件", "Search chats, people, messages, files")}
            onKeyDown={(e) => { if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); setQuery(""); e.currentTarget.blur(); } }}
            className="list-search list-search-clearable" />
          {query && <button type="button" aria-label={t("清除", "Clear")} title={t("清除", "Clear")} onClick={() => setQuery("")} className="conversation-list-clear">×</button>}
        </div>
        <button type="button" title={t("发起群聊", "New group")} aria-label={t("发起群聊", "New group")} onClick={onNewGroup} className="conversation-list-new-group"><PlusIcon width={18} height={18} /></button>
      </div>
      <ConnectionBanner state={online} />
      {countsStale && online === "ok" && <div role="status" className="list-parts-status" style={{ background: "var(--panel)", color: "var(--ink-2)" }}>{t("未读数暂时无法更新", "Unread counts can’t be updated right now")}</div>}
      {!query && slots.listEntries.map((render, i) => <div key={i}>{render()}</div>)}
      {(ready || showSaved) && all.length > 0 && !query && <FilterTabs value={filter} options={FILTERS} onChange={setFilter} />}
      <div ref={scroller} data-conv-scroll onScroll={onScroll} style={{ flex: 1, minHeight: 0, overflowY: "auto", position: "relative" }}>{body}</div>
      {undo && <UndoToast key={undo.seq} done={undo.done} ms={UNDO_MS} onUndo={() => { setUndo(null); toggleDone(undo.room, !undo.done, false); }} onEnd={() => setUndo((u) => (u?.seq === undo.seq ? null : u))} />}
      {menu?.row.room && <ConvMenu room={menu.row.room} at={menu.at} items={convMenuItems(menu.row.room, isDone(menu.row.room), toggleDone)} onClose={() => setMenu(null)} />}
    </div>
  );
}

export default ConversationList;

const pill = { border: "1px solid var(--line)", background: "var(--surface)", color: "var(--brand)", borderRadius: 16, padding: "6px 14px", cursor: "pointer", font: "inherit" } as const;
