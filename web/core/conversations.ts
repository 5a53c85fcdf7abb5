import {
  NotificationCountType, PushRuleKind, type MatrixClient, type MatrixEvent, type Room,
} from "matrix-js-sdk";
import { lang, locale, t } from "../shell/i18n";
import { DISSOLVED_EVENT, groupCreateOptions } from "../chat/GroupModel";
import { apiBase, listSessions } from "./index";
import { authFetch } from "./gateway";
import {
  bump, configureChatCore, currentLiveClient, getClient, getVersion, liveClientOf, myId, pollerOf,
} from "./sessions";
import { isHiddenRelation, summary } from "./messageOps";
import { callPreview } from "./CallCodec";
import { ADMIN_BOTS, localPart, serverPart, userAvatar, userName } from "./people";

export type Badge = { kind: "none"; muted?: boolean } | { kind: "dot"; muted: boolean } | { kind: "count"; n: number; muted: boolean };

export interface WorkspaceUnread {
  count: number;
  mentions: number;
  live: boolean;
}

export interface DoneInfo {
  done: boolean;
  at: number;
  by: unknown;
}

export const RECEIPT_THROTTLE_MS = 5_000;
export const LARGE_ROOM_MEMBERS = 100;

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
  return other?.userId ?? null;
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

export function lastMessage(room: Room): MatrixEvent | null {
  const events = room.getLiveTimeline().getEvents();
  for (let i = events.length - 1; i >= 0; i--) {
    const e = events[i];
    if (e.getType() === "m.room.message" && !e.isRedacted() && !isHiddenRelation(e)) return e;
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

const isServerId = (e: MatrixEvent | null | undefined) => !!e && (e.getId() ?? "").startsWith("$");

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

export function sentByMyAi(event: MatrixEvent): boolean {
  return event.getSender() === myId() && "com.dovrask.via" in (event.getContent() ?? {});
}

// ---- the list ------------------------------------------------------------------

interface ListMemo {
  client: MatrixClient;
  version: number;
  list: Room[];
  sorted?: Room[];
  total?: number;
}
let memo: ListMemo | null = null;

function computeConversations(client: MatrixClient): Room[] {
  const rows: Array<{ room: Room; at: number }> = [];
  for (const room of client.getRooms()) {
    if (room.getMyMembership() !== "join" && !leftReason(room)) continue;
    if (isAdminRoom(room)) continue;
    rows.push({ room, at: lastActivity(room) });
  }
  rows.sort((a, b) => b.at - a.at);
  const seenPeers = new Set<string>();
  const out: Room[] = [];
  for (const { room } of rows) {
    const peer = dmPeer(room);
    if (peer) {
      if (seenPeers.has(peer) && unread(room) <= 0) continue;
      seenPeers.add(peer);
    }
    out.push(room);
  }
  return out;
}

function listMemo(): ListMemo {
  const client = getClient();
  const version = getVersion();
  if (!memo || memo.client !== client || memo.version !== version) {
    memo = { client, version, list: computeConversations(client) };
  }
  return memo;
}

export function conversations(): Room[] {
  return listMemo().list;
}

function favouriteOrder(room: Room): number | undefined {
  const order = room.tags?.["m.favourite"]?.order;
  return typeof order === "number" && Number.isFinite(order) ? order : undefined;
}

export function sortedConversations(): Room[] {
  const m = listMemo();
  if (m.sorted) return m.sorted;
  const pinned: Array<{ room: Room; key: number; at: number }> = [];
  const rest: Room[] = [];
  for (const room of m.list) {
    if (!isPinned(room)) {
      rest.push(room);
      continue;
    }
    const stored = favouriteOrder(room);
    // A pin still on its way sorts first, whatever orders the other pins carry.
    const key = stored ?? (overrides.get("pin:" + room.roomId) === true ? -Infinity : 1);
    pinned.push({ room, key, at: lastActivity(room) });
  }
  pinned.sort((a, b) => a.key - b.key || b.at - a.at);
  m.sorted = [...pinned.map((p) => p.room), ...rest];
  return m.sorted;
}

// ---- states with optimistic overrides ------------------------------------------

export const optimisticOverride = new Map<string, boolean>();
const overrides = optimisticOverride;

function withOverride(key: string, server: boolean): boolean {
  if (!overrides.has(key)) return server;
  const pending = overrides.get(key)!;
  if (pending === server) overrides.delete(key);
  return pending;
}

export function isPinned(room: Room): boolean {
  return withOverride("pin:" + room.roomId, !!room.tags?.["m.favourite"]);
}

type RuleSummary = { room: boolean; override: boolean; muted: boolean };
const NO_RULES: RuleSummary = { room: false, override: false, muted: false };
// Indexed once per push-rules object: the client replaces the object whenever the rules change.
const ruleIndex = new WeakMap<object, Map<string, RuleSummary>>();

function muteRules(client: MatrixClient, roomId: string): RuleSummary {
  const global = client.pushRules?.global;
  if (!global) return NO_RULES;
  let index = ruleIndex.get(global);
  if (!index) {
    index = new Map();
    const silent = (r: { enabled?: boolean; actions: unknown[] }) => r.enabled !== false && !r.actions.some((a) => a === "notify");
    for (const [kind, rules] of [["room", global.room], ["override", global.override]] as const) {
      for (const r of rules ?? []) {
        const entry = { ...(index.get(r.rule_id) ?? NO_RULES) };
        entry[kind] = true;
        entry.muted ||= silent(r);
        index.set(r.rule_id, entry);
      }
    }
    ruleIndex.set(global, index);
  }
  return index.get(roomId) ?? NO_RULES;
}

export function isMuted(room: Room): boolean {
  return withOverride("mute:" + room.roomId, muteRules(room.client, room.roomId).muted);
}

function serverMarkedUnread(room: Room): boolean {
  const content = (room.getAccountData("m.marked_unread") ?? room.getAccountData("com.famedly.marked_unread"))?.getContent();
  return content?.unread === true;
}

export function isMarkedUnread(room: Room): boolean {
  return withOverride("unread:" + room.roomId, serverMarkedUnread(room));
}

export function doneInfo(room: Room): DoneInfo | null {
  const content = room.getAccountData("com.dovrask.done")?.getContent();
  if (!content || typeof content.done !== "boolean") return null;
  return { done: content.done, at: typeof content.at === "number" ? content.at : 0, by: content.by ?? "me" };
}

function serverDone(room: Room): boolean {
  const info = doneInfo(room);
  return !!info?.done && (lastMessage(room)?.getTs() ?? 0) <= info.at;
}

export function isDone(room: Room): boolean {
  return withOverride("done:" + room.roomId, serverDone(room));
}

async function optimistic(key: string, on: boolean, write: () => Promise<unknown>): Promise<void> {
  overrides.set(key, on);
  memo = null;
  bump();
  try {
    await write();
  } catch (err) {
    overrides.delete(key);
    memo = null;
    bump();
    throw err;
  }
}

export function nextPinOrder(client: MatrixClient): number {
  let smallest: number | undefined;
  for (const room of client.getRooms()) {
    const order = favouriteOrder(room);
    if (order !== undefined && (smallest === undefined || order < smallest)) smallest = order;
  }
  if (smallest === undefined) return 0.5;
  // Halving only moves a positive order up; zero or below needs a step further down.
  return smallest > 0 ? smallest / 2 : smallest - 1;
}

export function setPinned(room: Room, on: boolean): Promise<void> {
  const client = getClient();
  return optimistic("pin:" + room.roomId, on, () =>
    on
      ? client.setRoomTag(room.roomId, "m.favourite", { order: nextPinOrder(client) })
      : client.deleteRoomTag(room.roomId, "m.favourite"),
  );
}

export function setMuted(room: Room, on: boolean): Promise<void> {
  const client = getClient();
  return optimistic("mute:" + room.roomId, on, async () => {
    if (on) {
      await client.addPushRule("global", PushRuleKind.RoomSpecific, room.roomId, { actions: [] });
      return;
    }
    const present = muteRules(client, room.roomId);
    if (present.room) await client.deletePushRule("global", PushRuleKind.RoomSpecific, room.roomId);
    if (present.override) await client.deletePushRule("global", PushRuleKind.Override, room.roomId);
  });
}

export function setMarkedUnread(room: Room, on: boolean): Promise<void> {
  const client = getClient();
  return optimistic("unread:" + room.roomId, on, () =>
    client.setRoomAccountData(room.roomId, "m.marked_unread", { unread: on }),
  );
}

export function setDone(room: Room, on: boolean): Promise<void> {
  return optimistic("done:" + room.roomId, on, async () => {
    const res = await authFetch(`${apiBase}/_dovrask/conv/done`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ room_id: room.roomId, done: on }),
    });
    if (!res.ok) throw new Error("done " + res.status);
  });
}

