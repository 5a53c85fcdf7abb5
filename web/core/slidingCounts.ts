// Unread counts beside sliding sync. The homeserver's sliding sync answers every count with 0, and a
// classic first sync that brings them costs it about as much as a whole classic first sync. So a
// room's counts are worked out here from its events after my read receipt, as the homeserver counts
// them; only rooms whose receipt lies further back than the events the client holds are asked of the
// homeserver, a batch at a time, with a classic sync limited to them. After that, a classic sync
// from a position taken at the start (which costs the homeserver nothing for rooms) brings the
// homeserver's own counts of every room that changes, but for rooms I never read.
import {
  ClientEvent, EventTimeline, EventType, Method, NotificationCountType, ReceiptType, RoomEvent, type MatrixClient, type MatrixEvent, type Room,
} from "matrix-js-sdk";
import { yieldToPage } from "./yieldToPage";

export type Counts = [total: number, highlight: number];

/**
 * The room's counts from the events the client holds: those after my latest read receipt (or my
 * join, before which nothing notified me) that the push rules make notify, my own left out. Null
 * when neither is among the held events and the room has earlier ones.
 */
export function countedHere(client: MatrixClient, room: Room): Counts | null {
  const me = client.getUserId();
  if (!me) return null;
  const timeline = room.getLiveTimeline();
  const events = timeline.getEvents();
  const read = myReceipts(me, room);
  let from = events.length - 1;
  while (from >= 0 && !read.has(events[from].getId() ?? "")) {
    const e = events[from];
    if (e.getType() === EventType.RoomMember && e.getStateKey() === me && e.getContent().membership === "join") break;
    from--;
  }
  if (from < 0 && (timeline.getPaginationToken(EventTimeline.BACKWARDS) !== null || events[0]?.getType() !== EventType.RoomCreate)) return null;
  let total = 0;
  let highlight = 0;
  for (let i = from + 1; i < events.length; i++) {
    const e = events[i];
    if (e.getSender() === me || e.isRedacted()) continue;
    const actions = client.getPushActionsForEvent(e, true);
    if (!actions?.notify) continue;
    total++;
    if (actions.tweaks?.highlight) highlight++;
  }
  return [total, highlight];
}

/** The events my read receipts (public and private) name in the room. */
function myReceipts(me: string, room: Room): Set<string> {
  const read = new Set<string>();
  for (const type of [ReceiptType.Read, ReceiptType.ReadPrivate]) {
    const id = room.getReadReceiptForUserId(me, true, type)?.eventId;
    if (id) read.add(id);
  }
  return read;
}

// A room the push rules cannot be run on is left to the homeserver.
function countedOrAsked(client: MatrixClient, room: Room): Counts | null {
  try {
    return countedHere(client, room);
  } catch {
    return null;
  }
}

// The classic sync that brings counts: no state, presence or account data, one event per room (a
// room with a new message or receipt is what makes it come again), the receipts that move the counts.
export const COUNTS_FILTER = {
  presence: { types: [] as string[] },
  account_data: { types: [] as string[] },
  room: {
    state: { types: [] as string[] },
    timeline: { limit: 1 },
    ephemeral: { types: ["m.receipt"] },
    account_data: { types: [] as string[] },
  },
};
// A position to sync from, with no room in the reply.
export const POSITION_FILTER = { ...COUNTS_FILTER, room: { rooms: [] as string[] } };
/** Rooms asked of the homeserver in one request. */
export const COUNTS_BATCH = 100;
export const COUNTS_RETRY_MS = 5_000;
/** Rooms asked with no answer from the homeserver for this long have counts that are no longer current. */
export const COUNTS_LATE_MS = 30_000;

/**
 * The position with no to-device messages taken. A classic sync from a position deletes this
 * device's to-device messages up to the one it names, and sliding sync's to-device extension on the
 * same device would never get those this poller was handed. Synapse writes the to-device stream as
 * the seventh part of its position; from 0, nothing is deleted. Other positions are left as they are.
 */
export function withoutToDevice(since: string): string {
  const parts = since.split("_");
  if (parts.length < 7 || !/^\d+$/.test(parts[6]!)) return since;
  parts[6] = "0";
  return parts.join("_");
}

// Synapse keeps a reply for two minutes under the request's exact text, unless the reply's position
// is the one asked from. From a position whose to-device part is 0 that never holds, so a second
// request from the same position (nothing changed in between) would be answered with the first
// one's reply, without the receipts that came since: each request's filter carries a number of its own.
export const REQUEST_MARK = "com.dovrask.request";

