// Sliding sync, for homeservers that offer it: the newest rows of the list first, the rest of the rooms
// in growing ranges behind them, and the room on screen subscribed with the timeline the chat view reads.
// The ranges go over a connection of their own: the homeserver takes seconds over a large range, and
// the first rows' long poll must not wait for it, or a new message would not reach the top meanwhile.
import type { MatrixClient, Room } from "matrix-js-sdk";
import {
  SlidingSync, SlidingSyncEvent, SlidingSyncState, type MSC3575List, type MSC3575RoomData, type MSC3575RoomSubscription,
  type MSC3575SlidingSyncResponse,
} from "matrix-js-sdk/lib/sliding-sync";
import { CountsPoller } from "./slidingCounts";
import { ExtensionHandOver } from "./slidingExtensions";
import { yieldToPage } from "./yieldToPage";

export const SLIDING_SYNC_FEATURE = "org.matrix.simplified_msc3575";
export const VERSIONS_WAIT_MS = 10_000;
/** Rows the list shows in a tall window, with a margin. */
export const FIRST_WINDOW = 20;
/** Each background range is this many times the last one. */
export const RANGE_GROWTH = 5;
// The rooms behind the first window come with their last few events: a row's preview in most rooms,
// at a fraction of the homeserver's time and the page's memory. A room that moves into the first
// window, or is opened, gets the full timeline then.
export const BACKGROUND_TIMELINE = 3;
/** Room places kept beyond the last room, so rooms joined later stay inside the range. */
export const RANGE_SLACK = 50;
export const PINNED_ROWS = 100;
// As many events as classic sync brings of a room joined after the start; the view pages back for more.
export const ROOM_TIMELINE = 10;
/** Rooms opened lately that stay subscribed with their full timeline. */
export const KEPT_SUBSCRIPTIONS = 5;
export const POLL_MS = 30_000;
/** The library's per-room work gives the page a turn after this long. */
export const SLICE_MS = 8;

export const ALL = "all";
export const BACKGROUND = "background";
/** The background ranges' connection, beside the first rows' own. */
export const BACKGROUND_CONNECTION = "background";
export const PINNED = "pinned";

// What a row and its menu read: name, avatar, who made the room, whether it moved on, roles, my
// membership, the members its last events name, and the group's own dissolved mark.
export const ROW_STATE: string[][] = [
  ["m.room.name", ""],
  ["m.room.power_levels", ""],
  ["m.room.avatar", ""],
  ["m.room.create", ""],
  ["m.room.tombstone", ""],
  ["m.room.member", "$ME"],
  ["m.room.member", "$LAZY"],
  ["com.dovrask.dissolved", ""],
];

// What the chat view and the group panel read besides a row's state. Members come lazily, as with
// classic sync: the homeserver answers a wildcard type with every state event, members included, so
// the types are named; the whole member list is fetched only when a view needs it (members.ts).
export const ROOM_SUBSCRIPTION: MSC3575RoomSubscription = {
  timeline_limit: ROOM_TIMELINE,
  required_state: [
    ...ROW_STATE,
    ["m.room.topic", ""],
    ["m.room.canonical_alias", ""],
    ["m.room.join_rules", ""],
    ["m.room.history_visibility", ""],
    ["m.room.guest_access", ""],
    ["m.room.encryption", ""],
    ["m.room.server_acl", ""],
    ["m.room.pinned_events", ""],
    ["com.dovrask.announcement", ""],
    ["com.dovrask.invite_request", "*"],
  ],
};


/** On wherever the homeserver offers it; a browser profile may force classic sync ("0"). */
export const SLIDING_SYNC_SWITCH = "dovrask.slidingSync";
const slidingSyncOn = () => globalThis.localStorage?.getItem(SLIDING_SYNC_SWITCH) !== "0";

/** Where the last answer of a homeserver is kept. */
export const slidingSyncKey = (baseUrl: string) => "dovrask.sliding:" + baseUrl;

