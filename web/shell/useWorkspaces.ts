// The user's workspaces: the signed-in accounts merged with the cloud's workspace list. The
// layout's workspace rail, the workspace panel and the administration route read it.
import { useEffect, useSyncExternalStore } from "react";
import { currentSession, listSessions, lockedSessions, subscribeSessions, type SessionRecord } from "../core/index";
import { subscribe, switchSession } from "../core/sessions";
import { cloudSession, enterOrg, me, type CloudOrg } from "../onboarding/cloud";
import { serverPart } from "../core/userIds";

export interface WorkspaceEntry {
  key: string;
  session?: SessionRecord;
  org?: CloudOrg;
  current: boolean;
  slug: string;
  name: string;
  host: string;
  avatar?: string;
}

const stripScheme = (url: string | undefined) => (url ?? "").replace(/^https?:\/\//, "");

/**
 * Accounts first (each matched to its cloud workspace by user id), then accounts whose tokens could
 * not be read (shown as needing a sign-in), then cloud workspaces without an account.
 */
export function workspaceEntries(sessions: SessionRecord[], orgs: CloudOrg[], currentId: string, locked: SessionRecord[] = []): WorkspaceEntry[] {
  const entries: WorkspaceEntry[] = sessions.map((s) => {
    const org = orgs.find((o) => o.user_id === s.userId);
    return {
      key: s.userId,
      session: s,
      org,
      current: s.userId === currentId,
      slug: s.org?.slug || org?.slug || "",
      name: s.org?.name || org?.name || serverPart(s.userId) || s.userId,
      host: org?.host || stripScheme(s.homeserver),
      avatar: org?.avatar || s.org?.avatar || undefined,
    };
  });
  for (const s of locked) {
    if (entries.some((e) => e.key === s.userId)) continue;
    const org = orgs.find((o) => o.user_id === s.userId);
    entries.push({
      key: s.userId,
      org,
      current: false,
      slug: s.org?.slug || org?.slug || "",
      name: s.org?.name || org?.name || serverPart(s.userId) || s.userId,
      host: org?.host || stripScheme(s.homeserver),
      avatar: org?.avatar || s.org?.avatar || undefined,
    });
  }
  for (const org of orgs) {
    if (org.member_status !== "active" || org.status !== "active" || entries.some((e) => e.slug === org.slug)) continue;
    entries.push({ key: org.slug, org, current: false, slug: org.slug, name: org.name, host: org.host, avatar: org.avatar || undefined });
  }
  return entries;
}

// ---- the cloud list, shared by every reader ------------------------------------

let cloudOrgs: CloudOrg[] | null = null;
let cloudFor: string | null = null;
let cloudVersion = 0;
const cloudListeners = new Set<() => void>();

function subscribeCloud(fn: () => void): () => void {
  cloudListeners.add(fn);
  return () => cloudListeners.delete(fn);
}

function setCloud(list: CloudOrg[]): void {
  cloudOrgs = list;
  cloudVersion++;
  for (const fn of [...cloudListeners]) fn();
}

export function reloadWorkspaces(): Promise<void> {
  if (!cloudSession()) {
    setCloud([]);
    return Promise.resolve();
  }
  return me().then(
    (r) => setCloud(r.orgs),
    () => setCloud(cloudOrgs ?? []),
  );
}

export function useWorkspaces(): { entries: WorkspaceEntry[]; loading: boolean } {
  // Only the current account matters here, not every change of the chat core.
  useSyncExternalStore(subscribe, () => currentSession()?.userId ?? "");
  useSyncExternalStore(subscribeSessions, () => listSessions().length + ":" + lockedSessions().length);
  useSyncExternalStore(subscribeCloud, () => cloudVersion);
  const current = currentSession()?.userId ?? "";
  useEffect(() => {
    if (cloudFor === current) return;
    cloudFor = current;
    void reloadWorkspaces();
  }, [current]);
  return { entries: workspaceEntries(listSessions(), cloudOrgs ?? [], current, lockedSessions()), loading: cloudOrgs === null };
}

/** Opens a workspace: the account when signed in, else through the cloud. */
export function openWorkspace(entry: WorkspaceEntry): Promise<void> {
  return entry.session ? switchSession(entry.session.userId) : enterOrg(entry.slug);
}
