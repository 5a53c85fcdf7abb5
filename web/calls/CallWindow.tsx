// The full call window: header, the stage (one-to-one view, grid or speaker layout), banners and
// the side panel, over the control bar. Everything it shows is read from the engine's current call.
import { useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { ConnectionQuality, Track, type Participant, type TrackPublication } from "livekit-client";
import { MembersPanel, type MemberActions } from "./MembersPanel";
import { callKindLabel, formatCallDuration, meetingLink, userIdFromIdentity } from "../core/CallCodec";
import { roomTitle } from "../core/conversations";
import { userName } from "../core/people";
import { getClient, myId } from "../core/sessions";
import { t } from "../shell/i18n";
import { Avatar } from "../shell/ui";
import { clearCallNotice, isMeetingHost, meetingLinkRef, minimizeCall } from "./CallEngine";
import { pausedVideo, showCallToast, type ActiveCall } from "./callStore";
import { CallIcon } from "./CallIcons";
import { Controls } from "./CallControls";
import { DARK, FloatingReactions, QualityBars, ShareBarView, chip, useAttachedTrack } from "./callKit";
import { MeetingChatView } from "./meetingChatView";
import { clampInto, gridShape, orderParticipants, snapToCorner, speakerLayoutFor, CLICK_SLOP_OWN } from "./callLayout";
import { inviteToCall, lowerHandOf } from "./meetingActions";
import { enableAudioPlayback, screenSharing, setBandwidthLevel, sendMeetingChat, setScreenShare, setView, togglePanel, togglePin } from "./meetingFeatures";
import "./calls.css";

export function statusLine(call: ActiveCall, now = Date.now()): string {
  if (call.phase === "ended") return call.endText || t("通话已结束", "Call ended");
  if (call.phase === "outgoing") return call.kind === "video" ? t("正在等待对方接受视频通话…", "Waiting for them to accept video…") : t("正在等待对方接听…", "Calling…");
  if (call.phase === "connecting") return t("连接中…", "Connecting…");
  if (call.reconnecting) return t("网络不稳定，正在重连…", "Unstable connection. Reconnecting…");
  const start = call.mode === "meeting" ? (call.meetingStartedAt ?? call.connectedAt) : call.connectedAt;
  return formatCallDuration(start ? now - start : 0);
}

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

// ---- pieces -------------------------------------------------------------------------------

export function VideoView({ pub, mirror = false, fit = "cover", style }: { pub: TrackPublication; mirror?: boolean; fit?: "cover" | "contain"; style?: CSSProperties }) {
  const ref = useAttachedTrack<HTMLVideoElement>(pub.track);
  return <video ref={ref} autoPlay playsInline muted data-track={pub.source} className="call-window-track" style={{ objectFit: fit, transform: mirror ? "scaleX(-1)" : undefined, ...style }} />;
}

function shownVideo(p: Participant, source: Track.Source): TrackPublication | null {
  const pub = p.getTrackPublication(source);
  return pub && !pub.isMuted && pub.track && !pausedVideo.has(pub) ? pub : null;
}

function Tile({ call, p, source, avatar, pinnable }: { call: ActiveCall; p: Participant; source: Track.Source; avatar: number; pinnable: boolean }) {
  const pub = shownVideo(p, source);
  const local = p === call.lk.localParticipant;
  const screen = source === Track.Source.ScreenShare;
  const name = nameOf(p);
  const pinned = call.pinned === p.identity;
  const paused = !screen && [...pausedVideo].includes(p.getTrackPublication(Track.Source.Camera));
  const mic = p.getTrackPublication(Track.Source.Microphone);
  return (
    <div
      data-tile={p.identity}
      onDoubleClick={() => togglePin(p.identity)}
      className="call-window-tile" style={{ boxShadow: !screen && p.isSpeaking ? "0 0 0 2px #22c55e inset" : undefined }}
    >
      {pub ? (
        <VideoView pub={pub} mirror={local && !screen} fit={screen ? "contain" : "cover"} style={{ position: "absolute", inset: 0 }} />
      ) : (
        <div style={{ display: "grid", justifyItems: "center", gap: 6 }}>
          <span style={{ borderRadius: "50%", boxShadow: p.isSpeaking ? "0 0 0 3px #22c55e" : undefined }}>
            <Avatar id={userIdFromIdentity(p.identity)} name={name} size={avatar} />
          </span>
          {paused && <span style={{ color: "#ccc", fontSize: 12 }}>{t("网络较差，画面已暂停", "Poor connection: video paused")}</span>}
        </div>
      )}
      <div className="call-window-div">
        {!screen && p.attributes?.hand && <span title={t("举手", "Raise hand")}>✋</span>}
        {!screen && call.meta.host === userIdFromIdentity(p.identity) && <CallIcon name="crown" size={12} />}
        {!screen && (!mic || mic.isMuted) && <CallIcon name="micOff" size={12} />}
        <span>{screen ? t("{name} 的屏幕", "{name}’s screen", { name }) : name + (local ? t("（我）", " (me)") : "")}</span>
        {!screen && <QualityBars quality={p.connectionQuality} />}
      </div>
      {pinnable && (
        <button type="button" onClick={() => togglePin(p.identity)} title={pinned ? t("取消固定", "Unpin") : t("固定此画面", "Pin this video")} style={{ position: "absolute", top: 6, right: 6, ...chip }}>
          <CallIcon name="pin" size={12} /> {pinned ? t("已固定", "Pinned") : t("固定", "Pin")}
        </button>
      )}
    </div>
  );
}

/** The user's own camera floating over the stage: drag to move; a short movement is a click. */
// The user's own camera; in a swapped one-to-one view it holds the peer instead.
function FloatingSelf({ call, mobile, title, onClick, peer }: { call: ActiveCall; mobile: boolean; title: string; onClick?: () => void; peer?: { pub: TrackPublication | null; id: string; name: string } }) {
  const w = mobile ? 112 : 224;
  const h = mobile ? 160 : 128;
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);
  const drag = useRef<{ sx: number; sy: number; x: number; y: number; moved: number } | null>(null);
  const area = () => box.current?.parentElement?.getBoundingClientRect() ?? { width: 800, height: 600 };
  const at = pos ?? { x: area().width - w - 12, y: 12 };
  const pub = peer ? peer.pub : shownVideo(call.lk.localParticipant, Track.Source.Camera);
  const down = (e: ReactPointerEvent) => {
    drag.current = { sx: e.clientX, sy: e.clientY, x: at.x, y: at.y, moved: 0 };
    (e.target as Element).setPointerCapture?.(e.pointerId);
  };
  const move = (e: ReactPointerEvent) => {
    const d = drag.current;
    if (!d) return;
    d.moved = Math.abs(e.clientX - d.sx) + Math.abs(e.clientY - d.sy);
    const a = area();
    setPos(clampInto(d.x + e.clientX - d.sx, d.y + e.clientY - d.sy, w, h, a.width, a.height, 12));
  };
  const up = () => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    if (d.moved < CLICK_SLOP_OWN) {
      setPos({ x: d.x, y: d.y });
      onClick?.();
      return;
    }
    const a = area();
    setPos((p) => (p ? snapToCorner(p.x, p.y, w, h, a.width, a.height) : p));
  };
  return (
    <div ref={box} title={title} data-self-tile="" onPointerDown={down} onPointerMove={move} onPointerUp={up} className="call-window-self-tile" style={{ left: at.x, top: at.y, width: w, height: h }}>
      {pub ? <VideoView pub={pub} mirror={!peer} /> : peer ? <Avatar id={peer.id} name={peer.name} size={48} /> : <Avatar id={myId()} name={userName(myId())} size={48} />}
    </div>
  );
}

