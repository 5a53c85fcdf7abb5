// The conversation list as it last stood, one record per account in IndexedDB, so that a later start
// draws it before the client has its rooms. The live store replaces it as soon as the client is ready.
import type { Badge, ConversationStore, RoomSummary, Totals } from "./conversationStore";
import { SESSION_KEY } from "./index";

export const LIST_CACHE_DB = "dovrask-list";
export const LIST_CACHE_VERSION = 1;
/** Quiet time after the last change before the list is written, and the longest a busy list waits. */
export const LIST_SETTLE_MS = 2_000;
export const LIST_MAX_WAIT_MS = 15_000;
const STORE = "lists";

const FIELDS = [
  "roomId", "peer", "ts", "title", "avatarMxc", "preview", "unread", "highlights", "badge", "muted", "pinned",
  "markedUnread", "done", "doneAt", "doneByAgent", "mentioned", "aiSent", "aiSentAt",
] as const;

/** What a row and the filters read of a room, without the client's objects. */
export type CachedRow = Pick<RoomSummary, (typeof FIELDS)[number]>;

export interface CachedList {
  version: number;
  userId: string;
  savedAt: number;
  /** The store's listed rooms in display order. */
  rows: CachedRow[];
  totals: Totals;
}

// ---- IndexedDB ----------------------------------------------------------------------

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

let opened: Promise<IDBDatabase> | null = null;

function db(): Promise<IDBDatabase> {
  if (!opened) {
    opened = new Promise<IDBDatabase>((resolve, reject) => {
      const idb = globalThis.indexedDB;
      if (!idb) return reject(new Error("no IndexedDB"));
      const req = idb.open(LIST_CACHE_DB, 1);
      req.onupgradeneeded = () => req.result.createObjectStore(STORE);
      req.onsuccess = () => {
        const conn = req.result;
        // Another page deleting or upgrading the database: let go, the next use opens it again.
        conn.onversionchange = () => {
          conn.close();
          opened = null;
        };
        resolve(conn);
      };
      req.onerror = () => reject(req.error);
      req.onblocked = () => reject(new Error("list cache blocked"));
    });
    opened.catch(() => (opened = null));
  }
  return opened;
}

async function run<T>(mode: IDBTransactionMode, op: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const tx = (await db()).transaction(STORE, mode);
  const result = request(op(tx.objectStore(STORE)));
  await new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = tx.onabort = () => reject(tx.error ?? new Error("list cache transaction failed"));
  });
  return result;
}

// ---- checking what was read -------------------------------------------------------------

const isStr = (v: unknown): v is string => typeof v === "string";
const isNum = (v: unknown): v is number => typeof v === "number" && !Number.isNaN(v);
const isBool = (v: unknown): v is boolean => typeof v === "boolean";

function isBadge(v: unknown): v is Badge {
  if (!v || typeof v !== "object") return false;
  const b = v as Record<string, unknown>;
  if (b.muted !== undefined && !isBool(b.muted)) return false;
  if (b.kind === "none") return true;
  if (b.kind === "dot") return isBool(b.muted);
  return b.kind === "count" && isBool(b.muted) && isNum(b.n) && b.n > 0;
}

function isRow(v: unknown): v is CachedRow {
  if (!v || typeof v !== "object") return false;
  const r = v as Record<string, unknown>;
  return isStr(r.roomId) && r.roomId !== "" && (r.peer === null || isStr(r.peer)) && isNum(r.ts) && isStr(r.title)
    && (r.avatarMxc === undefined || isStr(r.avatarMxc)) && isStr(r.preview) && isNum(r.unread) && isNum(r.highlights)
    && isBadge(r.badge) && isBool(r.muted) && isBool(r.pinned) && isBool(r.markedUnread) && isBool(r.done)
    && isNum(r.doneAt) && isBool(r.doneByAgent) && isBool(r.mentioned) && isBool(r.aiSent) && isNum(r.aiSentAt);
}

/** The record when it is wholly readable as this account's list; anything else is null, never a part of it. */
export function checkedList(value: unknown, userId: string): CachedList | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (v.version !== LIST_CACHE_VERSION || v.userId !== userId || !isNum(v.savedAt) || !Array.isArray(v.rows)) return null;
  const t = v.totals as Record<string, unknown> | null;
  if (!t || typeof t !== "object" || !isNum(t.badges) || !isNum(t.total) || !isNum(t.mentions)) return null;
  const seen = new Set<string>();
  for (const row of v.rows) {
    if (!isRow(row) || seen.has(row.roomId)) return null;
    seen.add(row.roomId);
  }
  return { version: LIST_CACHE_VERSION, userId, savedAt: v.savedAt, rows: v.rows as CachedRow[], totals: { badges: t.badges, total: t.total, mentions: t.mentions } };
}

// ---- reading, writing, deleting -------------------------------------------------------

export async function readListCache(userId: string): Promise<CachedList | null> {
  try {
    return checkedList(await run("readonly", (s) => s.get(userId)), userId);
  } catch {
    return null;
  }
}

