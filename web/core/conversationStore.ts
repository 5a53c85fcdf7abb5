// The conversation list kept up to date room by room: the client's events mark rooms dirty, a flush
// recomputes only those rooms' summaries, moves them within the ordered list and adjusts the running
// totals. Views subscribe to the part they draw: the ordered ids, one room's summary, or the totals.
import {
  ClientEvent, RoomEvent, RoomStateEvent, UserEvent, type MatrixClient, type MatrixEvent, type Room, type RoomState, type User,
} from "matrix-js-sdk";

export type Badge = { kind: "none"; muted?: boolean } | { kind: "dot"; muted: boolean } | { kind: "count"; n: number; muted: boolean };

/** What the list knows of one room; a new object only when something in it changed. */
export interface RoomSummary {
  roomId: string;
  room: Room;
  /** Joined, or left because removed or disbanded; never the administration room. */
  listed: boolean;
  /** Joined and not the administration room: counted in the workspace sums. */
  counted: boolean;
  peer: string | null;
  last: MatrixEvent | null;
  ts: number;
  title: string;
  avatarMxc?: string;
  preview: string;
  lastSender: string;
  unread: number;
  highlights: number;
  badge: Badge;
  muted: boolean;
  pinned: boolean;
  pinKey: number;
  markedUnread: boolean;
  done: boolean;
  doneAt: number;
  doneByAgent: boolean;
  mentioned: boolean;
  aiSent: boolean;
  aiSentAt: number;
}

// Why a room was marked dirty; the optimistic states use these to know which echo arrived.
export const TOUCH = { timeline: 1, tags: 2, done: 4, markedUnread: 8, rules: 16, other: 32 } as const;

export interface StoreHooks {
  summarize(room: Room, touched: number): RoomSummary;
  /** Room id -> peer, from "m.direct". */
  directIndex(client: MatrixClient): ReadonlyMap<string, string>;
  /** Room id -> muted, from the push rules. */
  muteIndex(client: MatrixClient): ReadonlyMap<string, boolean>;
  /** Told when the client reports a user's new name, avatar or presence. */
  userChanged(userId: string): void;
  /** Full recomputation key for stores no client events feed (a new value recomputes every room). */
  version(): number;
}

export interface Totals {
  /** Badges of the listed conversations: n for each unmuted count, 1 for each unmuted dot. */
  badges: number;
  /** The server's counts over the counted rooms. */
  total: number;
  mentions: number;
}

type Key = { pinned: boolean; pinKey: number; ts: number; id: string };

