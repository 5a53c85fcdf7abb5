// The full call window: header, the stage (one-to-one view, grid or speaker layout), banners and
// the side panel, over the control bar. Everything it shows is read from the engine's current call.
import type { CSSProperties, ReactNode } from "react";
import { Track, type Participant } from "livekit-client";
import { MembersPanel, type MemberActions } from "./MembersPanel";
import { callKindLabel, userIdFromIdentity } from "../core/CallCodec";
import { roomTitle } from "../core/conversations";
import { userName } from "../core/people";
import { getClient, myId } from "../core/sessions";
import { t } from "../shell/i18n";
import { Avatar } from "../shell/ui";
import { clearCallNotice, isMeetingHost, minimizeCall } from "./CallEngine";
import { showCallToast, type ActiveCall } from "./callStore";
import { Banner, ConnectionBanner, Grid, OneToOneView, Speaker, ViewSwitch, PanelHead, statusLine, type Stage } from "./callStage";
import { CallIcon } from "./CallIcons";
import { Controls } from "./CallControls";
import { CopyLinkButton, DARK, FloatingReactions, QualityBars, ShareBarView, chip } from "./callKit";
import { meetingLinkOf } from "./callRoster";
import { MeetingChatView, chatNote } from "./meetingChatView";
import { orderParticipants, speakerLayoutFor } from "./callLayout";
import { inviteToCall, lowerHandOf } from "./meetingActions";
import { enableAudioPlayback, screenSharing, setBandwidthLevel, sendMeetingChat, setScreenShare, setView, togglePanel, togglePin } from "./meetingFeatures";
import "./calls.css";

export { statusLine };

export function callTitle(call: ActiveCall): string {
  let room = null;
  try {
    room = getClient().getRoom(call.chatRoomId);
  } catch {
    // signed out meanwhile
  }
  if (call.mode === "meeting") return room ? roomTitle(room) : callKindLabel(call.kind, "meeting");
  return userName(call.peer ?? "", room);
}

export function participantsOf(call: ActiveCall): Participant[] {
  const all: Participant[] = [call.lk.localParticipant, ...call.lk.remoteParticipants.values()];
  return orderParticipants(
    all.map((p) => ({
      p,
      identity: p.identity,
      isLocal: p === call.lk.localParticipant,
      sharing: !!p.getTrackPublication(Track.Source.ScreenShare),
      lastSpokeAt: p.lastSpokeAt?.getTime() ?? 0,
      joinedAt: p.joinedAt?.getTime() ?? 0,
    })),
  ).map((x) => x.p);
}

const nameOf = (p: Participant) => p.name || userName(userIdFromIdentity(p.identity));

const memberActions: MemberActions = { inviteToCall, lowerHandOf };

// The main window's own stage: names and avatars from the chat, pins through the engine.
function stageOf(call: ActiveCall): Stage {
  return { local: call.lk.localParticipant, pinned: call.pinned, host: call.meta.host, name: nameOf, avatar: (id, name, size) => <Avatar id={id} name={name} size={size} />, pin: togglePin };
}

// ---- layouts ----------------------------------------------------------------------------------

function OneToOne({ call, mobile, now }: { call: ActiveCall; mobile: boolean; now: number }) {
  const peer = [...call.lk.remoteParticipants.values()].find((p) => userIdFromIdentity(p.identity) === call.peer);
  return <OneToOneView stage={stageOf(call)} mobile={mobile} peer={peer} peerId={call.peer ?? ""} name={userName(call.peer ?? "")} status={statusLine(call, now)} phase={call.phase} />;
}

function Banners({ call }: { call: ActiveCall }) {
  const out: ReactNode[] = [];
  if (call.phase === "connected") out.push(<ConnectionBanner key="connection" reconnecting={call.reconnecting} quality={call.lk.localParticipant.connectionQuality} bw={call.bw} restore={() => setBandwidthLevel(0)} />);
  if (call.phase === "connected" && call.audioBlocked) {
    out.push(
      <div key="audio" style={{ display: "flex", justifyContent: "center", padding: 6 }}>
        <button type="button" onClick={() => void enableAudioPlayback()} style={{ ...chip, background: "#2563eb", padding: "6px 12px", fontSize: 13 }}>
          {t("浏览器拦截了声音，点此开启", "Your browser blocked audio. Click to enable")}
        </button>
      </div>,
    );
  }
  if (call.notice) {
    out.push(
      <Banner key="notice" tone="#7f1d1d" text={call.notice}>
        <button type="button" aria-label={t("关闭", "Close")} onClick={clearCallNotice} style={{ ...chip, background: "none" }}>
          <CallIcon name="close" size={14} />
        </button>
      </Banner>,
    );
  }
  return <>{out}</>;
}

