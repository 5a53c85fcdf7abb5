// The chat timeline: a virtual list over the room's window that sticks to the bottom, pages as
// the user nears either end, jumps to any event and sends receipts while the newest is in view.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type PointerEvent, type ReactNode, type WheelEvent } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { markRead } from "../../core/conversationWrites";
import { isHiddenRelation, mentionsMe } from "../../core/messageOps";
import { getVersion } from "../../core/sessions";
import { t } from "../../shell/i18n";
import { MessageRow, rowSignature } from "./MessageRow";
import type { RoomTimeline } from "./useRoomTimeline";
import "../chat.css";

export const BOTTOM_PX = 80;
export const PAGE_PX = 800;
export const PIN_MS = 1_500;
export const FLASH_MS = 1_500;
export const GRACE_MS = 600;
const SMOOTH_BOTTOM_PX = 3_000;
const SMOOTH_ROWS = 40;

export interface TimelineHandle {
  jumpTo: (eventId: string, fromRoute?: boolean) => void;
  jumpToLatest: (smooth?: boolean) => void;
}

interface Props {
  room: Room;
  group: boolean;
  tl: RoomTimeline;
  unreadId: string | null;
  /** The route's event: the view opens there instead. */
  opensAt?: string;
  initialMentions: string[];
  footer: ReactNode;
  toast: (text: string) => void;
}

