// The main application: AppShell picks sign-in or the layout; MainLayout places every signed-in page.
import { isValidElement, Suspense, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import type { MatrixClient, Room } from "matrix-js-sdk";
import { t } from "./i18n";
import { loadPinyin } from "./names";
import { listSessions } from "../core/index";
import { allUnread, isDone, isMarkedUnread, openDirect, orgUnread, sortedConversations, storeOf, hasUnreadBadge } from "../core/conversations";
import { setMarkedUnread } from "../core/conversationWrites";
import { userName } from "../core/people";
import { getClient, isReady, myId, resume, subscribe } from "../core/sessions";
import { installFeatures, navEntries } from "./feature";
import { FEATURES, pages } from "./features";
import { helloGateway, trackFeature } from "./hello";
import { requestNotifyPermission, setUnreadCount } from "./platform";
import { Splash } from "./Splash";
import { chatRoute, isOnboardingRoute, routeSegments, routeSnapshot, subscribeRoute } from "./route";
import { ensureScheduledNotifier } from "./scheduledNotifier";
import { viewRoom } from "../core/slidingSync";
import { cachedList, subscribeListCache } from "../core/listCache";
import { SessionNotice } from "./SessionNotice";
import { UpdateBanner } from "./UpdateBanner";
import { useWorkspaces } from "./useWorkspaces";
import { APPLE, badgeText, CountBadge, railPadding, startWindowDrag, useWorkspaceSwitching, WorkspaceRail, WorkspaceSwitcher, type Workspaces } from "./WorkspaceRail";
import { Avatar, Toaster, ViewBoundary, useClientVersion, useHashRoute, useIsMobile } from "./ui";
import "./shell.css";

export { ColleaguePicker, ConfirmDialog, PromptDialog, Switch } from "./dialogs";
export { compareNames, matchScore, nameGroupLetter, nameInitials } from "./names";
export { badgeText, workspaceTitle } from "./WorkspaceRail";

// Pickers and the contacts page sort by pinyin; start loading the converter before anyone asks.
void loadPinyin();

// Before the first sync: the chat core's hooks, the invitations it joins by itself, the slots.
installFeatures(FEATURES);

const {
  Onboarding, SavedListRows, SavedListSplash, ConversationList, ChatPane, AiDrafts, AiFeed, Favorites, DrivePage, ContactsPage, WorkPage,
  MeMenu, SettingsPane, OrgConsole, OrgAdmin, CreateGroupDialog, QuickSwitcher, PersonCardHost, QrApproval, Watermark, CallLayer,
} = pages;
const NAV = navEntries(FEATURES);
const TABS = NAV.filter((entry) => entry.tab !== undefined).sort((a, b) => (a.tab ?? 0) - (b.tab ?? 0));

// ---------------------------------------------------------------- routes

export const ME_PAGES = ["profile", "ai", "notify", "devices", "appearance", "about"] as const;
export const ADMIN_TABS = ["structure", "admins", "import", "ai", "ai-audit", "visibility", "security", "rules", "storage", "audit"] as const;

export interface RouteView {
  s0: string;
  s1: string;
  s2: string;
  section: string;
  roomId?: string;
  eventId?: string;
  /** The Me page the menu marks; none for an unknown page. */
  mePage?: string;
  /** What the settings pane shows: the Me page, else the profile. */
  paneMePage: string;
  meSection?: string;
  adminTab?: string;
  orgAdminSlug?: string;
  /** A route that is replaced at once, without a history entry. */
  redirect?: string;
  feature?: string;
}

export function routeView(segments: string[], mobile: boolean): RouteView {
  const [s0 = "", s1 = "", s2 = ""] = segments;
  let section = s0 || "chat";
  if (s0 === "ai" || s0 === "ai-feed") section = "chat";
  else if (s0 === "favorites") section = mobile ? "me" : "chat";
  else if (s0 === "ai-apps") section = "me";
  const validMe = s0 === "me" && (ME_PAGES as readonly string[]).includes(s1);
  return {
    s0,
    s1,
    s2,
    section,
    roomId: s0 === "chat" && s1 ? s1 : undefined,
    eventId: s0 === "chat" && s1 && s2 ? s2 : undefined,
    mePage: validMe ? s1 : s0 === "me" && !s1 ? "profile" : undefined,
    paneMePage: validMe ? s1 : "profile",
    meSection: validMe && s2 ? s2 : undefined,
    adminTab: s0 === "admin" ? ((ADMIN_TABS as readonly string[]).includes(s1) ? s1 : "structure") : undefined,
    orgAdminSlug: s0 === "org-admin" && s1 ? s1 : undefined,
    redirect: s0 === "ai-apps" ? "me/ai/apps" : undefined,
    feature: featureName(s0, s1),
  };
}

function featureName(s0: string, s1: string): string | undefined {
  if (s0 === "ai-feed") return "ai_feed";
  if (s0 === "contacts" || s0 === "drive" || s0 === "favorites" || s0 === "admin") return s0;
  if (s0 === "work") return s1 ? `work_${s1}` : "work";
  if (s0 === "me" && s1 === "ai") return "ai_settings";
  return undefined;
}

export function windowTitle(total: number): string {
  return total > 0 ? `(${badgeText(total)}) Qevo` : "Qevo";
}

// ---------------------------------------------------------------- shortcuts

export type Shortcut =
  | { kind: "switcher" }
  | { kind: "settings" }
  | { kind: "step"; dir: 1 | -1; unread: boolean }
  | { kind: "workspace"; index: number };

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  isComposing?: boolean;
  defaultPrevented?: boolean;
}

