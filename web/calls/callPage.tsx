// The desktop call window's page: the host serves it in a browser of its own where the main
// window has no WebRTC. It gets only the media session (LiveKit address, call-scoped token, the
// call's ids and names) through the host's binding, and reports back what the main window keeps
// the records by.
import { useCallback, useEffect, useReducer, useState } from "react";
import { createRoot } from "react-dom/client";
import { DisconnectReason, Room, RoomEvent, Track, type Participant, type TrackPublication } from "livekit-client";
import { newCallId, userIdFromIdentity } from "../core/CallCodec";
import { t } from "../shell/i18n";
import { CallIcon } from "./CallIcons";
import { FloatingReactions, MediaState, REACTION_MS, ReactionButton, RoundButton, RowMenu, ShareBarView, newReaction, pill, useAttachedTrack } from "./callKit";
import { DeviceMenu, MediaToggle, type DeviceChoice } from "./deviceMenu";
import type { MeetingChatLine } from "./callStore";
import { MeetingChatView } from "./meetingChatView";
import { byHand, emptyMeta, gridShape, handOf, orderParticipants, parseMetadata, speakerLayoutFor } from "./callLayout";
import type { CallWindowSession } from "./callWindowLink";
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

window.__qevoCallDispatch = (answer) => {
  if (answer.event) {
    if (answer.event.type === "leave") void room?.disconnect();
    else if (answer.event.type === "toast" && typeof answer.event.text === "string") showToast(answer.event.text);
    return;
  }
  const waiting = answer.id ? pending.get(answer.id) : undefined;
  if (!waiting) return;
  pending.delete(answer.id!);
  if (answer.ok) waiting.resolve(answer.value);
  else waiting.reject(new Error(answer.error ?? "refused"));
};

// The confirmations of what the main window did for this window, shown here.
let toast = "";
let toastTimer: ReturnType<typeof setTimeout> | undefined;
const toastListeners = new Set<() => void>();
function showToast(text: string): void {
  toast = text;
  clearTimeout(toastTimer);
  if (text) toastTimer = setTimeout(() => showToast(""), 2_500);
  for (const l of toastListeners) l();
}

let room: Room | null = null;
let session: CallWindowSession | null = null;
let ended = false;
let joined = false;

const report = (cmd: "call_update" | "call_ended" | "call_action", args: Record<string, unknown>) =>
  send(cmd, args).catch((e: unknown) => console.warn("[call] 主窗口未收到", e));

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

export function nameOf(identity: string): string {
  const user = userIdFromIdentity(identity);
  return session?.names?.[user] ?? user;
}

function Tile({ participant, pub, mirror }: { participant: Participant; pub: TrackPublication | undefined; mirror?: boolean }) {
  const track = pub?.track;
  const ref = useAttachedTrack<HTMLVideoElement>(track);
  return (
    <div data-tile={participant.identity} data-local={participant === room?.localParticipant ? "" : undefined} className="call-page-tile">
      {track && !pub?.isMuted ? (
        <video ref={ref} autoPlay playsInline muted data-source={pub?.source} style={{ width: "100%", height: "100%", objectFit: pub?.source === Track.Source.ScreenShare ? "contain" : "cover", transform: mirror ? "scaleX(-1)" : undefined }} />
      ) : (
        <div style={{ fontSize: 28, color: "#c9ccd1" }}>{nameOf(participant.identity).slice(0, 2)}</div>
      )}
      <span className="call-page-span">
        {participant === room?.localParticipant ? t("我", "Me") : nameOf(participant.identity)}
        {raisedHand(participant) && <span title={t("举手", "Raise hand")}> ✋</span>}
      </span>
    </div>
  );
}

function RemoteAudio({ participant }: { participant: Participant }) {
  const ref = useAttachedTrack<HTMLAudioElement>(participant.getTrackPublication(Track.Source.Microphone)?.track);
  return <audio ref={ref} autoPlay />;
}

// The call service sets a raised hand on the participant: the main window asks it to.
const raisedHand = (p: Participant) => handOf(p) > 0;

type Reaction = ReturnType<typeof newReaction>;

