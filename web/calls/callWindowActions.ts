// What the call window asks of the main window, whose session the call's service requests need.
import { userIdFromIdentity } from "../core/CallCodec";
import { userName } from "../core/people";
import { t } from "../shell/i18n";
import type { HostAction } from "./callApi";
import { callFeatures } from "./callFeatureSlot";
import { guestLine, invitable, peopleFor, rosterFor } from "./callRoster";
import { isCurrent, type ActiveCall } from "./callStore";
import { tellCallWindow, type CallWindowEvent } from "./callWindowLink";
import { saveDeviceLabel } from "./savedDevices";

export const tell = (message: Record<string, unknown>) => tellCallWindow(message).catch((e: unknown) => console.warn("[call] 通话窗口未收到", e));

// The host's actions the call window offers; the service checks that this user is the host.
const WINDOW_HOST_ACTIONS: HostAction[] = ["mute_all", "lock", "unlock"];
// Those on one member, who must be in the call, or on a join request the meeting has.
const WINDOW_MEMBER_ACTIONS: HostAction[] = ["mute", "remove", "transfer"];
const WINDOW_KNOCK_ACTIONS: HostAction[] = ["admit", "deny"];

// What the call window asks of what needs this window's session, each checked here: the service
// raises the hand (the call window sees it on its own participant), the meeting chat's lines are
// kept in the group, the host's actions go to the service, and people are rung in through the chat.
export function windowAction(call: ActiveCall, event: Extract<CallWindowEvent, { type: "action" }>, isHost: boolean): void {
  const action = event.host_action as HostAction;
  switch (event.action) {
    case "hand": {
      const toast = event.by_host && !event.raised ? t("主持人已将你的手放下", "The host lowered your hand") : undefined;
      void callFeatures().then((m) => m.setHandRaised(event.raised === true, toast));
      return;
    }
    case "chat":
      if (typeof event.mid === "string" && typeof event.text === "string") {
        const { mid, text } = event;
        void callFeatures().then((m) => m.keepMeetingChat(mid, text));
      }
      return;
    case "guest_chat": {
      const line = guestLine(call, event);
      if (line) void callFeatures().then((m) => m.keepGuestChat(line.mid, line.sender, line.name, line.text));
      return;
    }
    case "host": {
      const target = typeof event.target === "string" ? event.target : undefined;
      if (WINDOW_HOST_ACTIONS.includes(action)) void callFeatures().then((m) => m.hostAction(action));
      else if (WINDOW_MEMBER_ACTIONS.includes(action) && target && [...call.remotes].some((identity) => userIdFromIdentity(identity) === target)) {
        void callFeatures().then((m) => m.hostAction(action, target, userName(target)));
      } else if (WINDOW_KNOCK_ACTIONS.includes(action)) {
        const knock = call.meta.knocks.find((k) => k.user_id === target);
        if (knock) void callFeatures().then((m) => m.hostAction(action, knock.user_id, knock.name));
      }
      return;
    }
    case "end_all":
      // Only the host of the meeting in progress ends it for everyone; the service checks it again.
      if (isHost && call.phase === "connected") void callFeatures().then((m) => m.endMeetingForAll());
      return;
    case "roster":
      void tell(rosterFor(call));
      return;
    case "people": {
      const query = typeof event.query === "string" ? event.query : "";
      void peopleFor(call, query).then((people) => isCurrent(call) && tell({ type: "people", query, people }));
      return;
    }
    case "device":
      // A device picked in the call window is the next call's, found again by its label.
      if ((event.kind === "audioinput" || event.kind === "videoinput" || event.kind === "audiooutput") && typeof event.label === "string" && event.label && event.label.length <= 256) saveDeviceLabel(event.kind, event.label);
      return;
    case "invite": {
      const users = invitable(call, event.users);
      if (users) void callFeatures().then((m) => m.inviteToCall(users));
      return;
    }
  }
}
