// The desktop call window's page: the host serves it in a browser of its own where the main
// window has no WebRTC. It gets only the media session (LiveKit address, call-scoped token, the
// call's ids and names) through the host's binding, and reports back what the main window keeps
// the records by. What needs the chat (inviting, the chat's earlier lines, the members of the
// group) the main window tells it, and checks what it asks.
import { useCallback, useEffect, useReducer, useState } from "react";
import { createRoot } from "react-dom/client";
import { DisconnectReason, EngineEvent, Room, RoomEvent, Track, type Participant, type RemoteParticipant, type RemoteTrackPublication } from "livekit-client";
import { newCallId, userIdFromIdentity } from "../core/CallCodec";
import type { PersonEntry } from "../core/people";
import { ready, t } from "../shell/i18n";
import { CopyLinkButton, EndButtonView, FloatingReactions, REACTION_MS, ReactionButton, RoundButton, ShareBarView, newReaction, pill, useAttachedTrack, type EndChoice } from "./callKit";
import { DeviceMenu, MediaToggle, listMediaDevices, type DeviceChoice, type DeviceKind } from "./deviceMenu";
import { deviceErrorText } from "./deviceErrors";
import type { MeetingChatLine } from "./callStore";
import { MeetingChatView, chatNote } from "./meetingChatView";
import { badgeCount, emptyMeta, handOf, orderParticipants, parseMetadata, speakerLayoutFor, unreadAfter } from "./callLayout";
import type { CallWindowSession } from "./callWindowLink";
import { applyVideoPolicy, pinIn, setCallBandwidth, startQualitySampler, viewIn, type VideoCall } from "./bandwidth";
import { ConnectionBanner, Grid, OneToOneView, PanelHead, Speaker, ViewSwitch, statusLine, type Stage } from "./callStage";
import { MembersList } from "./membersList";
import { addableOf, useAddPeople } from "./addPeople";
import { earliestJoiner, hostNotice, isGuestParticipant, parseData } from "./roomMessages";
import { playTone } from "./tones";
import "../shell/theme.css";
import "./calls.css";

declare global {
  interface Window {
    __qevoCall?: (payload: string) => void;
    __qevoCallDispatch?: (answer: { id?: string; ok?: boolean; value?: unknown; error?: string; event?: Record<string, unknown> }) => void;
  }
}

const pending = new Map<string, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
let counter = 0;

function send(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  const binding = window.__qevoCall;
  if (!binding) return Promise.reject(new Error("no host binding"));
  const id = String(++counter);
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    binding(JSON.stringify({ id, cmd, args }));
  });
}

// Everything the main window tells this page after its session, and what redraws the page.
const listeners = new Set<() => void>();
const changed = () => {
  for (const l of listeners) l();
};

/** The call as the main window knows it: its mode (a direct call may become a meeting), title, the group's members and a meeting's link. */
const roster = { mode: "", title: "", caller: "", guest: false, members: [] as string[], link: "" };
let people: PersonEntry[] | null = null;
let chat: MeetingChatLine[] = [];

const CHAT_MAX = 4_000;

// The chat button's count: lines that arrive while the panel is closed; the earlier lines read back do not count.
let chatOpen = false;
let unread = 0;

/** Adds a line unless its mid is there already; true when it was added. */
function addLine(line: MeetingChatLine, arrived = false): boolean {
  if (chat.some((l) => l.mid === line.mid)) return false;
  chat = [...chat, line].sort((a, b) => a.ts - b.ts).slice(-500);
  if (arrived) unread = unreadAfter(unread, line, chatOpen, session?.me ?? "");
  changed();
  return true;
}

const isText = (v: unknown): v is string => typeof v === "string";

