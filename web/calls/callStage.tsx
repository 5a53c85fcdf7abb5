// The call's stage as both call surfaces draw it: the grid and the speaker layout with their tiles
// and pins, the own camera's floating tile, and the connection banner under the header. It reads
// the LiveKit room only: names, avatars and what a pin does come from the surface that draws it.
import { useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { ConnectionQuality, Track, type Participant, type TrackPublication } from "livekit-client";
import { formatCallDuration, userIdFromIdentity } from "../core/CallCodec";
import { t } from "../shell/i18n";
import { CallIcon } from "./CallIcons";
import { QualityBars, chip, useAttachedTrack } from "./callKit";
import { CLICK_SLOP_OWN, clampInto, gridShape, snapToCorner } from "./callLayout";
import { pausedVideo, type ActiveCall } from "./callStore";
import "./calls.css";

/** What the stage needs of the surface that draws it. */
export interface Stage {
  local: Participant;
  pinned: string | null;
  host: string | null;
  name: (p: Participant) => string;
  avatar: (userId: string, name: string, size: number) => ReactNode;
  pin: (identity: string) => void;
}

export function VideoView({ pub, mirror = false, fit = "cover", style }: { pub: TrackPublication; mirror?: boolean; fit?: "cover" | "contain"; style?: CSSProperties }) {
  const ref = useAttachedTrack<HTMLVideoElement>(pub.track);
  return <video ref={ref} autoPlay playsInline muted data-track={pub.source} className="call-window-track" style={{ objectFit: fit, transform: mirror ? "scaleX(-1)" : undefined, ...style }} />;
}

/** The publication to play: there, not muted, with a track, and not paused by the bandwidth level. */
export function shownVideo(p: Participant, source: Track.Source): TrackPublication | null {
  const pub = p.getTrackPublication(source);
  return pub && !pub.isMuted && pub.track && !pausedVideo.has(pub) ? pub : null;
}

export const cameraPaused = (p: Participant) => pausedVideo.has(p.getTrackPublication(Track.Source.Camera));

function Tile({ stage, p, source, avatar, pinnable }: { stage: Stage; p: Participant; source: Track.Source; avatar: number; pinnable: boolean }) {
  const pub = shownVideo(p, source);
  const local = p === stage.local;
  const screen = source === Track.Source.ScreenShare;
  const name = stage.name(p);
  const pinned = stage.pinned === p.identity;
  const paused = !screen && cameraPaused(p);
  const mic = p.getTrackPublication(Track.Source.Microphone);
  return (
    <div
      data-tile={p.identity}
      data-local={local ? "" : undefined}
      data-pinned={pinned ? "" : undefined}
      onDoubleClick={() => stage.pin(p.identity)}
      className="call-window-tile"
      style={{ boxShadow: !screen && p.isSpeaking ? "0 0 0 2px #22c55e inset" : undefined }}
    >
      {pub ? (
        <VideoView pub={pub} mirror={local && !screen} fit={screen ? "contain" : "cover"} style={{ position: "absolute", inset: 0 }} />
      ) : (
        <div style={{ display: "grid", justifyItems: "center", gap: 6 }}>
          <span style={{ borderRadius: "50%", boxShadow: p.isSpeaking ? "0 0 0 3px #22c55e" : undefined }}>{stage.avatar(userIdFromIdentity(p.identity), name, avatar)}</span>
          {paused && <span style={{ color: "#ccc", fontSize: 12 }}>{t("网络较差，画面已暂停", "Poor connection: video paused")}</span>}
        </div>
      )}
      <div className="call-window-div">
        {!screen && p.attributes?.hand && <span title={t("举手", "Raise hand")}>✋</span>}
        {!screen && stage.host === userIdFromIdentity(p.identity) && <CallIcon name="crown" size={12} />}
        {!screen && (!mic || mic.isMuted) && <CallIcon name="micOff" size={12} />}
        <span>{screen ? t("{name} 的屏幕", "{name}’s screen", { name }) : name + (local ? t("（我）", " (me)") : "")}</span>
        {!screen && <QualityBars quality={p.connectionQuality} />}
      </div>
      {pinnable && (
        <button type="button" onClick={() => stage.pin(p.identity)} title={pinned ? t("取消固定", "Unpin") : t("固定此画面", "Pin this video")} style={{ position: "absolute", top: 6, right: 6, ...chip }}>
          <CallIcon name="pin" size={12} /> {pinned ? t("已固定", "Pinned") : t("固定", "Pin")}
        </button>
      )}
    </div>
  );
}

/** The user's own camera floating over the stage: drag to move; a short movement is a click. */
// In a swapped one-to-one view it holds the peer instead.
export function FloatingSelf({ stage, mobile, title, onClick, peer }: { stage: Stage; mobile: boolean; title: string; onClick?: () => void; peer?: { pub: TrackPublication | null; id: string; name: string } }) {
  const w = mobile ? 112 : 224;
  const h = mobile ? 160 : 128;
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);
  const drag = useRef<{ sx: number; sy: number; x: number; y: number; moved: number } | null>(null);
  const area = () => box.current?.parentElement?.getBoundingClientRect() ?? { width: 800, height: 600 };
  const at = pos ?? { x: area().width - w - 12, y: 12 };
  const pub = peer ? peer.pub : shownVideo(stage.local, Track.Source.Camera);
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
  const who = peer ?? { id: userIdFromIdentity(stage.local.identity), name: stage.name(stage.local) };
  return (
    <div ref={box} title={title} data-self-tile="" onPointerDown={down} onPointerMove={move} onPointerUp={up} className="call-window-self-tile" style={{ left: at.x, top: at.y, width: w, height: h }}>
      {pub ? <VideoView pub={pub} mirror={!peer} /> : stage.avatar(who.id, who.name, 48)}
    </div>
  );
}

