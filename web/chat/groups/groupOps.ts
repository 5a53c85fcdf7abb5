// The group operations behind the group panel. All are plain Matrix requests; each throws the
// homeserver's error so the caller can show it, and the homeserver's power levels decide.
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { getClient } from "../../core/sessions";
import { localPart, profileOf } from "../../core/people";
import { bestScore, compareNames, fieldKey, nameQuery, SearchIndex, type NameKey } from "../../shell/names";
import { DISSOLVED_EVENT, INVITE_REQUEST_EVENT, powerLevels, powerOf, roomCreators, type PowerLevels } from "../../core/GroupModel";

export const DISSOLVED_TEXT = "群主已解散该群";
export const DISSOLVED_REASON = "群已解散";
export const FILE_PAGES = 10;
export const FILE_PAGE_SIZE = 100;
export const FILES_WANTED = 60;

const me = () => getClient().getUserId() ?? "";

export const setGroupName = (room: Room, name: string) => getClient().sendStateEvent(room.roomId, "m.room.name" as never, { name: name.trim() } as never, "");
export const setGroupTopic = (room: Room, topic: string) => getClient().sendStateEvent(room.roomId, "m.room.topic" as never, { topic: topic.trim() } as never, "");

export async function setGroupAvatar(room: Room, file: File): Promise<void> {
  const client = getClient();
  const { content_uri } = await client.uploadContent(file, { type: file.type || undefined, name: file.name });
  await client.sendStateEvent(room.roomId, "m.room.avatar" as never, { url: content_uri } as never, "");
}

/** Applies the change to a copy of the current power levels, so the room's state is never touched in place. */
export async function editPowerLevels(room: Room, change: (pl: PowerLevels & { users: Record<string, unknown> }) => void): Promise<void> {
  const copy = structuredClone(powerLevels(room)) as PowerLevels & { users: Record<string, unknown> };
  copy.users ??= {};
  change(copy);
  await getClient().sendStateEvent(room.roomId, "m.room.power_levels" as never, copy as never, "");
}

export const setAdmin = (room: Room, userId: string, on: boolean) =>
  editPowerLevels(room, (pl) => {
    if (on) pl.users[userId] = 50;
    else delete pl.users[userId];
  });

/** A room creator's power cannot be lowered, so handing over means leaving instead. */
export async function transferOwner(room: Room, userId: string): Promise<"swapped" | "left"> {
  const self = me();
  const creator = roomCreators(room).has(self);
  await editPowerLevels(room, (pl) => {
    pl.users[userId] = 100;
    if (!creator) pl.users[self] = 50;
  });
  if (!creator) return "swapped";
  await leaveGroup(room);
  return "left";
}

export const removeMember = (room: Room, userId: string, reason?: string) => getClient().kick(room.roomId, userId, reason);

export async function leaveGroup(room: Room): Promise<void> {
  const client = getClient();
  await client.leave(room.roomId);
  await client.forget(room.roomId).catch(() => undefined);
}

export async function dissolveGroup(room: Room): Promise<void> {
  const client = getClient();
  const self = me();
  // Without the notice the members would not know, so its failure stops everything.
  // Sent outside the client's retrying queue: a notice that went out late, after the failure was
  // shown, would announce a dissolution that never happened.
  const txn = "dissolve" + Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
  await client.http.authedRequest("PUT" as never, `/rooms/${encodeURIComponent(room.roomId)}/send/m.room.message/${txn}`, undefined, { msgtype: "m.notice", body: DISSOLVED_TEXT, [DISSOLVED_EVENT]: true });
  await client.sendStateEvent(room.roomId, DISSOLVED_EVENT as never, { by: self, ts: Date.now() } as never, "").catch(() => undefined);
  const mine = powerOf(room, self);
  const targets = room.getMembers().filter((m) => m.userId !== self && (m.membership === "join" || m.membership === "invite") && powerOf(room, m.userId) < mine);
  for (const m of targets) await client.kick(room.roomId, m.userId, DISSOLVED_REASON).catch(() => undefined);
  await leaveGroup(room);
}

