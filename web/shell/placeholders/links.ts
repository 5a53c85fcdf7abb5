// The one place where the kit and the layout reach modules of other folders. Until a module
// lands, its section holds a minimal stand-in with the same signature; switching over means
// replacing the section by a re-export.
import { useMemo, useSyncExternalStore } from "react";
import type { Room } from "matrix-js-sdk";
import { listSessions, type SessionRecord } from "../../core/index";
export { listSessions } from "../../core/index";

// ---- web/core/sessions, web/core/messageOps ----
export { getClient, getVersion, isReady, myId, resume, subscribe, switchSession } from "../../core/sessions";
export { summary } from "../../core/messageOps";
import { myId, subscribe } from "../../core/sessions";

// ---- web/core/people ----
export { colorFor, directory, initials, mediaUrl, presenceOf, profileVersion, subscribeProfile, userAvatar, userName } from "../../core/people";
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
// Changes only with the stored accounts or the current one, whatever else the chat core does.
function workspacesKey(): string {
  let me = "";
  try {
    me = myId();
  } catch {
    me = "";
  }
  return me + "\n" + JSON.stringify(listSessions());
}

export function useWorkspaces(): { entries: WorkspaceEntry[]; loading: boolean } {
  const key = useSyncExternalStore(subscribe, workspacesKey);
  return useMemo(() => workspacesOf(key), [key]);
}

function workspacesOf(key: string): { entries: WorkspaceEntry[]; loading: boolean } {
  const me = key.slice(0, key.indexOf("\n"));
  const sessions = listSessions();
  const entries = sessions.map((s) => ({
    key: s.userId,
    name: s.org?.name ?? s.userId.split(":")[1] ?? s.userId,
    slug: s.org?.slug ?? "",
    host: (s.homeserver ?? "").replace(/^https?:\/\//, ""),
    avatar: s.org?.avatar,
    session: s,
    current: s.userId === me,
  }));
  return { entries, loading: false };
}

// ---- web/onboarding/FormAtoms ----
export { OrgLogo } from "../../onboarding/FormAtoms";

// ---- web/ai/aiPolicy ----
export function aiInboxPending(): unknown[] {
  return [];
}