// ---- layouts ----------------------------------------------------------------------------------

function OneToOne({ call, mobile, now }: { call: ActiveCall; mobile: boolean; now: number }) {
  const [swapped, setSwapped] = useState(false);
  const peer = [...call.lk.remoteParticipants.values()].find((p) => userIdFromIdentity(p.identity) === call.peer);
  const peerVideo = peer ? shownVideo(peer, Track.Source.Camera) : null;
  const ownVideo = shownVideo(call.lk.localParticipant, Track.Source.Camera);
  // Swapped, the own camera takes the stage and the peer the small tile; without a camera, no swap.
  const swap = swapped && !!ownVideo;
  const large = swap ? ownVideo : peerVideo;
  const name = userName(call.peer ?? "");
  const peerMic = peer?.getTrackPublication(Track.Source.Microphone);
  return (
    <div style={{ position: "relative", flex: 1, minHeight: 0, display: "grid", placeItems: "center", overflow: "hidden" }}>
      {large ? (
        <VideoView pub={large} mirror={swap} fit={mobile ? "cover" : "contain"} style={{ position: "absolute", inset: 0 }} />
      ) : (
        <>
          {ownVideo && call.phase !== "connected" && (
            <div style={{ position: "absolute", inset: 0, filter: "blur(12px) brightness(.45)" }}>
              <VideoView pub={ownVideo} mirror />
            </div>
          )}
          <div style={{ position: "relative", display: "grid", justifyItems: "center", gap: 10, color: "#fff" }}>
            <span className={call.phase === "outgoing" ? "call-pulse" : undefined} style={{ borderRadius: "50%", boxShadow: peer?.isSpeaking ? "0 0 0 4px #22c55e" : undefined }}>
              <Avatar id={call.peer ?? ""} name={name} size={mobile ? 112 : 128} />
            </span>
            <div style={{ fontSize: 20, fontWeight: 600 }}>
              {name}
              {peer?.attributes?.hand ? " ✋" : ""}
            </div>
            <div style={{ color: "#c9ccd1" }}>{statusLine(call, now)}</div>
            {call.phase === "connected" && peer && (!peerMic || peerMic.isMuted) && <div style={{ color: "#c9ccd1", fontSize: 13 }}>{t("对方已静音", "They’re muted")}</div>}
            {peer && [...pausedVideo].includes(peer.getTrackPublication(Track.Source.Camera)) && <div style={{ color: "#fbbf24", fontSize: 13 }}>{t("网络较差，已暂停接收对方画面", "Poor connection: their video is paused")}</div>}
          </div>
        </>
      )}
      {large && peer && !swap && (
        <div className="call-window-div-2">
          {peer.attributes?.hand && "✋"}
          {(!peerMic || peerMic.isMuted) && <CallIcon name="micOff" size={14} />}
          {name}
          <QualityBars quality={peer.connectionQuality} />
        </div>
      )}
      {call.phase === "connected" && (
        <FloatingSelf call={call} mobile={mobile} title={t("拖动可移动位置，点击切换大小画面", "Drag to move, click to swap views")} onClick={() => setSwapped((s) => !s)} peer={swap ? { pub: peerVideo, id: call.peer ?? "", name } : undefined} />
      )}
    </div>
  );
}

