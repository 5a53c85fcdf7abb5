// The one place where the kit and the layout reach modules of other folders. Until a module
// lands, its section holds a minimal stand-in with the same signature; switching over means
// replacing the section by a re-export.
import type { Room } from "matrix-js-sdk";
export { listSessions } from "../../core/index";

// ---- web/core/sessions, web/core/messageOps ----
export { getClient, getVersion, isReady, myId, resume, subscribe, switchSession } from "../../core/sessions";
export { summary } from "../../core/messageOps";

// ---- web/core/people ----
export { colorFor, directory, holdMedia, initials, mediaUrl, presenceOf, profileVersion, searchPeople, subscribeProfile, userAvatar, userName } from "../../core/people";
import type { PersonEntry as CorePerson } from "../../core/people";
/** People of partner workspaces carry their organisation's name. */
export type PersonEntry = CorePerson & { org?: string };

// ---- web/core/conversations ----
export { allUnread, isDone, isMarkedUnread, openDirect, orgUnread, roomTitle, setMarkedUnread, sortedConversations, storeOf, totalUnread } from "../../core/conversations";
import { unreadBadge } from "../../core/conversations";
/** The room shows an unread count or dot in the list. */
export function hasUnreadBadge(room: Room): boolean {
  return unreadBadge(room).kind !== "none";
}

// ---- web/chat/matrixErrors ----
export { matrixErrorText } from "../../chat/matrixErrors";

// ---- web/shell/platform, web/shell/hello ----
export { isDesktopHost, isWindowsDesktop, isMacDesktop, isNativeApp, requestNotifyPermission, setUnreadCount, showNotification, type NotifyTarget } from "../platform";
export { helloGateway, trackFeature } from "../hello";

// ---- web/onboarding/cloud ----
export { CLOUD, cloudSession, enterOrg } from "../../onboarding/cloud";

// ---- web/chat/WorkspacePanel ----
export { useWorkspaces, type WorkspaceEntry } from "../../chat/useWorkspaces";

// ---- web/onboarding/FormAtoms ----
export { OrgLogo } from "../../onboarding/FormAtoms";

// ---- web/ai/aiPolicy ----
export { aiInboxPending } from "../../ai/aiPolicy";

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

// ---- web/work/SitesApi ----
export { listSites, sitesInfo } from "../../work/SitesApi";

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