// The answer is kept for the next start; a server that cannot be asked (offline, no answer in time) gives null.
async function ask(baseUrl: string, fetchFn: typeof fetch): Promise<boolean | null> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), VERSIONS_WAIT_MS);
  try {
    const res = await fetchFn(baseUrl.replace(/\/+$/, "") + "/_matrix/client/versions", { signal: abort.signal });
    if (!res.ok) return null;
    const body = (await res.json()) as { unstable_features?: Record<string, unknown> } | null;
    const offered = body?.unstable_features?.[SLIDING_SYNC_FEATURE] === true;
    globalThis.localStorage?.setItem(slidingSyncKey(baseUrl), offered ? "1" : "0");
    return offered;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

/** A homeserver that stopped serving sliding sync is asked again at the next start. */
export function forgetSlidingSync(baseUrl: string): void {
  globalThis.localStorage?.removeItem(slidingSyncKey(baseUrl));
}

// What a homeserver (or a proxy before it) answers for an endpoint it does not serve.
function unserved(err: { httpStatus?: number; errcode?: string } | undefined): boolean {
  return !!err && (err.httpStatus === 404 || err.httpStatus === 405 || err.errcode === "M_UNRECOGNIZED");
}

/**
 * Whether to use sliding sync with this homeserver: what its versions named last time, so a start
 * waits for no extra request (the answer is asked again for the next start); the first time, its
 * answer now, and classic sync when it cannot be asked.
 */
export async function offersSlidingSync(baseUrl: string, fetchFn: typeof fetch = fetch): Promise<boolean> {
  if (!slidingSyncOn()) return false;
  const remembered = globalThis.localStorage?.getItem(slidingSyncKey(baseUrl));
  const asking = ask(baseUrl, fetchFn);
  if (remembered === "1" || remembered === "0") return remembered === "1";
  return (await asking) ?? false;
}

/** The end of the range to ask for next, given the one just answered and the rooms the server counts. */
export function nextRangeEnd(answered: number, count: number): number {
  // A free place is left for the next room joined; once it is taken the range moves along.
  if (answered >= count) return answered;
  if (answered === count - 1) return count - 1 + RANGE_SLACK;
  return Math.min((answered + 1) * RANGE_GROWTH - 1, count - 1 + RANGE_SLACK);
}

const windows = new WeakMap<MatrixClient, ListWindow>();
const countWatchers = new WeakMap<MatrixClient, Set<(roomIds: string[]) => void>>();

// The newest event the room's live timeline holds, or 0 for an empty one.
const newestLive = (room: Room) => room.getLiveTimeline().getEvents().at(-1)?.getTs() ?? 0;

/**
 * A background reply for a room the client already holds may be older than what the first rows'
 * connection brought meanwhile (a large range takes seconds, and its rooms are handed over slice by
 * slice): what the client has, or has newer, is left out, so no event comes twice or out of order
 * and no state goes back. Events older than the room's newest ones came over the other connection
 * or lie in a gap that paging back fills.
 */
function dropStale(room: Room | null, data: MSC3575RoomData): void {
  if (!room || room.getLiveTimeline().getEvents().length === 0) return;
  const newest = newestLive(room);
  const timeline = data.timeline.filter((e) => !room.findEventById(e.event_id) && e.origin_server_ts >= newest);
  if (timeline.length !== data.timeline.length) {
    // What is left follows on the room's newest events: no gap lies before it, and the reply's
    // token points further back than the room's timeline starts.
    data.limited = false;
    delete data.prev_batch;
    delete (data as { unstable_expanded_timeline?: boolean }).unstable_expanded_timeline;
    if (data.num_live !== undefined) data.num_live = Math.min(data.num_live, timeline.length);
    data.timeline = timeline;
  }
  data.required_state = data.required_state.filter((e) => {
    const held = room.currentState.getStateEvents(e.type, e.state_key ?? "");
    return !held || (held.getId() !== e.event_id && held.getTs() <= e.origin_server_ts);
  });
}

export class ListWindow {
  /** The first rows, the pinned rows and the rooms on screen: the connection the library syncs with. */
  readonly sync: SlidingSync;
  /** The background ranges, on a connection of their own. */
  private readonly rest: SlidingSync;
  private restStarted = false;
  private restFresh = true;
  // Background replies handed to the library through the first connection's listeners.
  private readonly fromRest = new WeakSet<object>();
  /** Every room the server counts has arrived once. */
  private arrived = false;
  private readonly counts: CountsPoller;
  private end = FIRST_WINDOW - 1;
  private subscribed: string[] = [];
  private sliceStart = 0;
  // The reply being handled answers a request without a position: a new connection.
  private fresh = true;
  private counting: Promise<void> = Promise.resolve();
  private stopped = false;

  /** `refused` is told once when the homeserver does not serve sliding sync (any more). */
  constructor(private readonly client: MatrixClient, private readonly changed: () => void, refused?: () => void) {
    // The first window keeps the open room's number of events. A message moves its room to the top,
    // into this window, so a room in the background that got several messages between two replies
    // comes with all of them (the homeserver widens its timeline), not only the last.
    const rows: MSC3575List = { ranges: [[0, FIRST_WINDOW - 1]], sort: ["by_recency"], timeline_limit: ROOM_TIMELINE, required_state: ROW_STATE };
    // The same order behind it, in growing ranges with fewer events per room.
    const background: MSC3575List = { ...rows, ranges: [[0, this.end]], timeline_limit: BACKGROUND_TIMELINE };
    // Pins sort above everything, so they come with the first window and never arrive late at the top.
    const pinned: MSC3575List = { ...rows, ranges: [[0, PINNED_ROWS - 1]], filters: { tags: ["m.favourite"] } };
    this.sync = new SlidingSync(client.baseUrl, new Map([[ALL, rows], [PINNED, pinned]]), ROOM_SUBSCRIPTION, client, POLL_MS);
    const request = client.slidingSync.bind(client);
    // The background connection asks for its list, and the receipts and account data of its rooms.
    const restClient = {
      slidingSync: (req, proxyBaseUrl, abortSignal) => {
        this.restFresh = !req.pos;
        return request({ ...req, conn_id: BACKGROUND_CONNECTION } as typeof req, proxyBaseUrl, abortSignal);
      },
    } as Pick<MatrixClient, "slidingSync"> as MatrixClient;
    this.rest = new SlidingSync(client.baseUrl, new Map([[BACKGROUND, background]]), ROOM_SUBSCRIPTION, restClient, POLL_MS);
    new ExtensionHandOver(client, this.sync, this.rest, () => this.stopped);
    const failed = (err: unknown) => {
      if (refused && unserved(err as { httpStatus?: number; errcode?: string } | undefined)) {
        const tell = refused;
        refused = undefined;
        // After the library's own listeners: it reports the failed request as it would any.
        queueMicrotask(tell);
      }
    };
    this.sync.on(SlidingSyncEvent.Lifecycle, (state, resp, err) => {
      failed(err);
      if (state !== SlidingSyncState.Complete) return;
      this.counts.nudge();
      if (resp) this.counted(resp);
      // The background ranges start once the first rows are in, so they never hold those up.
      if (!this.restStarted && !this.stopped) {
        this.restStarted = true;
        void this.rest.start();
      }
    });
    this.rest.on(SlidingSyncEvent.Lifecycle, (state, resp, err) => {
      failed(err);
      // The library answers a 400 (an expired position) with a new connection; it starts from the
      // first window again, as at sign-in, instead of asking for every room at once.
      if ((err as { httpStatus?: number } | undefined)?.httpStatus === 400 && this.end !== FIRST_WINDOW - 1) {
        this.end = FIRST_WINDOW - 1;
        this.rest.setListRanges(BACKGROUND, [[0, this.end]]);
      }
      if (state !== SlidingSyncState.Complete) return;
      this.counts.nudge();
      if (resp) this.answered(resp);
    });
    // Through the first connection's listeners, so the library handles the room as any other.
    this.rest.on(SlidingSyncEvent.RoomData, (id, data) => {
      if (this.stopped) return;
      dropStale(client.getRoom(id), data);
      this.fromRest.add(data);
      return this.sync.emitPromised(SlidingSyncEvent.RoomData, id, data).then(() => undefined);
    });
    // The library handles a reply's rooms one after the other and waits for every listener of each.
    // This listener runs before the library's own: the server's placeholder counts are dropped.
    this.sync.on(SlidingSyncEvent.RoomData, (id, data) => {
      delete data.notification_count;
      delete data.highlight_count;
      // A new connection's rooms come as in classic sync's first reply: their events live, so a
      // ring that came before the start still rings.
      if ((this.fromRest.has(data) ? this.restFresh : this.fresh) && data.initial) data.num_live = data.timeline?.length ?? 0;
      // A room that moved into the first window or was opened comes again with its longer timeline,
      // the events it had included: only a reply marked limited has the library put the earlier ones
      // before them instead of after the newest.
      if ((data as { unstable_expanded_timeline?: boolean }).unstable_expanded_timeline) data.limited = true;
      // More events came than the reply holds: as classic sync does, the room's timeline starts
      // again after the gap, and paging back fills it. A held room on a new connection comes marked
      // initial with only its last events: with none of them known, the same gap lies before them.
      const room = data.limited ? client.getRoom(id) : null;
      if (room && data.timeline?.every((e) => !room.findEventById(e.event_id))) room.resetLiveTimeline(data.prev_batch ?? null, null);
      // The library leaves a room that arrives whole without a way back: a room just joined may
      // have earlier events the server has yet to fetch (a partner's bot wrote before the join), and
      // only paging back brings them, so its first timeline gets the token classic sync gives it.
      if (!data.limited && data.prev_batch && (data.initial || client.getRoom(id)?.getMyMembership() !== "join")) data.limited = true;
      return this.pace();
    });
    // The homeserver keeps no room subscription from one request to the next, while the library
    // sends each only once: without this the open room would fall back to the list's few state
    // types after its first answer, and miss the state and events the chat view reads.
    client.slidingSync = (req, proxyBaseUrl, abortSignal) => {
      this.fresh = !req.pos;
      const room_subscriptions = Object.fromEntries(this.subscribed.map((id) => [id, ROOM_SUBSCRIPTION]));
      return request({ ...req, unsubscribe_rooms: undefined, room_subscriptions }, proxyBaseUrl, abortSignal);
    };
    this.counts = new CountsPoller(client, POLL_MS, changed, (ids) => {
      for (const watcher of [...(countWatchers.get(client) ?? [])]) watcher(ids);
    });
    void this.counts.run(); // never rejects: it retries until stopped
    windows.set(client, this);
  }

  /** The room's counts: "asking" while the homeserver is asked for them, "late" once it has not answered for long. */
  countsOf(roomId: string): CountsState {
    if (!this.counts.asking(roomId)) return "current";
    return this.counts.late ? "late" : "asking";
  }

  get countsLate(): boolean {
    return this.counts.late;
  }

  /** Every room has arrived once, and every room's counts. */
  get complete(): boolean {
    return this.arrived && this.counts.counted;
  }

  stop(): void {
    this.stopped = true;
    this.rest.stop();
    this.counts.stop();
    if (windows.get(this.client) === this) windows.delete(this.client);
  }

  private pace(): Promise<void> | void {
    const now = performance.now();
    if (!this.sliceStart) this.sliceStart = now;
    if (now - this.sliceStart < SLICE_MS) return;
    return yieldToPage().then(() => {
      this.sliceStart = performance.now();
    });
  }

  // A background reply: the next range, and its rooms counted.
  private answered(resp: MSC3575SlidingSyncResponse): void {
    const count = resp.lists[BACKGROUND]?.count ?? this.rest.getListData(BACKGROUND)?.joinedCount ?? 0;
    const next = nextRangeEnd(this.end, count);
    const done = this.end >= count - 1;
    if (next !== this.end) {
      this.end = next;
      this.rest.setListRanges(BACKGROUND, [[0, next]]);
    }
    this.counted(resp, () => {
      if (done !== this.arrived) {
        this.arrived = done;
        this.changed();
      }
    });
  }

  // The receipts and the push rules of a reply are handled after it: its rooms are counted once they
  // are in, one reply after the other, and the list holds every room only with their counts.
  private counted(resp: MSC3575SlidingSyncResponse, then?: () => void): void {
    this.sliceStart = 0;
    const rooms = Object.keys(resp.rooms ?? {});
    this.counting = this.counting
      .then(yieldToPage)
      .then(() => this.counts.arrived(rooms, SLICE_MS))
      .then(then);
  }

  /** The room on screen, and the few opened before it, come with the timeline the chat view shows. */
  view(roomId: string): void {
    if (this.subscribed[0] === roomId) return;
    this.subscribed = [roomId, ...this.subscribed.filter((id) => id !== roomId)].slice(0, KEPT_SUBSCRIPTIONS);
    this.sync.modifyRoomSubscriptions(new Set(this.subscribed));
  }
}

/** Whether the client holds every room of the account: on sliding sync once the background ranges are in. */
export function holdsEveryRoom(client: MatrixClient): boolean {
  const w = windows.get(client);
  return w ? w.complete : client.isInitialSyncComplete();
}

export type CountsState = "current" | "asking" | "late";

/** Whether a room's unread counts are its own yet: on classic sync always. */
export function countsOf(client: MatrixClient, roomId: string): CountsState {
  return windows.get(client)?.countsOf(roomId) ?? "current";
}

/** Rooms' counts have been asked of the homeserver without an answer for a long while. */
export function countsLate(client: MatrixClient): boolean {
  return windows.get(client)?.countsLate ?? false;
}

/** Tells `watcher` of rooms whose counts state changed while their figures did not. */
export function watchCounts(client: MatrixClient, watcher: (roomIds: string[]) => void): () => void {
  let set = countWatchers.get(client);
  if (!set) countWatchers.set(client, (set = new Set()));
  set.add(watcher);
  return () => set.delete(watcher);
}

export function isSliding(client: MatrixClient): boolean {
  return windows.has(client);
}

/** Tells the client that the chat view shows the room, which on sliding sync may not have arrived yet. */
export function viewRoom(client: MatrixClient, roomId: string): void {
  windows.get(client)?.view(roomId);
}
