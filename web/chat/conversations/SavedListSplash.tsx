// What a later start shows while the account's client starts: the page's outline with the
// conversation list as it was saved in the last run, in its place, instead of a blank splash.
import { useMemo, useSyncExternalStore } from "react";
import { loadActiveSession } from "../../core/index";
import { cachedList, savedRowsById, subscribeListCache, type CachedRow } from "../../core/listCache";
import { Splash } from "../../shell/Splash";
import { chatRoute } from "../../shell/route";
import { useIsMobile } from "../../shell/ui";
import { filterIds, readFilter, ROW_HEIGHT } from "./convList";
import { SavedRow, type RowHandlers } from "./ConversationRow";
import "../chat.css";

// More than any window shows; the real list takes over long before anyone scrolls.
const MAX_ROWS = 40;

// A click opens the room once the page is up; menus and swipes wait for the real rows.
const handlers: RowHandlers = {
  open: (roomId) => void (location.hash = chatRoute(roomId)),
  menu: () => undefined,
  toggleDone: () => undefined,
  swiped: null,
  setSwiped: () => undefined,
  hover: false,
};

function useSavedRows(userId: string): CachedRow[] | null {
  const saved = useSyncExternalStore(subscribeListCache, () => cachedList(userId));
  return useMemo(() => {
    if (!saved) return null;
    const byId = savedRowsById(saved);
    const ids = filterIds(readFilter(), saved.rows.map((r) => r.roomId), (id) => byId.get(id)).slice(0, MAX_ROWS);
    return ids.map((id) => byId.get(id)!);
  }, [saved]);
}

/** The saved rows in the list's column: also what the column shows while the list's code loads. */
export function SavedListRows({ userId }: { userId: string }) {
  const rows = useSavedRows(userId);
  if (!rows) return null;
  return (
    <>
      {/* The list's search row and filter tabs come with the list; their room is kept so rows do not move. */}
      <div style={{ height: 52 + 32, flex: "none" }} />
      <div data-conversations data-saved-list style={{ flex: 1, minHeight: 0, overflow: "hidden", position: "relative" }}>
        {rows.map((row, i) => <SavedRow key={row.roomId} saved={row} top={i * ROW_HEIGHT} active={false} doneView={false} draft="" h={handlers} />)}
      </div>
    </>
  );
}

export function SavedListSplash() {
  const mobile = useIsMobile();
  const userId = loadActiveSession()?.userId ?? "";
  if (!useSavedRows(userId)) return <Splash />;
  const list = (
    <div className="saved-list-splash-list" style={{ width: mobile ? "100%" : 300, borderRight: mobile ? undefined : "1px solid var(--line)" }}>
      <SavedListRows userId={userId} />
    </div>
  );
  return (
    <div aria-busy="true" className="saved-list-splash">
      {!mobile && <div style={{ width: 64, flex: "none", background: "var(--rail)", borderRight: "1px solid var(--line)" }} />}
      {list}
      {!mobile && <main style={{ flex: 1, minWidth: 0, background: "var(--surface)" }} />}
    </div>
  );
}