/** `typing` is true while the focus is in a text field that holds text. */
export function shortcutOf(e: KeyLike, apple: boolean, typing: boolean): Shortcut | null {
  if (e.isComposing || e.defaultPrevented || e.key === "Process") return null;
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (mod && !e.altKey && !e.shiftKey && key === "k") return { kind: "switcher" };
  if (mod && key === ",") return { kind: "settings" };
  if (key === "ArrowUp" || key === "ArrowDown") {
    const dir = key === "ArrowUp" ? -1 : 1;
    if (e.altKey && !mod) return { kind: "step", dir, unread: e.shiftKey };
    if (mod && !e.altKey && !typing) return { kind: "step", dir, unread: e.shiftKey };
    return null;
  }
  const placeMod = apple ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
  if (placeMod && !e.altKey && !e.shiftKey && /^[1-9]$/.test(key)) return { kind: "workspace", index: Number(key) - 1 };
  return null;
}

function isTyping(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement) return target.value !== "";
  if (target instanceof HTMLInputElement) return !/^(checkbox|radio|button|submit|reset|range|color|file)$/.test(target.type) && target.value !== "";
  return target.isContentEditable && (target.textContent ?? "").trim() !== "";
}

/** The neighbour in `ids` of the open room, clamped at both ends; without an open room Down takes the first and Up the last. */
export function stepTarget(ids: string[], open: string | undefined, dir: 1 | -1): string | undefined {
  if (!ids.length) return undefined;
  const at = open ? ids.indexOf(open) : -1;
  if (at < 0) return dir > 0 ? ids[0] : ids[ids.length - 1];
  return ids[Math.min(ids.length - 1, Math.max(0, at + dir))];
}

function stepCandidates(open: string | undefined, unreadOnly: boolean): string[] {
  return sortedConversations()
    .filter((room) => room.roomId === open || (!isDone(room) && (!unreadOnly || hasUnreadBadge(room))))
    .map((room) => room.roomId);
}

// ---------------------------------------------------------------- AppShell

function currentClient(): MatrixClient | null {
  try {
    return getClient();
  } catch {
    return null;
  }
}

export default function AppShell() {
  const [phase, setPhase] = useState<"boot" | "ready" | "login">("boot");
  // Only a new current client (sign-in, switch, sign-out) redraws the shell.
  useSyncExternalStore(subscribe, currentClient);
  useSyncExternalStore(subscribeRoute, routeSnapshot);
  useEffect(() => {
    resume().then(
      (ok) => setPhase(ok ? "ready" : "login"),
      () => setPhase("login"),
    );
  }, []);
  const client = currentClient();
  const userId = client?.getUserId() ?? "";
  const signedOut = phase !== "boot" && !client;
  useEffect(() => {
    // The last account left: nothing unread is shown outside the page any more.
    if (!signedOut) return;
    document.title = windowTitle(0);
    setUnreadCount(0);
  }, [signedOut]);
  useEffect(() => {
    if (phase === "ready" && userId) helloGateway(userId);
  }, [phase, userId]);
  if (phase === "boot" && !client) return <SavedListSplash />;
  if (!client || isOnboardingRoute()) {
    return (
      <Suspense fallback={<Splash />}>
        <Onboarding />
      </Suspense>
    );
  }
  return (
    <>
      <MainLayout key={userId} />
      <Suspense fallback={null}>
        <CallLayer />
      </Suspense>
      <UpdateBanner />
    </>
  );
}

