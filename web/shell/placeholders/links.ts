// The one place where the kit and the layout reach modules of other folders. Until a module
// lands, its section holds a minimal stand-in with the same signature; switching over means
// replacing the section by a re-export.
import { createElement, useSyncExternalStore, type ReactElement } from "react";
import type { Room } from "matrix-js-sdk";
import { listSessions, type SessionRecord } from "../../core/index";

// ---- web/core/sessions, web/core/messageOps ----
export { getClient, getVersion, isReady, myId, resume, subscribe, switchSession } from "../../core/sessions";
export { summary } from "../../core/messageOps";
import { getVersion, myId, subscribe } from "../../core/sessions";

// ---- web/core/people ----
export { colorFor, directory, initials, mediaUrl, presenceOf, userAvatar, userName } from "../../core/people";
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
export const CLOUD: string = "";
export function cloudSession(): { token: string } | null {
  return null;
}
export async function enterOrg(slug: string): Promise<void> {
  void slug;
  throw new Error("当前部署没有开通自助注册");
}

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
const ORG_COLORS = ["#4f6bed", "#00a389", "#f5a623", "#e8590c", "#9b59b6", "#14a2c4", "#d6336c", "#2f9e44"];
export function OrgLogo({ org, size = 40 }: { org: { slug?: string; name?: string; avatar?: string }; size?: number }): ReactElement {
  let sum = 0;
  for (const ch of org.slug ?? "") sum += ch.charCodeAt(0);
  const style = { width: size, height: size, borderRadius: size * 0.28, flex: "none" as const };
  if (org.avatar) return createElement("img", { src: org.avatar, alt: "", style: { ...style, objectFit: "cover" } });
  return createElement(
    "div",
    { style: { ...style, background: ORG_COLORS[sum % 8], color: "#fff", display: "grid", placeItems: "center", fontSize: size * 0.42, fontWeight: 600 } },
    (org.name ?? "").trim().charAt(0).toUpperCase() || "?",
  );
}

// ---- web/ai/aiPolicy ----
export function aiInboxPending(): unknown[] {
  return [];
}