// ---- read receipts --------------------------------------------------------------

interface Throttle {
  lastSent: number;
  timer: ReturnType<typeof setTimeout> | null;
  event: MatrixEvent | null;
}
const throttles = new Map<string, Throttle>();

function sendReceipt(client: MatrixClient, event: MatrixEvent): void {
  client.sendReadReceipt(event).catch(() => undefined);
}

export function markRead(room: Room): void {
  const last = lastMessage(room);
  // A muted room's server count stays 0, so an unread last message also counts.
  if (!last || !isServerId(last) || (unread(room) <= 0 && !hasUnseen(room))) return;
  const client = room.client;
  if (room.getJoinedMemberCount() < LARGE_ROOM_MEMBERS) {
    sendReceipt(client, last);
    return;
  }
  let th = throttles.get(room.roomId);
  if (!th) throttles.set(room.roomId, (th = { lastSent: -Infinity, timer: null, event: null }));
  const now = Date.now();
  if (th.timer) {
    th.event = last;
    return;
  }
  if (now - th.lastSent >= RECEIPT_THROTTLE_MS) {
    th.lastSent = now;
    sendReceipt(client, last);
    return;
  }
  const state = th;
  state.event = last;
  state.timer = setTimeout(() => {
    state.timer = null;
    state.lastSent = Date.now();
    if (state.event) sendReceipt(client, state.event);
    state.event = null;
  }, RECEIPT_THROTTLE_MS - (now - th.lastSent));
}

