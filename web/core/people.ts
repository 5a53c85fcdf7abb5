import type { MatrixClient, Room } from "matrix-js-sdk";
import { apiBase } from "./index";
import { authFetch } from "./gateway";
import { bump, configureChatCore, getClient } from "./sessions";
import { isMxc, safeMediaType } from "./sanitize";
import { localPart, serverPart } from "./userIds";

export interface Profile {
  displayname?: string;
  avatar_url?: string;
  "m.tz"?: string;
  "us.cloke.msc4175.tz"?: string;
  [key: string]: unknown;
}

export interface Presence {
  state: string;
  lastActiveAgo?: number;
  at: number;
}

export interface PersonEntry {
  userId: string;
  name: string;
  /** People of partner workspaces carry their organisation's name. */
  org?: string;
}

export { AVATAR_PALETTE, colorFor, initials } from "./avatarLook";
export const PRESENCE_TTL_MS = 60_000;
export const PRESENCE_PARALLEL = 4;
export const PEOPLE_TTL_MS = 300_000;
export const MEDIA_FAILURE_TTL_MS = 30_000;
export const MEDIA_CACHE_LIMIT = 500;

// Caches belong to one client: a switch of account starts them afresh.
interface Caches {
  client: MatrixClient | null;
  names: Map<string, string>;
  profiles: Map<string, Profile>;
  fetches: Map<string, Promise<Profile>>;
  presence: Map<string, Presence>;
  queue: string[];
  asking: Set<string>;
  running: number;
  notFound: Set<string>;
  people: { at: number; promise: Promise<PersonEntry[]> } | null;
}

function freshCaches(client: MatrixClient | null): Caches {
  return {
    client,
    names: new Map(),
    profiles: new Map(),
    fetches: new Map(),
    presence: new Map(),
    queue: [],
    asking: new Set(),
    running: 0,
    notFound: new Set(),
    people: null,
  };
}

let caches = freshCaches(null);

function cachesFor(client: MatrixClient): Caches {
  if (caches.client !== client) caches = freshCaches(client);
  return caches;
}

export { localPart, serverPart };

function errorStatus(err: unknown): number | undefined {
  const e = err as { httpStatus?: number; status?: number } | null;
  return e?.httpStatus ?? e?.status;
}

// ---- the per-user change store -------------------------------------------------

// Avatars and names re-read one user when that user's profile or presence changed.
const profileVersions = new Map<string, number>();
const profileListeners = new Map<string, Set<() => void>>();
const anyProfileListeners = new Set<(userId: string) => void>();

export function profileChanged(userId: string): void {
  profileVersions.set(userId, (profileVersions.get(userId) ?? 0) + 1);
  for (const listener of [...anyProfileListeners]) listener(userId);
  for (const listener of [...(profileListeners.get(userId) ?? [])]) listener();
}

/** Hears every user's change (the conversation list redraws the rooms that show the user). */
export function onProfileChange(listener: (userId: string) => void): () => void {
  anyProfileListeners.add(listener);
  return () => anyProfileListeners.delete(listener);
}

export function profileVersion(userId: string): number {
  return profileVersions.get(userId) ?? 0;
}

export function subscribeProfile(userId: string, listener: () => void): () => void {
  let set = profileListeners.get(userId);
  if (!set) profileListeners.set(userId, (set = new Set()));
  set.add(listener);
  return () => {
    set.delete(listener);
    if (!set.size) profileListeners.delete(userId);
  };
}

// ---- profiles and names ------------------------------------------------------

export function fetchProfile(userId: string, force = false): Promise<Profile> {
  const client = getClient();
  const c = cachesFor(client);
  const cached = c.fetches.get(userId);
  if (cached && !force) return cached;
  const request = client.getProfileInfo(userId).then(
    (profile) => {
      const p = (profile ?? {}) as Profile;
      if (c !== caches) return p;
      c.profiles.set(userId, p);
      if (!Object.keys(p).length) c.notFound.add(userId);
      else c.notFound.delete(userId);
      if (typeof p.displayname === "string" && p.displayname) c.names.set(userId, p.displayname);
      profileChanged(userId);
      bump();
      return p;
    },
    (err) => {
      if (errorStatus(err) === 404) c.notFound.add(userId);
      const previous = c.profiles.get(userId) ?? {};
      if (c === caches) c.profiles.set(userId, previous);
      return previous;
    },
  );
  c.fetches.set(userId, request);
  return request;
}