function Header({ call, mobile, now }: { call: ActiveCall; mobile: boolean; now: number }) {
  const meeting = call.mode === "meeting";
  const connected = call.phase === "connected";
  const host = isMeetingHost(call);
  const speaker = speakerLayoutFor(meeting, call.view, participantsOf(call).some((p) => p.getTrackPublication(Track.Source.ScreenShare)), !!call.pinned, false);
  return (
    <div className="drag-region" style={{ display: "flex", alignItems: "center", gap: 10, padding: mobile ? "10px 12px" : "10px 16px 10px 96px", color: "#fff" }}>
      <button type="button" title={t("最小化（继续聊天）", "Minimize (keep chatting)")} aria-label={t("最小化（继续聊天）", "Minimize (keep chatting)")} onClick={minimizeCall} style={{ ...chip, background: "rgba(255,255,255,.12)", padding: 6 }}>
        <CallIcon name="shrink" size={18} />
      </button>
      {meeting && call.meta.locked && <CallIcon name="lock" size={16} />}
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontWeight: 600, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{callTitle(call)}</div>
        <div data-call-status="" style={{ fontSize: 12, color: "#c9ccd1", display: "flex", gap: 6, alignItems: "center" }}>
          {connected && <QualityBars quality={call.lk.localParticipant.connectionQuality} />}
          <span data-status-line="">{statusLine(call, now)}</span>
          {meeting && connected && <span>· {t("{n} 人", "{n} members", { n: call.lk.remoteParticipants.size + 1 })}</span>}
          {host && (
            <span style={{ display: "inline-flex", gap: 2, alignItems: "center" }}>
              <CallIcon name="crown" size={12} />
              {t("主持人", "Host")}
            </span>
          )}
          {call.guest && <span>{t("· 访客", "· Guest")}</span>}
        </div>
      </div>
      {meeting && connected && !mobile && (
        <ViewSwitch speaker={speaker} choose={setView} />
      )}
      {meeting && connected && !call.guest && <CopyLinkButton link={meetingLinkOf(call)} toast={showCallToast} />}
    </div>
  );
}

/** While the user shares the screen: says so, with its stop, under the header or atop a minimized call. */
export function ShareBar({ call, minimized = false }: { call: ActiveCall; minimized?: boolean }) {
  if (call.phase === "ended" || !screenSharing(call)) return null;
  return <ShareBarView meeting={call.mode === "meeting"} minimized={minimized} onStop={() => void setScreenShare(false)} />;
}

export function CallWindow({ call, mobile, now }: { call: ActiveCall; mobile: boolean; now: number }) {
  const people = participantsOf(call);
  const meeting = call.mode === "meeting";
  const peerShares = !meeting && [...call.lk.remoteParticipants.values()].some((p) => p.getTrackPublication(Track.Source.ScreenShare));
  const speaker = speakerLayoutFor(meeting, call.view, people.some((p) => p.getTrackPublication(Track.Source.ScreenShare)), !!call.pinned, peerShares);
  return (
    <div data-call-window={call.callId} style={{ position: "fixed", inset: 0, zIndex: 80, background: DARK, display: "flex", flexDirection: "column" }}>
      <Header call={call} mobile={mobile} now={now} />
      <ShareBar call={call} />
      <Banners call={call} />
      <div style={{ flex: 1, minHeight: 0, display: "flex" }}>
        {speaker ? <Speaker stage={stageOf(call)} mobile={mobile} people={people} /> : meeting ? <Grid stage={stageOf(call)} mobile={mobile} people={people} /> : <OneToOne call={call} mobile={mobile} now={now} />}
        {call.panel && (meeting || call.panel === "chat") && <SidePanel call={call} mobile={mobile} />}
      </div>
      {call.phase !== "ended" && <Controls call={call} mobile={mobile} />}
      <FloatingReactions reactions={call.reactions} />
    </div>
  );
}


function MeetingChat({ call }: { call: ActiveCall }) {
  let room = null;
  try {
    room = getClient().getRoom(call.chatRoomId);
  } catch {
    // signed out meanwhile
  }
  return <MeetingChatView lines={call.chat} me={myId()} note={chatNote(call.guest, room ? roomTitle(room) : "")} onSend={sendMeetingChat} avatar={(id, name) => <Avatar id={id} name={name} size={28} />} />;
}

function SidePanel({ call, mobile }: { call: ActiveCall; mobile: boolean }) {
  const people = participantsOf(call);
  const style: CSSProperties = mobile
    ? { position: "absolute", left: 0, right: 0, bottom: 0, height: "70%", background: "#1f2228", color: "#fff", zIndex: 6, overflow: "auto" }
    : { width: 320, flex: "none", background: "#1f2228", color: "#fff", overflow: "auto" };
  return (
    <aside style={style}>
      <PanelHead panel={call.panel!} count={people.length} onClose={() => togglePanel(call.panel!)} />
      {call.panel === "members" ? <MembersPanel call={call} people={people} actions={memberActions} /> : <MeetingChat call={call} />}
    </aside>
  );
}