function onMainWindow(event: Record<string, unknown>): void {
  if (event.type === "leave") void room?.disconnect();
  else if (event.type === "toast" && isText(event.text)) showToast(event.text);
  else if (event.type === "roster") {
    if (event.mode === "meeting" || event.mode === "direct") roster.mode = event.mode;
    if (isText(event.title)) roster.title = document.title = event.title;
    if (isText(event.caller)) roster.caller = event.caller;
    roster.guest = event.guest === true;
    roster.link = isText(event.link) ? event.link : "";
    if (Array.isArray(event.members)) roster.members = event.members.filter(isText);
    if (session && event.names && typeof event.names === "object") session.names = { ...session.names, ...(event.names as Record<string, string>) };
    changed();
  } else if (event.type === "people" && Array.isArray(event.people)) {
    people = (event.people as Array<Partial<PersonEntry>>).filter((p): p is PersonEntry => isText(p?.userId) && isText(p?.name));
    changed();
  } else if (event.type === "chat" && Array.isArray(event.lines)) {
    // The chat's earlier lines, read back from the group by the main window.
    for (const l of event.lines as Array<Partial<MeetingChatLine>>)
      if (isText(l?.mid) && isText(l.sender) && isText(l.name) && isText(l.text) && typeof l.ts === "number") addLine({ mid: l.mid, sender: l.sender, name: l.name, text: l.text.slice(0, CHAT_MAX), ts: l.ts, guest: l.guest === true });
  } else if (event.type === "publish" && event.topic === "ctl" && event.data && typeof event.data === "object") {
    // The main window's messages to the others in the room (a direct call turned into a meeting).
    publish("ctl", event.data as Record<string, string>, true);
  }
}

window.__qevoCallDispatch = (answer) => {
  if (answer.event) return onMainWindow(answer.event);
  const waiting = answer.id ? pending.get(answer.id) : undefined;
  if (!waiting) return;
  pending.delete(answer.id!);
  if (answer.ok) waiting.resolve(answer.value);
  else waiting.reject(new Error(answer.error ?? "refused"));
};

// The confirmations of what the main window did for this window, and this window's own notices.
let toast = "";
let toastTimer: ReturnType<typeof setTimeout> | undefined;
function showToast(text: string, ms = 2_500): void {
  toast = text;
  clearTimeout(toastTimer);
  if (text) toastTimer = setTimeout(() => showToast(""), ms);
  changed();
}

let room: Room | null = null;
let session: CallWindowSession | null = null;
let ended = false;
let joined = false;
// Asked of the main window by this window's host; the room's end then reads as that.
let endingAll = false;
// When the direct call's peer first showed up here: the call's duration runs from then.
let peerSince: number | undefined;
// The layout and bandwidth state of this window's room, as the main window's call keeps its own.
let stageState: VideoCall | null = null;

const report = (cmd: "call_update" | "call_ended" | "call_action", args: Record<string, unknown>) =>
  send(cmd, args).catch((e: unknown) => console.warn("[call] 主窗口未收到", e));

const ask = (action: string, fields: Record<string, unknown> = {}) => report("call_action", { action, ...fields });

function update(shared = false): void {
  if (!room || ended) return;
  void report("call_update", { connected: true, remotes: [...room.remoteParticipants.keys()], reconnecting: room.state === "reconnecting", metadata: room.metadata ?? "", ...(shared ? { shared } : {}) });
}

function end(reason: string, error?: string): void {
  if (ended) return;
  ended = true;
  void report("call_ended", { reason, ...(error ? { error } : {}) });
}

const REASONS: Partial<Record<DisconnectReason, string>> = {
  [DisconnectReason.PARTICIPANT_REMOVED]: "removed",
  [DisconnectReason.ROOM_DELETED]: "room_deleted",
  [DisconnectReason.DUPLICATE_IDENTITY]: "duplicate",
};

export function nameOf(userId: string): string {
  return session?.names?.[userId] ?? userId;
}

const participantName = (p: Participant) => p.name || nameOf(userIdFromIdentity(p.identity));

function Initials({ name, size = 28 }: { name: string; size?: number }) {
  return (
    <span className="call-page-initials" style={size === 28 ? undefined : { width: size, height: size, fontSize: Math.round(size / 2.2) }}>
      {name.slice(0, 1)}
    </span>
  );
}

function RemoteAudio({ participant }: { participant: Participant }) {
  const ref = useAttachedTrack<HTMLAudioElement>(participant.getTrackPublication(Track.Source.Microphone)?.track);
  return <audio ref={ref} autoPlay />;
}