// ---------------------------------------------------------------- MainLayout

function Loading() {
  return <div style={{ height: "100%", display: "grid", placeItems: "center", color: "var(--ink-3)", fontSize: 13 }}>{t("加载中…", "Loading…")}</div>;
}

// Every page and panel has its own boundary, so a throw in one leaves the rest of the window working.
const lazyPage = (node: ReactNode, loading = false) => <ViewBoundary resetKey={viewKey(node)}><Suspense fallback={loading ? <Loading /> : null}>{node}</Suspense></ViewBoundary>;

function viewKey(node: ReactNode): unknown {
  return isValidElement(node) ? (node.key ?? node.type) : null;
}

// The other workspaces' unread figures (rails, title): the layout redraws only when one of them moves.
function otherFigures(): string {
  if (!isReady()) return "";
  const me = myId();
  const figures: number[] = [];
  for (const s of listSessions()) {
    if (s.userId === me) continue;
    const u = orgUnread(s.userId);
    figures.push(u.count, u.mentions, u.live ? 1 : 0);
  }
  return figures.join(",");
}

export function MainLayout() {
  const { segments, go } = useHashRoute();
  const mobile = useIsMobile();
  const view = routeView(segments, mobile);
  const [switcher, setSwitcher] = useState(false);
  const [newGroup, setNewGroup] = useState(false);
  const { entries } = useWorkspaces();
  const ready = useSyncExternalStore(subscribe, isReady);
  // The current workspace's totals come from its conversation store, at most once a frame.
  const store = storeOf();
  useSyncExternalStore(store.subscribeTotals, store.peekTotals);
  // Before the client holds its rooms, the figures saved with the list.
  useSyncExternalStore(subscribeListCache, () => cachedList(myId()));
  useSyncExternalStore(subscribe, otherFigures);
  const client = useSyncExternalStore(subscribe, currentClient);
  const total = ready ? allUnread() : 0;

  useEffect(() => {
    if (view.redirect) window.location.replace("#/" + view.redirect);
  }, [view.redirect]);

  useEffect(() => {
    if (ready) for (const feature of FEATURES) feature.ready?.();
  }, [ready]);

  useEffect(() => {
    document.title = windowTitle(total);
    setUnreadCount(total);
  }, [total]);

  useEffect(() => {
    const once = () => void requestNotifyPermission();
    document.addEventListener("click", once, { once: true, capture: true });
    return () => document.removeEventListener("click", once, { capture: true });
  }, []);

  useEffect(() => {
    if (view.feature) trackFeature(view.feature);
  }, [view.feature]);

  useEffect(() => {
    if (ready && client) ensureScheduledNotifier(client);
  }, [ready, client]);

  useEffect(() => {
    const open = () => setNewGroup(true);
    window.addEventListener("app:new-group", open);
    return () => window.removeEventListener("app:new-group", open);
  }, []);

  const room = useSyncExternalStore(subscribe, () => (view.roomId ? currentClient()?.getRoom(view.roomId) ?? null : null));
  useEffect(() => {
    if (client && view.roomId) viewRoom(client, view.roomId);
  }, [client, view.roomId]);
  useEffect(() => {
    if (room && isMarkedUnread(room)) setMarkedUnread(room, false).catch(() => undefined);
  }, [room]);

  // Key handling reads the latest render through a ref, so the listener is added once.
  const latest = useRef({ switcher, newGroup, mobile, entries, go });
  latest.current = { switcher, newGroup, mobile, entries, go };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const cut = shortcutOf(e, APPLE, isTyping(e.target));
      if (!cut) return;
      const now = latest.current;
      if (cut.kind === "switcher") setSwitcher((open) => !open);
      else if (cut.kind === "settings") now.go("me");
      else if (cut.kind === "step") {
        if (now.switcher || now.newGroup) return;
        // The address, not the last render: a quick second press may come before React has drawn the first.
        const open = routeView(routeSegments(), now.mobile).roomId;
        const next = stepTarget(stepCandidates(open, cut.unread), open, cut.dir);
        if (next && next !== open) now.go(`chat/${encodeURIComponent(next)}`);
      } else {
        const entry = now.entries[cut.index];
        if (now.mobile || !entry) return;
        if (!entry.current) void openWorkspace(entry);
      }
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- openWorkspace keeps its state in refs, so the first copy serves; the listener is added once
  }, []);

  const { workspaces, openWorkspace } = useWorkspaceSwitching(entries);

  const layers = (
    <>
      {view.adminTab && lazyPage(<OrgConsole tab={view.adminTab} onClose={() => go("me")} />)}
      {view.orgAdminSlug && lazyPage(<OrgAdmin slug={view.orgAdminSlug} onClose={() => go("me")} />)}
      {newGroup && lazyPage(<CreateGroupDialog onClose={() => setNewGroup(false)} onCreated={(roomId) => go(`chat/${encodeURIComponent(roomId)}`)} />)}
      {switcher && lazyPage(
        <QuickSwitcher
          onClose={() => setSwitcher(false)}
          onOpenRoom={(roomId) => go(`chat/${encodeURIComponent(roomId)}`)}
          onOpenPerson={(userId) => {
            openDirect(userId).then((roomId) => go(`chat/${encodeURIComponent(roomId)}`), () => undefined);
          }}
        />,
      )}
      {lazyPage(
        <PersonCardHost
          onMessage={(userId) => {
            openDirect(userId).then((roomId) => go(`chat/${encodeURIComponent(roomId)}`), () => undefined);
          }}
          onEditMe={() => go("me/profile")}
        />,
      )}
      {lazyPage(<QrApproval />)}
      {lazyPage(<Watermark />)}
      <SessionNotice />
      <Toaster />
    </>
  );

  return (
    <div data-layout={mobile ? "narrow" : "wide"} style={{ height: "100%", display: "flex", background: "var(--canvas)", color: "var(--ink)", overflow: "hidden" }}>
      {mobile ? <NarrowLayout view={view} room={room} go={go} workspaces={workspaces} /> : <WideLayout view={view} room={room} go={go} workspaces={workspaces} />}
      {layers}
    </div>
  );
}

