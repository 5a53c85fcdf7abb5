// What chat adds to the layout: its pages, the message menu's dialogs and favourites, scheduling and
// voice in the composer, cards, announcements, the group panel, partner badges and the search results.
import { lazy, Suspense } from "react";
import { isGroup, openDirect, totalUnread } from "../core/conversations";
import type { Feature } from "../shell/feature";
import { ChatIcon, ContactsIcon, StarIcon } from "../shell/Icons";
import { t } from "../shell/i18n";
import { routeSegments } from "../shell/route";
import { AnnouncementBar, AnnouncementCard, AnnouncementPopup, announcementKey, isTrustedAnnouncement, openGroupPanel } from "./groups/announcements";
import { ApprovalCard, approvalCardOf } from "./cards/ApprovalCard";
import { CARD_TYPE, InteractiveCard, isCardMessage } from "./cards/cards";
import { openPersonCard } from "./people/DirectoryClient";
import { addFavorite, isFavorite, removeFavorite } from "./find/FavoritesStore";
import { PanelInChat } from "./groups/GroupPanel";
import { ImageViewer } from "./timeline/ImageViewer";
import { renderLoginAlert } from "./cards/LoginAlertCard";
import { ForwardDialog, ReadersDialog } from "./actions/MessageDialogs";
import { HoverToolbar, MessageMenu, MessageSheet } from "./actions/MessageMenu";
import { ExternalMembersBanner, installPartners, PersonOrgBadge } from "./people/partners";
import { SavedListRows, SavedListSplash } from "./conversations/SavedListSplash";
import { NightHint, ScheduleButton, ScheduledStrip } from "./composer/ScheduledMessages";
import { VoiceSlot } from "./voice/VoiceSlot";

const GlobalSearch = lazy(() => import("./find/GlobalSearch"));

export const chatFeature = {
  name: "chat",
  lists: {
    // Announcements, then interactive cards; approval notices carry `app` and from a bot we do not trust stay plain text.
    rowBodies: [
      [10, (event, room) => (announcementKey(event) && isTrustedAnnouncement(event, room) ? <AnnouncementCard event={event} /> : null)],
      [20, (event, room) => (isCardMessage(event) && !("app" in event.getContent()[CARD_TYPE]) ? <InteractiveCard event={event} room={room} /> : null)],
    ],
    bodies: [
      // Before every other kind, so a genuine login alert draws as its card.
      [10, renderLoginAlert],
      [40, (event) => {
        const card = approvalCardOf(event);
        return card ? <ApprovalCard event={event} card={card} /> : null;
      }],
    ],
    nameBadges: [[10, (userId) => <PersonOrgBadge userId={userId} />]],
    underHeader: [
      [10, (room) => <ExternalMembersBanner room={room} />],
      [30, (room) => isGroup(room) ? (
        <>
          <AnnouncementBar room={room} onOpen={() => openGroupPanel(room.roomId, "announcement")} />
          <AnnouncementPopup room={room} />
        </>
      ) : null],
    ],
    composerTop: [[10, (room) => <ScheduledStrip room={room} />]],
  },
  slots: {
    messageMenu: (event, room, at, close) => (at ? <MessageMenu event={event} room={room} at={at} close={close} /> : <MessageSheet event={event} room={room} close={close} />),
    toolbar: (event, room) => <HoverToolbar event={event} room={room} />,
    imageViewer: (room, images, start, locate, close) => <ImageViewer room={room} images={images} start={Math.max(0, images.indexOf(start))} onLocate={locate} onClose={close} />,
    readersDialog: (room, event, close) => <ReadersDialog room={room} event={event} close={close} />,
    forwardDialog: (event, done, close) => <ForwardDialog event={event} done={done} close={close} />,
    scheduler: (room, ui) => ({ button: <ScheduleButton room={room} ui={ui} />, hint: <NightHint room={room} ui={ui} /> }),
    voicePanel: (room, replyId, done) => <VoiceSlot kind="panel" room={room} replyId={replyId} done={done} />,
    holdToTalk: (room, replyId, sent) => <VoiceSlot kind="hold" room={room} replyId={replyId} done={(ok) => ok && sent()} />,
    groupPanel: (room, page, close) => <PanelInChat room={room} page={page} close={close} />,
    openPersonCard: (userId, at) => openPersonCard(userId, at),
    // The search results' module loads when first shown.
    searchResults: (query, open) => {
      const [s0, s1] = routeSegments();
      return (
        <Suspense fallback={null}>
          <GlobalSearch q={query} currentRoomId={s0 === "chat" && s1 ? s1 : undefined} onOpen={open}
            onOpenPerson={(userId) => void openDirect(userId).then((roomId) => open(roomId), () => undefined)} />
        </Suspense>
      );
    },
  },
  menu: {
    favorites: {
      has: (_room, event) => isFavorite(event),
      add: (room, event) => addFavorite(room, event),
      remove: (_room, event) => removeFavorite(event.getId() ?? ""),
    },
  },
  nav: [
    { key: "chat", rank: 10, tab: 10, icon: () => <ChatIcon />, label: () => t("消息", "Messages"), badge: totalUnread },
    { key: "contacts", rank: 30, tab: 20, icon: () => <ContactsIcon />, label: () => t("通讯录", "Contacts") },
    { key: "favorites", rank: 50, icon: () => <StarIcon />, label: () => t("收藏", "Favorites") },
  ],
  pages: {
    SavedListRows,
    SavedListSplash,
    ConversationList: lazy(() => import("./conversations/ConversationList")),
    ChatPane: lazy(() => import("./timeline/ChatView")),
    Favorites: lazy(() => import("./find/FavoritesPage")),
    ContactsPage: lazy(() => import("./people/ContactsPage")),
    OrgAdmin: lazy(() => import("./people/OrgAdminSheet")),
    CreateGroupDialog: lazy(() => import("./groups/CreateGroupDialog")),
    QuickSwitcher: lazy(() => import("./find/QuickSwitcher")),
    PersonCardHost: lazy(() => import("./people/PersonCard")),
    Watermark: lazy(() => import("./timeline/Watermark")),
  },
  // Which invitations the chat core joins by itself, and the partners' contacts, before the first sync.
  start: installPartners,
} satisfies Feature;
