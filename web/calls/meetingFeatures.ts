// What acts on a running call: local media and devices, audio unblocking, the window's layout
// state, the service's "host" messages, host actions on join requests, and joining by link with
// its join request.
import { LocalAudioTrack, LocalVideoTrack, RoomEvent, Track, type RemoteParticipant } from "livekit-client";
import { MEETING_KEY, newCallId, userIdFromIdentity, type CallKind } from "../core/CallCodec";
import { userName } from "../core/people";
import { getClient, myId } from "../core/sessions";
import { t } from "../shell/i18n";
import { getKnock, postKnock, prefetchCallToken, type CallRef } from "./callApi";
import { deviceErrorText, joinMeeting, restoreCall } from "./CallEngine";
import { fakeMedia } from "./callMedia";
import { saveDevice, savedDevice } from "./savedDevices";
import { MEETING_CHAT_MAX, addChatLine } from "./meetingChat";
import { activeCall, bump, knockRequest, setKnock, showCallToast, type ActiveCall, type MeetingChatLine } from "./callStore";
import { pinIn, setBandwidthLevel, viewIn } from "./bandwidth";
import { hostNotice, isGuestParticipant, parseData } from "./roomMessages";
import { hostAction } from "./hostActions";
import { endMeetingForAll, handOf, inviteToCall, lowerHandOf, onCtl, setHandRaised } from "./meetingActions";
import { playTone } from "./tones";
import { listMediaDevices } from "./deviceMenu";
import { REACTION_MS, newReaction } from "./callKit";

export { endMeetingForAll, handOf, hostAction, inviteToCall, lowerHandOf, setBandwidthLevel, setHandRaised };

type DeviceKind = "audioinput" | "videoinput" | "audiooutput";

const KNOCK_POLL_MS = 2_000;
const KNOCK_GIVE_UP_MS = 600_000;

