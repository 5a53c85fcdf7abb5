// The chat core's accounts at run time: which have started Matrix clients, which are polled,
// which one is current, and the change counter that every view of chat data re-reads on.
import type { MatrixClient, MatrixEvent, Room } from "matrix-js-sdk";
import { t } from "../shell/i18n";
import {
  DEFAULT_HOMESERVER,
  type SessionRecord,
  clientHolder,
  forgetStoredSession,
  keepSignedOut,
  listSessions,
  loadActiveSession,
  saveActiveSession,
  setHomeserver,
} from "./index";
import { bindTokenHolders, retryAfterRefresh, startTokenChecks } from "./gateway";
import { BackgroundSync, type PolledMessage, type PollerHost, abortableSleep } from "./BackgroundSync";
import { LiveClient, type LiveClientHost, deleteCache } from "./LiveClient";
import { clearDrafts } from "./draftStore";
import { clearPendingEvents } from "./pendingEvents";
import { deleteListCache, loadListCache } from "./listCache";
import { serverPart } from "./userIds";

export { LiveClient } from "./LiveClient";
export { BackgroundSync, SYNC_FILTER, type PolledMessage } from "./BackgroundSync";

export const MAX_OTHER_CLIENTS = 2;
export const SLOW_BUMP_MS = 1_000;
export const NOTICE_KEY = "dovrask.notice";

export type Connection = "offline" | "connecting" | "ok";
export type InviteFilter = (inviterId: string, record: SessionRecord) => boolean;

// Hooks of the modules above this one (notification decisions, conversation list, people).
export interface ChatCoreHooks {
  notifyLive(lc: LiveClient, event: MatrixEvent, room: Room): void;
  notifyPolled(poller: BackgroundSync, message: PolledMessage): void;
  hasLastMessage(room: Room): boolean;
  forgetPeople(): void;
  attachStore(client: MatrixClient): () => void;
}

const hooks: ChatCoreHooks = {
  notifyLive: () => undefined,
  notifyPolled: () => undefined,
  hasLastMessage: (room) => room.getLiveTimeline().getEvents().some((e) => e.getType() === "m.room.message"),
  forgetPeople: () => undefined,
  attachStore: () => () => undefined,
};

export function configureChatCore(next: Partial<ChatCoreHooks>): void {
  Object.assign(hooks, next);
  // The sign-in pages start a client before the list's module loads: that client binds now.
  if (next.attachStore) for (const lc of live.values()) lc.bindStore();
}

// ---- module state ----------------------------------------------------------

const live = new Map<string, LiveClient>();
const pollers = new Map<string, BackgroundSync>();
let current: LiveClient | null = null;
let pending: Promise<void> = Promise.resolve();
let lastStamp = 0;
const switchListeners = new Set<(record: SessionRecord) => void>();

clientHolder.current = () => current?.record ?? null;
clientHolder.hasClient = () => current !== null;

// ---- change counter --------------------------------------------------------

let version = 0;
let bumpQueued = false;
let slowTimer: ReturnType<typeof setTimeout> | null = null;
const subscribers = new Set<() => void>();

export function subscribe(listener: () => void): () => void {
  subscribers.add(listener);
  return () => subscribers.delete(listener);
}

export function getVersion(): number {
  return version;
}

// The library handles one sync's rooms in a chain of microtasks, so a microtask here would tell
// the views once per room. A task after the current one tells them once for the whole sync; a
// message port, unlike a timer, is not slowed down while the window is hidden.
const afterThisTask: (run: () => void) => void = (() => {
  if (typeof MessageChannel !== "function") return (run) => void setTimeout(run, 0);
  const channel = new MessageChannel();
  const queue: Array<() => void> = [];
  channel.port1.onmessage = () => queue.shift()?.();
  return (run) => {
    queue.push(run);
    channel.port2.postMessage(null);
  };
})();

export function bump(): void {
  if (bumpQueued) return;
  bumpQueued = true;
  afterThisTask(() => {
    bumpQueued = false;
    version++;
    for (const listener of [...subscribers]) listener();
  });
}

// Workspaces that are not shown change the counter at most once a second.
export function slowBump(): void {
  if (slowTimer) return;
  slowTimer = setTimeout(() => {
    slowTimer = null;
    bump();
  }, SLOW_BUMP_MS);
}

// ---- invitations -----------------------------------------------------------

// Stripped invite state can be forged by anyone, so an inviter we cannot name is not trusted.
export const defaultInviteFilter: InviteFilter = (inviterId, record) =>
  inviterId !== "" && serverPart(inviterId) === serverPart(record.userId);

let inviteFilter: InviteFilter = defaultInviteFilter;

export function setInviteFilter(filter: InviteFilter | null): void {
  inviteFilter = filter ?? defaultInviteFilter;
}

