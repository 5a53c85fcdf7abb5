// One started Matrix client of a stored account: its cache, its listeners and its room checks.
import {
  ClientEvent,
  EventTimeline,
  HttpApiEvent,
  IndexedDBStore,
  type SyncStateData,
  type MatrixClient,
  type MatrixEvent,
  PendingEventOrdering,
  type Room,
  RoomEvent,
  SyncState,
  TokenRefreshLogoutError,
  UserEvent,
  createClient,
} from "matrix-js-sdk";
import { DEFAULT_HOMESERVER, type SessionRecord, listSessions } from "./index";
import { replayable, retryAfterRefresh } from "./gateway";
import { Disposables } from "./disposables";
import { bindCallEvents } from "./callEvents";
import { keepPendingEvents } from "./pendingEvents";
import { GuardedWorker, fallBackToMemory } from "./syncCacheGuard";
import { startWorker } from "../shell/startWorker";
import { ListWindow, forgetSlidingSync, offersSlidingSync } from "./slidingSync";

export const CACHE_WAIT_MS = 3_000;
export const WORKER_START_MS = 2_000;
export const JOINED_CHECK_MS = 300_000;
export const JOINED_CHECK_MIN_GAP_MS = 60_000;
export const BACKFILL_EVENTS = 20;
export const BACKFILL_TRIES = 3;
export const BACKFILL_PARALLEL = 3;
export const INVITE_JOIN_TRIES = 4;
export const INVITE_JOIN_RETRY_MS = 2_000;

// What the session layer gives each client; injected so this file never imports it.
export interface LiveClientHost {
  register(lc: LiveClient): void;
  isRegistered(lc: LiveClient): boolean;
  isCurrent(lc: LiveClient): boolean;
  bump(lc: LiveClient): void;
  expire(userId: string): void;
  acceptsInvite(inviterId: string, record: SessionRecord): boolean;
  notifyLive(lc: LiveClient, event: MatrixEvent, room: Room): void;
  hasLastMessage(room: Room): boolean;
  /** Feeds the client's events into the conversation store; returns the unbinding. */
  attachStore(client: MatrixClient): () => void;
}

export function cacheName(userId: string): string {
  return "dovrask:" + userId;
}

/** The IndexedDB database the library opens for that cache. */
export const cacheDatabase = (userId: string) => "matrix-js-sdk:" + cacheName(userId);

export function deleteCache(userId: string): void {
  try {
    globalThis.indexedDB?.deleteDatabase(cacheDatabase(userId));
  } catch {
    // a cache that cannot be deleted is only disk space
  }
}

// The cache's IndexedDB work runs in a worker of its own when one starts; a worker that fails to
// load (no module workers, a refused script) or stays silent leaves the work on the main thread.
function startCacheWorker(): Promise<Worker | null> {
  if (typeof Worker === "undefined") return Promise.resolve(null);
  return startWorker(
    () => new Worker(new URL("./syncCacheWorker.ts", import.meta.url), { type: "module" }),
    (data) => (data as { command?: string } | null)?.command === "ready",
    WORKER_START_MS,
  );
}

// The store must belong to a client before it starts: a cache holding presence builds its users
// through the client. So the client is built with the store and started only once the race is won;
// a cache that is late or broken leaves that client unstarted and a memory-only one is built instead.
async function withCache(userId: string, build: (store?: IndexedDBStore) => MatrixClient): Promise<MatrixClient> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let store: IndexedDBStore | undefined;
  try {
    const worker = await startCacheWorker();
    const guarded = worker && new GuardedWorker(worker, () => store && fallBackToMemory(store, cacheDatabase(userId)));
    store = new IndexedDBStore({
      indexedDB: globalThis.indexedDB,
      dbName: cacheName(userId),
      localStorage: globalThis.localStorage,
      workerFactory: guarded ? () => guarded as unknown as Worker : undefined,
    });
    const client = build(store);
    const started = store.startup().then(() => true as const);
    const late = new Promise<false>((resolve) => (timer = setTimeout(() => resolve(false), CACHE_WAIT_MS)));
    if (await Promise.race([started, late])) return client;
    started.catch(() => undefined);
    console.warn("[store] IndexedDB 3 秒未就绪，本次不用本地缓存");
  } catch (err) {
    console.warn("[store] IndexedDB 不可用，本次不用本地缓存", err);
  } finally {
    clearTimeout(timer);
  }
  // A cache given up on must not keep its worker running.
  void store?.destroy().catch(() => undefined);
  return build();
}