export function profileOf(userId: string): Profile | undefined {
  const c = cachesFor(getClient());
  if (!c.fetches.has(userId)) void fetchProfile(userId);
  return c.profiles.get(userId);
}

// Profiles are fetched and cached for the account shown; a room of another account (its list
// flushed after a switch) names people from what its own client holds.
function shownClient(client: MatrixClient): boolean {
  try {
    return getClient() === client;
  } catch {
    return false;
  }
}

export function userName(userId: string, room?: Room | null): string {
  const fromRoom = room?.getMember(userId)?.name;
  if (fromRoom && fromRoom !== userId) return fromRoom;
  const client = room?.client ?? getClient();
  // The library keeps the name some room last showed, with "(@id)" added where two of its members share it.
  const user = client.getUser(userId);
  const raw = user?.rawDisplayName;
  const known = raw && raw !== userId ? raw : user?.displayName;
  if (known && known !== userId) return known;
  if (room && !shownClient(client)) return localPart(userId);
  const c = cachesFor(client);
  const cached = c.names.get(userId);
  if (cached && cached !== userId) return cached;
  if (!c.names.has(userId)) {
    c.names.set(userId, localPart(userId));
    void fetchProfile(userId);
  }
  return c.names.get(userId) ?? localPart(userId);
}

export function userAvatar(userId: string, room?: Room | null): string | undefined {
  const fromRoom = room?.getMember(userId)?.getMxcAvatarUrl();
  if (fromRoom) return fromRoom;
  const client = room?.client ?? getClient();
  const known = client.getUser(userId)?.avatarUrl;
  if (known) return known;
  if (room && !shownClient(client)) return undefined;
  const url = profileOf(userId)?.avatar_url;
  return typeof url === "string" && url ? url : undefined;
}

export function isTimeZone(tz: unknown): tz is string {
  if (typeof tz !== "string" || !tz) return false;
  try {
    // eslint-disable-next-line qevo/page-locale -- writes nothing: only asks whether the zone is known
    new Intl.DateTimeFormat("en-US", { timeZone: tz });
    return true;
  } catch {
    return false;
  }
}

export function userTimezone(userId: string): string | undefined {
  const profile = profileOf(userId);
  if (!profile) return undefined;
  const tz = profile["m.tz"] ?? profile["us.cloke.msc4175.tz"];
  return isTimeZone(tz) ? tz : undefined;
}

export function myName(): string {
  const client = getClient();
  const me = client.getUserId() ?? "";
  const known = client.getUser(me)?.displayName;
  if (known) return known;
  const mine = profileOf(me)?.displayname;
  return typeof mine === "string" && mine ? mine : userName(me);
}

function updateMyProfile(patch: Partial<Profile>): void {
  const client = getClient();
  const c = cachesFor(client);
  const me = client.getUserId() ?? "";
  c.profiles.set(me, { ...(c.profiles.get(me) ?? {}), ...patch });
  if (patch.displayname) c.names.set(me, patch.displayname);
  profileChanged(me);
  bump();
}

export async function setMyName(name: string): Promise<void> {
  const trimmed = name.trim();
  await getClient().setDisplayName(trimmed);
  updateMyProfile({ displayname: trimmed });
}

export async function setMyAvatar(file: File): Promise<void> {
  const client = getClient();
  const { content_uri } = await client.uploadContent(file, { type: file.type || undefined, name: file.name });
  await client.setAvatarUrl(content_uri);
  updateMyProfile({ avatar_url: content_uri });
}

export async function setMyTimezone(tz?: string): Promise<void> {
  const client = getClient();
  const me = client.getUserId() ?? "";
  const path = `/profile/${encodeURIComponent(me)}/m.tz`;
  if (tz) await client.http.authedRequest("PUT" as never, path, undefined, { "m.tz": tz });
  else await client.http.authedRequest("DELETE" as never, path);
  await fetchProfile(me, true);
}

// ---- presence ----------------------------------------------------------------