interface LayoutProps {
  view: RouteView;
  room: Room | null;
  go: (path: string) => void;
  workspaces: Workspaces;
}

function roomPane(view: RouteView, room: Room | null, mobile: boolean, onBack?: () => void): ReactNode {
  if (!view.roomId) return null;
  if (!room) return <MissingRoom key={view.roomId} onBack={onBack} />;
  return lazyPage(<ChatPane key={room.roomId} room={room} eventId={view.eventId} mobile={mobile} onBack={onBack} />);
}

function WideLayout({ view, room, go, workspaces }: LayoutProps) {
  const list = (node: ReactNode) => <div className="wide-layout-list">{node}</div>;
  const main = (node: ReactNode) => <main style={{ flex: 1, minWidth: 0, minHeight: 0, background: "var(--surface)" }}>{node}</main>;
  const chatList = list(<ViewBoundary><Suspense fallback={<SavedListRows userId={myId()} />}><ConversationList activeRoomId={view.roomId} mobile={false} /></Suspense></ViewBoundary>);
  let body: ReactNode;
  if (view.s0 === "ai-feed") body = main(lazyPage(<AiFeed onOpenRoom={(id, eventId) => void (location.hash = chatRoute(id, eventId))} onSettings={() => go("me/ai/rules")} />));
  else if (view.section === "drive") body = main(lazyPage(<DrivePage path={view.s0 === "drive" ? [view.s1, view.s2].filter(Boolean) : []} mobile={false} />, true));
  else if (view.section === "contacts") body = <>{list(lazyPage(<ContactsPage mobile={false} />))}{main(<EmptyView />)}</>;
  else if (view.section === "work") body = main(lazyPage(<WorkPage />, true));
  else if (view.section === "me") {
    body = (
      <>
        {list(lazyPage(<MeMenu active={view.mePage} mobile={false} />))}
        {main(lazyPage(<SettingsPane key={view.paneMePage} page={view.paneMePage} section={view.meSection} />, true))}
      </>
    );
  } else {
    let pane: ReactNode = <EmptyView />;
    if (view.roomId) pane = roomPane(view, room, false);
    else if (view.s0 === "ai") pane = lazyPage(<AiDrafts onOpenRoom={(id) => go(`chat/${encodeURIComponent(id)}`)} onSettings={() => go("me/ai/rules")} />);
    else if (view.s0 === "favorites") pane = lazyPage(<Favorites />);
    body = <>{chatList}{main(pane)}</>;
  }
  return (
    <>
      {workspaces.show && <WorkspaceRail workspaces={workspaces} />}
      <NavRail view={view} go={go} />
      {body}
    </>
  );
}

