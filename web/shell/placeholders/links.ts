// The one place where the kit and the layout reach modules of other folders. Until a module
// lands, its section holds a minimal stand-in with the same signature; switching over means
// replacing the section by a re-export.
import { useSyncExternalStore } from "react";
import type { Room } from "matrix-js-sdk";
import { listSessions, lockedSessions, type SessionRecord } from "../../core/index";

// ---- web/core/sessions, web/core/messageOps ----
export { getClient, getVersion, isReady, myId, resume, subscribe, switchSession } from "../../core/sessions";
export { summary } from "../../core/messageOps";
import { getVersion, myId, subscribe } from "../../core/sessions";

// ---- web/core/people ----
export { colorFor, directory, holdMedia, initials, mediaUrl, presenceOf, userAvatar, userName } from "../../core/people";
import type { PersonEntry as CorePerson } from "../../core/people";
/** People of partner workspaces carry their organisation's name. */
export type PersonEntry = CorePerson & { org?: string };

// ---- web/core/conversations ----
export { allUnread, isDone, isMarkedUnread, openDirect, orgUnread, roomTitle, setMarkedUnread, sortedConversations, totalUnread } from "../../core/conversations";
import { unreadBadge } from "../../core/conversations";
/** The room shows an unread count or dot in the list. */
export function hasUnreadBadge(room: Room): boolean {
  return unreadBadge(room).kind !== "none";
}

// ---- web/chat/matrixErrors ----
export function matrixErrorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// ---- web/shell/platform, web/shell/hello ----
export { isDesktopHost, isWindowsDesktop, isNativeApp, requestNotifyPermission, setUnreadCount, showNotification, type NotifyTarget } from "../platform";
export { helloGateway, trackFeature } from "../hello";

// ---- web/onboarding/cloud ----
export { CLOUD, cloudSession, enterOrg } from "../../onboarding/cloud";

// ---- web/chat/WorkspacePanel ----
export interface WorkspaceEntry {
  key: string;
  name: string;
  slug: string;
  host: string;
  avatar?: string;
  session?: SessionRecord;
  current: boolean;
}
export function useWorkspaces(): { entries: WorkspaceEntry[]; loading: boolean } {
  useSyncExternalStore(subscribe, getVersion);
  const sessions = listSessions();
  let me = "";
  try {
    me = myId();
  } catch {
    me = "";
  }
  const entry = (s: SessionRecord, usable: boolean): WorkspaceEntry => ({
    key: s.userId,
    name: s.org?.name ?? s.userId.split(":")[1] ?? s.userId,
    slug: s.org?.slug ?? "",
    host: (s.homeserver ?? "").replace(/^https?:\/\//, ""),
    avatar: s.org?.avatar,
    session: usable ? s : undefined,
    current: usable && s.userId === me,
  });
  // Accounts whose tokens could not be read are shown as needing a sign-in.
  const entries = [...sessions.map((s) => entry(s, true)), ...lockedSessions().map((s) => entry(s, false))];
  return { entries, loading: false };
}

// ---- web/onboarding/FormAtoms ----
export { OrgLogo } from "../../onboarding/FormAtoms";

// ---- web/ai/aiPolicy ----
export function aiInboxPending(): unknown[] {
  return [];
}

import { apiBase } from "../../core/index";
import { authFetch, gatewayReply } from "../../core/gateway";
import { getClient } from "../../core/sessions";
import { LANGS } from "../i18n";

// ---- web/ai (AI grants, policy, feed statistics) ----
export interface AiGrant {
  id: string;
  device_id?: string;
  revoked?: boolean;
}
export async function listAiGrants(): Promise<AiGrant[]> {
  return [];
}
export async function getAiPolicy(): Promise<{ paused: boolean }> {
  return { paused: false };
}
/** The AI feed's statistics line for narrow screens; empty until that feed lands. */
export function useAiFeedSummary(): string {
  return "";
}

// ---- web/chat/favorites ----
/** The number of favourites, unknown until that store lands. */
export function useFavoriteCount(): number | undefined {
  return undefined;
}

// ---- web/admin/manageApi ----
export interface AdminIdentity {
  role: "super" | "sub" | null;
  scope: Array<{ id: string; path: string }>;
  perms: string[];
}
export async function manageMe(): Promise<AdminIdentity> {
  return gatewayReply<AdminIdentity>(await authFetch(`${apiBase}/_dovrask/directory/manage/me`));
}

// ---- web/sites ----
export async function sitesInfo(): Promise<unknown> {
  throw new Error("sites service not available");
}
export async function listSites(_filter: "all"): Promise<unknown[]> {
  return [];
}

// ---- web/ai/assist (translation target and built-in AI state) ----
export const TRANSLATE_LANGS: ReadonlyArray<{ code: string; name: string }> = LANGS.map((l) => ({ code: l.code, name: l.name }));
export function readAssist(): { lang?: string; auto_rooms?: string[] } {
  try {
    return (getClient().getAccountData("com.dovrask.assist" as never)?.getContent() ?? {}) as { lang?: string; auto_rooms?: string[] };
  } catch {
    return {};
  }
}
export async function writeAssistData(patch: { lang?: string }): Promise<void> {
  await getClient().setAccountData("com.dovrask.assist" as never, { ...readAssist(), ...patch } as never);
}
export function bumpTranslation(): void {}
export interface AssistConfig {
  on: boolean;
  admin: boolean;
  model?: string;
}
export async function assistConfig(_refresh?: boolean): Promise<AssistConfig> {
  throw new Error("built-in AI not available");
}