function acceptsInvite(inviterId: string, record: SessionRecord): boolean {
  try {
    return inviteFilter(inviterId, record);
  } catch {
    return false;
  }
}

// ---- hosts given to clients and pollers ------------------------------------

const liveHost: LiveClientHost = {
  register: (lc) => void live.set(lc.record.userId, lc),
  isRegistered: (lc) => live.get(lc.record.userId) === lc,
  isCurrent: (lc) => current === lc,
  bump: (lc) => (current === lc ? bump() : slowBump()),
  expire: (userId) => expireSession(userId),
  acceptsInvite,
  notifyLive: (lc, event, room) => hooks.notifyLive(lc, event, room),
  hasLastMessage: (room) => hooks.hasLastMessage(room),
  attachStore: (client) => hooks.attachStore(client),
};

const pollerHost: PollerHost = {
  fetch: (url, init) => fetch(url, init),
  retryAfterRefresh: (userId, url, init, reply) => retryAfterRefresh(userId, url, init, reply),
  slowBump,
  acceptsInvite,
  notifyPolled: (poller, message) => hooks.notifyPolled(poller, message),
  expire: (userId) => expireSession(userId),
  sleep: abortableSleep,
};

export function setPollerHost(overrides: Partial<PollerHost>): void {
  Object.assign(pollerHost, overrides);
}

function tokensOf(record: SessionRecord, from: SessionRecord): SessionRecord {
  const next: SessionRecord = { ...record, accessToken: from.accessToken };
  if (from.refreshToken) next.refreshToken = from.refreshToken;
  else delete next.refreshToken;
  if (from.expiresAt !== undefined) next.expiresAt = from.expiresAt;
  else delete next.expiresAt;
  return next;
}

bindTokenHolders({
  liveToken: (userId) => {
    const lc = live.get(userId);
    return lc ? (lc.client.getAccessToken() ?? lc.record.accessToken) : undefined;
  },
  pollerToken: (userId) => pollers.get(userId)?.record.accessToken,
  pushTokens: (record) => {
    const lc = live.get(record.userId);
    if (lc) {
      lc.record = tokensOf(lc.record, record);
      if (lc.client.getAccessToken() !== record.accessToken) lc.client.setAccessToken(record.accessToken);
      if (lc === current) saveActiveSession(lc.record);
    }
    const poller = pollers.get(record.userId);
    if (poller) poller.record = tokensOf(poller.record, record);
  },
  expire: (userId) => expireSession(userId),
});

if (typeof window !== "undefined") {
  startTokenChecks();
  window.addEventListener("online", bump);
  window.addEventListener("offline", bump);
}

// ---- reading the current account -------------------------------------------

export function getClient(): MatrixClient {
  if (!current) throw new Error(t("未登录", "Not signed in"));
  return current.client;
}

export function myId(): string {
  return current?.record.userId ?? "";
}

export function currentLiveClient(): LiveClient | null {
  return current;
}

export function liveClientOf(userId: string): LiveClient | undefined {
  return live.get(userId);
}

export function liveClients(): LiveClient[] {
  return [...live.values()];
}

export function pollerOf(userId: string): BackgroundSync | undefined {
  return pollers.get(userId);
}

export function backgroundSyncs(): BackgroundSync[] {
  return [...pollers.values()];
}

export function isReady(): boolean {
  return current !== null && (current.syncState !== null || current.client.isInitialSyncComplete());
}

export function connection(): Connection {
  const state = current?.syncState ?? null;
  if (globalThis.navigator?.onLine === false || state === "ERROR" || state === "RECONNECTING") return "offline";
  if (state === null || state === "CATCHUP" || (state === "PREPARED" && current?.syncData?.fromCache)) {
    return "connecting";
  }
  return "ok";
}

export function onSessionSwitch(listener: (record: SessionRecord) => void): () => void {
  switchListeners.add(listener);
  return () => switchListeners.delete(listener);
}

// ---- activation ------------------------------------------------------------

export function activateSession(record: SessionRecord): Promise<void> {
  const run = pending.catch(() => undefined).then(() => activate(record));
  pending = run;
  return run;
}

const storedRecord = (userId: string) => listSessions().find((r) => r.userId === userId);

