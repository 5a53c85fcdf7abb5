// The conversation list model: direct chats and titles, each room's summary kept by its client's
// store, the sorted lists, texts, room changes and the unread figures of every workspace.
import {
  ClientEvent, NotificationCountType, type MatrixClient, type MatrixEvent, type Room,
} from "matrix-js-sdk";
import { t } from "../shell/i18n";
import { DISSOLVED_EVENT, groupCreateOptions } from "./GroupModel";
import { listSessions } from "./index";
import {
  bump, configureChatCore, currentLiveClient, getClient, getVersion, liveClientOf, myId, pollerOf,
} from "./sessions";
import { isHiddenRelation, localEchoes, mentionsMe, summary } from "./messageOps";
import { callPreview } from "./CallCodec";
import { ADMIN_BOTS, localPart, onProfileChange, profileChanged, serverPart, userAvatar, userName } from "./people";
import { ConversationStore, badgeWeight, type Badge, type RoomSummary, type StoreHooks } from "./conversationStore";
import { cachedList, keepListCache, savedRowsById } from "./listCache";
import { countsOf, holdsEveryRoom, watchCounts } from "./slidingSync";
import {
  doneInfo, doneState, markedUnreadState, mutedState, optimisticOverride, overrideKey, pinnedState, ruleIndexOf,
} from "./conversationStates";

export type { Badge, RoomSummary } from "./conversationStore";

export interface WorkspaceUnread {
  count: number;
  mentions: number;
  live: boolean;
}

// ---- direct chats ------------------------------------------------------------

export function directMap(client: MatrixClient = getClient()): Record<string, string[]> {
  const content = client.getAccountData("m.direct" as never)?.getContent();
  return content && typeof content === "object" ? (content as Record<string, string[]>) : {};
}

// Rebuilt only when the account data event object changes.
const reverseDirect = new WeakMap<object, Map<string, string>>();

const NO_DIRECT = new Map<string, string>();

function directPeerIndex(client: MatrixClient): Map<string, string> {
  const event = client.getAccountData("m.direct" as never);
  if (!event) return NO_DIRECT;
  let index = reverseDirect.get(event);
  if (!index) {
    index = new Map();
    for (const [userId, rooms] of Object.entries(directMap(client))) {
      if (!Array.isArray(rooms)) continue;
      for (const roomId of rooms) if (!index.has(roomId)) index.set(roomId, userId);
    }
    reverseDirect.set(event, index);
  }
  return index;
}

export function dmPeer(room: Room): string | null {
  const listed = directPeerIndex(room.client).get(room.roomId);
  if (listed) return listed;
  // The member count comes from the room summary, so big rooms never build a member list here.
  if (room.getInvitedAndJoinedMemberCount() !== 2) return null;
  if (room.currentState.getStateEvents("m.room.name", "")) return null;
  const other = room.getMembers().find((m) => m.userId !== room.myUserId && (m.membership === "join" || m.membership === "invite"));
  return other?.userId ?? heroOf(room);
}

// Members come lazily: in a chat whose last events are all mine the other person's member event
// never comes, and the homeserver names them only among the room's heroes (sliding sync) or in
// its summary (classic sync), both of which the library keeps as the room's heroes.
function heroOf(room: Room): string | null {
  const heroes = (room as unknown as { heroes?: Array<{ userId: string }> | null }).heroes;
  return heroes?.find((h) => h.userId !== room.myUserId)?.userId ?? null;
}

export function isGroup(room: Room): boolean {
  return !dmPeer(room);
}

export function roomTitle(room: Room): string {
  const peer = dmPeer(room);
  return peer ? userName(peer, room) : room.name;
}

export function roomAvatar(room: Room): string | undefined {
  const own = room.getMxcAvatarUrl();
  if (own) return own;
  const peer = dmPeer(room);
  return peer ? userAvatar(peer, room) : undefined;
}

// The administration room is recognised by who made it, never by a name anyone can give a room.
export function isAdminRoom(room: Room): boolean {
  if (!room.name?.endsWith("Admin Room")) return false;
  const server = serverPart(room.myUserId);
  const isBot = (id: string | null | undefined) =>
    !!id && id.startsWith("@") && ADMIN_BOTS.has(localPart(id)) && serverPart(id) === server;
  const create = room.currentState.getStateEvents("m.room.create", "");
  if (isBot(create?.getSender()) || isBot(create?.getContent().creator as string | undefined)) return true;
  return [...ADMIN_BOTS].some((bot) => room.getMember(`@${bot}:${server}`)?.membership === "join");
}

// ---- messages and activity ----------------------------------------------------

const isListed = (e: MatrixEvent) => e.getType() === "m.room.message" && !e.isRedacted() && !isHiddenRelation(e);