function compare(a: Key, b: Key): number {
  if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
  if (a.pinned && a.pinKey !== b.pinKey) return a.pinKey - b.pinKey;
  if (a.ts !== b.ts) return b.ts - a.ts;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

const keyOf = (s: RoomSummary): Key => ({ pinned: s.pinned, pinKey: s.pinKey, ts: s.ts, id: s.roomId });

export function badgeWeight(b: Badge): number {
  if (b.muted) return 0;
  return b.kind === "count" ? b.n : b.kind === "dot" ? 1 : 0;
}

function sameBadge(a: Badge, b: Badge): boolean {
  return a.kind === b.kind && !!a.muted === !!b.muted && (a.kind !== "count" || a.n === (b as { n: number }).n);
}

function sameSummary(a: RoomSummary, b: RoomSummary): boolean {
  for (const k of Object.keys(b) as Array<keyof RoomSummary>) {
    if (k === "badge") {
      if (!sameBadge(a.badge, b.badge)) return false;
    } else if (a[k] !== b[k]) return false;
  }
  return true;
}

// Fields the filters and the order read: a change of one of them redraws the list, others only the row.
function sameForList(a: RoomSummary | undefined, b: RoomSummary | undefined): boolean {
  if (!a || !b) return a === b;
  return a.done === b.done && a.doneAt === b.doneAt && a.doneByAgent === b.doneByAgent && a.peer === b.peer
    && a.badge.kind === b.badge.kind && a.mentioned === b.mentioned && a.aiSentAt === b.aiSentAt;
}

function lowerBound(order: string[], keys: Map<string, Key>, key: Key): number {
  let lo = 0;
  let hi = order.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (compare(keys.get(order[mid]!)!, key) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** How long a frame's flush summarises rooms before it leaves the rest to the next task. */
export const SLICE_MS = 10;

// Once per frame, or a little later when the page draws no frames (hidden window, tray).
function nextFrame(run: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    run();
  };
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(once);
  setTimeout(once, 50);
}

export class ConversationStore {
  readonly client: MatrixClient;
  private readonly hooks: StoreHooks;
  private readonly summaries = new Map<string, RoomSummary>();
  private readonly dirty = new Map<string, number>();
  private all = true;
  private bound = false;
  private seenVersion = NaN;
  // The listed rooms that survive direct-chat de-duplication, in display order, and their sort keys.
  private order: string[] = [];
  private readonly keys = new Map<string, Key>();
  private readonly weights = new Map<string, number>();
  private readonly peerRooms = new Map<string, Set<string>>();
  private readonly userRooms = new Map<string, Set<string>>();
  private totals: Totals = { badges: 0, total: 0, mentions: 0 };
  private listStamp = 0;
  private snapshot: { order: string[]; stamp: number } = { order: [], stamp: 0 };
  private readonly listListeners = new Set<() => void>();
  private readonly roomListeners = new Map<string, Set<() => void>>();
  private readonly totalListeners = new Set<() => void>();
  private readonly changeListeners = new Set<() => void>();
  private pendingRooms = new Set<string>();
  private pendingList = false;
  private pendingTotals = false;
  private scheduled = false;
  private failed = false;

  constructor(client: MatrixClient, hooks: StoreHooks) {
    this.client = client;
    this.hooks = hooks;
  }

  // ---- input -------------------------------------------------------------------------

  touch(roomId: string, why: number = TOUCH.other): void {
    this.dirty.set(roomId, (this.dirty.get(roomId) ?? 0) | why);
    this.schedule();
  }

  /** Follows the client's events; the returned function stops that. */
  bind(): () => void {
    const client = this.client;
    this.bound = true;
    this.all = true;
    const offs: Array<() => void> = [];
    const on = (emitter: { on: Function; off: Function }, event: string, handler: (...args: never[]) => void) => {
      emitter.on(event, handler);
      offs.push(() => emitter.off(event, handler));
    };
    // Counts arriving alone (read on another device) are emitted by the room only. A room removed
    // or forgotten is let go.
    const watched = new Map<string, { room: Room; off: () => void }>();
    const unwatch = (roomId: string) => {
      watched.get(roomId)?.off();
      watched.delete(roomId);
    };
    const watch = (room: Room) => {
      if (watched.get(room.roomId)?.room === room) return;
      unwatch(room.roomId);
      const handler = () => this.touch(room.roomId);
      room.on(RoomEvent.UnreadNotifications, handler);
      watched.set(room.roomId, { room, off: () => room.off(RoomEvent.UnreadNotifications, handler) });
    };
    offs.push(() => {
      for (const id of [...watched.keys()]) unwatch(id);
    });
    for (const room of client.getRooms()) watch(room);
    const room = (why: number) => (_e: unknown, r: Room | undefined) => r && this.touch(r.roomId, why);

    on(client as never, RoomEvent.Timeline, (event: MatrixEvent, r: Room | undefined, toStart: boolean | undefined) => {
      if (!r) return;
      // History paging changes nothing shown, unless the room had no message to show yet.
      if (toStart && this.summaries.get(r.roomId)?.last) return;
      this.touch(r.roomId, TOUCH.timeline);
    });
    on(client as never, RoomEvent.Redaction, room(TOUCH.timeline));
    on(client as never, RoomEvent.LocalEchoUpdated, room(TOUCH.timeline));
    on(client as never, RoomEvent.Receipt, room(TOUCH.other));
    on(client as never, RoomEvent.Tags, room(TOUCH.tags));
    on(client as never, RoomEvent.AccountData, (event: MatrixEvent, r: Room) => {
      const type = event.getType();
      const why = type === "com.dovrask.done" ? TOUCH.done : type.endsWith("marked_unread") ? TOUCH.markedUnread : TOUCH.other;
      this.touch(r.roomId, why);
    });
    on(client as never, RoomEvent.Name, (r: Room) => this.touch(r.roomId));
    on(client as never, RoomEvent.MyMembership, (r: Room) => this.touch(r.roomId));
    on(client as never, ClientEvent.Room, (r: Room) => {
      watch(r);
      this.touch(r.roomId);
    });
    on(client as never, ClientEvent.DeleteRoom, (roomId: string) => {
      unwatch(roomId);
      this.touch(roomId);
    });
    on(client as never, RoomStateEvent.Events, (event: MatrixEvent, state: RoomState) => {
      this.touch(state.roomId);
      if (event.getType() === "m.room.avatar") this.hooks.userChanged(state.roomId);
    });
    // Members loaded on demand come without state events: they can make a room a direct chat.
    on(client as never, RoomStateEvent.Members, (_e: MatrixEvent, state: RoomState) => this.touch(state.roomId));
    on(client as never, RoomStateEvent.Update, (state: RoomState) => this.touch(state.roomId));

    let direct = this.hooks.directIndex(client);
    let mutes = this.hooks.muteIndex(client);
    on(client as never, ClientEvent.AccountData, (event: MatrixEvent) => {
      const type = event.getType();
      if (type === "m.direct") {
        const next = this.hooks.directIndex(client);
        for (const id of changedKeys(direct, next)) this.touch(id);
        direct = next;
      } else if (type === "m.push_rules") {
        const next = this.hooks.muteIndex(client);
        for (const id of changedKeys(mutes, next)) this.touch(id, TOUCH.rules);
        mutes = next;
      }
    });
    const user = (_e: unknown, u: User) => u && this.hooks.userChanged(u.userId);
    on(client as never, UserEvent.DisplayName, user);
    on(client as never, UserEvent.AvatarUrl, user);
    on(client as never, UserEvent.Presence, user);
    // Views that subscribed before the binding recompute now.
    this.catchUp();
    return () => {
      for (const off of offs) off();
      this.bound = false;
    };
  }

  /** A user's name or avatar changed: their direct chats and the rooms whose preview names them. */
  touchUser(userId: string): void {
    for (const id of this.userRooms.get(userId) ?? []) this.touch(id);
  }

  // ---- reading -----------------------------------------------------------------------

  /** The room's summary; undefined for a room the client does not hold. */
  summary(roomId: string): RoomSummary | undefined {
    this.flush();
    return this.summaries.get(roomId);
  }

  /** The listed, de-duplicated rooms in display order, with a stamp that also moves when a filter's field changes. */
  list(): { order: string[]; stamp: number } {
    this.flush();
    if (this.snapshot.order !== this.order || this.snapshot.stamp !== this.listStamp) {
      this.snapshot = { order: this.order, stamp: this.listStamp };
    }
    return this.snapshot;
  }

  ordered(): string[] {
    return this.list().order;
  }

  getTotals(): Totals {
    this.flush();
    return this.totals;
  }

  /** The totals as of the last flush: what a view subscribed to them reads without flushing early. */
  peekTotals = (): Totals => this.totals;

  subscribeList = (listener: () => void): (() => void) => {
    this.listListeners.add(listener);
    this.catchUp();
    return () => this.listListeners.delete(listener);
  };

  subscribeTotals = (listener: () => void): (() => void) => {
    this.totalListeners.add(listener);
    this.catchUp();
    return () => this.totalListeners.delete(listener);
  };

  /** Told after a flush that changed any summary; unlike the others it never makes the store flush. */
  subscribeChanges(listener: () => void): () => void {
    this.changeListeners.add(listener);
    return () => this.changeListeners.delete(listener);
  }

  subscribeRoom(roomId: string, listener: () => void): () => void {
    let set = this.roomListeners.get(roomId);
    if (!set) this.roomListeners.set(roomId, (set = new Set()));
    set.add(listener);
    this.catchUp();
    return () => {
      set.delete(listener);
      if (!set.size) this.roomListeners.delete(roomId);
    };
  }

  // ---- flushing ----------------------------------------------------------------------

  // Changes that came while nobody listened (the frame found no listener and left them) are told
  // to whoever subscribes, and changes another reader flushed are told at the next frame.
  private catchUp(): void {
    if (this.all || this.dirty.size || this.pendingList || this.pendingTotals || this.pendingRooms.size) this.schedule();
  }

  private schedule(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    nextFrame(() => {
      // Nobody draws this client's list (an account in the background): its readers flush on demand.
      if (!this.listListeners.size && !this.totalListeners.size && !this.roomListeners.size) {
        this.scheduled = false;
        return;
      }
      let more = false;
      try {
        // A big batch (every room of a first sync) is summarised over several tasks, so the page
        // keeps answering; the listeners hear once it is all in. A reader meanwhile flushes the rest.
        more = this.flush(SLICE_MS);
        if (!more) this.emit();
      } finally {
        this.scheduled = false;
        if (more) this.continueSoon();
        else if (this.dirty.size) this.schedule();
      }
    });
  }

  private continueSoon(): void {
    this.scheduled = true;
    setTimeout(() => {
      this.scheduled = false;
      this.schedule();
    }, 0);
  }

  private emit(): void {
    const rooms = this.pendingRooms;
    const list = this.pendingList;
    const totals = this.pendingTotals;
    this.pendingRooms = new Set();
    this.pendingList = this.pendingTotals = false;
    if (list) for (const l of [...this.listListeners]) l();
    if (totals) for (const l of [...this.totalListeners]) l();
    for (const id of rooms) for (const l of [...(this.roomListeners.get(id) ?? [])]) l();
  }

  /**
   * Recomputes the dirty rooms now (readers call it, so nothing they read is ever stale). Given a
   * budget, stops summarising once it is spent and says whether rooms are left for another turn.
   */
  flush(budgetMs?: number): boolean {
    if (!this.bound) {
      const v = this.hooks.version();
      if (v !== this.seenVersion) {
        this.seenVersion = v;
        this.all = true;
      }
    }
    if (!this.all && !this.dirty.size) return false;
    let work: Map<string, number>;
    if (this.all) {
      work = new Map(this.dirty);
      for (const r of this.client.getRooms()) if (!work.has(r.roomId)) work.set(r.roomId, 0);
      for (const id of this.summaries.keys()) if (!work.has(id)) work.set(id, 0);
      this.all = false;
    } else {
      work = new Map(this.dirty);
    }
    this.dirty.clear();

    const peers = new Set<string>();
    const changed: string[] = [];
    const totals = { ...this.totals };
    const deadline = budgetMs === undefined ? Infinity : performance.now() + budgetMs;
    let left = false;
    let done = 0;
    for (const [id, why] of work) {
      if (left || (++done % 16 === 0 && performance.now() > deadline)) {
        left = true;
        this.dirty.set(id, (this.dirty.get(id) ?? 0) | why);
        continue;
      }
      const before = this.summaries.get(id);
      const room = this.client.getRoom(id);
      let next: RoomSummary | undefined;
      try {
        next = room ? this.hooks.summarize(room, why) : undefined;
      } catch (err) {
        // A room caught half-built by the library: it keeps its summary and is tried again.
        if (!this.failed) console.warn("[list] room summary failed; retrying", id, err);
        this.failed = true;
        this.dirty.set(id, (this.dirty.get(id) ?? 0) | why);
        continue;
      }
      if (before && next && sameSummary(before, next)) next = before;
      if (next === before) continue;
      if (before) {
        if (before.counted) {
          totals.total -= before.unread;
          totals.mentions -= before.highlights;
        }
        if (before.peer) this.peerRooms.get(before.peer)?.delete(id);
        this.unindexUser(before);
        if (before.peer) peers.add(before.peer);
      }
      if (next) {
        this.summaries.set(id, next);
        if (next.counted) {
          totals.total += next.unread;
          totals.mentions += next.highlights;
        }
        if (next.peer && next.listed) {
          let set = this.peerRooms.get(next.peer);
          if (!set) this.peerRooms.set(next.peer, (set = new Set()));
          set.add(id);
          peers.add(next.peer);
        }
        this.indexUser(next);
      } else {
        this.summaries.delete(id);
      }
      if (!sameForList(before, next)) this.listStamp++;
      changed.push(id);
      this.pendingRooms.add(id);
    }
    if (!changed.length) return left;

    // Which rooms are shown: groups when listed; of a peer's direct rooms the newest, and older ones with unread messages.
    const shown = new Map<string, boolean>();
    for (const id of changed) {
      const s = this.summaries.get(id);
      shown.set(id, !!s?.listed && !s.peer);
    }
    for (const peer of peers) {
      const ids = [...(this.peerRooms.get(peer) ?? [])];
      if (!ids.length) {
        this.peerRooms.delete(peer);
        continue;
      }
      ids.sort((a, b) => compare({ ...keyOf(this.summaries.get(a)!), pinned: false }, { ...keyOf(this.summaries.get(b)!), pinned: false }));
      ids.forEach((id, i) => shown.set(id, i === 0 || this.summaries.get(id)!.unread > 0));
    }

    const moves: Array<[string, Key | undefined]> = [];
    for (const [id, show] of shown) {
      const had = this.keys.get(id);
      const s = this.summaries.get(id);
      const key = show && s ? keyOf(s) : undefined;
      const weight = key && s ? badgeWeight(s.badge) : 0;
      totals.badges += weight - (this.weights.get(id) ?? 0);
      if (weight) this.weights.set(id, weight);
      else this.weights.delete(id);
      if (had && key && compare(had, key) === 0) this.keys.set(id, key);
      else if (had || key) moves.push([id, key]);
    }
    if (moves.length) {
      this.listStamp++;
      if (moves.length > 64 && moves.length * 8 > this.order.length) {
        for (const [id, key] of moves) {
          if (key) this.keys.set(id, key);
          else this.keys.delete(id);
        }
        this.order = [...this.keys.keys()].sort((a, b) => compare(this.keys.get(a)!, this.keys.get(b)!));
      } else {
        const order = [...this.order];
        for (const [id, key] of moves) {
          const had = this.keys.get(id);
          if (had) {
            const at = lowerBound(order, this.keys, had);
            if (order[at] === id) order.splice(at, 1);
            this.keys.delete(id);
          }
          if (key) {
            order.splice(lowerBound(order, this.keys, key), 0, id);
            this.keys.set(id, key);
          }
        }
        this.order = order;
      }
      this.pendingList = true;
    }
    if (totals.badges !== this.totals.badges || totals.total !== this.totals.total || totals.mentions !== this.totals.mentions) {
      this.totals = totals;
      this.pendingTotals = true;
    }
    if (this.listStamp !== this.snapshot.stamp) this.pendingList = true;
    this.catchUp();
    for (const l of [...this.changeListeners]) l();
    return left;
  }

  private indexUser(s: RoomSummary): void {
    for (const user of [s.peer, s.lastSender]) {
      if (!user) continue;
      let set = this.userRooms.get(user);
      if (!set) this.userRooms.set(user, (set = new Set()));
      set.add(s.roomId);
    }
  }

  private unindexUser(s: RoomSummary): void {
    for (const user of [s.peer, s.lastSender]) {
      if (!user) continue;
      const set = this.userRooms.get(user);
      set?.delete(s.roomId);
      if (set && !set.size) this.userRooms.delete(user);
    }
  }
}

function changedKeys<V>(a: ReadonlyMap<string, V>, b: ReadonlyMap<string, V>): string[] {
  const out: string[] = [];
  for (const [k, v] of a) if (b.get(k) !== v) out.push(k);
  for (const k of b.keys()) if (!a.has(k)) out.push(k);
  return out;
}
