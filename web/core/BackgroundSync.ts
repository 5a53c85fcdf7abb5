// A light sync poller for a stored account without a started client: unread counts and notices only.
import { DEFAULT_HOMESERVER, type SessionRecord } from "./index";
import { errcodeOf } from "./gateway";
import { localPart } from "./userIds";

export const SYNC_FILTER = {
  presence: { types: [] },
  account_data: { types: [] },
  room: {
    timeline: { limit: 1, types: ["m.room.message"] },
    state: { lazy_load_members: true, types: ["m.room.name", "m.room.member"] },
    ephemeral: { types: ["m.receipt"] },
    account_data: { types: [] },
  },
};

export const POLL_TIMEOUT = "30000";
export const BACKOFF_FIRST_MS = 1_000;
export const BACKOFF_MAX_MS = 30_000;

export interface PolledMessage {
  userId: string;
  roomId: string;
  eventId: string;
  senderId: string;
  title: string;
  body: string;
  ts?: number;
}

export interface PollerHost {
  fetch(url: string, init: RequestInit): Promise<Response>;
  retryAfterRefresh(userId: string, url: string, init: RequestInit, reply: Response): Promise<Response>;
  slowBump(): void;
  acceptsInvite(inviterId: string, record: SessionRecord): boolean;
  notifyPolled(poller: BackgroundSync, message: PolledMessage): void;
  /** The account's sign-in has ended: kept as needing a sign-in, with the notice. */
  expire(userId: string): void;
  sleep(ms: number, signal: AbortSignal): Promise<void>;
}

export function abortableSleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal.removeEventListener("abort", done);
      resolve();
    }
    signal.addEventListener("abort", done);
  });
}

interface SyncEvent {
  type?: string;
  sender?: string;
  state_key?: string;
  event_id?: string;
  origin_server_ts?: number;
  content?: Record<string, unknown>;
}

interface SyncRoom {
  state?: { events?: SyncEvent[] };
  timeline?: { events?: SyncEvent[] };
  invite_state?: { events?: SyncEvent[] };
  unread_notifications?: { notification_count?: number; highlight_count?: number };
}

interface SyncReply {
  next_batch?: string;
  rooms?: {
    join?: Record<string, SyncRoom>;
    invite?: Record<string, SyncRoom>;
    leave?: Record<string, unknown>;
  };
}

export class BackgroundSync {
  record: SessionRecord;
  total = 0;
  mentions = 0;
  ready = false;
  readonly counts = new Map<string, [number, number]>();
  readonly names = new Map<string, string>();
  since: string | undefined;
  stopped = false;
  readonly joining = new Set<string>();
  readonly done: Promise<void>;
  private readonly abort = new AbortController();
  private readonly host: PollerHost;

  constructor(record: SessionRecord, host: PollerHost) {
    this.record = record;
    this.host = host;
    this.done = this.loop();
  }

  stop(): void {
    this.stopped = true;
    this.abort.abort();
  }

  private base(): string {
    return (this.record.homeserver || DEFAULT_HOMESERVER).replace(/\/+$/, "");
  }