function code(e: unknown): string {
  const c = (e as { code?: unknown } | null)?.code;
  return typeof c === "string" ? c : "";
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

// ---- generated media for tests ----------------------------------------------------------

function fakeAudio(): MediaStreamTrack {
  const ac = new AudioContext();
  const osc = ac.createOscillator();
  const gain = ac.createGain();
  gain.gain.value = 0.05;
  const out = ac.createMediaStreamDestination();
  osc.frequency.value = 440;
  osc.connect(gain).connect(out);
  osc.start();
  return out.stream.getAudioTracks()[0]!;
}

function fakeVideo(): MediaStreamTrack {
  const canvas = document.createElement("canvas");
  canvas.width = 640;
  canvas.height = 360;
  const g = canvas.getContext("2d")!;
  let frame = 0;
  const draw = () => {
    frame++;
    g.fillStyle = `hsl(${(frame * 3) % 360} 60% 40%)`;
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.fillStyle = "#fff";
    g.font = "48px sans-serif";
    g.fillText(String(frame), 40, 200);
  };
  draw();
  setInterval(draw, 50);
  return canvas.captureStream(20).getVideoTracks()[0]!;
}

async function publishFake(call: ActiveCall, source: Track.Source, on: boolean): Promise<void> {
  const lp = call.lk.localParticipant;
  const pub = lp.getTrackPublication(source);
  if (pub?.track) {
    if (on) await pub.track.unmute();
    else await pub.track.mute();
    return;
  }
  if (!on) return;
  const track = source === Track.Source.Microphone ? new LocalAudioTrack(fakeAudio()) : new LocalVideoTrack(fakeVideo());
  await lp.publishTrack(track, { source });
}

// ---- local media ----------------------------------------------------------------------------

// A new device track is taken and published here rather than by the room, so that a call hung up
// while the permission prompt was open lets go of the device at once instead of after the publish
// timeout.
async function publishDevice(call: ActiveCall, source: Track.Source): Promise<void> {
  const lp = call.lk.localParticipant;
  const [track] = await lp.createTracks(source === Track.Source.Microphone ? { audio: true } : { video: true });
  if (!track) return;
  const over = () => call.closing || activeCall() !== call;
  if (over()) return void track.stop();
  const stop = () => track.stop();
  call.lk.once(RoomEvent.Disconnected, stop);
  try {
    await lp.publishTrack(track, { source });
  } catch (e) {
    track.stop();
    throw e;
  } finally {
    call.lk.off(RoomEvent.Disconnected, stop);
  }
  if (over()) track.stop();
}

async function setSource(source: Track.Source, on: boolean): Promise<void> {
  const call = activeCall();
  if (!call) return;
  const lp = call.lk.localParticipant;
  try {
    if (fakeMedia()) await publishFake(call, source, on);
    else if (on && !lp.getTrackPublication(source)?.track) await publishDevice(call, source);
    else if (source === Track.Source.Microphone) await lp.setMicrophoneEnabled(on);
    else await lp.setCameraEnabled(on);
  } catch (e) {
    if (!call.closing) call.notice = deviceErrorText(e);
  }
  bump();
}

export const setMicEnabled = (on: boolean) => setSource(Track.Source.Microphone, on);
export const setCameraEnabled = (on: boolean) => setSource(Track.Source.Camera, on);

/** The web view offers screen capture. */
export function canShareScreen(): boolean {
  return typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getDisplayMedia === "function";
}

/** The text for a failed screen share; none when the user closed the picker (refused permission). */
export function screenShareErrorText(e: unknown): string | null {
  if ((e as { name?: string } | null)?.name === "NotAllowedError") return null;
  return t("无法共享屏幕：{error}", "Can’t share screen: {error}", { error: e instanceof Error ? e.message : String(e) });
}

export async function setScreenShare(on: boolean): Promise<void> {
  const call = activeCall();
  if (!call) return;
  try {
    await call.lk.localParticipant.setScreenShareEnabled(on, { audio: true, selfBrowserSurface: "exclude", surfaceSwitching: "include", systemAudio: "include", contentHint: "detail" });
  } catch (e) {
    const text = screenShareErrorText(e);
    if (text) call.notice = text;
  }
  bump();
}

export function screenSharing(call: ActiveCall): boolean {
  const pub = call.lk.localParticipant.getTrackPublication(Track.Source.ScreenShare);
  return !!pub && !pub.isMuted;
}

/** Between the front and the back camera (phones). */
export async function flipCamera(): Promise<void> {
  const call = activeCall();
  const track = call?.lk.localParticipant.getTrackPublication(Track.Source.Camera)?.track;
  if (!call || !(track instanceof LocalVideoTrack)) return;
  const facing = track.mediaStreamTrack.getSettings().facingMode === "environment" ? "user" : "environment";
  try {
    await track.restartTrack({ facingMode: facing });
  } catch (e) {
    call.notice = deviceErrorText(e);
  }
  bump();
}

export function micEnabled(call: ActiveCall): boolean {
  const pub = call.lk.localParticipant.getTrackPublication(Track.Source.Microphone);
  return !!pub && !pub.isMuted;
}

export function cameraEnabled(call: ActiveCall): boolean {
  const pub = call.lk.localParticipant.getTrackPublication(Track.Source.Camera);
  return !!pub && !pub.isMuted;
}

export function activeDevice(kind: DeviceKind): string | undefined {
  return activeCall()?.lk.getActiveDevice(kind) ?? savedDevice(kind);
}

export async function switchDevice(kind: DeviceKind, deviceId: string): Promise<void> {
  saveDevice(kind, deviceId);
  const call = activeCall();
  if (!call) return;
  try {
    await call.lk.switchActiveDevice(kind, deviceId);
  } catch (e) {
    call.notice = deviceErrorText(e);
  }
  bump();
}

export async function enableAudioPlayback(): Promise<void> {
  const call = activeCall();
  if (!call) return;
  await call.lk.startAudio().catch(() => undefined);
  call.audioBlocked = !call.lk.canPlaybackAudio;
  bump();
}

// ---- layout state ------------------------------------------------------------------------

export function setView(view: ActiveCall["view"]): void {
  const call = activeCall();
  if (!call) return;
  viewIn(call, view);
  bump();
}

export function togglePin(identity: string): void {
  const call = activeCall();
  if (!call) return;
  pinIn(call, identity);
  bump();
}

export function togglePanel(panel: "members" | "chat"): void {
  const call = activeCall();
  if (!call) return;
  call.panel = call.panel === panel ? null : panel;
  if (call.panel === "chat") call.chatUnread = 0;
  bump();
}

// ---- the service's messages ----------------------------------------------------------------

export function onData(call: ActiveCall, payload: Uint8Array, participant: RemoteParticipant | undefined, topic: string | undefined, fromServer: boolean): void {
  const data = parseData(payload);
  if (!data) return;
  if (topic === "chat" && participant) return onChat(call, data, participant);
  if (topic === "ctl" && participant) return onCtl(call, data, participant);
  if (topic === "reaction" && participant) {
    if (typeof data.emoji === "string" && data.emoji) floatReaction(call, data.emoji, participant.name || userName(userIdFromIdentity(participant.identity)));
    return;
  }
  // Only the server speaks on "host": a participant's message on it is ignored.
  if (topic !== "host" || !fromServer) return;
  const notice = hostNotice(data, (id, carried) => [...call.lk.remoteParticipants.values()].find((p) => p.identity.startsWith(`${id}|`))?.name || carried || userName(id));
  if (!notice) return;
  showCallToast(notice.text);
  if (notice.chime) playTone("chime");
}

// ---- meeting chat ----------------------------------------------------------------------------

function onChat(call: ActiveCall, data: Record<string, unknown>, participant: RemoteParticipant): void {
  if (typeof data.mid !== "string" || !data.mid || typeof data.text !== "string") return;
  const sender = userIdFromIdentity(participant.identity);
  const line: MeetingChatLine = { mid: data.mid, sender, name: participant.name || userName(sender), text: data.text.slice(0, MEETING_CHAT_MAX), ts: Date.now(), guest: isGuestParticipant(participant) };
  keepLine(call, line);
}

// Guests cannot write to the group, so the host keeps their lines there for them.
function keepLine(call: ActiveCall, line: MeetingChatLine): void {
  if (addChatLine(call, line) && line.guest && call.meta.host === myId() && !call.guest) void saveChatLine(call, line);
}

/** A guest's line the desktop's call window read, kept with the call and, by its host, in the group. */
export function keepGuestChat(mid: string, sender: string, name: string, text: string): void {
  const call = activeCall();
  const cut = text.slice(0, MEETING_CHAT_MAX);
  if (call && mid && cut.trim()) keepLine(call, { mid, sender, name, text: cut, ts: Date.now(), guest: true });
}

async function saveChatLine(call: ActiveCall, line: MeetingChatLine): Promise<void> {
  const ref = { call_id: call.callId, mid: line.mid, ...(line.guest ? { guest: { user_id: line.sender, name: line.name } } : {}) };
  const body = line.guest ? `${line.name}（访客）：${line.text}` : line.text;
  try {
    await getClient().sendMessage(call.chatRoomId, { msgtype: "m.text", body, [MEETING_KEY]: ref } as never);
  } catch {
    showCallToast(t("消息未能存入群聊", "Couldn’t save the message to the group"));
  }
}

export function sendMeetingChat(text: string): void {
  const call = activeCall();
  const trimmed = text.trim().slice(0, MEETING_CHAT_MAX);
  if (!call || !trimmed) return;
  const me = myId();
  const line: MeetingChatLine = { mid: newCallId(), sender: me, name: call.lk.localParticipant.name || userName(me), text: trimmed, ts: Date.now(), guest: call.guest };
  addChatLine(call, line);
  if (call.phase === "connected") {
    const payload = new TextEncoder().encode(JSON.stringify({ mid: line.mid, text: line.text }));
    call.lk.localParticipant.publishData(payload, { reliable: true, topic: "chat" }).catch(() => undefined);
  }
  if (!call.guest) void saveChatLine(call, { ...line, guest: false });
}

/** A line the desktop's call window sent itself: kept with the call and saved into the group. */
export function keepMeetingChat(mid: string, text: string): void {
  const call = activeCall();
  const trimmed = text.trim().slice(0, MEETING_CHAT_MAX);
  if (!call || !mid || !trimmed || call.guest) return;
  const me = myId();
  const line: MeetingChatLine = { mid, sender: me, name: userName(me), text: trimmed, ts: Date.now(), guest: false };
  if (addChatLine(call, line)) void saveChatLine(call, line);
}

// ---- reactions -------------------------------------------------------------------------------

function floatReaction(call: ActiveCall, emoji: string, name: string): void {
  const reaction = newReaction(emoji, name);
  call.reactions = [...call.reactions.slice(-20), reaction];
  bump();
  setTimeout(() => {
    call.reactions = call.reactions.filter((r) => r.id !== reaction.id);
    bump();
  }, REACTION_MS);
}

export function sendReaction(emoji: string): void {
  const call = activeCall();
  if (!call || !emoji) return;
  floatReaction(call, emoji, call.lk.localParticipant.name || userName(myId()));
  if (call.phase !== "connected") return;
  const payload = new TextEncoder().encode(JSON.stringify({ emoji: emoji.slice(0, 8) }));
  call.lk.localParticipant.publishData(payload, { reliable: false, topic: "reaction" }).catch(() => undefined);
}

// ---- joining by link ------------------------------------------------------------------------

export async function openMeetingLink(link: { lkRoomId: string; callId: string; via?: string; kind: CallKind }): Promise<void> {
  const call = activeCall();
  if (call && call.phase !== "ended") {
    if (call.callId === link.callId) restoreCall();
    else showCallToast(t("你正在通话中，请先挂断", "You’re already in a call. Hang up first"));
    return;
  }
  const ref: CallRef = { room_id: link.lkRoomId, call_id: link.callId, ...(link.via && link.via !== link.lkRoomId ? { via: link.via } : {}) };
  try {
    await prefetchCallToken(ref);
  } catch (e) {
    const c = code(e);
    if (c === "DV_NOT_MEMBER") setKnock({ ref, kind: link.kind, status: "ask", error: "" });
    else if (c === "DV_LOCKED") setKnock({ ref, kind: link.kind, status: "locked", error: "" });
    else if (c === "DV_ENDED") setKnock({ ref, kind: link.kind, status: "ended", error: "" });
    else showCallToast(t("无法加入会议：{error}", "Can’t join the meeting: {error}", { error: message(e) }));
    return;
  }
  joinMeeting(link.lkRoomId, link.callId, link.kind, undefined, undefined, ref.via ?? link.lkRoomId);
}

export async function sendKnock(): Promise<void> {
  const request = knockRequest();
  if (!request || request.status === "sending" || request.status === "pending") return;
  const mine = { ...request, status: "sending" as const, error: "" };
  setKnock(mine);
  try {
    await postKnock(request.ref);
  } catch (e) {
    if (knockRequest() !== mine) return;
    const c = code(e);
    setKnock({ ...mine, status: c === "DV_LOCKED" ? "locked" : c === "DV_ENDED" ? "ended" : "error", error: c.startsWith("DV_") ? "" : message(e) });
    return;
  }
  if (knockRequest() !== mine) return;
  const pending = { ...mine, status: "pending" as const };
  setKnock(pending);
  const until = Date.now() + KNOCK_GIVE_UP_MS;
  const poll = async () => {
    if (knockRequest() !== pending) return;
    if (Date.now() > until) {
      setKnock({ ...pending, status: "error", error: t("主持人长时间未处理，请稍后再试", "The host didn’t respond. Try again later") });
      return;
    }
    try {
      const reply = await getKnock(pending.ref);
      if (knockRequest() !== pending) return;
      if (reply.status === "approved") {
        setKnock(null);
        joinMeeting(pending.ref.room_id, pending.ref.call_id, pending.kind, undefined, undefined, pending.ref.via ?? pending.ref.room_id);
        return;
      }
      if (reply.status === "denied" || reply.ended) {
        setKnock({ ...pending, status: reply.ended ? "ended" : "denied" });
        return;
      }
    } catch {
      // a failed poll is skipped
    }
    setTimeout(() => void poll(), KNOCK_POLL_MS);
  };
  setTimeout(() => void poll(), KNOCK_POLL_MS);
}

export function cancelKnock(): void {
  setKnock(null);
}

export const meetingFeatures = {
  canShareScreen,
  setScreenShare,
  flipCamera,
  sendMeetingChat,
  keepMeetingChat,
  keepGuestChat,
  sendReaction,
  setMicEnabled,
  setCameraEnabled,
  listMediaDevices,
  activeDevice,
  switchDevice,
  enableAudioPlayback,
  setView,
  togglePin,
  togglePanel,
  hostAction,
  endMeetingForAll,
  lowerHandOf,
  setHandRaised,
  handOf,
  inviteToCall,
  setBandwidthLevel,
  openMeetingLink,
  sendKnock,
  cancelKnock,
};