const requestKey = (userId: string) => "invite:" + userId;

/** One person after another, past refusals: each person's outcome, so a second try can go to those that failed. */
export async function inviteMembers(room: Room, userIds: string[], direct: boolean): Promise<Array<{ userId: string; error?: unknown }>> {
  const client = getClient();
  const out: Array<{ userId: string; error?: unknown }> = [];
  for (const userId of userIds) {
    try {
      if (direct) await client.invite(room.roomId, userId);
      else await client.sendStateEvent(room.roomId, INVITE_REQUEST_EVENT as never, { status: "pending", by: me(), ts: Date.now() } as never, requestKey(userId));
      out.push({ userId });
    } catch (error) {
      out.push({ userId, error: error ?? new Error("invite failed") });
    }
  }
  return out;
}

export async function decideInviteRequest(room: Room, userId: string, approve: boolean): Promise<void> {
  const client = getClient();
  if (approve) await client.invite(room.roomId, userId);
  await client.sendStateEvent(room.roomId, INVITE_REQUEST_EVENT as never, { status: approve ? "approved" : "rejected", decided_by: me(), ts: Date.now() } as never, requestKey(userId));
}

export type GroupSettingKey = "info_admin_only" | "mention_all_admin_only" | "history_visible" | "join_approval";

export async function setGroupSetting(room: Room, key: GroupSettingKey, on: boolean): Promise<void> {
  if (key === "history_visible") {
    await getClient().sendStateEvent(room.roomId, "m.room.history_visibility" as never, { history_visibility: on ? "shared" : "joined" } as never, "");
    return;
  }
  const level = on ? 50 : 0;
  await editPowerLevels(room, (pl) => {
    pl.events = { ...pl.events };
    if (key === "info_admin_only") {
      for (const type of ["m.room.name", "m.room.avatar", "m.room.topic"]) pl.events[type] = level;
    } else if (key === "mention_all_admin_only") {
      pl.notifications = { ...pl.notifications, room: level };
    } else {
      pl.invite = level;
      // Members may always file requests; approval is what join approval adds.
      pl.events[INVITE_REQUEST_EVENT] = 0;
    }
  });
}

// ---- members ---------------------------------------------------------------------

export interface MemberEntry {
  userId: string;
  name: string;
  power: number;
  dept: string;
}

export function deptOf(userId: string): string {
  const p = profileOf(userId);
  const pick = (v: unknown) => (typeof v === "string" ? v.trim() : "");
  return pick(p?.["com.dovrask.dept"]) || pick(p?.["org.dovrask.dept"]);
}

const rank = (power: number) => (power >= 100 ? 0 : power >= 50 ? 1 : 2);

/** Owners, then admins, then members, each by name. */
export function sortMembers(list: MemberEntry[]): MemberEntry[] {
  return [...list].sort((a, b) => rank(a.power) - rank(b.power) || compareNames(a.name, b.name));
}

interface MemberKeys {
  keys: Array<NameKey | null>;
  dept: string;
}

// Made once per member list, so each key only compares prepared strings.
const memberIndexes = new WeakMap<MemberEntry[], SearchIndex<MemberEntry, MemberKeys>>();

/** Makes the list's index now, so the first key of a search finds it ready. */
export function prepareMembers(list: MemberEntry[]): SearchIndex<MemberEntry, MemberKeys> {
  let index = memberIndexes.get(list);
  if (!index?.current) {
    index = new SearchIndex(
      list,
      (m) => ({ keys: [fieldKey(m.name), fieldKey(localPart(m.userId))], dept: m.dept.toLowerCase() }),
      (q, e) => (bestScore(q, e.keys) > 0 || (e.dept !== "" && e.dept.includes(q.text)) ? 1 : 0),
    );
    memberIndexes.set(list, index);
  }
  return index;
}

export function filterMembers(list: MemberEntry[], query: string): MemberEntry[] {
  const q = nameQuery(query);
  return q ? prepareMembers(list).search(q).map((x) => x.item) : list;
}

