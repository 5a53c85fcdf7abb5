import { useEffect, useState } from "react";
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { t } from "../shell/i18n";
import { apiBase } from "./index";
import { authFetch } from "./gateway";
import { onSessionSwitch } from "./sessions";

export const ANNOUNCEMENT_EVENT = "com.dovrask.announcement";
export const INVITE_REQUEST_EVENT = "com.dovrask.invite_request";
export const DISSOLVED_EVENT = "com.dovrask.dissolved";

export type GroupRole = "owner" | "admin" | "member";

// Getters, so a language pack that loads after this module still names the roles.
export const ROLE_LABELS: Readonly<Record<GroupRole, string>> = {
  get owner() {
    return t("群主", "Owner");
  },
  get admin() {
    return t("管理员", "Admin");
  },
  get member() {
    return t("成员", "Member");
  },
};

export interface PowerLevels {
  users?: Record<string, unknown>;
  users_default?: unknown;
  events_default?: unknown;
  state_default?: unknown;
  events?: Record<string, unknown>;
  invite?: unknown;
  kick?: unknown;
  ban?: unknown;
  redact?: unknown;
  notifications?: { room?: unknown };
}

export interface GroupPermissions {
  edit_info: boolean;
  announce: boolean;
  kick: boolean;
  invite: boolean;
  mention_all: boolean;
  set_admin: boolean;
  change_settings: boolean;
  is_owner: boolean;
  request_invite: boolean;
}

export interface GroupSettings {
  info_admin_only: boolean;
  mention_all_admin_only: boolean;
  history_visible: boolean;
  join_approval: boolean;
}

export interface Announcement {
  id: string;
  text: string;
  [key: string]: unknown;
}

export interface InviteRequest {
  userId: string;
  by: string;
  ts: number;
}

export interface OrgRules {
  create_group: "all" | "admins";
  max_members: number;
  mention_all: "group" | "group_admins" | "org_admins";
  recall_minutes: number;
  is_org_admin: boolean;
}

export const DEFAULT_ORG_RULES: OrgRules = {
  create_group: "all",
  max_members: 0,
  mention_all: "group",
  recall_minutes: 1440,
  is_org_admin: false,
};

const OLD_VERSIONS = new Set(["1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"]);

function stateEvent(room: Room, type: string, key = ""): MatrixEvent | null {
  return room.currentState.getStateEvents(type, key) ?? null;
}

const asInt = (v: unknown): number | undefined => (typeof v === "number" && Number.isInteger(v) ? v : undefined);

export function powerLevels(room: Room): PowerLevels {
  const content = stateEvent(room, "m.room.power_levels")?.getContent();
  return content && typeof content === "object" ? (content as PowerLevels) : {};
}

export function roomCreators(room: Room): Set<string> {
  const creators = new Set<string>();
  const create = stateEvent(room, "m.room.create");
  if (!create) return creators;
  const version = String(create.getContent().room_version ?? "1");
  if (OLD_VERSIONS.has(version)) return creators;
  const sender = create.getSender();
  if (sender) creators.add(sender);
  const extra = create.getContent().additional_creators;
  if (Array.isArray(extra)) for (const id of extra) if (typeof id === "string") creators.add(id);
  return creators;
}

export function powerOf(room: Room, userId: string): number {
  if (roomCreators(room).has(userId)) return Infinity;
  const pl = powerLevels(room);
  return asInt(pl.users?.[userId]) ?? asInt(pl.users_default) ?? 0;
}

export function roleFromPower(power: number): GroupRole {
  return power >= 100 ? "owner" : power >= 50 ? "admin" : "member";
}

export function roleOf(room: Room, userId: string): GroupRole {
  return roleFromPower(powerOf(room, userId));
}

export function requiredLevel(room: Room, eventType: string): number {
  const pl = powerLevels(room);
  return asInt(pl.events?.[eventType]) ?? asInt(pl.state_default) ?? 50;
}

function levelOf(pl: PowerLevels, key: "invite" | "kick", fallback: number): number {
  return asInt(pl[key]) ?? fallback;
}

const mentionAllLevel = (pl: PowerLevels) => asInt(pl.notifications?.room) ?? 50;

export function groupPermissions(room: Room, userId: string): GroupPermissions {
  const p = powerOf(room, userId);
  const pl = powerLevels(room);
  const changeSettings = p >= requiredLevel(room, "m.room.power_levels");
  return {
    edit_info: p >= requiredLevel(room, "m.room.name"),
    announce: p >= requiredLevel(room, ANNOUNCEMENT_EVENT),
    kick: p >= levelOf(pl, "kick", 50),
    invite: p >= levelOf(pl, "invite", 0),
    mention_all: p >= mentionAllLevel(pl),
    set_admin: changeSettings,
    change_settings: changeSettings,
    is_owner: p >= 100,
    request_invite: p >= requiredLevel(room, INVITE_REQUEST_EVENT),
  };
}

export function groupSettings(room: Room): GroupSettings {
  const pl = powerLevels(room);
  const visibility = stateEvent(room, "m.room.history_visibility")?.getContent().history_visibility ?? "shared";
  return {
    info_admin_only: requiredLevel(room, "m.room.name") >= 50,
    mention_all_admin_only: mentionAllLevel(pl) >= 50,
    history_visible: visibility === "shared" || visibility === "world_readable",
    join_approval: levelOf(pl, "invite", 0) >= 50,
  };
}