// The client's own refresh hook: the request function has already refreshed once, so this only
// hands over a token someone else stored; it never starts a second refresh.
function adoptStoredToken(userId: string, refused: string | undefined) {
  const stored = listSessions().find((r) => r.userId === userId);
  if (!stored) throw new TokenRefreshLogoutError(new Error("account dropped"));
  if (stored.accessToken === refused) throw new Error("token refresh not possible now");
  return { accessToken: stored.accessToken, refreshToken: stored.refreshToken ?? "" };
}

export class LiveClient {
  record: SessionRecord;
  readonly client: MatrixClient;
  syncState: SyncState | null = null;
  syncData: SyncStateData | null = null;
  readonly startedAt: number;
  lastUsed: number;
  liveReady = false;
  private readonly disposables = new Disposables();
  private readonly host: LiveClientHost;
  private joinedCheckDue = true;
  private lastJoinedCheck = 0;
  private readonly backfillTries = new Map<string, number>();
  private readonly backfillQueue: string[] = [];
  private backfillRunning = 0;
  private unbindStore: (() => void) | null = null;
  // Rooms whose timeline or membership moved since the last sync, and whether a sync as the
  // current account has looked at every room yet.
  private readonly touched = new Set<string>();
  private offeredAll = false;

  private constructor(record: SessionRecord, client: MatrixClient, host: LiveClientHost) {
    this.record = record;
    this.client = client;
    this.host = host;
    this.startedAt = this.lastUsed = Date.now();
  }

  static async start(record: SessionRecord, host: LiveClientHost): Promise<LiveClient> {
    const userId = record.userId;
    const baseUrl = record.homeserver || DEFAULT_HOMESERVER;
    let client: MatrixClient | null = null;
    const build = (store?: IndexedDBStore) =>
      (client = createClient({
        baseUrl,
        userId,
        accessToken: record.accessToken,
        refreshToken: record.refreshToken,
        deviceId: record.deviceId,
        timelineSupport: true,
        useAuthorizationHeader: true,
        ...(store ? { store } : {}),
        tokenRefreshFunction: async () => adoptStoredToken(userId, client?.getAccessToken() ?? undefined),
        fetchFn: async (input, init) => {
          const [url, body] = await replayable(input as string | URL | Request, init);
          return retryAfterRefresh(userId, url, body, await fetch(url, body));
        },
      }));
    // The one place that picks the sync: sliding where the homeserver offers it, classic elsewhere.
    // Sliding sync keeps no sync cache: its first window is small, and our own saved list draws first.
    // A classic cache left from before would be weeks old by the time classic sync is back.
    const sliding = await offersSlidingSync(baseUrl);
    if (sliding) deleteCache(userId);
    client = sliding ? build() : await withCache(userId, build);
    disableVoip(client);
    noEventReEmits(client);
    const lc = new LiveClient(record, client, host);
    host.register(lc);
    lc.listen();
    const listWindow = sliding ? new ListWindow(client, () => host.bump(lc), () => lc.toClassic(listWindow!, baseUrl)) : undefined;
    if (listWindow) lc.disposables.track(() => listWindow.stop());
    lc.startSync(listWindow);
    return lc;
  }

  // Not awaited: the library first asks the server for its versions, and a slow server must not
  // hold up the activation; sync states report how far it got.
  // Detached: unsent messages live outside the timeline, so a reset of it never drops them, and
  // they are stored with the account to come back after a restart.
  private startSync(listWindow?: ListWindow): void {
    this.client.startClient({
      initialSyncLimit: 30,
      lazyLoadMembers: true,
      pendingEventOrdering: PendingEventOrdering.Detached,
      ...(listWindow ? { slidingSync: listWindow.sync } : {}),
    }).catch((err: unknown) => {
      console.warn("[sync] start failed", err);
    });
    skipMatrixRtc(this.client);
  }

  // A homeserver that no longer serves sliding sync: the same client goes on with classic sync, so
  // the rooms it holds, the chat on screen, drafts and unsent messages stay as they are.
  private toClassic(listWindow: ListWindow, baseUrl: string): void {
    forgetSlidingSync(baseUrl);
    if (this.disposables.isDisposed) return;
    console.warn("[sync] 服务器不再提供滑动同步，改用经典同步");
    listWindow.stop();
    this.client.stopClient();
    this.startSync();
  }

  stop(): void {
    this.disposables.dispose();
    this.client.stopClient();
  }