function meName(): { id: string; name: string } {
  try {
    const id = myId();
    return { id, name: userName(id) };
  } catch {
    return { id: "", name: "" };
  }
}

export function NavRail({ view, go }: { view: RouteView; go: (path: string) => void }) {
  const me = meName();
  const keys = NAV.map((entry) => entry.key);
  const items = NAV.map((entry) => ({
    key: entry.key,
    path: entry.key,
    icon: entry.icon(),
    label: entry.label(),
    badge: entry.badge?.(),
    // A section's own entry; chat stays lit on its sub-pages that have no entry of their own (AI drafts).
    active: view.s0 === entry.key || (view.section === entry.key && !keys.includes(view.s0)),
  }));
  return (
    <nav className="drag-region nav-rail" aria-label={t("导航", "Navigation")} onMouseDown={startWindowDrag} style={{ paddingTop: railPadding() }}>
      <button type="button" title={`${me.name}（⌘,）`} onClick={() => go("me")} className="nav-rail-me">
        <Avatar id={me.id} name={me.name} size={36} />
      </button>
      {items.map((item) => (
        <button key={item.key} type="button" aria-current={item.active ? "page" : undefined} onClick={() => go(item.path)} className="nav-rail-item">
          {item.icon}
          <span className="nav-rail-label">{item.label}</span>
          {item.badge ? <CountBadge text={badgeText(item.badge)} style={{ position: "absolute", top: 2, right: 2 }} /> : null}
        </button>
      ))}
    </nav>
  );
}

function EmptyView() {
  const key = (text: string) => <kbd className="app-kbd">{text}</kbd>;
  return (
    <div style={{ height: "100%", display: "flex", flexDirection: "column", alignItems: "center", justifyContent: "center", gap: 16, color: "var(--ink-3)", fontSize: 14 }}>
      <img src="/favicon.svg" width={56} height={56} alt="" style={{ opacity: 0.3 }} />
      <div>{t("选择一个会话开始聊天", "Select a chat to start messaging")}</div>
      <div style={{ display: "flex", gap: 20, fontSize: 12 }}>
        <span>
          {key(APPLE ? "⌘" : "Ctrl")}
          {key("K")} {t("快速跳转", "Quick jump")}
        </span>
        <span>
          {key(APPLE ? "⌥" : "Alt")}
          {key("↑↓")} {t("切换会话", "Switch chats")}
        </span>
      </div>
    </div>
  );
}

export const MISSING_ROOM_WAIT_MS = 4000;