type Reaction = ReturnType<typeof newReaction>;

function publish(topic: "reaction" | "chat" | "ctl", data: Record<string, string>, reliable: boolean): void {
  room?.localParticipant.publishData(new TextEncoder().encode(JSON.stringify(data)), { reliable, topic }).catch(() => undefined);
}

// The meeting's host, lock and join requests, as the call service keeps them in the LiveKit room.
const meetingState = () => parseMetadata(room?.metadata, emptyMeta());
const amHost = () => !!session?.me && meetingState().host === session.me;

// Those asking to join by the meeting's link, each let in or declined by the host.
function JoinRequests() {
  const { knocks } = meetingState();
  if (!amHost()) return null;
  return (
    <div style={{ position: "fixed", top: 56, right: 16, zIndex: 91, display: "grid", gap: 8, width: 300 }}>
      {knocks.map((k) => (
        <div key={k.user_id} data-knock={k.user_id} className="call-page-confirm" style={{ position: "static", transform: "none", width: "auto" }}>
          <div style={{ display: "flex", gap: 10, alignItems: "center" }}>
            <Initials name={k.name} />
            <div>
              <div style={{ fontWeight: 600 }}>{k.name}</div>
              <div style={{ fontSize: 12, color: "#c9ccd1" }}>{t("申请通过会议链接加入", "Requests to join via link")}</div>
            </div>
          </div>
          <div style={{ display: "flex", gap: 8, justifyContent: "flex-end" }}>
            <button type="button" onClick={() => hostAct("deny", k.user_id)} style={pill}>
              {t("拒绝｜通话", "Decline")}
            </button>
            <button type="button" onClick={() => hostAct("admit", k.user_id)} style={{ ...pill, background: "#3370ff" }}>
              {t("准许加入", "Let in")}
            </button>
          </div>
        </div>
      ))}
    </div>
  );
}

const hostAct = (hostAction: string, target?: string) => void ask("host", { host_action: hostAction, ...(target ? { target } : {}) });

/** Removing keeps the person out of this meeting for good: it asks first. */
function ConfirmRemove({ p, onClose }: { p: Participant; onClose: () => void }) {
  return (
    <div role="dialog" data-confirm="" className="call-page-confirm">
      <div>{t("将 {name} 移出会议？移出后不能再凭链接或群身份加入本次会议。", "Remove {name} from the meeting? They won’t be able to rejoin this meeting via link or group membership.", { name: participantName(p) })}</div>
      <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
        <button type="button" onClick={onClose} style={pill}>
          {t("取消", "Cancel")}
        </button>
        <button
          type="button"
          onClick={() => {
            hostAct("remove", userIdFromIdentity(p.identity));
            onClose();
          }}
          style={{ ...pill, background: "#f54a45" }}
        >
          {t("移出会议", "Remove from meeting")}
        </button>
      </div>
    </div>
  );
}

