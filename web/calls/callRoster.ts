// Who belongs to a call beyond its LiveKit room, as the chat knows it: the names, the chat room's
// members not in the call, the people the user may ring into it; and the checks the main window
// makes of what the desktop's call window asks that needs the chat.
import type { Room } from "matrix-js-sdk";
import { meetingLink, userIdFromIdentity } from "../core/CallCodec";
import { directory, isBot, searchPeople, userName } from "../core/people";
import { serverPart } from "../core/userIds";
import { myId } from "../core/sessions";
import { t } from "../shell/i18n";
import { roomOf } from "./callSignals";
import type { ActiveCall } from "./callStore";

/** Joined members of the chat room who are not in the call, bots left out; none for a guest. */
export function notJoinedMembers(call: Pick<ActiveCall, "guest">, room: Room | null, inCall: ReadonlySet<string>): string[] {
  if (call.guest || !room) return [];
  return room
    .getJoinedMembers()
    .map((m) => m.userId)
    .filter((id) => !inCall.has(id) && !isBot(id));
}

const inCallIds = (call: ActiveCall) => new Set([myId(), ...[...call.remotes].map(userIdFromIdentity)]);

/** The names the call window shows: the user, the peer, the chat room's members and who is in the call. */
export function namesFor(call: ActiveCall): Record<string, string> {
  const room = roomOf(call.chatRoomId) ?? undefined;
  const names: Record<string, string> = {};
  for (const id of [myId(), ...(call.peer ? [call.peer] : []), ...(room?.getJoinedMembers().map((m) => m.userId) ?? []), ...inCallIds(call)]) names[id] = userName(id, room);
  return names;
}

export function windowTitle(call: ActiveCall, names: Record<string, string>): string {
  return call.mode === "meeting" ? roomOf(call.chatRoomId)?.name || t("会议", "Meeting") : names[call.peer ?? ""] || call.peer || "";
}

/** The meeting's link: its LiveKit room and call, and the group it is reached through. */
export function meetingLinkOf(call: Pick<ActiveCall, "roomId" | "callId" | "chatRoomId" | "kind">): string {
  return meetingLink(call.roomId, call.callId, call.chatRoomId, call.kind);
}

/**
 * What the call window is told of the call beyond its session: its mode and title, the chat
 * room's members, and a meeting's link for the non-guest (built here: that page is on another origin).
 */
export function rosterFor(call: ActiveCall): Record<string, unknown> {
  const names = namesFor(call);
  const link = call.mode === "meeting" && !call.guest ? { link: meetingLinkOf(call) } : {};
  return { type: "roster", mode: call.mode, title: windowTitle(call, names), caller: call.caller, guest: call.guest, members: notJoinedMembers(call, roomOf(call.chatRoomId), new Set([myId()])), names, ...link };
}

// The people each call's window was offered: only they, and the chat room's members, may be rung from there.
const offered = new WeakMap<ActiveCall, Set<string>>();

/**
 * The people the call window's add-people dialog offers for `query`, bots left out: the
 * directory, and those of this workspace the search finds, as the main window's dialog lists them.
 */
export async function peopleFor(call: ActiveCall, query: string): Promise<Array<{ userId: string; name: string }>> {
  const q = query.trim().slice(0, 100);
  const server = serverPart(myId());
  const [listed, found] = await Promise.all([directory().catch(() => []), q ? searchPeople(q).catch(() => []) : Promise.resolve([])]);
  const known = new Set(listed.map((p) => p.userId));
  const people = [...listed, ...found.filter((p) => !known.has(p.userId) && p.userId.endsWith(":" + server))].filter((p) => !isBot(p.userId));
  const ids = offered.get(call) ?? new Set<string>();
  for (const p of people) ids.add(p.userId);
  offered.set(call, ids);
  return people.map((p) => ({ userId: p.userId, name: p.name }));
}

const MAX_INVITES = 50;

/**
 * Who of `users` the call window may have rung: only people it was offered and the chat room's
 * members, no bots, nobody already in the call. Null when anything else is asked for.
 */
export function invitable(call: ActiveCall, users: unknown): string[] | null {
  if (!Array.isArray(users) || users.length === 0 || users.length > MAX_INVITES || !users.every((u): u is string => typeof u === "string")) return null;
  const inCall = inCallIds(call);
  const members = new Set(notJoinedMembers({ guest: false }, roomOf(call.chatRoomId), inCall));
  const people = offered.get(call) ?? new Set<string>();
  const fine = users.every((u) => !inCall.has(u) && !isBot(u) && (members.has(u) || people.has(u)));
  return fine ? [...new Set(users)] : null;
}

/**
 * A guest's line the call window read, to be kept in the group: only while the user is the
 * meeting's host, from someone in the call who is not a member of the group (a member writes there
 * themselves). Null otherwise.
 */
export function guestLine(call: ActiveCall, event: { mid?: unknown; text?: unknown; user_id?: unknown; name?: unknown }): { mid: string; sender: string; name: string; text: string } | null {
  const { mid, text, user_id: sender, name } = event;
  if (call.mode !== "meeting" || call.guest || call.meta.host !== myId()) return null;
  if (typeof mid !== "string" || !mid || mid.length > 64 || typeof text !== "string" || !text.trim() || typeof sender !== "string") return null;
  if (![...call.remotes].some((identity) => userIdFromIdentity(identity) === sender)) return null;
  if (roomOf(call.chatRoomId)?.getMember(sender)?.membership === "join") return null;
  return { mid, sender, name: typeof name === "string" && name.trim() ? name.trim().slice(0, 64) : userName(sender), text };
}