async function activate(record: SessionRecord): Promise<void> {
  const userId = record.userId;
  let stored = storedRecord(userId);
  let lc = live.get(userId);
  if (!lc) {
    stopPoller(userId);
    const wasStored = !!stored;
    // Read beside the client's own cache, so the list can be drawn before the client has its rooms.
    void loadListCache(userId);
    try {
      lc = await LiveClient.start(stored ? tokensOf(record, stored) : record, liveHost);
    } catch (err) {
      // The account keeps being watched even though its client could not start.
      startPollers();
      throw err;
    }
    // Signed out, removed or refused while the client started: it must not come back as current.
    stored = storedRecord(userId);
    if ((wasStored && !stored) || !liveHost.isRegistered(lc)) {
      stopAndClear(lc);
      startPollers();
      bump();
      throw new Error(t("该账号已退出登录", "This account has been signed out"));
    }
  }
  lc.record = stored ? tokensOf(record, stored) : { ...record };
  // Strictly increasing, so two switches within one millisecond still order the clients.
  lastStamp = lc.lastUsed = Math.max(Date.now(), lastStamp + 1);
  current = lc;
  setHomeserver(record.homeserver || DEFAULT_HOMESERVER);
  saveActiveSession(lc.record);
  hooks.forgetPeople();
  const others = [...live.values()].filter((x) => x !== lc).sort((a, b) => b.lastUsed - a.lastUsed);
  for (const old of others.slice(MAX_OTHER_CLIENTS)) {
    void old.close(false);
    live.delete(old.record.userId);
  }
  startPollers();
  for (const listener of [...switchListeners]) listener(lc.record);
  bump();
}

function startPollers(): void {
  for (const record of listSessions()) {
    if (!live.has(record.userId) && !pollers.has(record.userId)) {
      pollers.set(record.userId, new BackgroundSync(record, pollerHost));
    }
  }
}

function stopPoller(userId: string): void {
  pollers.get(userId)?.stop();
  pollers.delete(userId);
}

export async function switchSession(userId: string): Promise<void> {
  if (current?.record.userId === userId) return;
  const stored = storedRecord(userId);
  if (stored) await activateSession(stored);
}

export async function openInOrg(userId: string, roomId?: string, eventId?: string): Promise<void> {
  await switchSession(userId);
  location.hash = roomId
    ? "#/chat/" + encodeURIComponent(roomId) + (eventId ? "/" + encodeURIComponent(eventId) : "")
    : "#/";
}

export async function resume(): Promise<boolean> {
  await pending.catch(() => undefined);
  if (current) return true;
  const record = loadActiveSession() ?? listSessions()[0];
  if (!record) return false;
  await activateSession(record);
  return current !== null;
}

// ---- leaving ---------------------------------------------------------------

function stopAndClear(lc: LiveClient): void {
  void lc.close(true);
  if (live.get(lc.record.userId) === lc) live.delete(lc.record.userId);
}

// Stops what runs for an account and removes it from storage (or keeps it listed without its
// tokens, as needing a sign-in); the chat core's part of dropping it.
export function dropSession(userId: string, keepListed = false): Promise<boolean> {
  const written = keepListed ? keepSignedOut(userId) : forgetStoredSession(userId);
  stopPoller(userId);
  const lc = live.get(userId);
  if (lc) stopAndClear(lc);
  else deleteCache(userId);
  void deleteListCache(userId);
  if (current?.record.userId === userId) current = null;
  return written;
}

export function endSession(userId: string): void {
  const wasCurrent = current?.record.userId === userId;
  void dropSession(userId);
  if (!wasCurrent) {
    bump();
    return;
  }
  current = null;
  const rest = listSessions();
  if (rest.length > 0) {
    location.hash = "#/";
    activateSession(rest[0]!).catch(() => bump());
  } else {
    bump();
  }
}

export function expireSession(userId: string): void {
  const lc = live.get(userId);
  if (lc) stopAndClear(lc);
  const stored = storedRecord(userId);
  if (stored) {
    const org = stored.org?.name || serverPart(userId);
    try {
      sessionStorage.setItem(
        NOTICE_KEY,
        t(
          "你在「{org}」的登录已失效，可能已被管理员停用，请联系管理员或重新登录。",
          "Your sign-in to “{org}” is no longer valid; an admin may have deactivated it. Contact your admin or sign in again.",
          { org },
        ),
      );
    } catch {
      // the notice is a courtesy; the account is dropped regardless
    }
  }
  if (!stored || current?.record.userId === userId) {
    endSession(userId);
    return;
  }
  // A workspace in the background stays in the rail as needing a sign-in; the user stays where they are.
  void dropSession(userId, true);
  bump();
}

/** The notice of an ended sign-in, until it is closed: the sign-in screens and the main layout show it. */
export function sessionNotice(): string | null {
  try {
    return sessionStorage.getItem(NOTICE_KEY);
  } catch {
    return null;
  }
}

export function closeSessionNotice(): void {
  try {
    sessionStorage.removeItem(NOTICE_KEY);
  } catch {
    // nothing stored to close
  }
  bump();
}

export async function logout(): Promise<void> {
  const lc = current;
  if (!lc) return;
  const userId = lc.record.userId;
  await lc.client.logout(true).catch(() => undefined);
  await lc.close(true);
  if (live.get(userId) === lc) live.delete(userId);
  // Signing out is the user removing the account: what it kept unsent goes with it.
  clearDrafts(userId);
  clearPendingEvents(userId);
  endSession(userId);
}