/** The add-people dialog over the main window's directory; the main window checks and rings whoever is picked. */
function AddPeople({ direct, inCall, onClose }: { direct: boolean; inCall: ReadonlySet<string>; onClose: () => void }) {
  const [query, setQuery] = useState("");
  // The main window lists the directory, and searches it for what is typed.
  useEffect(() => {
    const timer = setTimeout(() => void ask("people", { query }), query.trim() ? 250 : 0);
    return () => clearTimeout(timer);
  }, [query]);
  const rows = addableOf(people ?? [], inCall, query);
  const pick = useAddPeople({ direct, rows, loading: people === null, invite: (users) => ask("invite", { users }).then(() => undefined), onClose });
  return (
    <div role="dialog" aria-label={pick.title} className="call-page-confirm" style={{ top: "12%", width: 360 }}>
      <div style={{ fontWeight: 600 }}>{pick.title}</div>
      <input value={query} autoFocus placeholder={pick.placeholder} onChange={(e) => setQuery(e.target.value)} style={{ borderRadius: 6, border: "1px solid #3a3f47", background: "#15171b", color: "#fff", padding: "6px 8px" }} />
      <div data-add-people="" style={{ maxHeight: 300, overflowY: "auto", display: "grid", gap: 2 }}>
        {pick.empty ? (
          <div style={{ padding: 16, textAlign: "center", color: "#9aa0a6", fontSize: 13 }}>{pick.empty}</div>
        ) : (
          rows.map((p) => {
            const on = pick.picked.includes(p.userId);
            return (
              <button key={p.userId} type="button" role="checkbox" aria-checked={on} data-person={p.userId} onClick={() => pick.toggle(p.userId)} style={{ ...pill, background: on ? "rgba(51,112,255,.35)" : "none", justifyContent: "flex-start", gap: 8, padding: "6px 8px" }}>
                <span aria-hidden="true">{on ? "✓" : "○"}</span>
                <Initials name={p.name} />
                <span>{p.name}</span>
              </button>
            );
          })
        )}
      </div>
      <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
        <button type="button" onClick={onClose} style={pill}>
          {pick.cancelLabel}
        </button>
        <button type="button" disabled={pick.picked.length === 0 || pick.busy} onClick={pick.send} style={{ ...pill, background: "#3370ff", opacity: pick.picked.length === 0 || pick.busy ? 0.5 : 1 }}>
          {pick.inviteLabel}
        </button>
      </div>
    </div>
  );
}

// A device's failure, shown until the next one or a click; the call goes on without it.
let notice = "";
function showNotice(e: unknown): void {
  console.warn("[call] 设备操作失败", e);
  notice = deviceErrorText(e);
  changed();
}

// The devices of this window's own session. This browser's profile goes with the call, so the
// main window keeps the choice, by label: the ids are this profile's own.
const devices: DeviceChoice = {
  active: (kind) => room?.getActiveDevice(kind),
  pick: async (kind, deviceId) => {
    if (!room) return;
    try {
      await room.switchActiveDevice(kind, deviceId);
    } catch (e) {
      showNotice(e);
      return;
    }
    const label = (await listMediaDevices(kind)).find((d) => d.deviceId === deviceId)?.label;
    if (label) void ask("device", { kind, label });
  },
};

/** The id of the device of `kind` whose label the main window kept; none when it is not here. */
async function remembered(kind: DeviceKind): Promise<string | undefined> {
  const label = session?.devices?.[kind];
  if (!label) return undefined;
  return (await listMediaDevices(kind)).find((d) => d.label === label)?.deviceId;
}

// Whether this browser has a microphone at all; a refused listing leaves it to the request.
async function hasMicrophone(): Promise<boolean> {
  try {
    return (await navigator.mediaDevices.enumerateDevices()).some((d) => d.kind === "audioinput");
  } catch {
    return true;
  }
}

// What arrives over the room's data channel. The sender is read from the packet itself: a
// participant's packet that arrives before its join is announced has no participant object and
// would otherwise pass for the call service's.
function onData(r: Room, identity: string, payload: Uint8Array, topic: string | undefined, float: (emoji: string, name: string) => void): void {
  const data = parseData(payload);
  if (!data) return;
  if (!identity) {
    // Only the call service speaks without an identity, and only on "host".
    if (topic !== "host") return;
    const notice = hostNotice(data, (id, carried) => [...r.remoteParticipants.values()].find((p) => p.identity.startsWith(`${id}|`))?.name || carried || nameOf(id));
    if (!notice) return;
    showToast(notice.text);
    if (notice.chime) playTone("chime");
    return;
  }
  const participant = r.remoteParticipants.get(identity);
  const sender = userIdFromIdentity(identity);
  const name = participant ? participantName(participant) : nameOf(sender);
  if (topic === "reaction" && isText(data.emoji) && data.emoji) float(data.emoji, name);
  else if (topic === "chat" && isText(data.mid) && data.mid && isText(data.text)) {
    const guest = !!participant && isGuestParticipant(participant);
    const line = { mid: data.mid, sender, name, text: data.text.slice(0, CHAT_MAX), ts: Date.now(), guest };
    // Guests cannot write to the group: the host's main window keeps their lines there for them.
    if (addLine(line, true) && guest && amHost() && !roster.guest) void ask("guest_chat", { mid: line.mid, text: line.text, user_id: sender, name });
  } else if (topic === "ctl" && data.type === "lower_hand" && data.target === session?.me && sender === meetingState().host) {
    // Only the host may lower this hand; the main window asks the service to.
    void ask("hand", { raised: false, by_host: true });
  }
}