export function markRoomRead(room: Room): void {
  if (isMarkedUnread(room)) setMarkedUnread(room, false).catch(() => undefined);
  const events = room.getLiveTimeline().getEvents();
  for (let i = events.length - 1; i >= 0; i--) {
    if (isServerId(events[i])) {
      sendReceipt(room.client, events[i]);
      return;
    }
  }
}

// ---- room changes ------------------------------------------------------------------

export async function removeLeftRoom(roomId: string): Promise<void> {
  const client = getClient();
  try {
    await client.forget(roomId, true);
  } catch {
    try {
      client.store.removeRoom(roomId);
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

const pad = (n: number) => String(n).padStart(2, "0");

export function shortTime(ts: number | null | undefined, now = new Date()): string {
  if (!ts) return "";
  const d = new Date(ts);
  const sameDay = (a: Date, b: Date) =>
    a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  if (sameDay(d, now)) return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(d, yesterday)) return t("昨天", "Yesterday");
  if (d.getFullYear() === now.getFullYear()) {
    if (lang === "zh" || lang === "zh-Hant") return `${d.getMonth() + 1}月${d.getDate()}日`;
    return new Intl.DateTimeFormat(locale, { month: "short", day: "numeric" }).format(d);
  }
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()}`;
}

// ---- unread figures -------------------------------------------------------------------

export function unreadBadge(room: Room): Badge {
  const n = unread(room);
  if (isMuted(room)) {
    const highlights = mentionCount(room);
    if (highlights > 0) return { kind: "count", n: highlights, muted: false };
    if (n > 0 || isMarkedUnread(room) || hasUnseen(room)) return { kind: "dot", muted: true };
    return { kind: "none" };
  }
  if (n > 0) return { kind: "count", n, muted: false };
  if (isMarkedUnread(room)) return { kind: "dot", muted: false };
  return { kind: "none" };
}

export function totalUnread(): number {
  const m = listMemo();
  if (m.total !== undefined) return m.total;
  let total = 0;
  for (const room of m.list) {
    const badge = unreadBadge(room);
    if (badge.kind === "count" && !badge.muted) total += badge.n;
    else if (badge.kind === "dot" && !badge.muted) total += 1;
  }
  m.total = total;
  return total;
}

// Every change of any client moves the change counter, so sums keep until it moves.
const sumsMemo = new WeakMap<MatrixClient, { version: number; total: number; mentions: number }>();

export function workspaceSums(client: MatrixClient): { total: number; mentions: number } {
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

configureChatCore({ hasLastMessage: (room) => lastMessage(room) !== null });