interface CountsReply {
  next_batch: string;
  rooms?: { join?: Record<string, { unread_notifications?: { notification_count?: number; highlight_count?: number } }> };
}

export class CountsPoller {
  private since: string | undefined;
  private stopped = false;
  private readonly abort = new AbortController();
  // Rooms counted by the homeserver: from then on only its counts are taken for them.
  private readonly fromServer = new Set<string>();
  // Rooms to ask the homeserver about, and counts of rooms the client has not got yet.
  private readonly ask = new Set<string>();
  private readonly waiting = new Map<string, Counts>();
  private readonly offRoom: () => void;
  private settled = false;
  private lateTimer: ReturnType<typeof setTimeout> | undefined;
  private isLate = false;

  /** `touched` is told of rooms whose counts became asked, or late, or current again without a change of figures. */
  constructor(
    private readonly client: MatrixClient,
    private readonly pollMs: number,
    private readonly changed: () => void,
    private readonly touched: (roomIds: string[]) => void = () => undefined,
  ) {
    const onRoom = (room: Room) => {
      const counts = this.waiting.get(room.roomId);
      if (!counts) return;
      this.waiting.delete(room.roomId);
      this.set(room, counts);
    };
    // My receipt may come after the homeserver's counts did (over the background connection, whose
    // answers take longer): a room with unread messages counted here is counted again from it.
    const onReceipt = (event: MatrixEvent, room: Room) => {
      if (!room.getUnreadNotificationCount(NotificationCountType.Total) || this.fromServer.has(room.roomId)) return;
      const me = client.getUserId();
      const content = event.getContent<Record<string, Record<string, Record<string, unknown>>>>();
      if (Object.values(content).some((types) => Object.values(types).some((users) => !!me && me in users))) void this.arrived([room.roomId]);
    };
    client.on(ClientEvent.Room, onRoom);
    client.on(RoomEvent.Receipt, onReceipt);
    this.offRoom = () => {
      client.off(ClientEvent.Room, onRoom);
      client.off(RoomEvent.Receipt, onReceipt);
    };
  }

  /** Every room handed in so far has its counts, and changes from here on will come. */
  get counted(): boolean {
    return this.since !== undefined && this.ask.size === 0;
  }

  /** The room's counts are asked of the homeserver: what it holds now is no count. */
  asking(roomId: string): boolean {
    return this.ask.has(roomId);
  }

  /** Rooms are asked and the homeserver has not answered for a long while. */
  get late(): boolean {
    return this.isLate;
  }

  /**
   * Rooms sliding sync just brought: counted here when the client holds enough of them, else asked.
   * With `sliceMs`, the page gets a turn after each slice of that long.
   */
  async arrived(roomIds: Iterable<string>, sliceMs = Infinity): Promise<void> {
    let sliceStart = performance.now();
    const asked: string[] = [];
    for (const id of roomIds) {
      if (performance.now() - sliceStart > sliceMs) {
        await yieldToPage();
        sliceStart = performance.now();
      }
      if (this.fromServer.has(id)) continue;
      const room = this.client.getRoom(id);
      if (!room || room.getMyMembership() !== "join") continue;
      const counts = countedOrAsked(this.client, room);
      if (counts) {
        this.ask.delete(id);
        this.set(room, counts);
      } else if (!this.ask.has(id)) {
        this.ask.add(id);
        asked.push(id);
      }
    }
    if (asked.length) this.touched(asked);
    if (this.ask.size > 0) {
      if (!this.lateTimer && !this.isLate) this.armLate();
      this.nudge();
    }
    this.report();
  }

  // The time runs from the last answer: a long list asked batch after batch is not late.
  private armLate(): void {
    clearTimeout(this.lateTimer);
    this.lateTimer = setTimeout(() => {
      this.lateTimer = undefined;
      if (this.stopped || this.ask.size === 0) return;
      this.isLate = true;
      this.touched([...this.ask]);
      this.changed();
    }, COUNTS_LATE_MS);
  }

  // A reply came: the rooms still asked wait again from now.
  private answeredNow(): void {
    if (this.ask.size === 0) {
      clearTimeout(this.lateTimer);
      this.lateTimer = undefined;
    } else this.armLate();
    if (!this.isLate) return;
    this.isLate = false;
    this.touched([...this.ask]);
    this.changed();
  }