function Grid({ call, mobile, people }: { call: ActiveCall; mobile: boolean; people: Participant[] }) {
  const [page, setPage] = useState(0);
  const shape = gridShape(people.length, page, mobile);
  const shown = people.slice(shape.page * shape.perPage, shape.page * shape.perPage + shape.perPage);
  return (
    <div style={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column", padding: 8, gap: 8 }}>
      <div style={{ flex: 1, minHeight: 0, display: "grid", gap: 8, gridTemplateColumns: `repeat(${shape.cols}, 1fr)`, gridTemplateRows: `repeat(${shape.rows}, 1fr)` }}>
        {shown.map((p) => (
          <Tile key={p.identity} call={call} p={p} source={Track.Source.Camera} avatar={shape.avatar} pinnable={people.length > 1} />
        ))}
      </div>
      {shape.pages > 1 && (
        <div style={{ display: "flex", justifyContent: "center", gap: 12, color: "#fff", alignItems: "center" }}>
          <button type="button" style={chip} disabled={shape.page === 0} onClick={() => setPage(shape.page - 1)}>
            {t("上一页", "Previous page")}
          </button>
          <span>
            {shape.page + 1} / {shape.pages}
          </span>
          <button type="button" style={chip} disabled={shape.page >= shape.pages - 1} onClick={() => setPage(shape.page + 1)}>
            {t("下一页", "Next page")}
          </button>
        </div>
      )}
    </div>
  );
}

function Speaker({ call, mobile, people }: { call: ActiveCall; mobile: boolean; people: Participant[] }) {
  const remotes = people.filter((p) => p !== call.lk.localParticipant);
  const sharer = people.find((p) => p.getTrackPublication(Track.Source.ScreenShare));
  const lastSpoke = [...remotes].sort((a, b) => (b.lastSpokeAt?.getTime() ?? 0) - (a.lastSpokeAt?.getTime() ?? 0))[0];
  const main = people.find((p) => p.identity === call.pinned) ?? sharer ?? lastSpoke ?? people[0]!;
  const mainScreen = !!main.getTrackPublication(Track.Source.ScreenShare) && (!call.pinned || main === sharer);
  const strip = remotes.filter((p) => mainScreen || p !== main);
  const ownMain = main === call.lk.localParticipant && !mainScreen;
  return (
    <div style={{ position: "relative", flex: 1, minHeight: 0, display: "flex", flexDirection: mobile ? "column" : "row", gap: 8, padding: 8 }}>
      <div style={{ flex: 1, minHeight: 0, display: "grid" }}>
        <Tile call={call} p={main} source={mainScreen ? Track.Source.ScreenShare : Track.Source.Camera} avatar={80} pinnable />
      </div>
      {strip.length > 0 && (
        <div style={{ display: "flex", flexDirection: mobile ? "row" : "column", gap: 8, width: mobile ? "auto" : 200, overflow: "auto" }}>
          {strip.map((p) => (
            <div key={p.identity} onClick={() => togglePin(p.identity)} style={{ height: 112, flex: "none", display: "grid", cursor: "pointer", width: mobile ? 150 : "auto" }}>
              <Tile call={call} p={p} source={Track.Source.Camera} avatar={40} pinnable={false} />
            </div>
          ))}
        </div>
      )}
      {!ownMain && <FloatingSelf call={call} mobile={mobile} title={t("拖动可移动位置", "Drag to move")} />}
    </div>
  );
}

function Banners({ call }: { call: ActiveCall }) {
  const out: ReactNode[] = [];
  const q = call.lk.localParticipant.connectionQuality;
  const bar = (tone: string, text: string, action?: ReactNode) => (
    <div key={text} style={{ background: tone, color: "#fff", padding: "6px 12px", fontSize: 13, display: "flex", gap: 10, justifyContent: "center", alignItems: "center" }}>
      {text}
      {action}
    </div>
  );
  if (call.phase === "connected" && (call.reconnecting || q === ConnectionQuality.Poor || q === ConnectionQuality.Lost || call.bw > 0)) {
    const text = call.reconnecting
      ? t("网络中断，正在自动重连…", "Connection lost. Reconnecting…")
      : call.bw === 2
        ? t("网络较差，已暂停接收他人视频，优先保证声音", "Poor connection: paused incoming video to keep audio")
        : call.bw === 1
          ? t("网络较差，已自动降低画面清晰度", "Poor connection: lowered video quality")
          : t("你的网络较差，可尝试关闭摄像头", "Your connection is poor. Try turning off your camera");
    const restore = !call.reconnecting && call.bw > 0 && (
      <button type="button" onClick={() => setBandwidthLevel(0)} style={{ ...chip, background: "rgba(255,255,255,.2)" }}>
        {t("恢复高清", "Restore HD")}
      </button>
    );
    out.push(bar(call.reconnecting ? "#b91c1c" : "#b45309", text, restore));
  }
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
      bar(
        "#7f1d1d",
        call.notice,
        <button type="button" aria-label={t("关闭", "Close")} onClick={clearCallNotice} style={{ ...chip, background: "none" }}>
          <CallIcon name="close" size={14} />
        </button>,
      ),
    );
  }
  return <>{out}</>;
}