// `lk` is drawn as a prop so that the room's events are followed from the draw that has it.
function CallPage({ status, lk }: { status: string; lk: Room | null }) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [menu, setMenu] = useState<null | "audioinput" | "videoinput">(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const [reactions, setReactions] = useState<Reaction[]>([]);
  const [panel, setPanel] = useState<null | "chat" | "members">(null);
  const [adding, setAdding] = useState(false);
  const [removing, setRemoving] = useState<Participant | null>(null);
  const showPanel = (next: null | "chat" | "members") => {
    chatOpen = next === "chat";
    if (chatOpen) unread = 0;
    setPanel(next);
  };
  const togglePanel = (which: "chat" | "members") => {
    // The group's members may have changed since: the main window tells them again.
    if (which === "members" && panel !== "members") void ask("roster");
    showPanel(panel === which ? null : which);
  };
  const float = useCallback((emoji: string, name: string) => {
    const reaction = newReaction(emoji, name);
    setReactions((list) => [...list.slice(-20), reaction]);
    setTimeout(() => setReactions((list) => list.filter((r) => r.id !== reaction.id)), REACTION_MS);
  }, []);
  useEffect(() => {
    if (!lk) return;
    const r = lk;
    const onPacket = (packet: { participantIdentity: string; value: { case?: string; value?: unknown } }) => {
      if (packet.value.case !== "user") return;
      const { payload, topic } = packet.value.value as { payload: Uint8Array; topic?: string };
      onData(r, packet.participantIdentity, payload, topic, float);
    };
    const onSubscribed = (_track: unknown, pub: RemoteTrackPublication, p: RemoteParticipant) => {
      if (stageState && stageState.bw > 0) applyVideoPolicy(stageState, pub, p);
    };
    const onLeft = (p: RemoteParticipant) => {
      if (stageState?.pinned === p.identity) stageState.pinned = null;
    };
    r.engine.on(EngineEvent.DataPacketReceived, onPacket);
    r.on(RoomEvent.TrackSubscribed, onSubscribed);
    r.on(RoomEvent.ParticipantDisconnected, onLeft);
    listeners.add(redraw);
    const events = [RoomEvent.TrackSubscribed, RoomEvent.TrackUnsubscribed, RoomEvent.TrackMuted, RoomEvent.TrackUnmuted, RoomEvent.LocalTrackPublished, RoomEvent.LocalTrackUnpublished, RoomEvent.ParticipantConnected, RoomEvent.ParticipantDisconnected, RoomEvent.ConnectionStateChanged, RoomEvent.ActiveDeviceChanged, RoomEvent.ParticipantAttributesChanged, RoomEvent.RoomMetadataChanged, RoomEvent.ActiveSpeakersChanged, RoomEvent.ConnectionQualityChanged];
    for (const ev of events) r.on(ev, redraw);
    return () => {
      r.engine.off(EngineEvent.DataPacketReceived, onPacket);
      r.off(RoomEvent.TrackSubscribed, onSubscribed);
      r.off(RoomEvent.ParticipantDisconnected, onLeft);
      listeners.delete(redraw);
      for (const ev of events) r.off(ev, redraw);
    };
  }, [lk, float]);
  const local = lk?.localParticipant;
  const everyone: Participant[] = lk ? [lk.localParticipant, ...lk.remoteParticipants.values()] : [];
  const people = orderParticipants(
    everyone.map((p) => ({ p, identity: p.identity, isLocal: p === local, sharing: !!p.getTrackPublication(Track.Source.ScreenShare), lastSpokeAt: p.lastSpokeAt?.getTime() ?? 0, joinedAt: p.joinedAt?.getTime() ?? 0 })),
  ).map((x) => x.p);
  const meeting = (roster.mode || session?.mode) === "meeting";
  const mic = local?.isMicrophoneEnabled ?? false;
  const cam = local?.isCameraEnabled ?? false;
  const sharing = local?.isScreenShareEnabled ?? false;
  const toggle = (action: () => Promise<unknown> | undefined) => {
    action()?.then(redraw, showNotice);
  };
  const me = session?.me ?? "";
  const call = stageState;
  const someoneShares = people.some((p) => p.getTrackPublication(Track.Source.ScreenShare));
  const peerShares = !meeting && people.some((p) => p !== local && p.getTrackPublication(Track.Source.ScreenShare));
  const speaker = speakerLayoutFor(meeting, call?.view ?? "auto", someoneShares, !!call?.pinned, peerShares);
  const stage: Stage | null =
    local && call
      ? {
          local,
          pinned: call.pinned,
          host: meetingState().host,
          name: participantName,
          avatar: (id, name, size) => <Initials name={name} size={size} />,
          pin: (identity) => {
            pinIn(call, identity);
            redraw();
          },
        }
      : null;
  const handUp = !!local && handOf(local) > 0;
  const peerId = session?.peer ?? "";
  const peer = lk ? [...lk.remoteParticipants.values()].find((p) => userIdFromIdentity(p.identity) === peerId) : undefined;
  if (peer && peerSince === undefined) peerSince = Date.now();
  const phase = ended ? "ended" : !joined ? "connecting" : peerSince !== undefined ? "connected" : roster.caller === me ? "outgoing" : "connecting";
  useEffect(() => {
    if (meeting || phase !== "connected") return;
    const tick = setInterval(redraw, 1_000);
    return () => clearInterval(tick);
  }, [meeting, phase]);
  const host = meeting && amHost();
  const endChoice: EndChoice = {
    meeting,
    host,
    outgoing: phase === "outgoing",
    menu: host && !!lk && lk.remoteParticipants.size > 0,
    endingAll,
    hangUp: () => hangUp(),
    endForAll: () => {
      endingAll = true;
      redraw();
      void ask("end_all");
    },
    // The host role goes to whoever joined first, through the main window's checked hand-over.
    leave: () => {
      const next = lk ? earliestJoiner(lk.remoteParticipants.values(), me) : null;
      if (next) hostAct("transfer", userIdFromIdentity(next.identity));
      hangUp();
    },
  };
  const react = (emoji: string) => {
    float(emoji, t("我", "Me"));
    publish("reaction", { emoji: emoji.slice(0, 8) }, false);
  };
  // Sent to the others here; the main window keeps the line in the group.
  const say = (text: string) => {
    const trimmed = text.trim().slice(0, CHAT_MAX);
    if (!trimmed) return;
    const line = { mid: newCallId(), sender: me, name: nameOf(me), text: trimmed, ts: Date.now(), guest: roster.guest };
    addLine(line);
    publish("chat", { mid: line.mid, text: trimmed }, true);
    void ask("chat", { mid: line.mid, text: trimmed });
  };
  const hangUp = () => {
    end("hangup");
    void room?.disconnect();
  };
  const inCall = new Set(people.map((p) => userIdFromIdentity(p.identity)));
  return (
    <div style={{ position: "relative", height: "100vh", display: "flex", flexDirection: "column", color: "#fff", fontFamily: "var(--font-sans)" }}>
      <div style={{ padding: "10px 16px", display: "flex", gap: 12, alignItems: "center" }}>
        <strong>{roster.title || session?.title}</strong>
        <span data-call-page-status="" style={{ flex: 1, color: "#c9ccd1", fontSize: 13 }}>
          {status}
        </span>
        {joined && meeting && !roster.guest && roster.link && <CopyLinkButton link={roster.link} toast={showToast} />}
        {joined && meeting && call && (
          <ViewSwitch
            speaker={speaker}
            choose={(view) => {
              viewIn(call, view);
              redraw();
            }}
          />
        )}
      </div>
      {joined && call && local && !ended && (
        <ConnectionBanner reconnecting={lk?.state === "reconnecting"} quality={local.connectionQuality} bw={call.bw} restore={() => {
            setCallBandwidth(call, 0);
            redraw();
          }}
        />
      )}
      {sharing && <ShareBarView meeting={meeting} onStop={() => toggle(() => local?.setScreenShareEnabled(false))} />}
      <div style={{ flex: 1, minHeight: 0, display: "flex" }}>
        {stage &&
          (speaker ? (
            <Speaker stage={stage} mobile={false} people={people} />
          ) : meeting ? (
            <Grid stage={stage} mobile={false} people={people} />
          ) : (
            <OneToOneView stage={stage} mobile={false} peer={peer} peerId={peerId} name={nameOf(peerId)} phase={phase}
              status={statusLine({ phase, endText: status, kind: session?.kind === "voice" ? "voice" : "video", reconnecting: lk?.state === "reconnecting", mode: "direct", connectedAt: peerSince })}
            />
          ))}
        {panel && (
          <aside className="call-page-panel">
            <PanelHead panel={panel} count={people.length} onClose={() => showPanel(null)} />
            {panel === "members" && local && (
              <MembersList
                model={{
                  people,
                  local,
                  meta: meetingState(),
                  me,
                  caller: roster.caller,
                  guest: roster.guest,
                  pinned: call?.pinned ?? null,
                  absent: roster.members.filter((id) => !inCall.has(id)),
                  name: participantName,
                  nameOfId: nameOf,
                  avatar: (_id, name) => <Initials name={name} />,
                  pin: (identity) => stage?.pin(identity),
                  hostAction: (action, target) => hostAct(action, target),
                  remove: setRemoving,
                  lowerHandOf: (id) => publish("ctl", { type: "lower_hand", target: id }, true),
                  invite: (users) => void ask("invite", { users }),
                  addPeople: () => setAdding(true),
                }}
              />
            )}
            {panel === "chat" && <MeetingChatView lines={chat} me={me} note={chatNote(roster.guest, roster.title || session?.title || "")} onSend={say} avatar={(_id, name) => <Initials name={name} />} />}
          </aside>
        )}
      </div>
      {lk && [...lk.remoteParticipants.values()].map((p) => <RemoteAudio key={p.identity} participant={p} />)}
      <FloatingReactions reactions={reactions} />
      {joined && meeting && <JoinRequests />}
      {removing && <ConfirmRemove p={removing} onClose={() => setRemoving(null)} />}
      {adding && <AddPeople direct={!meeting} inCall={inCall} onClose={() => setAdding(false)} />}
      {toast && (
        <div role="status" data-call-toast="" className="call-layer-call-toast">
          {toast}
        </div>
      )}
      {notice && !ended && (
        <div role="alert" data-call-notice="" className="call-layer-call-toast" style={{ top: 96, cursor: "pointer" }} onClick={() => { notice = ""; redraw(); }}>
          {notice}
        </div>
      )}
      <div style={{ position: "relative", display: "flex", justifyContent: "center", gap: 22, padding: "12px 0 18px" }}>
        <MediaToggle on={mic} icons={["mic", "micOff"]} labels={[t("静音", "Mute"), t("解除静音", "Unmute")]} toggle={() => toggle(() => local?.setMicrophoneEnabled(!mic))} menu={[t("选择设备", "Choose device"), () => setMenu(menu === "audioinput" ? null : "audioinput")]} />
        <MediaToggle on={cam} icons={["video", "videoOff"]} labels={[t("关闭摄像头", "Turn off camera"), t("开启摄像头", "Turn on camera")]} toggle={() => toggle(() => local?.setCameraEnabled(!cam))} menu={[t("选择设备", "Choose device"), () => setMenu(menu === "videoinput" ? null : "videoinput")]} />
        {joined && <RoundButton icon="screen" label={sharing ? t("停止共享", "Stop sharing") : t("共享屏幕", "Share screen")} onClick={() => toggle(() => local?.setScreenShareEnabled(!sharing, { audio: false }))} />}
        {joined && meeting && <RoundButton icon="hand" label={handUp ? t("放下手", "Lower hand") : t("举手", "Raise hand")} on={!handUp} onClick={() => void ask("hand", { raised: !handUp })} />}
        {joined && meeting && <RoundButton icon="people" label={t("成员｜会议", "People")} onClick={() => togglePanel("members")} />}
        {joined && <RoundButton icon="chat" label={t("聊天", "Chat")} onClick={() => togglePanel("chat")} badge={unread ? badgeCount(unread) : undefined} />}
        {joined && <ReactionButton onPick={react} />}
        {joined && !meeting && !roster.guest && <RoundButton icon="addPerson" label={t("添加成员", "Add people")} onClick={() => setAdding(true)} />}
        <EndButtonView choice={endChoice} />
        {menu && <DeviceMenu kind={menu} onClose={closeMenu} choice={devices} />}
      </div>
    </div>
  );
}

