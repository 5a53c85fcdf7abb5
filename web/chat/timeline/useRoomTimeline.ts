// A sliding window over one room's events, paged in both directions and following the live end.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  Direction, EventStatus, RoomEvent, TimelineWindow, type EventTimelineSet, type IRoomTimelineData, type MatrixEvent, type Room,
} from "matrix-js-sdk";
import { localEchoes } from "../../core/pendingEvents";
import { buildRows, INITIAL_EVENTS, PAGE_SIZE, WINDOW_LIMIT, type TimelineRow } from "./timelineRows";

export interface RoomTimeline {
  rows: TimelineRow[];
  atLive: boolean;
  canBack: boolean;
  canForward: boolean;
  loadingBack: boolean;
  loadingForward: boolean;
  loading: boolean;
  ready: boolean;
  rev: number;
  /** With retry false, a direction whose last page failed waits for the next call with retry. */
  paginate: (direction: "back" | "forward", retry?: boolean) => void;
  loadAround: (eventId: string) => Promise<boolean>;
  loadLive: () => Promise<void>;
  onLive: { current: ((batch: MatrixEvent[]) => void) | null };
}

// One window per room object, kept while the room lives, so reopening a room starts warm.
const windows = new WeakMap<Room, TimelineWindow>();

function windowOf(room: Room): TimelineWindow {
  let w = windows.get(room);
  if (!w) {
    w = new TimelineWindow(room.client, room.getUnfilteredTimelineSet(), { windowLimit: WINDOW_LIMIT });
    windows.set(room, w);
  }
  return w;
}

export function windowAtLive(w: TimelineWindow, set: EventTimelineSet): boolean {
  const end = w.getTimelineIndex(Direction.Forward);
  return !!end && end.timeline === set.getLiveTimeline() && end.index >= end.maxIndex();
}

