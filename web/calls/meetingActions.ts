// What participants and the host do to a running meeting: raised hands, the "ctl" messages,
// ending the meeting for everyone, leaving as host, and inviting people (which turns a direct
// call into a meeting in a new group while the LiveKit room stays the direct chat's).
import { ConnectionState, type RemoteParticipant } from "livekit-client";
import { RING_LIFETIME_MS, userIdFromIdentity } from "../core/CallCodec";
import { createGroup } from "../core/conversations";
import { userName } from "../core/people";
import { getClient, myId } from "../core/sessions";
import { t } from "../shell/i18n";
import { linkCallGroup, postHostAction, setCallHand } from "./callApi";
import { endCall, hangUp, isMeetingHost, refOf, switchToMeeting } from "./CallEngine";
import { sendRecord, sendSignal } from "./callSignals";
import { activeCall, bump, endedCalls, showCallToast, type ActiveCall } from "./callStore";
import { hostAction } from "./hostActions";
import { earliestJoiner, isGuestParticipant } from "./roomMessages";
import { tellCallWindow } from "./callWindowLink";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function publish(call: ActiveCall, topic: string, data: Record<string, unknown>): void {
  // The call window holds the room of a call it carries: it sends the message there.
  if (call.external) return void tellCallWindow({ type: "publish", topic, data }).catch(() => undefined);
  if (call.lk.state !== ConnectionState.Connected) return;
  call.lk.localParticipant.publishData(new TextEncoder().encode(JSON.stringify(data)), { reliable: true, topic }).catch(() => undefined);
}

export { isGuestParticipant };

// ---- raised hands ---------------------------------------------------------------------------

export { byHand, handOf } from "./callLayout";

export async function setHandRaised(raised: boolean, toast?: string): Promise<void> {
  const call = activeCall();
  if (!call) return;
  try {
    // Participants cannot write their own attributes; the service sets the hand.
    await setCallHand(refOf(call), raised);
    if (toast) showCallToast(toast);
  } catch {
    showCallToast(t("操作失败", "Something went wrong"));
  }
  bump();
}

export function lowerHandOf(userId: string): void {
  const call = activeCall();
  if (!call || !isMeetingHost(call)) return;
  publish(call, "ctl", { type: "lower_hand", target: userId });
}

// Only the host may lower someone's hand, and only the direct call's peer may move it to a group.
export function onCtl(call: ActiveCall, data: Record<string, unknown>, participant: RemoteParticipant): void {
  const sender = userIdFromIdentity(participant.identity);
  if (data.type === "lower_hand" && data.target === myId() && sender === call.meta.host) {
    void setHandRaised(false, t("主持人已将你的手放下", "The host lowered your hand"));
  } else if (data.type === "upgrade" && call.mode === "direct" && sender === call.peer && typeof data.group_id === "string" && data.group_id.startsWith("!")) {
    switchToMeeting(call, data.group_id);
  }
}

// ---- ending and leaving ------------------------------------------------------------------------

export async function endMeetingForAll(): Promise<void> {
  const call = activeCall();
  if (!call || !isMeetingHost(call) || call.endingAll || call.closing) return;
  call.endingAll = true;
  bump();
  const text = t("已结束全员会议", "Ended the meeting for everyone");
  // The service writes the end record, with who ended it.
  try {
    await postHostAction(refOf(call), "end");
    endedCalls.add(call.callId);
    await endCall(call, null, text);
  } catch (e) {
    call.endingAll = false;
    // The call window's call has no room here: its end comes from there.
    if (!call.external && call.lk.state === ConnectionState.Disconnected) await endCall(call, null, text);
    else showCallToast(message(e) || t("结束会议失败", "Couldn’t end the meeting"));
    bump();
  }
}

/** Who gets the host role when the host leaves: the remote non-guest who joined first. */
export function nextHost(call: ActiveCall): RemoteParticipant | null {
  return earliestJoiner(call.lk.remoteParticipants.values(), myId());
}

export async function leaveAsHost(): Promise<void> {
  const call = activeCall();
  if (!call) return;
  const next = nextHost(call);
  if (next) await hostAction("transfer", userIdFromIdentity(next.identity), next.name || userName(userIdFromIdentity(next.identity)));
  hangUp();
}

// ---- inviting -------------------------------------------------------------------------------------

function roomOf(roomId: string) {
  try {
    return getClient().getRoom(roomId);
  } catch {
    return null;
  }
}

export function meetingGroupName(names: string[]): string {
  const joined = names.join("、");
  const cut = joined.length > 24 ? joined.slice(0, 24) + "…" : joined;
  return t("{names}的会议", "Meeting: {names}", { names: cut });
}

function ring(call: ActiveCall, roomId: string, invitees: string[]): Promise<unknown> {
  return sendSignal(roomId, {
    call_id: call.callId,
    kind: call.kind,
    mode: "meeting",
    caller: myId(),
    state: "ringing",
    invitees,
    lifetime: RING_LIFETIME_MS,
    started_at: call.meetingStartedAt,
    ...(roomId !== call.roomId ? { lk_room: call.roomId } : {}),
  });
}

async function upgrade(call: ActiveCall, invitees: string[]): Promise<void> {
  const me = myId();
  const dm = call.roomId;
  const peer = call.peer ?? "";
  const dmRoom = roomOf(dm);
  const group = await createGroup(meetingGroupName([me, peer, ...invitees].map((u) => userName(u, dmRoom))), [peer, ...invitees]);
  await linkCallGroup(refOf(call), group);
  switchToMeeting(call, group);
  publish(call, "ctl", { type: "upgrade", group_id: group });
  await sendRecord(dm, { call_id: call.callId, kind: call.kind, mode: "direct", caller: call.caller, state: "upgraded", group_id: group });
  await ring(call, group, invitees);
  await sendRecord(group, { call_id: call.callId, kind: call.kind, mode: "meeting", caller: me, state: "meeting_started", started_at: call.meetingStartedAt, lk_room: call.roomId }, userName(me));
}

async function inviteToMeeting(call: ActiveCall, invitees: string[]): Promise<void> {
  const room = roomOf(call.chatRoomId);
  for (const user of invitees) {
    const membership = room?.getMember(user)?.membership;
    if (membership !== "join" && membership !== "invite") await getClient().invite(call.chatRoomId, user);
  }
  await ring(call, call.chatRoomId, invitees);
}

export async function inviteToCall(users: string[]): Promise<void> {
  const call = activeCall();
  if (!call || call.phase !== "connected" || users.length === 0) return;
  if (call.guest) return showCallToast(t("访客不能邀请他人", "Guests can’t invite others"));
  if (call.mode === "meeting" && call.meta.locked && !isMeetingHost(call)) return showCallToast(t("会议已锁定，只有主持人可以邀请", "The meeting is locked. Only the host can invite"));
  const names = users.map((u) => userName(u, roomOf(call.chatRoomId))).join(t("、", ", "));
  try {
    if (call.mode === "direct") await upgrade(call, users);
    else await inviteToMeeting(call, users);
    showCallToast(t("已邀请 {names}", "Invited {names}", { names }));
  } catch (e) {
    showCallToast(t("邀请失败：{error}", "Couldn’t invite: {error}", { error: message(e) }));
  }
}