// An unsent message of mine is the newest: it comes after everything the server has sent.
export function lastMessage(room: Room): MatrixEvent | null {
  const unsent = localEchoes(room).findLast(isListed);
  if (unsent) return unsent;
  const events = room.getLiveTimeline().getEvents();
  for (let i = events.length - 1; i >= 0; i--) {
    const e = events[i];
    if (isListed(e)) return e;
  }
  return null;
}

export function lastActivity(room: Room): number {
  return lastMessage(room)?.getTs() ?? (room.getLastActiveTimestamp() || 0);
}

export function unread(room: Room): number {
  return room.getUnreadNotificationCount(NotificationCountType.Total) ?? 0;
}

export function mentionCount(room: Room): number {
  return room.getUnreadNotificationCount(NotificationCountType.Highlight) ?? 0;
}

export const isServerId = (e: MatrixEvent | null | undefined) => !!e && (e.getId() ?? "").startsWith("$");

export function hasUnseen(room: Room): boolean {
  const last = lastMessage(room);
  return !!last && last.getSender() !== room.myUserId && isServerId(last) && !room.hasUserReadEvent(room.myUserId, last.getId()!);
}

export function leftReason(room: Room): string | null {
  const membership = room.getMyMembership();
  if (membership !== "leave" && membership !== "ban") return null;
  const leave = room.currentState.getStateEvents("m.room.member", room.myUserId);
  const sender = leave?.getSender();
  if (!sender || sender === room.myUserId) return null;
  if (room.currentState.getStateEvents(DISSOLVED_EVENT, "") || leave?.getContent().reason === "群已解散") {
    return t("该群已解散", "This group has been disbanded");
  }
  return t("你已被 {name} 移出该群", "{name} removed you from this group", { name: userName(sender, room) });
}

export function sentByMyAi(event: MatrixEvent, me: string = myId()): boolean {
  return event.getSender() === me && "com.dovrask.via" in (event.getContent() ?? {});
}

// ---- the list ------------------------------------------------------------------

export function favouriteOrder(room: Room): number | undefined {
  const order = room.tags?.["m.favourite"]?.order;
  return typeof order === "number" && Number.isFinite(order) ? order : undefined;
}

const MENTION_SCAN = 30;
const AI_SCAN = 200;

// A mention of me among the newest events I have not read yet.
function mentionScan(room: Room): boolean {
  const me = room.myUserId;
  const events = room.getLiveTimeline().getEvents();
  for (let i = events.length - 1, n = 0; i >= 0 && n < MENTION_SCAN; i--, n++) {
    const e = events[i];
    if (e.getSender() === me || room.hasUserReadEvent(me, e.getId() ?? "")) return false;
    if (mentionsMe(e, room.client)) return true;
  }
  return false;
}

/** The newest message my AI sent for me among the loaded ones (its time, 0 when none). */
export function aiSentAt(room: Room): number {
  const events = room.getLiveTimeline().getEvents();
  for (let i = events.length - 1, seen = 0; i >= 0 && seen < AI_SCAN; i--, seen++) {
    const e = events[i];
    if (e.getType() === "m.room.message" && sentByMyAi(e, room.myUserId)) return e.getTs();
  }
  return 0;
}

function summarize(room: Room, touched: number): RoomSummary {
  const joined = room.getMyMembership() === "join";
  const admin = isAdminRoom(room);
  const listed = !admin && (joined || !!leftReason(room));
  const peer = dmPeer(room);
  const last = lastMessage(room);
  const n = unread(room);
  const highlights = mentionCount(room);
  const muted = mutedState(room, touched);
  const markedUnread = markedUnreadState(room, touched);
  const pinned = pinnedState(room, touched);
  const info = doneInfo(room);
  const stored = favouriteOrder(room);
  return {
    roomId: room.roomId,
    room,
    listed,
    counted: joined && !admin,
    peer,
    last,
    ts: last?.getTs() ?? (room.getLastActiveTimestamp() || 0),
    title: peer ? userName(peer, room) : room.name,
    avatarMxc: room.getMxcAvatarUrl() ?? (peer ? userAvatar(peer, room) : undefined),
    preview: preview(last, room),
    lastSender: last?.getSender() ?? "",
    unread: n,
    highlights,
    badge: askedBadge(room, muted) ?? badgeOf(n, highlights, muted, markedUnread, () => hasUnseen(room)),
    muted,
    pinned,
    // A pin still on its way sorts first, whatever orders the other pins carry.
    pinKey: pinned ? (stored ?? (optimisticOverride.get(overrideKey("pin", room)) === true ? -Infinity : 1)) : 0,
    markedUnread,
    done: doneState(room, touched, last),
    doneAt: info?.at ?? 0,
    doneByAgent: !!info && !!info.by && typeof info.by === "object",
    mentioned: highlights > 0 || mentionScan(room),
    aiSent: !!last && sentByMyAi(last, room.myUserId),
    aiSentAt: aiSentAt(room),
  };
}