export function useRoomTimeline(room: Room, opts: { initialSize: number; dividerId: string | null }): RoomTimeline {
  const w = useMemo(() => windowOf(room), [room]);
  const set = room.getUnfilteredTimelineSet();
  const [rev, setRev] = useState(0);
  const [ready, setReady] = useState(false);
  const [loading, setLoading] = useState(true);
  const [paging, setPaging] = useState({ back: false, forward: false });
  const generation = useRef(0);
  const onLive = useRef<((batch: MatrixEvent[]) => void) | null>(null);
  const batch = useRef<MatrixEvent[]>([]);
  const queued = useRef(false);
  const alive = useRef(true);
  const redraw = useCallback(() => setRev((r) => r + 1), []);
  // The event a jump is loading around, and the newest window load.
  const around = useRef<string | null>(null);
  const latest = useRef<Promise<boolean>>(Promise.resolve(true));
  const wasLive = useRef(true);
  const unasked = useRef(0);
  // Directions whose last page failed; a new window starts with none.
  const failed = useRef({ back: false, forward: false });

  const loadWindow = useCallback(
    async (eventId: string | undefined, size: number): Promise<boolean> => {
      const gen = ++generation.current;
      failed.current = { back: false, forward: false };
      setLoading(true);
      try {
        await w.load(eventId, size);
        return true;
      } catch {
        if (eventId) await w.load(undefined, INITIAL_EVENTS).catch(() => undefined);
        return false;
      } finally {
        if (alive.current && gen === generation.current) {
          setLoading(false);
          setPaging({ back: false, forward: false });
          setReady(true);
          redraw();
        }
      }
    },
    [w, redraw],
  );
  const load = useCallback(
    (eventId: string | undefined, size: number): Promise<boolean> => {
      const run = loadWindow(eventId, size);
      latest.current = run;
      return run;
    },
    [loadWindow],
  );

  useEffect(() => {
    alive.current = true;
    void load(undefined, opts.initialSize);
    return () => {
      alive.current = false;
    };
    // The first window is decided once per mount; jumps reload it on their own.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [w]);

  useEffect(() => {
    const schedule = () => {
      if (queued.current) return;
      queued.current = true;
      queueMicrotask(() => {
        queued.current = false;
        if (!alive.current) return;
        if (windowAtLiveOrTail()) while (w.extend(Direction.Forward, PAGE_SIZE));
        if (unasked.current) w.extend(Direction.Backward, unasked.current);
        unasked.current = 0;
        const got = batch.current;
        batch.current = [];
        redraw();
        if (got.length) onLive.current?.(got);
      });
    };
    // A window that ended at the live timeline's end before these events came in follows them.
    const windowAtLiveOrTail = () => {
      const end = w.getTimelineIndex(Direction.Forward);
      return !!end && end.timeline === set.getLiveTimeline();
    };
    const onTimeline = (ev: MatrixEvent, r: Room | undefined, toStart: boolean | undefined, removed: boolean, data: IRoomTimelineData) => {
      if (r !== room) return;
      if (!toStart && !removed && data.timeline === set.getLiveTimeline()) batch.current.push(ev);
      // History that came without a page of ours (the open room's subscription, a background
      // scroll-back) is drawn above at once, whatever a failed page of ours left behind.
      else if (toStart && !removed && data.timeline === set.getLiveTimeline() && !pagingRef.current.back) unasked.current++;
      schedule();
    };
    // A reset replaces the live timeline: a window that followed it reloads at the new live end, a
    // jump still loading loads around its event again, and a window the user reads elsewhere stays.
    const onReset = (r: Room | undefined) => {
      if (r !== room) return;
      if (around.current) void load(around.current, INITIAL_EVENTS);
      else if (wasLive.current) void load(undefined, INITIAL_EVENTS);
      else schedule();
    };
    const onAny = () => schedule();
    // A send of this client starts as an echo outside the timeline; it counts as live at once.
    const onEcho = (ev: MatrixEvent, _r: Room, oldId?: string, oldStatus?: EventStatus | null) => {
      if (oldId === undefined && oldStatus === undefined && ev.status === EventStatus.SENDING) batch.current.push(ev);
      schedule();
    };
    room.on(RoomEvent.Timeline, onTimeline);
    room.on(RoomEvent.TimelineReset, onReset);
    room.on(RoomEvent.Redaction, onAny);
    room.on(RoomEvent.LocalEchoUpdated, onEcho);
    room.on(RoomEvent.Receipt, onAny);
    return () => {
      room.off(RoomEvent.Timeline, onTimeline);
      room.off(RoomEvent.TimelineReset, onReset);
      room.off(RoomEvent.Redaction, onAny);
      room.off(RoomEvent.LocalEchoUpdated, onEcho);
      room.off(RoomEvent.Receipt, onAny);
    };
  }, [room, set, w, load, redraw]);

  const pagingRef = useRef(paging);
  pagingRef.current = paging;
  const paginate = useCallback(
    (direction: "back" | "forward", retry = true) => {
      const dir = direction === "back" ? Direction.Backward : Direction.Forward;
      if (pagingRef.current[direction] || (!retry && failed.current[direction]) || !w.canPaginate(dir)) return;
      if (direction === "forward" && windowAtLive(w, set)) return;
      const gen = generation.current;
      pagingRef.current = { ...pagingRef.current, [direction]: true };
      setPaging((p) => ({ ...p, [direction]: true }));
      w.paginate(dir, PAGE_SIZE)
        .then(() => (failed.current[direction] = false), () => (failed.current[direction] = true))
        .finally(() => {
          // A jump or reload since then owns the window.
          if (!alive.current || gen !== generation.current) return;
          setPaging((p) => ({ ...p, [direction]: false }));
          redraw();
        });
    },
    [w, set, redraw],
  );

  const loadAround = useCallback(async (eventId: string) => {
    around.current = eventId;
    try {
      let run = load(eventId, INITIAL_EVENTS);
      let ok = await run;
      // Superseded by a reload while it ran: the newest load decides.
      while (latest.current !== run) ok = await (run = latest.current);
      return ok && w.getEvents().some((e) => e.getId() === eventId);
    } finally {
      if (around.current === eventId) around.current = null;
    }
  }, [load, w]);
  const loadLive = useCallback(async () => {
    await load(undefined, INITIAL_EVENTS);
  }, [load]);

  // rev is what makes these re-read the window.
  const atLive = ready && windowAtLive(w, set);
  // Unsent messages follow the newest ones, so they show while the window is at the live end.
  const events = useMemo(() => (ready ? (atLive ? [...w.getEvents(), ...localEchoes(room)] : w.getEvents()) : []), [w, room, ready, atLive, rev]); // eslint-disable-line react-hooks/exhaustive-deps
  const rows = useMemo(() => buildRows(events, opts.dividerId), [events, opts.dividerId]);
  wasLive.current = atLive;
  return {
    rows,
    atLive,
    canBack: ready && w.canPaginate(Direction.Backward),
    canForward: ready && !atLive && w.canPaginate(Direction.Forward),
    loadingBack: paging.back,
    loadingForward: paging.forward,
    loading,
    ready,
    rev,
    paginate,
    loadAround,
    loadLive,
    onLive,
  };
}
