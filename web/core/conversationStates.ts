// A conversation's pin, mute, marked-unread and done states: what the server holds, or a value
// still being written, until the server shows it or a newer event decides it.
import type { MatrixClient, MatrixEvent, Room } from "matrix-js-sdk";
import { TOUCH } from "./conversationStore";

export interface DoneInfo {
  done: boolean;
  at: number;
  by: unknown;
}

export type StateKind = "pin" | "mute" | "unread" | "done";

// Two signed-in accounts can share a room (partner rooms): each has its own pending values.
export const overrideKey = (kind: StateKind, room: Room): string => `${kind}:${room.myUserId}:${room.roomId}`;

export const optimisticOverride = new Map<string, boolean>();
const overrides = optimisticOverride;
// When each pending value was set, and whether its write has been answered.
export const pendingWrites = new Map<string, { at: number; settled: boolean }>();

// The pending value until the server shows it, or until the server's state for it arrives after
// the write was answered (whatever it says), or `overtaken` says a newer event decided it.
function withOverride(key: string, server: boolean, echo = false, overtaken = false): boolean {
  if (!overrides.has(key)) return server;
  const pending = overrides.get(key)!;
  if (pending === server || overtaken || (echo && pendingWrites.get(key)?.settled)) {
    overrides.delete(key);
    pendingWrites.delete(key);
    return server;
  }
  return pending;
}

export function pinnedState(room: Room, touched: number): boolean {
  return withOverride(overrideKey("pin", room), !!room.tags?.["m.favourite"], !!(touched & TOUCH.tags));
}

type RuleSummary = { room: boolean; override: boolean; muted: boolean };
const NO_RULES: RuleSummary = { room: false, override: false, muted: false };
// Indexed once per push-rules object: the client replaces the object whenever the rules change.
const ruleIndex = new WeakMap<object, Map<string, RuleSummary>>();

type GlobalRules = NonNullable<NonNullable<MatrixClient["pushRules"]>["global"]>;

export function ruleIndexOf(global: GlobalRules): Map<string, RuleSummary> {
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
  return index;
}

export function muteRules(client: MatrixClient, roomId: string): RuleSummary {
  const global = client.pushRules?.global;
  return (global && ruleIndexOf(global).get(roomId)) || NO_RULES;
}

export function mutedState(room: Room, touched: number): boolean {
  return withOverride(overrideKey("mute", room), muteRules(room.client, room.roomId).muted, !!(touched & TOUCH.rules));
}

function serverMarkedUnread(room: Room): boolean {
  const content = (room.getAccountData("m.marked_unread") ?? room.getAccountData("com.famedly.marked_unread"))?.getContent();
  return content?.unread === true;
}

export function markedUnreadState(room: Room, touched: number): boolean {
  return withOverride(overrideKey("unread", room), serverMarkedUnread(room), !!(touched & TOUCH.markedUnread));
}

export function doneInfo(room: Room): DoneInfo | null {
  const content = room.getAccountData("com.dovrask.done")?.getContent();
  if (!content || typeof content.done !== "boolean") return null;
  return { done: content.done, at: typeof content.at === "number" ? content.at : 0, by: content.by ?? "me" };
}

export function doneState(room: Room, touched: number, last: MatrixEvent | null): boolean {
  const key = overrideKey("done", room);
  const info = doneInfo(room);
  const lastTs = last?.getTs() ?? 0;
  // A message newer than the click decides, whether or not the mark has come back yet.
  const overtaken = lastTs > (pendingWrites.get(key)?.at ?? Infinity);
  return withOverride(key, !!info?.done && lastTs <= info.at, !!(touched & TOUCH.done), overtaken);
}