export function currentAnnouncement(room: Room): Announcement | null {
  const content = stateEvent(room, ANNOUNCEMENT_EVENT)?.getContent();
  return content && content.id && content.text ? (content as Announcement) : null;
}

export function pendingInviteRequests(room: Room): InviteRequest[] {
  const out: InviteRequest[] = [];
  for (const ev of room.currentState.getStateEvents(INVITE_REQUEST_EVENT)) {
    const key = ev.getStateKey() ?? "";
    const content = ev.getContent();
    if (content.status !== "pending" || !key.startsWith("invite:")) continue;
    const userId = key.slice("invite:".length);
    const membership = room.getMember(userId)?.membership;
    if (membership === "join" || membership === "invite") continue;
    out.push({
      userId,
      // Any member may write a request once join approval is on, so its content cannot name the inviter.
      by: ev.getSender() ?? "",
      ts: typeof content.ts === "number" ? content.ts : ev.getTs(),
    });
  }
  return out;
}

export function groupCreateOptions(creatorId: string) {
  return {
    room_version: "11",
    power_level_content_override: {
      users: { [creatorId]: 100 },
      users_default: 0,
      events_default: 0,
      state_default: 50,
      invite: 0,
      kick: 50,
      ban: 50,
      redact: 50,
      notifications: { room: 50 },
      events: {
        "m.room.name": 50,
        "m.room.avatar": 50,
        "m.room.topic": 50,
        [ANNOUNCEMENT_EVENT]: 50,
        "m.room.power_levels": 100,
        "m.room.history_visibility": 100,
        "m.room.join_rules": 100,
        "m.room.encryption": 100,
        "m.room.server_acl": 100,
        "m.room.tombstone": 100,
        [DISSOLVED_EVENT]: 100,
      },
    },
  };
}

// ---- organisation rules ---------------------------------------------------

export const ORG_RULES_TTL_MS = 300_000;

interface RulesCache {
  rules: OrgRules;
  fetchedAt: number | null;
  inFlight: Promise<OrgRules> | null;
  generation: number;
}

const cache: RulesCache = { rules: { ...DEFAULT_ORG_RULES }, fetchedAt: null, inFlight: null, generation: 0 };
let switchBound = false;
const rulesListeners = new Set<() => void>();

function bindSwitch(): void {
  if (switchBound) return;
  switchBound = true;
  onSessionSwitch(() => {
    // A reply still in flight belongs to the previous account; the generation drops it.
    cache.generation++;
    cache.rules = { ...DEFAULT_ORG_RULES };
    cache.fetchedAt = null;
    cache.inFlight = null;
    rulesListeners.forEach((l) => l());
  });
}

function readRules(body: unknown): OrgRules {
  const reply = (body ?? {}) as { rules?: Record<string, unknown>; is_org_admin?: unknown };
  const got = reply.rules && typeof reply.rules === "object" ? reply.rules : {};
  const rules: OrgRules = { ...DEFAULT_ORG_RULES, is_org_admin: reply.is_org_admin === true };
  if (got.create_group === "all" || got.create_group === "admins") rules.create_group = got.create_group;
  if (got.mention_all === "group" || got.mention_all === "group_admins" || got.mention_all === "org_admins") {
    rules.mention_all = got.mention_all;
  }
  const count = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v >= 0 ? v : undefined);
  rules.max_members = count(got.max_members) ?? rules.max_members;
  rules.recall_minutes = count(got.recall_minutes) ?? rules.recall_minutes;
  return rules;
}

const rulesFresh = () => cache.fetchedAt !== null && Date.now() - cache.fetchedAt < ORG_RULES_TTL_MS;

export function fetchOrgRules(force = false): Promise<OrgRules> {
  bindSwitch();
  if (!force && rulesFresh()) return Promise.resolve(cache.rules);
  if (cache.inFlight) return cache.inFlight;
  const generation = cache.generation;
  const request = (async () => {
    try {
      const res = await authFetch(`${apiBase}/_dovrask/directory/rules`);
      if (generation !== cache.generation) return cache.rules;
      if (res.ok) cache.rules = readRules(await res.json());
      cache.fetchedAt = Date.now();
    } catch {
      // Network trouble: the last good rules stay and the next use asks again.
      if (generation === cache.generation) cache.fetchedAt = null;
    } finally {
      if (generation === cache.generation) cache.inFlight = null;
    }
    rulesListeners.forEach((l) => l());
    return cache.rules;
  })();
  cache.inFlight = request;
  return request;
}

export function orgRulesNow(): OrgRules {
  bindSwitch();
  // Answers at once with what it has; stale rules are asked for again in the background.
  if (!rulesFresh() && !cache.inFlight) void fetchOrgRules();
  return cache.rules;
}

export function recallWindowMs(): number {
  return orgRulesNow().recall_minutes * 60_000;
}

export function useOrgRules(): OrgRules {
  const [rules, setRules] = useState<OrgRules>(() => orgRulesNow());
  useEffect(() => {
    let live = true;
    const update = () => live && setRules(cache.rules);
    rulesListeners.add(update);
    void fetchOrgRules(true).then(update);
    return () => {
      live = false;
      rulesListeners.delete(update);
    };
  }, []);
  return rules;
}

export const GroupModel = {
  powerLevels, roomCreators, powerOf, roleOf, requiredLevel, groupPermissions, groupSettings,
  currentAnnouncement, pendingInviteRequests, groupCreateOptions, fetchOrgRules, orgRulesNow,
  recallWindowMs,
};