  /** Stops the client for good: its cache is emptied when asked, then let go (ending its worker). */
  async close(clear: boolean): Promise<void> {
    this.stop();
    if (clear) await this.client.clearStores().catch(() => undefined);
    await this.client.store.destroy().catch(() => undefined);
  }

  private on(event: string, handler: (...args: never[]) => void): void {
    const emitter = this.client as unknown as {
      on(e: string, h: (...args: never[]) => void): void;
      off(e: string, h: (...args: never[]) => void): void;
    };
    emitter.on(event, handler);
    this.disposables.track(() => emitter.off(event, handler));
  }

  /** Feeds the client's events into the conversation store, again when the store's module loads later. */
  bindStore(): void {
    if (this.disposables.isDisposed) return;
    this.unbindStore?.();
    this.unbindStore = this.host.attachStore(this.client);
  }

  private listen(): void {
    const host = this.host;
    const me = this.record.userId;
    const bump = () => host.bump(this);
    this.disposables.track(keepPendingEvents(this.client, me));
    this.bindStore();
    this.disposables.track(() => {
      this.unbindStore?.();
      this.unbindStore = null;
    });
    this.disposables.track(bindCallEvents(this.client));
    this.on(HttpApiEvent.SessionLoggedOut, () => {
      if (host.isRegistered(this)) host.expire(me);
    });
    this.on(ClientEvent.Sync, (state: SyncState, _prev: SyncState | null, data?: SyncStateData) => {
      this.syncState = state;
      this.syncData = data ?? null;
      if (host.isCurrent(this) && (state === SyncState.Prepared || state === SyncState.Syncing)) {
        if (!this.offeredAll) for (const room of this.client.getRooms()) this.offerBackfill(room);
        else for (const id of this.touched) {
          const room = this.client.getRoom(id);
          if (room) this.offerBackfill(room);
        }
        this.offeredAll = true;
      } else this.offeredAll = false;
      this.touched.clear();
      if (state === SyncState.Syncing && !data?.fromCache) this.liveReady = true;
      if (state === SyncState.Reconnecting || state === SyncState.Error) this.joinedCheckDue = true;
      if (state === SyncState.Syncing && this.joinedCheckDue) void this.checkJoinedRooms();
      bump();
    });
    this.on(
      RoomEvent.Timeline,
      (event: MatrixEvent, room: Room | undefined, toStart: boolean | undefined, _removed: boolean, data: { liveEvent?: boolean }) => {
        bump();
        if (room) this.touched.add(room.roomId);
        if (toStart || !data?.liveEvent || !room) return;
        if (event.getType() === "m.room.message" && event.getSender() !== me) host.notifyLive(this, event, room);
      },
    );
    for (const name of [
      RoomEvent.Receipt,
      RoomEvent.Name,
      RoomEvent.LocalEchoUpdated,
      RoomEvent.Tags,
      RoomEvent.AccountData,
      ClientEvent.Room,
      ClientEvent.AccountData,
    ]) {
      this.on(name, bump);
    }
    for (const name of [UserEvent.Presence, UserEvent.DisplayName, UserEvent.AvatarUrl]) {
      this.on(name, () => {
        if (host.isCurrent(this)) bump();
      });
    }
    this.on(ClientEvent.Room, (room: Room) => this.touched.add(room.roomId));
    this.on(RoomEvent.MyMembership, (room: Room, membership: string) => {
      this.touched.add(room.roomId);
      if (membership !== "invite") return;
      const inviter = room.currentState.getStateEvents("m.room.member", me)?.getSender() ?? "";
      if (host.acceptsInvite(inviter, this.record)) void this.joinInvited(room.roomId);
      bump();
    });

    const periodic = () => {
      if (!host.isRegistered(this)) return this.disposables.dispose();
      if (this.syncState !== SyncState.Syncing) return;
      if (Date.now() - this.lastJoinedCheck < JOINED_CHECK_MIN_GAP_MS) return;
      void this.checkJoinedRooms();
    };
    const timer = setInterval(periodic, JOINED_CHECK_MS);
    this.disposables.track(() => clearInterval(timer));
    if (typeof window !== "undefined") {
      window.addEventListener("focus", periodic);
      this.disposables.track(() => window.removeEventListener("focus", periodic));
    }
  }

