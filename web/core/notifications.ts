import type { MatrixClient, MatrixEvent, Room } from "matrix-js-sdk";
import { t } from "../shell/i18n";
import { showNotification, type NotifyTarget } from "../shell/platform";
import { listSessions, type SessionRecord } from "./index";
import type { LiveClient } from "./LiveClient";
import type { BackgroundSync, PolledMessage } from "./BackgroundSync";
import { configureChatCore, currentLiveClient, getClient, openInOrg } from "./sessions";
import { isHiddenRelation, replyToId, summary } from "./messageOps";
import { preview, roomTitle } from "./conversations";
import { serverPart } from "./people";

export const SETTINGS_TYPE = "com.dovrask.settings";
export const NOTIFY_MAX_AGE_MS = 120_000;
export const POLLED_BODY_MAX = 200;
const VIA_KEY = "com.dovrask.via";

export interface QuietHours {
  on: boolean;
  from: string;
  to: string;
}

export interface Settings {
  quiet: QuietHours;
  [key: string]: unknown;
}

const DEFAULTS: Settings = { quiet: { on: false, from: "22:00", to: "08:00" } };

function readSettings(client: MatrixClient): Settings {
  const stored = client.getAccountData(SETTINGS_TYPE as never)?.getContent() ?? {};
  const quiet = stored.quiet && typeof stored.quiet === "object" ? stored.quiet : {};
  return { ...DEFAULTS, ...stored, quiet: { ...DEFAULTS.quiet, ...quiet } };
}

export function getSettings(): Settings {
  return readSettings(getClient());
}

export async function saveSettings(patch: Partial<Settings>): Promise<void> {
  const client = getClient();
  await client.setAccountData(SETTINGS_TYPE as never, { ...readSettings(client), ...patch } as never);
}

function minutesOf(text: unknown): number {
  const [h, m] = String(text ?? "").split(":");
  const hours = Number(h);
  const minutes = m === undefined || m === "" ? 0 : Number(m);
  return hours * 60 + minutes;
}

export function quietAt(quiet: QuietHours, date: Date): boolean {
  if (!quiet.on) return false;
  const m = date.getHours() * 60 + date.getMinutes();
  const from = minutesOf(quiet.from);
  const to = minutesOf(quiet.to);
  if (!Number.isFinite(from) || !Number.isFinite(to)) return false;
  return from <= to ? from <= m && m < to : m >= from || m < to;
}

export function inQuietHours(date: Date = new Date()): boolean {
  try {
    return quietAt(getSettings().quiet, date);
  } catch {
    return false;
  }
}

export function workspaceName(record: SessionRecord): string {
  return record.org?.name || serverPart(record.userId);
}

// The server's age, carried forward on our clock, is immune to a skewed device clock; without it
// the origin timestamp is all there is.
function eventAge(event: MatrixEvent): number {
  return typeof event.getAge() === "number" ? event.getLocalAge() : Date.now() - event.getTs();
}

function viaOf(content: Record<string, unknown> | undefined): Record<string, unknown> | null {
  const via = content?.[VIA_KEY];
  return via && typeof via === "object" ? (via as Record<string, unknown>) : null;
}

function replyPrefix(event: MatrixEvent, room: Room, me: string): string {
  const parentId = replyToId(event);
  const parent = parentId ? room.findEventById(parentId) : undefined;
  if (!parent || parent.getSender() !== me) return "";
  const via = viaOf(parent.getContent());
  if (!via) return "";
  const agent = typeof via.agent === "string" && via.agent ? via.agent : "AI";
  return t("[回复了你的 {agent} 代发的消息]", "[Reply to a message your {agent} sent]", { agent }) + " ";
}

function pageHasFocus(): boolean {
  try {
    return document.visibilityState === "visible" && document.hasFocus();
  } catch {
    return false;
  }
}

function raise(title: string, body: string, target: NotifyTarget, userId: string): void {
  const open = () => void openInOrg(userId, target.roomId, target.eventId);
  showNotification(title, body, open, target).catch((err: unknown) => console.warn("[notify]", err));
}

export function notifyLive(lc: LiveClient, event: MatrixEvent, room: Room): void {
  const me = lc.record.userId;
  if (!lc.liveReady || event.getSender() === me) return;
  if (eventAge(event) > NOTIFY_MAX_AGE_MS || isHiddenRelation(event)) return;
  if (!lc.client.getPushActionsForEvent(event)?.notify) return;
  if (inQuietHours()) return;

  const mark = viaOf(event.getContent()) ? "✦ " : "";
  const prefix = replyPrefix(event, room, me);
  const target: NotifyTarget = {
    kind: prefix ? "ai_reply" : "message",
    roomId: room.roomId,
    eventId: event.getId() ?? undefined,
    org: me,
  };
  const several = listSessions().length > 1;
  const isCurrent = currentLiveClient() === lc;
  let title: string;
  let body: string;
  if (isCurrent) {
    if (pageHasFocus()) return;
    title = roomTitle(room) + (several ? " · " + workspaceName(lc.record) : "");
    body = prefix + mark + preview(event, room);
  } else {
    const group = room.getJoinedMemberCount() > 2 || !!room.currentState.getStateEvents("m.room.name", "");
    const sender = event.getSender() ?? "";
    const who = room.getMember(sender)?.name || sender;
    title = room.name + " · " + workspaceName(lc.record);
    body = prefix + mark + (group ? who + ": " + summary(event) : summary(event));
  }
  raise(title, body, target, me);
}

export function notifyPolled(poller: BackgroundSync, message: PolledMessage & { ts?: number }): void {
  if (typeof message.ts === "number" && Date.now() - message.ts > NOTIFY_MAX_AGE_MS) return;
  if (inQuietHours()) return;
  const title = message.title + " · " + workspaceName(poller.record);
  const body = Array.from(message.body.replace(/\s+/g, " ")).slice(0, POLLED_BODY_MAX).join("");
  const userId = poller.record.userId;
  const target: NotifyTarget = { kind: "message", roomId: message.roomId, eventId: message.eventId, org: userId };
  raise(title, body, target, userId);
}

/** Hands the chat core its notification decisions, so messages notify before any chat page has loaded. */
export function installNotifications(): void {
  configureChatCore({ notifyLive, notifyPolled });
}