async function start(): Promise<void> {
  const root = createRoot(document.getElementById("root")!);
  const draw = (status: string) => root.render(<CallPage status={status} lk={room} />);
  // The first text waits for the pack (a bounded wait), so it is in the window's language too.
  await ready;
  draw(t("连接中…", "Connecting…"));
  try {
    // The main window rings the other side only once this browser has a microphone.
    session = (await send("call_ready", { microphone: await hasMicrophone() })) as CallWindowSession;
  } catch (e) {
    draw(String(e));
    return;
  }
  document.title = session.title;
  const [mic, camera, speaker] = await Promise.all((["audioinput", "videoinput", "audiooutput"] as const).map(remembered));
  const lk = new Room({
    adaptiveStream: true,
    dynacast: true,
    audioCaptureDefaults: { echoCancellation: true, noiseSuppression: true, autoGainControl: true, ...(mic ? { deviceId: mic } : {}) },
    ...(camera ? { videoCaptureDefaults: { deviceId: camera } } : {}),
    ...(speaker ? { audioOutput: { deviceId: speaker } } : {}),
  });
  room = lk;
  const state: VideoCall = { lk, bw: 0, bwManual: false, pinned: null, view: "auto", closing: false };
  stageState = state;
  lk.on(RoomEvent.ParticipantConnected, () => update());
  lk.on(RoomEvent.ParticipantDisconnected, () => update());
  lk.on(RoomEvent.Reconnecting, () => update());
  lk.on(RoomEvent.Reconnected, () => update());
  lk.on(RoomEvent.RoomMetadataChanged, () => update());
  lk.on(RoomEvent.LocalTrackPublished, (pub) => update(pub.source === Track.Source.ScreenShare));
  lk.on(RoomEvent.Disconnected, (reason?: DisconnectReason) => {
    state.closing = true;
    // A connection that never came up is told by the failure below, with its error.
    if (!joined) return;
    end(reason === DisconnectReason.CLIENT_INITIATED ? "hangup" : (REASONS[reason ?? DisconnectReason.UNKNOWN_REASON] ?? "disconnected"));
    draw(endingAll && reason === DisconnectReason.ROOM_DELETED ? t("已结束全员会议", "Ended the meeting for everyone") : t("通话已结束", "Call ended"));
  });
  try {
    await lk.connect(session.url, session.token, { autoSubscribe: true });
    joined = true;
    draw("");
    update();
    // Received and sent video follow this window's connection, as they would in the main window's call.
    startQualitySampler(state, { live: () => !state.closing && !ended, toast: showToast, changed });
  } catch (e) {
    if (!joined) end("failed", e instanceof Error ? e.message : String(e));
    draw(t("连接失败：{error}", "Connection failed: {error}", { error: e instanceof Error ? e.message : String(e) }));
    return;
  }
  // Each device on its own: the call is connected whatever they do, and a missing microphone
  // does not keep the camera from being tried.
  await lk.startAudio().catch(() => undefined);
  if (speaker) await lk.switchActiveDevice("audiooutput", speaker).catch(showNotice);
  await lk.localParticipant.setMicrophoneEnabled(true).catch(showNotice);
  if (session.camera) await lk.localParticipant.setCameraEnabled(true).catch(showNotice);
  draw("");
}

void start();