export const conversationStoreHooks: StoreHooks = {
  summarize,
  directIndex: directPeerIndex,
  muteIndex: (client) => {
    const out = new Map<string, boolean>();
    const global = client.pushRules?.global;
    if (global) for (const [id, rules] of ruleIndexOf(global)) out.set(id, rules.muted);
    return out;
  },
  userChanged: profileChanged,
  version: getVersion,
};

const stores = new WeakMap<MatrixClient, ConversationStore>();

/** The conversation store of a client (made on first use). */
export function storeOf(client: MatrixClient = getClient()): ConversationStore {
  let store = stores.get(client);
  if (!store) stores.set(client, (store = new ConversationStore(client, conversationStoreHooks)));
  return store;
}

const boundStores = new Set<ConversationStore>();
onProfileChange((userId) => {
  for (const store of boundStores) store.touchUser(userId);
});

/** Feeds a client's events into its conversation store; the live clients call it once each. */
export function bindConversationStore(client: MatrixClient): () => void {
  const store = storeOf(client);
  const unbind = store.bind();
  boundStores.add(store);
  // Written only from a client holding all its rooms, so neither a start that fails nor a sliding
  // sync whose background ranges are still coming saves a shorter list.
  const stopCache = keepListCache(store, client.getUserId() ?? "", () => holdsEveryRoom(client));
  const stopCounts = watchCounts(client, (ids) => {
    for (const id of ids) store.touch(id);
  });
  return () => {
    stopCounts();
    stopCache();
    unbind();
    boundStores.delete(store);
  };
}

// The store's summary of the room when a client's events keep one; else the caller computes the state now.
function cached(room: Room): RoomSummary | undefined {
  const store = stores.get(room.client);
  if (!store || !boundStores.has(store)) return undefined;
  const s = store.summary(room.roomId);
  return s?.room === room ? s : undefined;
}

/** A room's summary: the store's when it holds this room, else computed now. */
export function summaryOf(room: Room): RoomSummary {
  return cached(room) ?? summarize(room, 0);
}

const roomLists = new WeakMap<string[], { sorted: Room[]; byActivity?: Room[] }>();

function roomsOf(store: ConversationStore): { sorted: Room[]; byActivity?: Room[] } {
  const order = store.ordered();
  let rooms = roomLists.get(order);
  if (!rooms) {
    rooms = { sorted: order.map((id) => store.summary(id)!.room) };
    roomLists.set(order, rooms);
  }
  return rooms;
}

export function conversations(): Room[] {
  const store = storeOf();
  const rooms = roomsOf(store);
  rooms.byActivity ??= [...rooms.sorted].sort((a, b) => store.summary(b.roomId)!.ts - store.summary(a.roomId)!.ts);
  return rooms.byActivity;
}

export function sortedConversations(): Room[] {
  return roomsOf(storeOf()).sorted;
}

// ---- states, the store's or computed now ------------------------------------------

export function isPinned(room: Room): boolean {
  return cached(room)?.pinned ?? pinnedState(room, 0);
}

export function isMuted(room: Room): boolean {
  return cached(room)?.muted ?? mutedState(room, 0);
}

export function isMarkedUnread(room: Room): boolean {
  return cached(room)?.markedUnread ?? markedUnreadState(room, 0);
}

export function isDone(room: Room): boolean {
  return cached(room)?.done ?? doneState(room, 0, lastMessage(room));
}

// ---- room changes ------------------------------------------------------------------

export async function removeLeftRoom(roomId: string): Promise<void> {
  const client = getClient();
  try {
    await client.forget(roomId, true);
  } catch {
    try {
      client.store.removeRoom(roomId);
      client.emit(ClientEvent.DeleteRoom, roomId);
    } catch {
      // nothing more to drop
    }
  }
  bump();
}

export async function openDirect(userId: string): Promise<string> {
  const listed = conversations().find((r) => dmPeer(r) === userId);
  if (listed) return listed.roomId;
  const client = getClient();
  for (const roomId of directMap(client)[userId] ?? []) {
    if (client.getRoom(roomId)?.getMyMembership() === "join") return roomId;
  }
  const { room_id } = await client.createRoom({ is_direct: true, preset: "trusted_private_chat" as never, invite: [userId] });
  const map = { ...directMap(client) };
  map[userId] = [...(Array.isArray(map[userId]) ? map[userId] : []), room_id];
  await client.setAccountData("m.direct" as never, map as never);
  return room_id;
}