  private set(room: Room, [total, highlight]: Counts): void {
    room.setUnreadNotificationCount(NotificationCountType.Highlight, highlight);
    room.setUnreadNotificationCount(NotificationCountType.Total, total);
  }

  private report(): void {
    if (this.counted === this.settled) return;
    this.settled = this.counted;
    this.changed();
  }

  // Numbered from the clock, so a poller started after another one asks nothing the other asked.
  private requests = Date.now();

  private request(filter: object | string, since?: string): Promise<CountsReply> {
    const text = typeof filter === "string" ? filter : JSON.stringify({ ...filter, [REQUEST_MARK]: ++this.requests });
    const query: Record<string, string> = { filter: text, timeout: "0" };
    if (since) query.since = since;
    return this.client.http.authedRequest<CountsReply>(Method.Get, "/sync", query, undefined, { localTimeoutMs: this.pollMs, abortSignal: this.abort.signal });
  }

  // A batch's room ids would make the address too long for the homeserver: its filter is stored first.
  private async stored(filter: object): Promise<string> {
    const path = `/user/${encodeURIComponent(this.client.getUserId() ?? "")}/filter`;
    const reply = await this.client.http.authedRequest<{ filter_id: string }>(Method.Post, path, undefined, filter, { abortSignal: this.abort.signal });
    return reply.filter_id;
  }

  private take(reply: CountsReply): void {
    const me = this.client.getUserId();
    for (const [roomId, data] of Object.entries(reply.rooms?.join ?? {})) {
      const n = data.unread_notifications;
      if (!n) continue;
      const counts: Counts = [n.notification_count ?? 0, n.highlight_count ?? 0];
      this.ask.delete(roomId);
      const room = this.client.getRoom(roomId);
      // In a room I never read, the homeserver's count takes in my invite once it has moved its
      // counts into its summary table: there it counts from my join only when it has not. From the
      // held events the count is the one from my join.
      // A room the client has not got yet is decided when it comes: this reply may be ahead of
      // sliding sync, and a room taken as the homeserver's here would never be counted from its
      // events again, however far they move on.
      if (!room) {
        this.waiting.set(roomId, counts);
        continue;
      }
      const own = me && myReceipts(me, room).size === 0 ? countedOrAsked(this.client, room) : null;
      if (own) {
        // Counted from the held events, again as each new one comes.
        this.fromServer.delete(roomId);
        this.set(room, own);
        continue;
      }
      this.fromServer.add(roomId);
      this.set(room, counts);
    }
  }

  // One request at a time, so a later reply always tells a later state.
  async run(): Promise<void> {
    while (!this.stopped) {
      try {
        if (this.since && this.ask.size === 0) await this.due();
        if (this.stopped) return;
        this.nudged = false;
        if (!this.since) {
          this.since = (await this.request(POSITION_FILTER)).next_batch;
        } else if (this.ask.size > 0) {
          const batch = [...this.ask].slice(0, COUNTS_BATCH);
          const reply = await this.request(await this.stored({ ...COUNTS_FILTER, room: { ...COUNTS_FILTER.room, rooms: batch } }));
          this.take(reply);
          // A room the homeserver leaves out of its reply (left meanwhile) is not asked again.
          for (const id of batch) this.ask.delete(id);
          this.answeredNow();
        } else {
          const reply = await this.request(COUNTS_FILTER, withoutToDevice(this.since));
          this.take(reply);
          this.since = reply.next_batch;
        }
        this.report();
      } catch {
        if (this.stopped) return;
        await new Promise((resolve) => setTimeout(resolve, COUNTS_RETRY_MS));
      }
    }
  }

  // Counts are asked again when sliding sync answers (a message or a receipt moved on), or after a
  // while: a long poll of its own would hold a second connection per account, and a browser keeps
  // only six to a host, so with a few accounts signed in other requests would wait behind them.
  private nudged = false;
  private wake: (() => void) | null = null;

  nudge(): void {
    this.nudged = true;
    this.wake?.();
  }

  private due(): Promise<void> {
    if (this.nudged) return Promise.resolve();
    return new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, this.pollMs);
      this.wake = () => {
        clearTimeout(timer);
        resolve();
      };
    });
  }

  stop(): void {
    this.stopped = true;
    clearTimeout(this.lateTimer);
    this.abort.abort();
    this.wake?.();
    this.offRoom();
  }
}
