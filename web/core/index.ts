// Stored accounts, their tokens in the secure vault, and the current homeserver.
// This is the lowest layer of the chat core: it never imports the Matrix clients.
import type { SecretBackend } from "../shell/secretStore";
import { AppConfigCopy } from "../shell/AppConfigCopy";

export interface SessionOrg {
  slug: string;
  name: string;
  avatar?: string;
}

export interface SessionRecord {
  userId: string;
  deviceId: string;
  homeserver?: string;
  accessToken: string;
  refreshToken?: string;
  expiresAt?: number;
  org?: SessionOrg | null;
}

export const BRAND = "Qevo";
// A page served over http(s) uses the server it came from; the desktop shell, whose own origin is
// its private scheme, the build's setting from the configuration document.
export function serverSetting(configured: string | undefined, built: string): string {
  if (configured !== undefined && configured !== "") return configured;
  const origin = globalThis.location?.origin ?? "";
  return /^https?:\/\//.test(origin) ? origin : built;
}

export const DEFAULT_HOMESERVER: string = serverSetting(
  import.meta.env?.VITE_DEFAULT_HOMESERVER as string | undefined,
  AppConfigCopy.build.defaultHomeserver,
);

export const SESSION_KEY = "dovrask.session";
export const SESSIONS_KEY = "dovrask.sessions";
/** Account lists found unparsable, kept as they were before a new list was written in their place. */
export const UNREADABLE_SESSIONS_KEY = "dovrask.sessions.unreadable";
export const LAST_SERVER_KEY = "dovrask.lastServer";
export const VAULT_NAME = "dovrask.vault";

// ---- secret backend -------------------------------------------------------

export type { SecretBackend };

// Chosen by the boot sequence (the host's secret commands, a mobile plugin, or none in a browser).
let backend: SecretBackend | null = null;

// Must run before restoreSecureSession.
export function setSecretBackend(next: SecretBackend | null): void {
  backend = next;
  vault = {};
  loaded = false;
  failed = false;
  lastWrite = Promise.resolve(true);
}

// ---- vault ----------------------------------------------------------------

let vault: Record<string, string> = {};
let loaded = false;
let failed = false;
let lastWrite: Promise<boolean> = Promise.resolve(true);
const failureListeners = new Set<() => void>();

async function loadVault(): Promise<void> {
  if (!backend || loaded) return;
  try {
    const text = await backend.get(VAULT_NAME);
    const parsed: unknown = text ? JSON.parse(text) : null;
    vault = {};
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
      for (const [k, v] of Object.entries(parsed)) if (typeof v === "string") vault[k] = v;
    }
    loaded = true;
    // A locked keyring can answer "nothing stored": writing now would replace the secret that still
    // holds the other accounts' tokens, so this run keeps its tokens locally instead.
    if (vaultKeys("mx:").length === 0 && storedRecords().some((r) => !r.accessToken)) {
      failVault(new Error("the secret store holds no tokens for the stored accounts"));
    }
  } catch (err) {
    loaded = true;
    failVault(err);
  }
}

function failVault(err: unknown): void {
  if (failed) return;
  failed = true;
  console.warn("[secure] 系统安全存储不可用，本次运行令牌改存本地", err);
  for (const listener of [...failureListeners]) {
    try {
      listener();
    } catch {
      // a listener's fault must not stop the others
    }
  }
}

export function onVaultFailure(listener: () => void): () => void {
  failureListeners.add(listener);
  return () => failureListeners.delete(listener);
}

export function vaultActive(): boolean {
  return backend !== null && loaded && !failed;
}

export function vaultGet(name: string): string | undefined {
  return vault[name];
}

export function vaultKeys(prefix: string): string[] {
  return Object.keys(vault).filter((k) => k.startsWith(prefix));
}

export function vaultSet(changes: Record<string, string | undefined>): Promise<boolean> {
  let changed = false;
  for (const [name, value] of Object.entries(changes)) {
    if (value === undefined) {
      if (name in vault) {
        delete vault[name];
        changed = true;
      }
    } else if (vault[name] !== value) {
      vault[name] = value;
      changed = true;
    }
  }
  if (!changed || !vaultActive()) return lastWrite;
  const text = JSON.stringify(vault);
  const store = backend!;
  // Each step stores the snapshot taken when it was asked for, so the last request wins.
  lastWrite = lastWrite.then(async () => {
    if (!vaultActive()) return false;
    try {
      if (text === "{}") await store.remove(VAULT_NAME);
      else await store.set(VAULT_NAME, text);
      return true;
    } catch (err) {
      failVault(err);
      return false;
    }
  });
  return lastWrite;
}