  // Rooms the server no longer has the user in are dropped from the client's store. Only rooms
  // joined before the question and unmoved since: the answer may predate a join that sync has
  // brought meanwhile, and sliding sync would never bring a dropped room again.
  async checkJoinedRooms(): Promise<void> {
    this.joinedCheckDue = false;
    this.lastJoinedCheck = Date.now();
    const held = new Set(this.client.getRooms().filter((r) => r.getMyMembership() === "join").map((r) => r.roomId));
    const moved = (room: Room) => held.delete(room.roomId);
    this.client.on(RoomEvent.MyMembership, moved);
    this.client.on(ClientEvent.Room, moved);
    try {
      const { joined_rooms } = await this.client.getJoinedRooms();
      const joined = new Set(joined_rooms);
      let removed = false;
      for (const room of this.client.getRooms()) {
        if (held.has(room.roomId) && room.getMyMembership() === "join" && !joined.has(room.roomId)) {
          this.client.store.removeRoom(room.roomId);
          // What the library itself says when it deletes a room, so every view of it hears.
          this.client.emit(ClientEvent.DeleteRoom, room.roomId);
          removed = true;
        }
      }
      if (removed) this.host.bump(this);
    } catch {
      this.joinedCheckDue = true;
    } finally {
      this.client.off(RoomEvent.MyMembership, moved);
      this.client.off(ClientEvent.Room, moved);
    }
  }

  // Invitations are not listed, so a join lost to the network or a busy homeserver would leave the
  // room out of sight: it is tried again, a few times, while the invitation stands. A refusal is final.
  private async joinInvited(roomId: string): Promise<void> {
    for (let tries = 1; ; tries++) {
      try {
        await this.client.joinRoom(roomId);
        return;
      } catch (err) {
        const status = (err as { httpStatus?: number } | null)?.httpStatus ?? 0;
        if ((status >= 400 && status < 500 && status !== 429) || tries >= INVITE_JOIN_TRIES) return;
      }
      await new Promise((resolve) => setTimeout(resolve, INVITE_JOIN_RETRY_MS * tries));
      if (this.disposables.isDisposed || this.client.getRoom(roomId)?.getMyMembership() !== "invite") return;
    }
  }

  // Rooms whose loaded timeline shows no message yet get a few short scroll-backs.
  offerBackfill(room: Room): void {
    if (!this.host.isCurrent(this)) return;
    const id = room.roomId;
    if (room.getMyMembership() !== "join" || this.host.hasLastMessage(room)) {
      this.backfillTries.delete(id);
      return;
    }
    const tries = this.backfillTries.get(id) ?? 0;
    if (tries >= BACKFILL_TRIES || this.backfillQueue.includes(id)) return;
    if (room.getLiveTimeline().getPaginationToken(EventTimeline.BACKWARDS) === null) return;
    this.backfillTries.set(id, tries + 1);
    this.backfillQueue.push(id);
    this.pumpBackfill();
  }

  private pumpBackfill(): void {
    while (this.backfillRunning < BACKFILL_PARALLEL && this.backfillQueue.length > 0) {
      const room = this.client.getRoom(this.backfillQueue.shift()!);
      if (!room) continue;
      this.backfillRunning++;
      this.client
        .scrollback(room, BACKFILL_EVENTS)
        .catch(() => undefined)
        .finally(() => {
          this.backfillRunning--;
          this.offerBackfill(room);
          this.pumpBackfill();
          this.host.bump(this);
        });
    }
  }
}

// Calls run through the call engine; the library's own VoIP handler would answer call events.
function disableVoip(client: MatrixClient): void {
  const internal = client as unknown as { canSupportVoip: boolean; startCallEventHandler?: () => void };
  internal.canSupportVoip = false;
  if (internal.startCallEventHandler) client.off(ClientEvent.Sync, internal.startCallEventHandler);
}

// Calls run through the call engine too: the library's MatrixRTC sessions, one kept per room and
// looked at again on each of its state changes, would only cost memory and time. The library
// arms them when the client starts.
function skipMatrixRtc(client: MatrixClient): void {
  const internal = client as unknown as { startMatrixRTC?: () => void };
  if (internal.startMatrixRTC) client.off(ClientEvent.Sync, internal.startMatrixRTC);
}

// The library hands each event's own signals (replaced, visibility, about to be redacted) on to the
// client and the room, which costs every event a map and three listeners. Nothing listens there:
// the timeline listens on the event itself, and the library's threads, the one listener on the
// room, are off.
function noEventReEmits(client: MatrixClient): void {
  const mapper = client.getEventMapper.bind(client);
  client.getEventMapper = (options) => mapper({ ...options, preventReEmit: true });
}