export function presenceOf(userId: string): Presence {
  const client = getClient();
  const c = cachesFor(client);
  const user = client.getUser(userId);
  const now = Date.now();
  if (user?.events?.presence) {
    const reported = user.lastActiveAgo;
    return {
      state: user.presence || "unknown",
      ...(typeof reported === "number" ? { lastActiveAgo: reported + Math.max(0, now - user.lastPresenceTs) } : {}),
      at: now,
    };
  }
  const entry = c.presence.get(userId);
  if ((!entry || now - entry.at > PRESENCE_TTL_MS) && !c.queue.includes(userId) && !c.asking.has(userId)) {
    c.queue.push(userId);
    pumpPresence(c);
  }
  return entry ?? { state: "unknown", at: 0 };
}

function pumpPresence(c: Caches): void {
  const client = c.client;
  if (!client) return;
  while (c.running < PRESENCE_PARALLEL && c.queue.length) {
    const userId = c.queue.shift()!;
    c.asking.add(userId);
    c.running++;
    client
      .getPresence(userId)
      .then(
        (reply) => {
          const ago = reply.last_active_ago;
          const state = reply.presence || "unknown";
          c.presence.set(userId, { state, ...(typeof ago === "number" ? { lastActiveAgo: ago } : {}), at: Date.now() });
        },
        () => c.presence.set(userId, { state: "unknown", at: Date.now() }),
      )
      .finally(() => {
        c.asking.delete(userId);
        c.running--;
        if (c !== caches) return;
        profileChanged(userId);
        bump();
        pumpPresence(c);
      });
  }
}

// ---- people ------------------------------------------------------------------

// The homeserver's own administration bots.
export const ADMIN_BOTS: ReadonlySet<string> = new Set(["conduit", "tuwunel"]);
const SYSTEM_BOT = /^@(?:dovrask|_dovrask_[a-z_]+):/;

export function isSystemBot(userId: string): boolean {
  return SYSTEM_BOT.test(userId);
}

/** Never a person to call or add: the homeserver's administration bots and the system's own. */
export function isBot(userId: string): boolean {
  return ADMIN_BOTS.has(localPart(userId)) || isSystemBot(userId);
}

let externalProvider: (() => Promise<PersonEntry[]>) | null = null;

export function setExternalPeople(provider: (() => Promise<PersonEntry[]>) | null): void {
  externalProvider = provider;
  caches.people = null;
}

export async function searchPeople(term: string): Promise<PersonEntry[]> {
  const client = getClient();
  const c = cachesFor(client);
  const me = client.getUserId();
  const q = term.trim();
  let entries: Array<{ userId: string; name?: string }> = [];
  let limited = false;
  try {
    const reply = await client.searchUserDirectory({ term: q, limit: 10000 });
    entries = reply.results.map((r) => ({ userId: r.user_id, name: r.display_name }));
    limited = reply.limited;
  } catch {
    return [];
  }
  if (!q && limited) {
    try {
      const res = await authFetch(`${apiBase}/_dovrask/directory/people`);
      if (res.ok) {
        const body = (await res.json()) as { people?: Array<{ u?: unknown; n?: unknown }> };
        const seen = new Set(entries.map((e) => e.userId));
        for (const p of body.people ?? []) {
          if (typeof p.u !== "string" || seen.has(p.u)) continue;
          seen.add(p.u);
          entries.push({ userId: p.u, name: typeof p.n === "string" ? p.n : undefined });
        }
      }
    } catch {
      // the directory service is optional here
    }
  }
  entries = entries.filter((e) => e.userId !== me && !ADMIN_BOTS.has(localPart(e.userId)));
  const checked = await Promise.all(
    entries.map(async (e) => {
      if (e.name) return { userId: e.userId, name: e.name };
      if (c.notFound.has(e.userId)) return null;
      await fetchProfile(e.userId);
      if (c.notFound.has(e.userId)) return null;
      const name = c.profiles.get(e.userId)?.displayname;
      return { userId: e.userId, name: typeof name === "string" && name ? name : e.userId };
    }),
  );
  return checked.filter((e): e is PersonEntry => e !== null);
}