export async function createGroup(name: string, invite: string[]): Promise<string> {
  const client = getClient();
  const { room_id } = await client.createRoom({
    name,
    preset: "private_chat" as never,
    invite,
    ...groupCreateOptions(client.getUserId() ?? ""),
  });
  return room_id;
}

export async function sendText(roomId: string, text: string): Promise<void> {
  await getClient().sendMessage(roomId, { msgtype: "m.text", body: text } as never);
}

// ---- texts -----------------------------------------------------------------------------

export function preview(event: MatrixEvent | null | undefined, room: Room): string {
  if (!event) return "";
  const me = room.myUserId;
  let text = callPreview(event, me, (id) => userName(id, room)) ?? summary(event);
  if (isGroup(room)) {
    const sender = event.getSender() ?? "";
    const who = sender === me ? t("我", "Me") : userName(sender, room) || sender;
    text = who + ": " + text;
  }
  return text.replace(/\s+/g, " ");
}

// The list's time of a message; it lives with the light formatters so the boot splash can use it.
export { shortTime } from "../shell/uiFormat";

// ---- unread figures -------------------------------------------------------------------

function badgeOf(n: number, highlights: number, muted: boolean, markedUnread: boolean, unseen: () => boolean): Badge {
  if (muted) {
    if (highlights > 0) return { kind: "count", n: highlights, muted: false };
    if (n > 0 || markedUnread || unseen()) return { kind: "dot", muted: true };
    return { kind: "none" };
  }
  if (n > 0) return { kind: "count", n, muted: false };
  if (markedUnread) return { kind: "dot", muted: false };
  return { kind: "none" };
}

// A room whose counts the homeserver is still asked for holds no count yet (its figures read 0):
// it keeps the badge saved with the list, or a dot, so neither the row nor the totals dip. Once the
// homeserver has not answered for long, a dot: a saved figure would pass for a current one.
function askedBadge(room: Room, muted: boolean): Badge | null {
  const state = countsOf(room.client, room.roomId);
  if (state === "current") return null;
  const saved = cachedList(room.client.getUserId() ?? "");
  const badge = state === "asking" && saved ? savedRowsById(saved).get(room.roomId)?.badge : undefined;
  return badge && badge.kind !== "none" ? badge : { kind: "dot", muted };
}

export function unreadBadge(room: Room): Badge {
  const known = cached(room);
  if (known) return known.badge;
  const muted = isMuted(room);
  return askedBadge(room, muted) ?? badgeOf(unread(room), mentionCount(room), muted, isMarkedUnread(room), () => hasUnseen(room));
}

/** The room shows an unread count or dot in the list. */
export function hasUnreadBadge(room: Room): boolean {
  return unreadBadge(room).kind !== "none";
}

export function totalUnread(): number {
  const store = storeOf();
  // Before the client holds a room, the figure saved with the list; while rooms are still arriving,
  // the saved badges of those not here yet are added.
  const saved = cachedList(myId());
  if (!store.ordered().length) return saved?.totals.badges ?? 0;
  const badges = store.getTotals().badges;
  if (!saved || holdsEveryRoom(store.client)) return badges;
  return saved.rows.reduce((sum, row) => (store.summary(row.roomId) ? sum : sum + badgeWeight(row.badge)), badges);
}

// Clients that are not shown keep no store of their own: their sums are counted again when the
// change counter has moved.
const sumsMemo = new WeakMap<MatrixClient, { version: number; total: number; mentions: number }>();

export function workspaceSums(client: MatrixClient): { total: number; mentions: number } {
  if (currentLiveClient()?.client === client) return storeOf(client).getTotals();
  const version = getVersion();
  const known = sumsMemo.get(client);
  if (known && known.version === version) return known;
  let total = 0;
  let mentions = 0;
  for (const room of client.getRooms()) {
    if (room.getMyMembership() !== "join" || isAdminRoom(room)) continue;
    total += unread(room);
    mentions += mentionCount(room);
  }
  const sums = { version, total, mentions };
  sumsMemo.set(client, sums);
  return sums;
}

export function orgUnread(userId: string): WorkspaceUnread {
  const current = currentLiveClient();
  if (current && current.record.userId === userId) {
    return { count: totalUnread(), mentions: workspaceSums(current.client).mentions, live: true };
  }
  const other = liveClientOf(userId);
  if (other) {
    const sums = workspaceSums(other.client);
    return { count: sums.total, mentions: sums.mentions, live: true };
  }
  const poller = pollerOf(userId);
  if (poller) return { count: poller.total, mentions: poller.mentions, live: poller.ready };
  return { count: 0, mentions: 0, live: false };
}

export function allUnread(): number {
  return listSessions().reduce((sum, s) => sum + orgUnread(s.userId).count, 0);
}

configureChatCore({ hasLastMessage: (room) => lastMessage(room) !== null, attachStore: bindConversationStore });