export const SecureVault = {
  active: vaultActive,
  get: vaultGet,
  set: vaultSet,
  keys: vaultKeys,
  onFailure: onVaultFailure,
};

// ---- session store --------------------------------------------------------

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readRaw(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeRaw(key: string, value: string | null): void {
  const s = storage();
  if (!s) return;
  if (value === null) s.removeItem(key);
  else s.setItem(key, value);
}

export function stripTokens(record: SessionRecord): SessionRecord {
  const { accessToken: _a, refreshToken: _r, expiresAt: _e, ...rest } = record;
  return rest as SessionRecord;
}

export function tokenEntry(record: SessionRecord): string {
  const entry: { a: string; r?: string; e?: number } = { a: record.accessToken };
  if (record.refreshToken) entry.r = record.refreshToken;
  if (record.expiresAt !== undefined && record.expiresAt !== null) entry.e = record.expiresAt;
  return JSON.stringify(entry);
}

function mergeTokens(record: SessionRecord | null | undefined): SessionRecord | null {
  if (!record || typeof record !== "object" || !record.userId) return null;
  if (record.accessToken) return record;
  const text = vaultGet("mx:" + record.userId);
  if (!text) return null;
  try {
    const entry = JSON.parse(text) as { a?: unknown; r?: unknown; e?: unknown };
    if (typeof entry.a !== "string" || !entry.a) return null;
    const merged: SessionRecord = { ...record, accessToken: entry.a };
    if (typeof entry.r === "string") merged.refreshToken = entry.r;
    if (typeof entry.e === "number") merged.expiresAt = entry.e;
    return merged;
  } catch {
    return null;
  }
}

export function loadActiveSession(): SessionRecord | null {
  try {
    const raw = readRaw(SESSION_KEY);
    return raw ? mergeTokens(JSON.parse(raw) as SessionRecord) : null;
  } catch {
    return null;
  }
}

export function saveActiveSession(record: SessionRecord): void {
  writeRaw(SESSION_KEY, JSON.stringify(vaultActive() ? stripTokens(record) : record));
}

export function listSessions(): SessionRecord[] {
  try {
    const raw = readRaw(SESSIONS_KEY);
    const parsed: unknown = raw ? JSON.parse(raw) : [];
    const list = (Array.isArray(parsed) ? parsed : [])
      .map((r) => mergeTokens(r as SessionRecord))
      .filter((r): r is SessionRecord => r !== null);
    const active = loadActiveSession();
    if (active && !list.some((r) => r.userId === active.userId)) list.unshift(active);
    return list;
  } catch {
    return [];
  }
}

// Only a list this module wrote and can read now may take tokens out of the vault: one that is
// missing, unreadable or not a list names no account, so it proves none of them gone; nor does a
// list written over one set aside as unreadable.
function listIsReadable(): boolean {
  try {
    const raw = storage()?.getItem(SESSIONS_KEY);
    return typeof raw === "string" && Array.isArray(JSON.parse(raw)) && storage()?.getItem(UNREADABLE_SESSIONS_KEY) === null;
  } catch {
    return false;
  }
}

// The texts set aside so far; a value this module did not write is kept as one of them.
function setAsideTexts(value: string | null): unknown[] {
  if (value === null) return [];
  try {
    const parsed: unknown = JSON.parse(value);
    return Array.isArray(parsed) ? parsed : [value];
  } catch {
    return [value];
  }
}

// Whether the account list may be written. Text that does not parse as a list may still name
// accounts someone can recover: it is set aside first. A list whose storage refuses reads (or a
// storage that cannot set it aside) is left as it is; the active account is stored on its own.
function setAsideUnreadableList(): boolean {
  try {
    const s = storage();
    const raw = s?.getItem(SESSIONS_KEY);
    if (!s || raw === null || raw === undefined) return true;
    try {
      if (Array.isArray(JSON.parse(raw))) return true;
    } catch {
      // set aside below
    }
    const texts = setAsideTexts(s.getItem(UNREADABLE_SESSIONS_KEY));
    if (!texts.includes(raw)) s.setItem(UNREADABLE_SESSIONS_KEY, JSON.stringify([...texts, raw]));
    return true;
  } catch {
    return false;
  }
}

// Every record browser storage names, as stored (the active one too when the list lacks it).
function storedRecords(): SessionRecord[] {
  const records: SessionRecord[] = [];
  const add = (r: unknown) => {
    const record = r as SessionRecord | null;
    if (record && typeof record === "object" && typeof record.userId === "string" && record.userId) {
      if (!records.some((x) => x.userId === record.userId)) records.push(record);
    }
  };
  for (const key of [SESSIONS_KEY, SESSION_KEY]) {
    try {
      const parsed: unknown = JSON.parse(readRaw(key) ?? "null");
      if (Array.isArray(parsed)) parsed.forEach(add);
      else add(parsed);
    } catch {
      // unparsable text names no account
    }
  }
  return records;
}

/** Stored accounts whose tokens could not be read in this run (a locked or unreadable secret store):
 *  they need a new sign-in, but are kept in storage rather than dropped. */
export function lockedSessions(): SessionRecord[] {
  const usable = new Set(listSessions().map((r) => r.userId));
  return storedRecords()
    .filter((r) => !usable.has(r.userId))
    .map(stripTokens);
}

// Writes the account list; the locked accounts stay in it unless one is being forgotten.
function writeList(list: SessionRecord[], locked: SessionRecord[], forget?: string): void {
  if (!setAsideUnreadableList()) return;
  const named = new Set(list.map((r) => r.userId));
  const kept = locked.filter((r) => !named.has(r.userId) && r.userId !== forget);
  writeRaw(SESSIONS_KEY, JSON.stringify([...list, ...kept]));
}

const sessionListeners = new Set<() => void>();

export function subscribeSessions(listener: () => void): () => void {
  sessionListeners.add(listener);
  return () => sessionListeners.delete(listener);
}

function notifySessions(): void {
  for (const listener of [...sessionListeners]) listener();
}

// Users whose tokens are in a vault write that has not finished yet: browser storage keeps
// their tokens until it has, so a page killed mid-write still has every account.
const unconfirmed = new Set<string>();
let saveSeq = 0;

export function saveSessions(list: SessionRecord[]): Promise<boolean> {
  return saveList(list);
}

function saveList(list: SessionRecord[], forget?: string, lock?: SessionRecord): Promise<boolean> {
  // Read before the vault map changes: an account dropped below would otherwise look locked.
  const locked = lockedSessions();
  if (lock) locked.push(stripTokens(lock));
  if (!vaultActive()) {
    writeList(list, locked, forget);
    notifySessions();
    return Promise.resolve(true);
  }
  const changes: Record<string, string | undefined> = {};
  if (listIsReadable()) for (const name of vaultKeys("mx:")) changes[name] = undefined;
  if (forget) changes["mx:" + forget] = undefined;
  for (const record of list) {
    const entry = tokenEntry(record);
    if (vaultGet("mx:" + record.userId) !== entry) unconfirmed.add(record.userId);
    changes["mx:" + record.userId] = entry;
  }
  const written = vaultSet(changes);
  const seq = ++saveSeq;
  writeList(list.map((r) => (unconfirmed.has(r.userId) ? r : stripTokens(r))), locked, forget);
  notifySessions();
  return written.then((ok) => {
    // The chain stops at the first failure, so the latest success confirms every earlier write.
    if (ok && seq === saveSeq && vaultActive()) {
      unconfirmed.clear();
      stripStoredTokens();
    }
    return ok;
  });
}

function stripStoredTokens(): void {
  try {
    // Nothing read (none stored, or storage refusing reads) is nothing to write back.
    const raw = readRaw(SESSIONS_KEY);
    if (raw === null) return;
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return;
    writeRaw(SESSIONS_KEY, JSON.stringify(parsed.map((r) => stripTokens(r as SessionRecord))));
  } catch {
    // unparsable text stays until the next save replaces it
  }
}

export function hasSessions(): boolean {
  return listSessions().length > 0;
}

// Removes an account from browser storage and the vault; the chat core stops its clients.
export function forgetStoredSession(userId: string): Promise<boolean> {
  return removeStored(userId, false);
}

/** Drops an account's tokens but keeps it listed, like an account whose tokens cannot be read: it
 *  shows as needing a new sign-in instead of vanishing. */
export function keepSignedOut(userId: string): Promise<boolean> {
  return removeStored(userId, true);
}

function removeStored(userId: string, keepListed: boolean): Promise<boolean> {
  const rest = listSessions().filter((r) => r.userId !== userId);
  const kept = keepListed ? storedRecords().find((r) => r.userId === userId) : undefined;
  const written = kept ? saveList(rest, undefined, kept) : saveList(rest, userId);
  try {
    const raw = readRaw(SESSION_KEY);
    if (raw !== null) {
      let named: string | undefined;
      try {
        named = (JSON.parse(raw) as SessionRecord | null)?.userId;
      } catch {
        named = undefined;
      }
      if (named === undefined || named === userId) writeRaw(SESSION_KEY, null);
    }
  } catch {
    // storage refused: nothing more to remove
  }
  return written;
}

export function writeLastServer(homeserver: string | undefined, org: SessionOrg | null | undefined): void {
  try {
    writeRaw(LAST_SERVER_KEY, JSON.stringify({ homeserver: homeserver || DEFAULT_HOMESERVER, org: org ?? null }));
  } catch {
    // a full storage only costs the QR screen its hint
  }
}

// Filled by the chat core when it loads, so this layer never imports it.
export const clientHolder: { current: () => SessionRecord | null; hasClient: () => boolean } = {
  current: () => null,
  hasClient: () => false,
};

export function currentSession(): SessionRecord | null {
  return clientHolder.current() ?? loadActiveSession();
}

// ---- homeserver and gateway base ------------------------------------------

export function apiBaseFor(url?: string | null): string {
  const base = url || DEFAULT_HOMESERVER;
  return base.replace(/:8008\/?$/, ":8010").replace(/\/$/, "");
}

function initialHomeserver(): string {
  try {
    const raw = readRaw(SESSION_KEY);
    const hs = raw ? (JSON.parse(raw) as SessionRecord | null)?.homeserver : undefined;
    return hs || DEFAULT_HOMESERVER;
  } catch {
    return DEFAULT_HOMESERVER;
  }
}

let homeserver = initialHomeserver();
// A live binding: importers always read the base of the current homeserver.
export let apiBase = apiBaseFor(homeserver);

export function setHomeserver(url: string): void {
  homeserver = url || DEFAULT_HOMESERVER;
  apiBase = apiBaseFor(homeserver);
}

export function currentHomeserver(): string {
  return homeserver;
}

// ---- start-up -------------------------------------------------------------

let cloudMigration: (() => unknown) | null = null;

// The cloud client registers how its token moves into the vault (it imports this module).
export function setCloudMigration(migrate: (() => unknown) | null): void {
  cloudMigration = migrate;
}

export async function restoreSecureSession(): Promise<void> {
  await loadVault();
  onVaultFailure(() => {
    try {
      writeList(listSessions(), lockedSessions());
      const current = clientHolder.current();
      if (current) writeRaw(SESSION_KEY, JSON.stringify(current));
    } catch {
      // best effort: the accounts are still in memory for this run
    }
  });
  if (!vaultActive()) return;
  try {
    const list = listSessions();
    const rawList = readRaw(SESSIONS_KEY) ?? "";
    const rawActive = readRaw(SESSION_KEY) ?? "";
    if (list.length > 0 && (rawList.includes('"accessToken"') || rawActive.includes('"accessToken"'))) {
      const active = loadActiveSession();
      const merged = active ? list.map((r) => (r.userId === active.userId ? active : r)) : list;
      // Browser storage keeps the tokens until the vault write has succeeded.
      const ok = await saveSessions(merged);
      if (ok) {
        if (active) writeRaw(SESSION_KEY, JSON.stringify(stripTokens(active)));
        else writeRaw(SESSION_KEY, null);
      } else {
        writeList(merged, lockedSessions());
      }
    } else if (listIsReadable()) {
      const known = new Set(list.map((r) => "mx:" + r.userId));
      const gone: Record<string, undefined> = {};
      for (const name of vaultKeys("mx:")) if (!known.has(name)) gone[name] = undefined;
      await vaultSet(gone);
    }
    await cloudMigration?.();
  } catch (err) {
    console.warn("[secure] 迁移旧登录态失败，保持原样", err);
  }
}