function publish(topic: "reaction" | "chat" | "ctl", data: Record<string, string>, reliable: boolean): void {
  room?.localParticipant.publishData(new TextEncoder().encode(JSON.stringify(data)), { reliable, topic }).catch(() => undefined);
}

const CHAT_MAX = 4_000;

// The meeting's host, lock and join requests, as the call service keeps them in the LiveKit room.
const meetingState = () => parseMetadata(room?.metadata, emptyMeta());

// Those asking to join by the meeting's link, each let in or declined by the host.
function JoinRequests() {
  const { host, knocks } = meetingState();
  if (!host || host !== session?.me) return null;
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
              {t("拒绝", "Decline")}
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

const hostAct = (hostAction: string, target?: string) => void report("call_action", { action: "host", host_action: hostAction, ...(target ? { target } : {}) });

// The host's actions on one member; each goes through the main window as the meeting's do.
function MemberMenu({ p, onRemove, onClose }: { p: Participant; onRemove: () => void; onClose: () => void }) {
  const id = userIdFromIdentity(p.identity);
  const mic = p.getTrackPublication(Track.Source.Microphone);
  return (
    <RowMenu
      onClose={onClose}
      items={[
        raisedHand(p) && [t("✋ 放下手", "✋ Lower hand"), () => publish("ctl", { type: "lower_hand", target: id }, true)],
        !!mic && !mic.isMuted && [t("静音", "Mute"), () => hostAct("mute", id)],
        [t("设为主持人", "Make host"), () => hostAct("transfer", id)],
        [t("移出会议", "Remove from meeting"), onRemove],
      ]}
    />
  );
}

// Who is in the call, hands first; the host's actions go through the main window to the service.
function Members({ people }: { people: Participant[] }) {
  const { host, locked } = meetingState();
  const amHost = !!host && host === session?.me;
  const [menu, setMenu] = useState<string | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  // Removing keeps the person out of this meeting for good: it asks first.
  const [removing, setRemoving] = useState<Participant | null>(null);
  return (
    <div data-members-panel="" style={{ padding: "12px 0" }}>
      {amHost && (
        <div style={{ display: "flex", flexWrap: "wrap", gap: 6, padding: "0 12px 8px" }}>
          <button type="button" onClick={() => hostAct("mute_all")} style={pill}>
            <CallIcon name="micOff" size={14} /> {t("全员静音", "Mute all")}
          </button>
          <button type="button" onClick={() => hostAct(locked ? "unlock" : "lock")} style={pill}>
            <CallIcon name="lock" size={14} /> {locked ? t("已锁定", "Locked") : t("锁定会议", "Lock meeting")}
          </button>
        </div>
      )}
      {byHand(people).map((p) => {
        const id = userIdFromIdentity(p.identity);
        const other = p !== room?.localParticipant;
        return (
          <div key={p.identity} data-member={id} style={{ position: "relative", display: "flex", gap: 8, alignItems: "center", padding: "6px 12px" }}>
            <Initials name={nameOf(p.identity)} />
            <div style={{ flex: 1, minWidth: 0 }}>
              <div style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
                {raisedHand(p) ? "✋ " : ""}
                {other ? nameOf(p.identity) : t("我", "Me")}
              </div>
              {host === id && <div style={{ fontSize: 11, color: "#9aa0a6" }}>{t("主持人", "Host")}</div>}
            </div>
            <MediaState p={p} />
            {amHost && other && (
              <button type="button" title={t("更多", "More")} aria-label={t("更多", "More")} onClick={() => setMenu(menu === p.identity ? null : p.identity)} style={{ ...pill, background: "none", padding: 4 }}>
                <CallIcon name="more" size={16} />
              </button>
            )}
            {amHost && menu === p.identity && <MemberMenu p={p} onRemove={() => setRemoving(p)} onClose={closeMenu} />}
          </div>
        );
      })}
      {removing && (
        <div role="dialog" data-confirm="" className="call-page-confirm">
          <div>{t("将 {name} 移出会议？移出后不能再凭链接或群身份加入本次会议。", "Remove {name} from the meeting? They won’t be able to rejoin this meeting via link or group membership.", { name: nameOf(removing.identity) })}</div>
          <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
            <button type="button" onClick={() => setRemoving(null)} style={pill}>
              {t("取消", "Cancel")}
            </button>
            <button
              type="button"
              onClick={() => {
                hostAct("remove", userIdFromIdentity(removing.identity));
                setRemoving(null);
              }}
              style={{ ...pill, background: "#f54a45" }}
            >
              {t("移出会议", "Remove from meeting")}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

function Initials({ name }: { name: string }) {
  return <span className="call-page-initials">{name.slice(0, 1)}</span>;
}

// The devices of this window's own session: nothing of the choice outlives the call's profile.
const devices: DeviceChoice = {
  active: (kind) => room?.getActiveDevice(kind),
  pick: async (kind, deviceId) => {
    await room?.switchActiveDevice(kind, deviceId).catch((e: unknown) => console.warn("[call] 设备操作失败", e));
  },
};

// `lk` is drawn as a prop so that the room's events are followed from the draw that has it.
function CallPage({ status, lk }: { status: string; lk: Room | null }) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [menu, setMenu] = useState<null | "audioinput" | "videoinput">(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const [reactions, setReactions] = useState<Reaction[]>([]);
  const [chat, setChat] = useState<MeetingChatLine[]>([]);
  const [panel, setPanel] = useState<null | "chat" | "members">(null);
  const togglePanel = (which: "chat" | "members") => setPanel((open) => (open === which ? null : which));
  const addLine = useCallback((line: MeetingChatLine) => setChat((lines) => (lines.some((l) => l.mid === line.mid) ? lines : [...lines, line].slice(-500))), []);
  const float = useCallback((emoji: string, name: string) => {
    const reaction = newReaction(emoji, name);
    setReactions((list) => [...list.slice(-20), reaction]);
    setTimeout(() => setReactions((list) => list.filter((r) => r.id !== reaction.id)), REACTION_MS);
  }, []);
  useEffect(() => {
    if (!lk) return;
    const r = lk;
    const onData = (payload: Uint8Array, participant?: Participant, _kind?: unknown, topic?: string) => {
      if (!participant) return;
      let data: Record<string, unknown>;
      try {
        data = JSON.parse(new TextDecoder().decode(payload)) as Record<string, unknown>;
      } catch {
        return;
      }
      if (topic === "reaction" && typeof data.emoji === "string" && data.emoji) float(data.emoji, nameOf(participant.identity));
      else if (topic === "chat" && typeof data.mid === "string" && data.mid && typeof data.text === "string") {
        const sender = userIdFromIdentity(participant.identity);
        addLine({ mid: data.mid, sender, name: nameOf(participant.identity), text: data.text.slice(0, CHAT_MAX), ts: Date.now(), guest: false });
      } else if (topic === "ctl" && data.type === "lower_hand" && data.target === session?.me && userIdFromIdentity(participant.identity) === meetingState().host) {
        // Only the host may lower this hand; the main window asks the service to.
        void report("call_action", { action: "hand", raised: false, by_host: true });
      }
    };
    r.on(RoomEvent.DataReceived, onData);
    toastListeners.add(redraw);
    const events = [RoomEvent.TrackSubscribed, RoomEvent.TrackUnsubscribed, RoomEvent.TrackMuted, RoomEvent.TrackUnmuted, RoomEvent.LocalTrackPublished, RoomEvent.LocalTrackUnpublished, RoomEvent.ParticipantConnected, RoomEvent.ParticipantDisconnected, RoomEvent.ConnectionStateChanged, RoomEvent.ActiveDeviceChanged, RoomEvent.ParticipantAttributesChanged, RoomEvent.RoomMetadataChanged, RoomEvent.ActiveSpeakersChanged];
    for (const ev of events) r.on(ev, redraw);
    return () => {
      r.off(RoomEvent.DataReceived, onData);
      toastListeners.delete(redraw);
      for (const ev of events) r.off(ev, redraw);
    };
  }, [lk, float, addLine]);
  const local = lk?.localParticipant;
  const everyone: Participant[] = lk ? [lk.localParticipant, ...lk.remoteParticipants.values()] : [];
  const people = orderParticipants(
    everyone.map((p) => ({ p, identity: p.identity, isLocal: p === local, sharing: !!p.getTrackPublication(Track.Source.ScreenShare), lastSpokeAt: p.lastSpokeAt?.getTime() ?? 0, joinedAt: p.joinedAt?.getTime() ?? 0 })),
  ).map((x) => x.p);
  const tiles = people.flatMap((p) => {
    const screen = p.getTrackPublication(Track.Source.ScreenShare);
    const camera = p.getTrackPublication(Track.Source.Camera);
    return [...(screen?.track ? [{ p, pub: screen, key: `${p.identity}-screen` }] : []), { p, pub: camera, key: `${p.identity}-camera` }];
  });
  const meeting = session?.mode === "meeting";
  const mic = local?.isMicrophoneEnabled ?? false;
  const cam = local?.isCameraEnabled ?? false;
  const sharing = local?.isScreenShareEnabled ?? false;
  const toggle = (action: () => Promise<unknown> | undefined) => {
    action()?.then(redraw, (e: unknown) => console.warn("[call] 设备操作失败", e));
  };
  const shares = tiles.filter((x) => x.pub?.source === Track.Source.ScreenShare);
  const remoteShare = shares.find((x) => x.p !== local);
  // A shared screen takes the stage, the cameras go to the side, as in the main window's call.
  const stage = speakerLayoutFor(meeting, "auto", shares.length > 0, false, !!remoteShare) ? (remoteShare ?? shares[0]) : undefined;
  const tile = (x: (typeof tiles)[number]) => <Tile key={x.key} participant={x.p} pub={x.pub} mirror={x.p === local && x.pub?.source === Track.Source.Camera} />;
  const handUp = !!local && raisedHand(local);
  const react = (emoji: string) => {
    float(emoji, t("我", "Me"));
    publish("reaction", { emoji: emoji.slice(0, 8) }, false);
  };
  const me = session?.me ?? "";
  // Sent to the others here; the main window keeps the line in the group.
  const say = (text: string) => {
    const trimmed = text.trim().slice(0, CHAT_MAX);
    if (!trimmed) return;
    const line = { mid: newCallId(), sender: me, name: t("我", "Me"), text: trimmed, ts: Date.now(), guest: false };
    addLine(line);
    publish("chat", { mid: line.mid, text: trimmed }, true);
    void report("call_action", { action: "chat", mid: line.mid, text: trimmed });
  };
  const hangUp = () => {
    end("hangup");
    void room?.disconnect();
  };
  return (
    <div style={{ position: "relative", height: "100vh", display: "flex", flexDirection: "column", color: "#fff", fontFamily: "var(--font-sans)" }}>
      <div style={{ padding: "10px 16px", display: "flex", gap: 12, alignItems: "baseline" }}>
        <strong>{session?.title}</strong>
        <span data-call-page-status="" style={{ color: "#c9ccd1", fontSize: 13 }}>{status}</span>
      </div>
      {sharing && <ShareBarView meeting={meeting} onStop={() => toggle(() => local?.setScreenShareEnabled(false))} />}
      <div style={{ flex: 1, minHeight: 0, display: "flex" }}>
        {stage ? (
          <div data-layout="speaker" className="call-page-speaker">
            <div style={{ flex: 1, minWidth: 0, display: "grid" }}>{tile(stage)}</div>
            <div className="call-page-strip">{tiles.filter((x) => x !== stage).map(tile)}</div>
          </div>
        ) : (
          <div data-layout="grid" style={{ flex: 1, minWidth: 0, display: "grid", gridTemplateColumns: `repeat(${gridShape(tiles.length, 0, false).cols}, 1fr)`, gap: 8, padding: 8 }}>
            {tiles.map(tile)}
          </div>
        )}
        {panel === "members" && (
          <aside className="call-page-panel">
            <Members people={people} />
          </aside>
        )}
        {panel === "chat" && (
          <aside className="call-page-panel">
            <MeetingChatView lines={chat} me={me} note={t("消息会同步到「{name}」，会后可查", "Messages sync to “{name}” so you can find them later", { name: session?.title || t("会议群", "the meeting group") })} onSend={say} avatar={(_id, name) => <Initials name={name} />} />
          </aside>
        )}
      </div>
      {lk && [...lk.remoteParticipants.values()].map((p) => <RemoteAudio key={p.identity} participant={p} />)}
      <FloatingReactions reactions={reactions} />
      {joined && meeting && <JoinRequests />}
      {toast && (
        <div role="status" data-call-toast="" className="call-layer-call-toast">
          {toast}
        </div>
      )}
      <div style={{ position: "relative", display: "flex", justifyContent: "center", gap: 22, padding: "12px 0 18px" }}>
        <MediaToggle on={mic} icons={["mic", "micOff"]} labels={[t("静音", "Mute"), t("解除静音", "Unmute")]} toggle={() => toggle(() => local?.setMicrophoneEnabled(!mic))} menu={[t("选择设备", "Choose device"), () => setMenu(menu === "audioinput" ? null : "audioinput")]} />
        <MediaToggle on={cam} icons={["video", "videoOff"]} labels={[t("关闭摄像头", "Turn off camera"), t("开启摄像头", "Turn on camera")]} toggle={() => toggle(() => local?.setCameraEnabled(!cam))} menu={[t("选择设备", "Choose device"), () => setMenu(menu === "videoinput" ? null : "videoinput")]} />
        {joined && <RoundButton icon="screen" label={sharing ? t("停止共享", "Stop sharing") : t("共享屏幕", "Share screen")} onClick={() => toggle(() => local?.setScreenShareEnabled(!sharing, { audio: false }))} />}
        {joined && meeting && <RoundButton icon="hand" label={handUp ? t("放下手", "Lower hand") : t("举手", "Raise hand")} on={!handUp} onClick={() => void report("call_action", { action: "hand", raised: !handUp })} />}
        {joined && meeting && <RoundButton icon="people" label={t("成员｜会议", "People")} onClick={() => togglePanel("members")} />}
        {joined && <RoundButton icon="chat" label={t("聊天", "Chat")} onClick={() => togglePanel("chat")} />}
        {joined && <ReactionButton onPick={react} />}
        <RoundButton icon="hangup" label={t("挂断", "Hang up")} danger onClick={hangUp} />
        {menu && <DeviceMenu kind={menu} onClose={closeMenu} choice={devices} />}
      </div>
    </div>
  );
}

async function start(): Promise<void> {
  const root = createRoot(document.getElementById("root")!);
  const draw = (status: string) => root.render(<CallPage status={status} lk={room} />);
  draw(t("连接中…", "Connecting…"));
  try {
    session = (await send("call_ready")) as CallWindowSession;
  } catch (e) {
    draw(String(e));
    return;
  }
  document.title = session.title;
  const lk = new Room({ adaptiveStream: true, dynacast: true, audioCaptureDefaults: { echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
  room = lk;
  lk.on(RoomEvent.ParticipantConnected, () => update());
  lk.on(RoomEvent.ParticipantDisconnected, () => update());
  lk.on(RoomEvent.Reconnecting, () => update());
  lk.on(RoomEvent.Reconnected, () => update());
  lk.on(RoomEvent.RoomMetadataChanged, () => update());
  lk.on(RoomEvent.LocalTrackPublished, (pub) => update(pub.source === Track.Source.ScreenShare));
  lk.on(RoomEvent.Disconnected, (reason?: DisconnectReason) => {
    // A connection that never came up is told by the failure below, with its error.
    if (!joined) return;
    end(reason === DisconnectReason.CLIENT_INITIATED ? "hangup" : (REASONS[reason ?? DisconnectReason.UNKNOWN_REASON] ?? "disconnected"));
    draw(t("通话已结束", "Call ended"));
  });
  try {
    await lk.connect(session.url, session.token, { autoSubscribe: true });
    joined = true;
    draw("");
    update();
    await lk.startAudio().catch(() => undefined);
    await lk.localParticipant.setMicrophoneEnabled(true);
    if (session.camera) await lk.localParticipant.setCameraEnabled(true);
    draw("");
  } catch (e) {
    if (!joined) end("failed", e instanceof Error ? e.message : String(e));
    draw(t("连接失败：{error}", "Connection failed: {error}", { error: e instanceof Error ? e.message : String(e) }));
  }
}

void start();