/** The call's state under its title: ended, ringing out, connecting, reconnecting, or how long it has run. */
export function statusLine(call: Pick<ActiveCall, "phase" | "endText" | "kind" | "reconnecting" | "mode" | "meetingStartedAt" | "connectedAt">, now = Date.now()): string {
  if (call.phase === "ended") return call.endText || t("通话已结束", "Call ended");
  if (call.phase === "outgoing") return call.kind === "video" ? t("正在等待对方接受视频通话…", "Waiting for them to accept video…") : t("正在等待对方接听…", "Calling…");
  if (call.phase === "connecting") return t("连接中…", "Connecting…");
  if (call.reconnecting) return t("网络不稳定，正在重连…", "Unstable connection. Reconnecting…");
  const start = call.mode === "meeting" ? (call.meetingStartedAt ?? call.connectedAt) : call.connectedAt;
  return formatCallDuration(start ? now - start : 0);
}

/**
 * A direct call's stage: the peer's camera large with the own camera in a floating tile that swaps
 * with it on a click, or the peer's avatar with the status and the muted and paused notes.
 */
export function OneToOneView({ stage, mobile, peer, peerId, name, status, phase }: { stage: Stage; mobile: boolean; peer: Participant | undefined; peerId: string; name: string; status: string; phase: string }) {
  const [swapped, setSwapped] = useState(false);
  const peerVideo = peer ? shownVideo(peer, Track.Source.Camera) : null;
  const ownVideo = shownVideo(stage.local, Track.Source.Camera);
  // Swapped, the own camera takes the stage and the peer the small tile; without a camera, no swap.
  const swap = swapped && !!ownVideo;
  const large = swap ? ownVideo : peerVideo;
  const peerMic = peer?.getTrackPublication(Track.Source.Microphone);
  return (
    <div data-layout="one-to-one" style={{ position: "relative", flex: 1, minHeight: 0, display: "grid", placeItems: "center", overflow: "hidden" }}>
      {large ? (
        <VideoView pub={large} mirror={swap} fit={mobile ? "cover" : "contain"} style={{ position: "absolute", inset: 0 }} />
      ) : (
        <>
          {ownVideo && phase !== "connected" && (
            <div style={{ position: "absolute", inset: 0, filter: "blur(12px) brightness(.45)" }}>
              <VideoView pub={ownVideo} mirror />
            </div>
          )}
          <div style={{ position: "relative", display: "grid", justifyItems: "center", gap: 10, color: "#fff" }}>
            <span className={phase === "outgoing" ? "call-pulse" : undefined} style={{ borderRadius: "50%", boxShadow: peer?.isSpeaking ? "0 0 0 4px #22c55e" : undefined }}>
              {stage.avatar(peerId, name, mobile ? 112 : 128)}
            </span>
            <div style={{ fontSize: 20, fontWeight: 600 }}>
              {name}
              {peer?.attributes?.hand ? " ✋" : ""}
            </div>
            <div style={{ color: "#c9ccd1" }}>{status}</div>
            {phase === "connected" && peer && (!peerMic || peerMic.isMuted) && <div style={{ color: "#c9ccd1", fontSize: 13 }}>{t("对方已静音", "They’re muted")}</div>}
            {peer && cameraPaused(peer) && <div style={{ color: "#fbbf24", fontSize: 13 }}>{t("网络较差，已暂停接收对方画面", "Poor connection: their video is paused")}</div>}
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
      {phase === "connected" && (
        <FloatingSelf stage={stage} mobile={mobile} title={t("拖动可移动位置，点击切换大小画面", "Drag to move, click to swap views")} onClick={() => setSwapped((s) => !s)} peer={swap ? { pub: peerVideo, id: peerId, name } : undefined} />
      )}
    </div>
  );
}

export function Grid({ stage, mobile, people, pins = true }: { stage: Stage; mobile: boolean; people: Participant[]; pins?: boolean }) {
  const [page, setPage] = useState(0);
  const shape = gridShape(people.length, page, mobile);
  const shown = people.slice(shape.page * shape.perPage, shape.page * shape.perPage + shape.perPage);
  return (
    <div data-layout="grid" style={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column", padding: 8, gap: 8 }}>
      <div style={{ flex: 1, minHeight: 0, display: "grid", gap: 8, gridTemplateColumns: `repeat(${shape.cols}, 1fr)`, gridTemplateRows: `repeat(${shape.rows}, 1fr)` }}>
        {shown.map((p) => (
          <Tile key={p.identity} stage={stage} p={p} source={Track.Source.Camera} avatar={shape.avatar} pinnable={pins && people.length > 1} />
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

export function Speaker({ stage, mobile, people }: { stage: Stage; mobile: boolean; people: Participant[] }) {
  const remotes = people.filter((p) => p !== stage.local);
  const sharer = people.find((p) => p.getTrackPublication(Track.Source.ScreenShare));
  const lastSpoke = [...remotes].sort((a, b) => (b.lastSpokeAt?.getTime() ?? 0) - (a.lastSpokeAt?.getTime() ?? 0))[0];
  const main = people.find((p) => p.identity === stage.pinned) ?? sharer ?? lastSpoke ?? people[0]!;
  const mainScreen = !!main.getTrackPublication(Track.Source.ScreenShare) && (!stage.pinned || main === sharer);
  const strip = remotes.filter((p) => mainScreen || p !== main);
  const ownMain = main === stage.local && !mainScreen;
  return (
    <div data-layout="speaker" style={{ position: "relative", flex: 1, minHeight: 0, display: "flex", flexDirection: mobile ? "column" : "row", gap: 8, padding: 8 }}>
      <div data-main-tile="" style={{ flex: 1, minHeight: 0, display: "grid" }}>
        <Tile stage={stage} p={main} source={mainScreen ? Track.Source.ScreenShare : Track.Source.Camera} avatar={80} pinnable />
      </div>
      {strip.length > 0 && (
        <div data-strip="" style={{ display: "flex", flexDirection: mobile ? "row" : "column", gap: 8, width: mobile ? "auto" : 200, overflow: "auto" }}>
          {strip.map((p) => (
            <div key={p.identity} onClick={() => stage.pin(p.identity)} style={{ height: 112, flex: "none", display: "grid", cursor: "pointer", width: mobile ? 150 : "auto" }}>
              <Tile stage={stage} p={p} source={Track.Source.Camera} avatar={40} pinnable={false} />
            </div>
          ))}
        </div>
      )}
      {!ownMain && <FloatingSelf stage={stage} mobile={mobile} title={t("拖动可移动位置", "Drag to move")} />}
    </div>
  );
}

/** A banner under the header. */
export function Banner({ tone, text, children }: { tone: string; text: string; children?: ReactNode }) {
  return (
    <div data-banner="" style={{ background: tone, color: "#fff", padding: "6px 12px", fontSize: 13, display: "flex", gap: 10, justifyContent: "center", alignItems: "center" }}>
      {text}
      {children}
    </div>
  );
}

/** While reconnecting, on a poor connection or at a lowered level: says which, with "恢复高清". */
export function ConnectionBanner({ reconnecting, quality, bw, restore }: { reconnecting: boolean; quality: ConnectionQuality; bw: number; restore: () => void }) {
  if (!reconnecting && quality !== ConnectionQuality.Poor && quality !== ConnectionQuality.Lost && bw === 0) return null;
  const text = reconnecting
    ? t("网络中断，正在自动重连…", "Connection lost. Reconnecting…")
    : bw === 2
      ? t("网络较差，已暂停接收他人视频，优先保证声音", "Poor connection: paused incoming video to keep audio")
      : bw === 1
        ? t("网络较差，已自动降低画面清晰度", "Poor connection: lowered video quality")
        : t("你的网络较差，可尝试关闭摄像头", "Your connection is poor. Try turning off your camera");
  return (
    <Banner tone={reconnecting ? "#b91c1c" : "#b45309"} text={text}>
      {!reconnecting && bw > 0 && (
        <button type="button" onClick={restore} style={{ ...chip, background: "rgba(255,255,255,.2)" }}>
          {t("恢复高清", "Restore HD")}
        </button>
      )}
    </Banner>
  );
}

/** The meeting's layout switch; the layout in use is lit. */
export function ViewSwitch({ speaker, choose }: { speaker: boolean; choose: (view: "grid" | "speaker") => void }) {
  return (
    <>
      <button type="button" title={t("宫格视图", "Grid view")} onClick={() => choose("grid")} style={{ ...chip, background: speaker ? "rgba(255,255,255,.12)" : "#2563eb" }}>
        <CallIcon name="grid" size={14} /> {t("宫格", "Grid")}
      </button>
      <button type="button" title={t("演讲者视图", "Speaker view")} onClick={() => choose("speaker")} style={{ ...chip, background: speaker ? "#2563eb" : "rgba(255,255,255,.12)" }}>
        <CallIcon name="speakerLayout" size={14} /> {t("演讲者", "Speaker")}
      </button>
    </>
  );
}

/** The side panel's heading: the members with their count, or the meeting chat; and its close. */
export function PanelHead({ panel, count, onClose }: { panel: "members" | "chat"; count: number; onClose: () => void }) {
  return (
    <div style={{ padding: 12, fontWeight: 600, display: "flex" }}>
      <span style={{ flex: 1 }}>{panel === "members" ? t("成员（{n}）", "People ({n})", { n: count }) : t("会中聊天", "Meeting chat")}</span>
      <button type="button" aria-label={t("关闭", "Close")} onClick={onClose} style={{ ...chip, background: "none" }}>
        <CallIcon name="close" size={14} />
      </button>
    </div>
  );
}