// ---- files in chat ------------------------------------------------------------------

export type FileCategory = "image" | "video" | "doc" | "other";

export interface GroupFile {
  ev: MatrixEvent;
  id: string;
  name: string;
  msgtype: string;
  mime: string;
  size?: number;
  sender: string;
  ts: number;
  mxc: string;
}

const FILE_TYPES = new Set(["m.file", "m.image", "m.video", "m.audio"]);
const DOC_EXTENSIONS = new Set(["pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "md", "csv", "json", "key", "pages", "numbers", "rtf", "odt", "ods", "odp"]);
const DOC_MIME = ["pdf", "word", "excel", "sheet", "presentation", "text/"];

export function fileCategory(f: { msgtype: string; name: string; mime: string }): FileCategory {
  if (f.msgtype === "m.image") return "image";
  if (f.msgtype === "m.video") return "video";
  if (f.msgtype === "m.file") {
    const dot = f.name.lastIndexOf(".");
    const ext = dot >= 0 ? f.name.slice(dot + 1).toLowerCase() : "";
    const mime = f.mime.toLowerCase();
    if (DOC_EXTENSIONS.has(ext) || DOC_MIME.some((m) => mime.includes(m))) return "doc";
  }
  return "other";
}

export function fileEntry(ev: MatrixEvent, fallbackName: string): GroupFile | null {
  const c = ev.getContent();
  if (typeof c.msgtype !== "string" || !FILE_TYPES.has(c.msgtype) || typeof c.url !== "string") return null;
  if (c["m.relates_to"]?.rel_type === "m.replace") return null;
  const info = (c.info ?? {}) as { mimetype?: unknown; size?: unknown };
  const name = (typeof c.filename === "string" && c.filename) || (typeof c.body === "string" && c.body) || fallbackName;
  return {
    ev,
    id: ev.getId() ?? "",
    name,
    msgtype: c.msgtype,
    mime: typeof info.mimetype === "string" ? info.mimetype : "",
    ...(typeof info.size === "number" ? { size: info.size } : {}),
    sender: ev.getSender() ?? "",
    ts: ev.getTs(),
    mxc: c.url,
  };
}

const FILE_FILTER = JSON.stringify({ types: ["m.room.message"], contains_url: true, lazy_load_members: true });

export async function loadGroupFiles(room: Room, from: string | null = null, wanted = FILES_WANTED, fallbackName = "File"): Promise<{ files: GroupFile[]; next: string | null }> {
  const client = getClient();
  const files: GroupFile[] = [];
  let token = from;
  for (let page = 0; page < FILE_PAGES && files.length < wanted; page++) {
    const query: Record<string, string> = { dir: "b", limit: String(FILE_PAGE_SIZE), filter: FILE_FILTER };
    if (token) query.from = token;
    const reply = await client.http.authedRequest<{ chunk?: Array<Record<string, unknown>>; end?: string }>(
      "GET" as never,
      "/rooms/" + encodeURIComponent(room.roomId) + "/messages",
      query,
    );
    const chunk = reply.chunk ?? [];
    const mapper = client.getEventMapper();
    for (const raw of chunk) {
      const entry = fileEntry(mapper(raw as never), fallbackName);
      if (entry) files.push(entry);
    }
    if (!reply.end || chunk.length === 0) return { files, next: null };
    token = reply.end;
  }
  return { files, next: token };
}

/** The label of a file's date group: today, yesterday, this week, this month, else the month. */
export function fileDateGroup(ts: number, now: Date, monthLabel: (d: Date) => string, labels: { today: string; yesterday: string; week: string; month: string }): string {
  const day = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const d = new Date(ts);
  const days = Math.round((day(now) - day(d)) / 86_400_000);
  if (days <= 0) return labels.today;
  if (days === 1) return labels.yesterday;
  if (days < 7) return labels.week;
  if (d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth()) return labels.month;
  return monthLabel(d);
}