function MissingRoom({ onBack }: { onBack?: () => void }) {
  useClientVersion();
  const [late, setLate] = useState(false);
  useEffect(() => {
    const id = setTimeout(() => setLate(true), MISSING_ROOM_WAIT_MS);
    return () => clearTimeout(id);
  }, []);
  const gone = late && isReady();
  return (
    <div style={{ height: "100%", display: "flex", flexDirection: "column", background: "var(--surface)" }}>
      <div style={{ height: 56, flex: "none", display: "flex", alignItems: "center", gap: 8, padding: "0 16px", borderBottom: "1px solid var(--line)" }}>
        {onBack && (
          <button type="button" onClick={onBack} style={{ border: "none", background: "none", color: "var(--ink-2)", cursor: "pointer", font: "inherit" }}>
            {t("返回", "Back")}
          </button>
        )}
        <div className="skeleton" style={{ width: 140, height: 16 }} />
      </div>
      {gone ? (
        <div className="missing-room">{t("找不到这个会话，可能已退出或被移出", "Chat not found. You may have left or been removed")}</div>
      ) : (
        <div style={{ padding: 16, display: "flex", flexDirection: "column", gap: 16 }} aria-busy="true">
          {[0, 1, 2, 3].map((i) => (
            <div key={i} style={{ display: "flex", gap: 10, alignItems: "center" }}>
              <div className="skeleton" style={{ width: 36, height: 36, borderRadius: "50%", flex: "none" }} />
              <div style={{ flex: 1, display: "flex", flexDirection: "column", gap: 6 }}>
                <div className="skeleton" style={{ width: "30%", height: 12 }} />
                <div className="skeleton" style={{ width: `${60 + i * 8}%`, height: 12 }} />
              </div>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

// ---------------------------------------------------------------- narrow screens

const SECTION_TITLES: Record<string, () => string> = {
  chat: () => t("消息", "Messages"),
  contacts: () => t("通讯录", "Contacts"),
  work: () => t("工作台", "Workplace"),
  me: () => t("我", "Me"),
};

function NarrowLayout({ view, room, go, workspaces }: LayoutProps) {
  const full = (node: ReactNode) => <main style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", background: "var(--surface)" }}>{node}</main>;
  const toChat = () => go("chat");
  const toMe = () => go("me");
  if (view.roomId) return full(roomPane(view, room, true, toChat));
  if (view.s0 === "ai") return full(lazyPage(<AiDrafts onBack={toChat} onOpenRoom={(id) => go(`chat/${encodeURIComponent(id)}`)} onSettings={() => go("me/ai/rules")} />));
  if (view.s0 === "ai-feed") return full(lazyPage(<AiFeed onBack={toChat} onOpenRoom={(id) => go(`chat/${encodeURIComponent(id)}`)} onSettings={() => go("me/ai/rules")} />));
  if (view.s0 === "favorites") return full(lazyPage(<Favorites onBack={toMe} />));
  if (view.s0 === "me" && view.mePage && view.s1) return full(lazyPage(<SettingsPane key={view.s1} page={view.s1} section={view.meSection} onBack={toMe} />, true));
  if (view.section === "drive") {
    const path = [view.s1, view.s2].filter(Boolean);
    return (
      <div style={{ flex: 1, display: "flex", flexDirection: "column", minWidth: 0 }}>
        <div style={{ flex: 1, minHeight: 0 }}>{lazyPage(<DrivePage path={path} mobile />, true)}</div>
        {path.length === 0 && <TabBar view={view} go={go} />}
      </div>
    );
  }
  const section = SECTION_TITLES[view.section] ? view.section : "chat";
  let list: ReactNode = <ViewBoundary><Suspense fallback={<SavedListRows userId={myId()} />}><ConversationList mobile /></Suspense></ViewBoundary>;
  if (section === "contacts") list = lazyPage(<ContactsPage mobile />);
  else if (section === "work") list = lazyPage(<WorkPage />, true);
  else if (section === "me") list = lazyPage(<MeMenu mobile />);
  return (
    <div style={{ flex: 1, display: "flex", flexDirection: "column", minWidth: 0, background: "var(--surface)" }}>
      <header className="safe-top" style={{ flex: "none", borderBottom: "1px solid var(--line)" }}>
        <div style={{ height: 48, display: "flex", alignItems: "center", gap: 8, padding: "0 12px", position: "relative" }}>
          {workspaces.show && <WorkspaceSwitcher workspaces={workspaces} />}
          <div style={{ position: "absolute", left: "50%", transform: "translateX(-50%)", fontWeight: 600, fontSize: 16 }}>{SECTION_TITLES[section]()}</div>
        </div>
      </header>
      <div style={{ flex: 1, minHeight: 0, overflow: "hidden", display: "flex", flexDirection: "column" }}>{list}</div>
      <TabBar view={view} go={go} />
    </div>
  );
}

export function TabBar({ view, go }: { view: RouteView; go: (path: string) => void }) {
  const me = meName();
  const tabs: Array<{ key: string; icon: ReactNode; label: string; badge?: number }> = [
    ...TABS.map((entry) => ({ key: entry.key, icon: entry.icon(), label: entry.label(), badge: entry.badge?.() })),
    { key: "me", icon: <Avatar id={me.id} name={me.name} size={24} />, label: t("我", "Me") },
  ];
  const active = SECTION_TITLES[view.section] || view.section === "drive" ? view.section : "chat";
  return (
    <nav className="safe-bottom" aria-label={t("导航", "Navigation")} style={{ flex: "none", display: "flex", borderTop: "1px solid var(--line)", background: "var(--surface)" }}>
      {tabs.map((tab) => (
        <button key={tab.key} type="button" aria-current={active === tab.key ? "page" : undefined} onClick={() => go(tab.key)} className="tab-bar-item">
          {tab.icon}
          <span style={{ fontSize: 11 }}>{tab.label}</span>
          {tab.badge ? <CountBadge text={badgeText(tab.badge)} style={{ position: "absolute", top: 4, left: "calc(50% + 6px)" }} /> : null}
        </button>
      ))}
    </nav>
  );
}
