// What a later start shows while the account's client starts: the page's outline with the
// conversation list as it was saved in the last run, in its place, instead of a blank splash.
// The boot draws it before the main area's code and the chat core have loaded, so it imports
// neither: only the saved list, the list's rules and the row as drawn.
import { useMemo, useSyncExternalStore } from "react";
import { loadActiveSession } from "../../core/index";
import { cachedList, savedRowsById, subscribeListCache, type CachedRow } from "../../core/listCache";
import { AvatarFace, AvatarFrame } from "../../shell/avatarFace";
import { packLoaded, subscribePack } from "../../shell/i18n";
import { Splash } from "../../shell/Splash";
import { chatRoute } from "../../shell/route";
import { useIsMobile } from "../../shell/viewport";
import { filterIdsWith, readFilter, rowOf, ROW_HEIGHT, type ConversationRow as Row } from "./listRows";
import { RowView, type RowHandlers } from "./RowView";
import "../chat.css";

// The rows the window shows and one more: the real list takes over long before anyone scrolls, and
// each further row only makes the first draw longer.
const MAX_ROWS = 40;
const shownRows = () => (globalThis.innerHeight > 0 ? Math.min(MAX_ROWS, Math.ceil(globalThis.innerHeight / ROW_HEIGHT) + 1) : MAX_ROWS);

// A click opens the room once the page is up; menus and swipes wait for the real rows.
const handlers: RowHandlers = {
  open: (roomId) => void (location.hash = chatRoute(roomId)),
  menu: () => undefined,
  toggleDone: () => undefined,
  swiped: null,
  setSwiped: () => undefined,
  hover: false,
};

// Pictures come with the client; until then the initials, as the real rows show them too.
const face = (row: Row) => (
  <AvatarFrame size={44}>
    <AvatarFace id={row.avatarId} name={row.title} size={44} group={row.group} />
  </AvatarFrame>
);

// The server's AI marks are not fetched yet at this point: the saved fields alone decide that tab.
const noRecord = () => 0;

function useSavedRows(userId: string): CachedRow[] | null {
  const saved = useSyncExternalStore(subscribeListCache, () => cachedList(userId));
  // The rows carry texts (times, marks): drawn once they are in the page's language.
  const texts = useSyncExternalStore(subscribePack, packLoaded);
  return useMemo(() => {
    if (!saved || !texts) return null;
    const byId = savedRowsById(saved);
    const ids = filterIdsWith(readFilter(), saved.rows.map((r) => r.roomId), (id) => byId.get(id), noRecord, Date.now()).slice(0, shownRows());
    return ids.map((id) => byId.get(id)!);
  }, [saved, texts]);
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
        {rows.map((row, i) => <RowView key={row.roomId} row={rowOf(row, false, false, "")} top={i * ROW_HEIGHT} h={handlers} avatar={face} />)}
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