export function directory(force = false): Promise<PersonEntry[]> {
  const client = getClient();
  const c = cachesFor(client);
  if (!force && c.people && Date.now() - c.people.at < PEOPLE_TTL_MS) return c.people.promise;
  const myServer = serverPart(client.getUserId() ?? "");
  const promise = Promise.all([
    searchPeople("").catch(() => [] as PersonEntry[]),
    (externalProvider?.() ?? Promise.resolve([])).catch(() => [] as PersonEntry[]),
  ]).then(([own, external]) => {
    const outside = new Set(external.map((p) => p.userId));
    const mine = own.filter(
      (p) => !outside.has(p.userId) && !isSystemBot(p.userId) && (!myServer || serverPart(p.userId) === myServer),
    );
    return [...mine, ...external];
  });
  c.people = { at: Date.now(), promise };
  return promise;
}

export function forgetPeople(): void {
  caches.people = null;
}

// ---- avatars -----------------------------------------------------------------

// ---- media ---------------------------------------------------------------------

interface MediaEntry {
  promise: Promise<string>;
  url?: string;
  settled: boolean;
  // Views showing the URL; a held entry is never revoked.
  holds: number;
}

// Insertion order doubles as age: the oldest entries are freed first when the cache is full. Only
// settled entries that nobody holds are freed; a running fetch has callers waiting for its URL.
const media = new Map<string, MediaEntry>();

function evictMedia(keep?: MediaEntry): void {
  if (media.size <= MEDIA_CACHE_LIMIT) return;
  for (const [key, entry] of media) {
    if (media.size <= MEDIA_CACHE_LIMIT) break;
    if (entry === keep || !entry.settled || entry.holds > 0) continue;
    media.delete(key);
    if (entry.url) URL.revokeObjectURL(entry.url);
  }
}

export function clearMediaCache(): void {
  for (const entry of media.values()) if (entry.url && entry.holds === 0) URL.revokeObjectURL(entry.url);
  media.clear();
}

function mediaEntry(mxc: string, size?: number): MediaEntry | null {
  const key = mxc + "|" + (size ?? "");
  const cached = media.get(key);
  if (cached) {
    media.delete(key);
    media.set(key, cached);
    return cached;
  }
  if (!isMxc(mxc)) return null;
  const [server, mediaId] = mxc.slice("mxc://".length).split("/");
  const base = getClient().getHomeserverUrl().replace(/\/+$/, "");
  const path = `${encodeURIComponent(server)}/${encodeURIComponent(mediaId)}`;
  const url = size
    ? `${base}/_matrix/client/v1/media/thumbnail/${path}?width=${size}&height=${size}&method=scale`
    : `${base}/_matrix/client/v1/media/download/${path}`;
  const entry: MediaEntry = {
    settled: false,
    holds: 0,
    promise: authFetch(url, { redirect: "follow" }).then(async (res) => {
      if (!res.ok) throw new Error(String(res.status));
      const blob = await res.blob();
      const typed = new Blob([blob], { type: safeMediaType(blob.type || res.headers.get("content-type")) });
      return (entry.url = URL.createObjectURL(typed));
    }),
  };
  entry.promise.then(
    () => {
      entry.settled = true;
      // Not this one: its callers are about to get its URL.
      evictMedia(entry);
    },
    () => {
      entry.settled = true;
      // A failure is remembered only for a while, so a passing outage does not hide the image for good.
      setTimeout(() => {
        if (media.get(key) === entry) media.delete(key);
      }, MEDIA_FAILURE_TTL_MS);
    },
  );
  media.set(key, entry);
  return entry;
}

const badMxc = () => Promise.reject(new Error("bad mxc"));

export function mediaUrl(mxc: string, size?: number): Promise<string> {
  const entry = mediaEntry(mxc, size);
  if (!entry) return badMxc();
  evictMedia(entry);
  return entry.promise;
}

/** The media's URL, kept valid until `release`: for views that show it for as long as they live. */
export function holdMedia(mxc: string, size?: number): { url: Promise<string>; release: () => void } {
  const entry = mediaEntry(mxc, size);
  if (!entry) return { url: badMxc(), release: () => undefined };
  entry.holds++;
  evictMedia();
  let held = true;
  return {
    url: entry.promise,
    release: () => {
      if (!held) return;
      held = false;
      entry.holds--;
      evictMedia();
    },
  };
}

configureChatCore({ forgetPeople });
