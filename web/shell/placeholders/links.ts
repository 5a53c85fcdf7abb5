// The one place where the kit and the layout reach modules of other folders. Until a module
// lands, its section holds a minimal stand-in with the same signature; switching over means
// replacing the section by a re-export.
import type { Room } from "matrix-js-sdk";
export { listSessions } from "../../core/index";

// ---- web/core/sessions, web/core/messageOps ----
export { closeSessionNotice, getClient, getVersion, isReady, myId, resume, sessionNotice, subscribe, switchSession } from "../../core/sessions";
export { summary } from "../../core/messageOps";

// ---- web/core/people ----
export { colorFor, directory, holdMedia, initials, mediaUrl, presenceOf, profileVersion, searchPeople, subscribeProfile, userAvatar, userName } from "../../core/people";
import type { PersonEntry as CorePerson } from "../../core/people";
/** People of partner workspaces carry their organisation's name. */
export type PersonEntry = CorePerson & { org?: string };

// ---- web/core/conversations ----
export { allUnread, isDone, isMarkedUnread, openDirect, orgUnread, roomTitle, sortedConversations, storeOf, totalUnread } from "../../core/conversations";
export { setMarkedUnread } from "../../core/conversationWrites";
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

// ---- web/work/SitesApi ----
export { listSites, sitesInfo } from "../../work/SitesApi";

// ---- web/ai/assist (translation target) ----
export { notifyTranslationChanged as bumpTranslation, readAssistData as readAssist, targetLang, TRANSLATE_LANGS, writeAssistData } from "../../ai/translation";