export const Timeline = forwardRef<TimelineHandle, Props>(function Timeline({ room, group, tl, unreadId, opensAt, initialMentions, footer, toast }, ref) {
  const scroller = useRef<HTMLDivElement>(null);
  const { rows, atLive, ready } = tl;
  // A press ends where it began: while a button is held, the pressed row stays where it is instead
  // of the view following the bottom, so rows that change size meanwhile (one hovered or left, a
  // card or picture loaded) do not move it between press and release, which loses the click.
  const [pressed, setPressed] = useState(false);
  const held = useRef<number | null>(null);
  const followLater = useRef(false);
  const v = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => 64,
    getItemKey: (i) => rows[i]?.key ?? i,
    overscan: 12,
    paddingStart: 12,
    // Rows added above keep the row at the top of the view where it is, so a page of older
    // messages moves the view away from the top instead of pulling it further up.
    anchorTo: pressed ? "start" : "end",
  });
  // A row that changes height above the top of the view (a first measurement, or a row that lost
  // its header when older rows came in) keeps the rows below it in place, scrolling up or not.
  // While a row is pressed, a row above it that changes height keeps the pressed one in place.
  v.shouldAdjustScrollPositionOnItemSizeChange = (item, _delta, inst) => (held.current !== null ? item.index < held.current : item.start < (inst.scrollOffset ?? 0));
  const stuck = useRef(true);
  const [isStuck, setIsStuck] = useState(true);
  const grace = useRef(0);
  const pin = useRef<{ key: string; until: number } | null>(null);
  const target = useRef<{ id: string; fromRoute: boolean } | null>(null);
  const [flash, setFlash] = useState<string | null>(null);
  const [newCount, setNewCount] = useState(0);
  const [mentions, setMentions] = useState<string[]>(initialMentions);
  const opened = useRef(false);

  const setStuck = (on: boolean) => {
    stuck.current = on;
    setIsStuck(on);
  };
  const toBottom = useCallback((smooth = false) => {
    const el = scroller.current;
    if (!el) return;
    const glide = smooth && el.scrollHeight - el.scrollTop - el.clientHeight <= SMOOTH_BOTTOM_PX;
    if (rows.length) v.scrollToIndex(rows.length - 1, { align: "end", behavior: glide ? "smooth" : "auto" });
    // The footer (uploads) sits below the last row.
    if (!glide) el.scrollTop = el.scrollHeight;
  }, [v, rows.length]);

  // Opening: at the first unread message when it is not the first row, else at the bottom.
  useLayoutEffect(() => {
    if (!ready || opened.current) return;
    opened.current = true;
    if (opensAt) return setStuck(false);
    const at = unreadId ? rows.findIndex((r) => r.ev.getId() === unreadId) : -1;
    if (at > 0) {
      setStuck(false);
      v.scrollToIndex(at, { align: "start" });
      requestAnimationFrame(() => {
        if (!scroller.current) return;
        scroller.current.scrollTop = Math.max(0, (v.getOffsetForIndex(at, "start")?.[0] ?? 0) - 48);
        // Content shorter than the view never scrolls, so decide stuck here once.
        onScrollRef.current();
      });
    } else {
      grace.current = Date.now() + GRACE_MS;
      toBottom();
    }
  });

  const showRow = useCallback((id: string, fromRoute: boolean) => {
    const at = rows.findIndex((r) => r.ev.getId() === id);
    if (at < 0) return false;
    const first = v.getVirtualItems()[0]?.index ?? 0;
    const smooth = !fromRoute && Math.abs(at - first) <= SMOOTH_ROWS;
    v.scrollToIndex(at, { align: "center", behavior: smooth ? "smooth" : "auto" });
    if (!smooth) pin.current = { key: rows[at].key, until: Date.now() + PIN_MS };
    setFlash(id);
    setTimeout(() => setFlash((f) => (f === id ? null : f)), FLASH_MS);
    setMentions((m) => m.filter((x) => x !== id));
    return true;
  }, [rows, v]);

  const jumpTo = useCallback((id: string, fromRoute = false) => {
    setStuck(false);
    grace.current = 0;
    if (showRow(id, fromRoute)) return;
    target.current = { id, fromRoute };
    void tl.loadAround(id).then((found) => {
      if (!found) {
        target.current = null;
        toast(t("原消息已不可见", "The original message is no longer available"));
      }
    });
  }, [showRow, tl, toast]);

  // A target loaded around: show it once its row exists.
  useLayoutEffect(() => {
    const wanted = target.current;
    if (wanted && !tl.loading && showRow(wanted.id, wanted.fromRoute)) target.current = null;
  }, [rows, tl.loading, showRow]);

  const jumpToLatest = useCallback((smooth = false) => {
    setStuck(true);
    setNewCount(0);
    if (!atLive) void tl.loadLive().then(() => requestAnimationFrame(() => toBottom()));
    else toBottom(smooth);
  }, [atLive, tl, toBottom]);

  useImperativeHandle(ref, () => ({ jumpTo, jumpToLatest }), [jumpTo, jumpToLatest]);

  // Live batches: an own message jumps to the newest; others' count up while scrolled away.
  const latest = useRef({ jumpToLatest });
  latest.current.jumpToLatest = jumpToLatest;
  useEffect(() => {
    tl.onLive.current = (batch: MatrixEvent[]) => {
      const msgs = batch.filter((e) => e.getType() === "m.room.message" && !isHiddenRelation(e));
      if (!msgs.length) return;
      // Only a send of this client jumps: an own message from another device, or one a catch-up
      // sync brings after a start, must not pull the view away from where the user is reading.
      if (msgs.some((e) => e.getSender() === room.myUserId && e.status !== null)) return latest.current.jumpToLatest(false);
      // A catch-up sync after a start also brings messages the user had read before.
      const others = msgs.filter((e) => e.getSender() !== room.myUserId && !room.hasUserReadEvent(room.myUserId, e.getId() ?? ""));
      if (stuck.current || !others.length) return;
      setNewCount((n) => n + others.length);
      const ids = others.filter((e) => mentionsMe(e, room.client)).map((e) => e.getId()!);
      if (ids.length) setMentions((m) => [...m, ...ids.filter((id) => !m.includes(id))]);
    };
    return () => {
      tl.onLive.current = null;
    };
  }, [tl.onLive, room]);

  // Pages towards an end the view is near. A direction whose last page failed is retried only
  // when the user scrolls, not by the checks that follow a page.
  const pageNearEnds = (retry: boolean) => {
    const el = scroller.current;
    if (!el || !ready) return;
    if (el.scrollTop < PAGE_PX) tl.paginate("back", retry);
    if (el.scrollHeight - el.scrollTop - el.clientHeight < PAGE_PX) tl.paginate("forward", retry);
  };
  const onScroll = (retry = true) => {
    const el = scroller.current;
    if (!el) return;
    // The grace holds the view at the bottom; paging still follows, so a short room fills up.
    if (grace.current > Date.now() && atLive) el.scrollTop = el.scrollHeight;
    const dist = el.scrollHeight - el.scrollTop - el.clientHeight;
    // While a jump is loading its window, the old window's bottom is not where the user is.
    const now = dist < BOTTOM_PX && atLive && !target.current;
    if (now !== stuck.current) setStuck(now);
    if (now) setNewCount(0);
    pageNearEnds(retry);
    if (mentions.length) {
      const seen = new Set(v.getVirtualItems().filter((i) => i.end > el.scrollTop && i.start < el.scrollTop + el.clientHeight).map((i) => rows[i.index]?.ev.getId()));
      if (mentions.some((id) => seen.has(id))) setMentions((m) => m.filter((id) => !seen.has(id)));
    }
  };
  const onScrollRef = useRef(onScroll);
  onScrollRef.current = onScroll;
  // A finished page, a window load or rows that came in otherwise (a room whose history arrives
  // after the view opened) may leave the view as near an end as before, or not filled, with no
  // scroll to follow: look again once it is drawn.
  useEffect(() => {
    if (!ready || tl.loading || tl.loadingBack || tl.loadingForward) return;
    const id = requestAnimationFrame(() => onScrollRef.current(false));
    return () => cancelAnimationFrame(id);
  }, [ready, tl.loading, tl.loadingBack, tl.loadingForward, rows.length]);
  const interrupt = () => {
    grace.current = 0;
    pin.current = null;
  };
  // A view whose rows do not fill it never scrolls: a wheel up there is the user's retry.
  const onWheel = (e: WheelEvent<HTMLDivElement>) => {
    interrupt();
    if (e.deltaY < 0) pageNearEnds(true);
  };

  const press = (e: PointerEvent<HTMLDivElement>) => {
    const at = (e.target as Element).closest("[data-index]")?.getAttribute("data-index");
    held.current = at ? Number(at) : rows.length;
    setPressed(true);
  };
  const follow = useRef(() => {});
  follow.current = () => {
    if (stuck.current && atLive) toBottom();
  };
  useEffect(() => {
    const release = () => {
      if (held.current === null) return;
      held.current = null;
      setPressed(false);
      if (!followLater.current) return;
      followLater.current = false;
      // After the click this release makes.
      requestAnimationFrame(() => follow.current());
    };
    window.addEventListener("pointerup", release, true);
    window.addEventListener("pointercancel", release, true);
    window.addEventListener("blur", release);
    return () => {
      window.removeEventListener("pointerup", release, true);
      window.removeEventListener("pointercancel", release, true);
      window.removeEventListener("blur", release);
    };
  }, []);

  // Size changes: follow the bottom while stuck, else keep a pinned jump target centred.
  const total = v.getTotalSize();
  useLayoutEffect(() => {
    if (stuck.current && atLive) {
      if (held.current !== null) followLater.current = true;
      else toBottom();
    } else if (pin.current && pin.current.until > Date.now()) {
      const at = rows.findIndex((r) => r.key === pin.current!.key);
      if (at >= 0) v.scrollToIndex(at, { align: "center" });
    }
  }, [total, rows, atLive, toBottom, v]);

  // Receipts while the newest message is in view and the window has focus.
  const newestId = rows[rows.length - 1]?.ev.getId();
  useEffect(() => {
    const send = () => {
      if (stuck.current && atLive && document.hasFocus()) markRead(room);
    };
    send();
    window.addEventListener("focus", send);
    return () => window.removeEventListener("focus", send);
  }, [room, atLive, newestId, isStuck]);

  const version = getVersion();
  const me = room.myUserId;
  let newestMine = "";
  for (let i = rows.length - 1; i >= 0 && !newestMine; i--) if (rows[i].kind === "msg" && rows[i].ev.getSender() === me) newestMine = rows[i].key;

  return (
    <div style={{ flex: 1, minHeight: 0, position: "relative" }}>
      {(tl.loadingBack || tl.loading) && (
        <div className="timeline-pill">
          {tl.loading ? t("正在定位…", "Locating…") : t("加载更早的消息…", "Load earlier messages…")}
        </div>
      )}
      <div ref={scroller} data-timeline onScroll={() => onScroll()} onWheel={onWheel} onPointerDown={press} onTouchStart={interrupt} onKeyDown={interrupt} tabIndex={-1} className="timeline">
        <div style={{ height: total, position: "relative" }}>
          {v.getVirtualItems().map((item) => {
            const row = rows[item.index];
            if (!row) return null;
            const mine = row.key === newestMine;
            return (
              <div key={item.key} data-index={item.index} ref={v.measureElement} className="timeline-index" style={{ transform: `translateY(${item.start}px)` }}>
                <MessageRow row={row} room={room} group={group} newestMine={mine} flash={flash === row.ev.getId()} signature={rowSignature(row, room, mine, version)} />
              </div>
            );
          })}
        </div>
        {atLive && footer}
      </div>
      <div style={{ position: "absolute", right: 16, bottom: 12, display: "flex", flexDirection: "column", gap: 8, alignItems: "flex-end" }}>
        {mentions.length > 0 && (
          <button type="button" title={t("跳到 @我 的消息", "Jump to mention")} onClick={() => jumpTo(mentions[0])} style={floating}>
            @{mentions.length > 1 ? " " + mentions.length : ""}
          </button>
        )}
        {!isStuck && (
          <button type="button" data-jump-latest title={t("回到最新", "Jump to latest")} onClick={() => jumpToLatest(true)} style={floating}>
            {newCount > 0 ? t("{n} 条新消息", "{n} new messages", { n: newCount }) : "↓"}
          </button>
        )}
      </div>
    </div>
  );
});

const floating = { border: "1px solid var(--line)", background: "var(--surface)", color: "var(--brand)", borderRadius: 16, padding: "6px 12px", cursor: "pointer", boxShadow: "0 2px 8px rgba(0,0,0,.1)", font: "inherit", fontSize: 12 } as const;