  private async loop(): Promise<void> {
    let delay = BACKOFF_FIRST_MS;
    while (!this.stopped) {
      try {
        const query = new URLSearchParams({
          filter: JSON.stringify(SYNC_FILTER),
          timeout: this.since === undefined ? "0" : POLL_TIMEOUT,
          set_presence: "offline",
        });
        if (this.since !== undefined) query.set("since", this.since);
        const url = this.base() + "/_matrix/client/v3/sync?" + query.toString();
        const init: RequestInit = {
          headers: { Authorization: "Bearer " + this.record.accessToken },
          signal: this.abort.signal,
        };
        // A refresh refused as invalid ends the account on the gateway layer; any other 401 that
        // survives (refresh failed, rate-limited, unreachable, another errcode) is retried like any error.
        const reply = await this.host.retryAfterRefresh(this.record.userId, url, init, await this.host.fetch(url, init));
        // Without a refresh token nothing can renew the refused token: the sign-in has ended.
        if (reply.status === 401 && !this.record.refreshToken && (await errcodeOf(reply)) === "M_UNKNOWN_TOKEN") {
          if (!this.stopped) this.host.expire(this.record.userId);
          return;
        }
        if (!reply.ok) throw new Error("sync " + reply.status);
        const data = (await reply.json()) as SyncReply;
        if (this.stopped) return;
        this.apply(data, this.since === undefined);
        if (typeof data.next_batch === "string") this.since = data.next_batch;
        delay = BACKOFF_FIRST_MS;
      } catch {
        if (this.stopped) return;
        await this.host.sleep(delay, this.abort.signal);
        delay = Math.min(delay * 2, BACKOFF_MAX_MS);
      }
    }
  }

  apply(data: SyncReply, first: boolean): void {
    const me = this.record.userId;
    for (const [roomId, room] of Object.entries(data.rooms?.invite ?? {})) {
      if (this.joining.has(roomId)) continue;
      const invite = room.invite_state?.events?.find((e) => e.type === "m.room.member" && e.state_key === me);
      if (!this.host.acceptsInvite(invite?.sender ?? "", this.record)) continue;
      this.joining.add(roomId);
      if (!this.counts.has(roomId)) this.counts.set(roomId, [1, 0]);
      this.join(roomId);
    }
    for (const [roomId, room] of Object.entries(data.rooms?.join ?? {})) {
      const state = room.state?.events ?? [];
      const timeline = room.timeline?.events ?? [];
      for (const e of [...state, ...timeline]) {
        if (e.type === "m.room.name") this.names.set(roomId, String(e.content?.name ?? ""));
      }
      const before = this.counts.get(roomId)?.[0] ?? 0;
      const unread = room.unread_notifications;
      if (unread) this.counts.set(roomId, [unread.notification_count ?? 0, unread.highlight_count ?? 0]);
      const after = this.counts.get(roomId)?.[0] ?? 0;
      const message = [...timeline].reverse().find((e) => e.type === "m.room.message" && e.sender && e.sender !== me);
      if (first || !message || after <= before) continue;
      const senderId = message.sender!;
      const member = [...state, ...timeline].find((e) => e.type === "m.room.member" && e.state_key === senderId);
      const displayName = member?.content?.displayname;
      const sender = typeof displayName === "string" && displayName ? displayName : localPart(senderId);
      const roomName = this.names.get(roomId);
      const text = String(message.content?.body ?? "");
      this.host.notifyPolled(this, {
        userId: me,
        roomId,
        eventId: message.event_id ?? "",
        senderId,
        title: roomName || sender,
        body: roomName ? sender + ": " + text : text,
        ...(typeof message.origin_server_ts === "number" ? { ts: message.origin_server_ts } : {}),
      });
    }
    for (const roomId of Object.keys(data.rooms?.leave ?? {})) this.counts.delete(roomId);
    let total = 0;
    let mentions = 0;
    for (const [n, h] of this.counts.values()) {
      total += n;
      mentions += h;
    }
    if (total !== this.total || mentions !== this.mentions || !this.ready) {
      this.total = total;
      this.mentions = mentions;
      this.ready = true;
      this.host.slowBump();
    }
  }

  private join(roomId: string): void {
    const url = this.base() + "/_matrix/client/v3/join/" + encodeURIComponent(roomId);
    const init: RequestInit = {
      method: "POST",
      headers: { Authorization: "Bearer " + this.record.accessToken, "content-type": "application/json" },
      body: "{}",
    };
    this.host
      .fetch(url, init)
      .then((reply) => this.host.retryAfterRefresh(this.record.userId, url, init, reply))
      .then((reply) => {
        if (!reply.ok) throw new Error("join " + reply.status);
      })
      .catch(() => this.joining.delete(roomId));
  }
}