function Header({ call, mobile, now }: { call: ActiveCall; mobile: boolean; now: number }) {
  const meeting = call.mode === "meeting";
  const connected = call.phase === "connected";
  const host = isMeetingHost(call);
  const copyLink = async () => {
    const ref = meetingLinkRef();
    if (!ref) return;
    const link = meetingLink(ref.lkRoomId, ref.callId, ref.via, ref.kind);
    try {
      await navigator.clipboard.writeText(link);
      showCallToast(t("会议链接已复制，可发到任意会话；非群成员点开需主持人批准", "Meeting link copied. Share it in any chat; non-members need the host’s approval"));
    } catch {
      window.prompt(t("复制会议链接", "Copy meeting link"), link);
    }
  };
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
        <>
          <button type="button" title={t("宫格视图", "Grid view")} onClick={() => setView("grid")} style={{ ...chip, background: speaker ? "rgba(255,255,255,.12)" : "#2563eb" }}>
            <CallIcon name="grid" size={14} /> {t("宫格", "Grid")}
          </button>
          <button type="button" title={t("演讲者视图", "Speaker view")} onClick={() => setView("speaker")} style={{ ...chip, background: speaker ? "#2563eb" : "rgba(255,255,255,.12)" }}>
            <CallIcon name="speakerLayout" size={14} /> {t("演讲者", "Speaker")}
          </button>
        </>
      )}
      {meeting && connected && !call.guest && (
        <button type="button" title={t("复制会议链接", "Copy meeting link")} aria-label={t("复制会议链接", "Copy meeting link")} onClick={() => void copyLink()} style={{ ...chip, background: "rgba(255,255,255,.12)", padding: 6 }}>
          <CallIcon name="link" size={16} />
        </button>
      )}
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
        {speaker ? <Speaker call={call} mobile={mobile} people={people} /> : meeting ? <Grid call={call} mobile={mobile} people={people} /> : <OneToOne call={call} mobile={mobile} now={now} />}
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
  const note = call.guest
    ? t("你是访客：消息仅会中可见，由主持人存入会议群", "You’re a guest: messages are visible only during the meeting and the host saves them to the group")
    : t("消息会同步到「{name}」，会后可查", "Messages sync to “{name}” so you can find them later", { name: room ? roomTitle(room) : t("会议群", "the meeting group") });
  return <MeetingChatView lines={call.chat} me={myId()} note={note} onSend={sendMeetingChat} avatar={(id, name) => <Avatar id={id} name={name} size={28} />} />;
}

function SidePanel({ call, mobile }: { call: ActiveCall; mobile: boolean }) {
  const people = participantsOf(call);
  const style: CSSProperties = mobile
    ? { position: "absolute", left: 0, right: 0, bottom: 0, height: "70%", background: "#1f2228", color: "#fff", zIndex: 6, overflow: "auto" }
    : { width: 320, flex: "none", background: "#1f2228", color: "#fff", overflow: "auto" };
  return (
    <aside style={style}>
      <div style={{ padding: 12, fontWeight: 600, display: "flex" }}>
        <span style={{ flex: 1 }}>{call.panel === "members" ? t("成员（{n}）", "People ({n})", { n: people.length }) : t("会中聊天", "Meeting chat")}</span>
        <button type="button" aria-label={t("关闭", "Close")} onClick={() => togglePanel(call.panel!)} style={{ ...chip, background: "none" }}>
          <CallIcon name="close" size={14} />
        </button>
      </div>
      {call.panel === "members" ? <MembersPanel call={call} people={people} actions={memberActions} /> : <MeetingChat call={call} />}
    </aside>
  );
}