export async function writeListCache(list: CachedList): Promise<void> {
  await run("readwrite", (s) => s.put(list, list.userId));
}

export async function deleteListCache(userId: string): Promise<void> {
  forget(userId);
  try {
    await run("readwrite", (s) => s.delete(userId));
  } catch {
    // nothing stored, or no IndexedDB: nothing to delete
  }
}

export function snapshotOf(store: ConversationStore, userId: string): CachedList {
  const rows: CachedRow[] = [];
  for (const id of store.ordered()) {
    const s = store.summary(id);
    if (!s) continue;
    const row = {} as Record<string, unknown>;
    for (const k of FIELDS) if (s[k] !== undefined) row[k] = s[k];
    rows.push(row as unknown as CachedRow);
  }
  return { version: LIST_CACHE_VERSION, userId, savedAt: Date.now(), rows, totals: { ...store.getTotals() } };
}

// ---- what the page draws before the client is ready ---------------------------------------

const loaded = new Map<string, CachedList | null>();
const loading = new Map<string, Promise<CachedList | null>>();
const listeners = new Set<() => void>();

function forget(userId: string): void {
  early.delete(userId);
  loaded.delete(userId);
  loading.delete(userId);
  for (const l of [...listeners]) l();
}

// The read the boot started, which the first start of that account's client takes over.
const early = new Map<string, Promise<CachedList | null>>();

/** Reads the account's saved list anew (each start of its client); the views hear when it is in. */
export function loadListCache(userId: string): Promise<CachedList | null> {
  const started = early.get(userId);
  early.delete(userId);
  if (started && (loading.get(userId) === started || loaded.has(userId))) return started;
  const read = readListCache(userId).then((list) => {
    if (loading.get(userId) !== read) return list;
    loading.delete(userId);
    loaded.set(userId, list);
    for (const l of [...listeners]) l();
    return list;
  });
  loading.set(userId, read);
  return read;
}

// Only the id is read here: the boot starts this before the vault with the account's tokens is open.
function activeUserId(): string {
  try {
    const record = JSON.parse(globalThis.localStorage?.getItem(SESSION_KEY) ?? "null") as { userId?: unknown } | null;
    return typeof record?.userId === "string" ? record.userId : "";
  } catch {
    return "";
  }
}

/** At the very start of the page: reads the active account's saved list while the page's code loads. Returns that account's id, "" for none. */
export function preloadListCache(): string {
  const userId = activeUserId();
  if (userId && !early.has(userId)) early.set(userId, loadListCache(userId));
  return userId;
}

const indexes = new WeakMap<CachedList, Map<string, CachedRow>>();

/** The saved rows by room id, made once per read list. */
export function savedRowsById(list: CachedList): Map<string, CachedRow> {
  let index = indexes.get(list);
  if (!index) indexes.set(list, (index = new Map(list.rows.map((r) => [r.roomId, r]))));
  return index;
}

/** Lets go of the list read for drawing (the client's own list has taken over); the record stays. */
export function releaseListCache(userId: string): void {
  if (!loaded.get(userId)) return;
  loaded.delete(userId);
  for (const l of [...listeners]) l();
}

/** The account's saved list once read; null while reading or when there is none to trust. */
export function cachedList(userId: string): CachedList | null {
  return loaded.get(userId) ?? null;
}

export function subscribeListCache(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// ---- keeping it written --------------------------------------------------------------------

const idle: (run: () => void) => () => void =
  typeof requestIdleCallback === "function"
    ? (fn) => {
        const id = requestIdleCallback(fn, { timeout: 1_000 });
        return () => cancelIdleCallback(id);
      }
    : (fn) => {
        const id = setTimeout(fn, 0);
        return () => clearTimeout(id);
      };

/**
 * Writes the store's list once its changes settle, while `ready` says the client holds real rooms
 * (not the empty start). The returned function stops it; nothing is written after that.
 */
export function keepListCache(store: ConversationStore, userId: string, ready: () => boolean): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let firstChange = 0;
  let cancelIdle: (() => void) | undefined;
  let stopped = false;
  const write = () => {
    timer = undefined;
    firstChange = 0;
    cancelIdle = idle(() => {
      cancelIdle = undefined;
      if (stopped) return;
      // The last change may come before the client holds every room (a sliding sync's background
      // ranges still arriving): without another try that list would never be saved.
      if (!ready()) {
        timer = setTimeout(write, LIST_SETTLE_MS);
        return;
      }
      const list = snapshotOf(store, userId);
      writeListCache(list).catch((err: unknown) => console.warn("[list] cache not written", err));
    });
  };
  const changed = () => {
    if (stopped) return;
    const now = Date.now();
    firstChange ||= now;
    clearTimeout(timer);
    timer = setTimeout(write, Math.max(0, Math.min(LIST_SETTLE_MS, firstChange + LIST_MAX_WAIT_MS - now)));
  };
  const off = store.subscribeChanges(changed);
  return () => {
    stopped = true;
    off();
    clearTimeout(timer);
    cancelIdle?.();
  };
}
