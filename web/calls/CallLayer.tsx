// Everything of a call above the main window: the call window or its minimized tile, the incoming
// card, the host's join requests, the join-request dialog, hidden audio and the call toast.
import { useEffect, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from "react";
import { Track, type RemoteTrack } from "livekit-client";
import { callKindLabel, userIdFromIdentity } from "../core/CallCodec";
import { currentLiveClient } from "../core/sessions";
import { t } from "../shell/i18n";
import { ConfirmDialog } from "../shell/dialogs";
import { Avatar, Button, Modal, Spinner, useClientVersion, useIsMobile } from "../shell/ui";
import { answerCall, declineCall, dismissIncoming, hangUp, isMeetingHost, leaveCall, restoreCall, watchCallEvents } from "./CallEngine";
import { hostBridge } from "../shell/hostBridge";
import { incomingBody, incomingTitle } from "./incomingCalls";
import { activeCall, useCallState, type ActiveCall, type IncomingCall, type KnockRequest } from "./callStore";
import { CallIcon } from "./CallIcons";
import { useAttachedTrack } from "./callKit";
import { CallWindow, ShareBar, callTitle, statusLine } from "./CallWindow";
import { VideoView } from "./callStage";
import { DRAG_SLOP_TILE, clampInto } from "./callLayout";
import { installMeetingLinks } from "./meetingLinks";
import { cancelKnock, hostAction, micEnabled, screenSharing, sendKnock, setMicEnabled } from "./meetingFeatures";
import "./calls.css";

function useTick(on: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!on) return;
    const id = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(id);
  }, [on]);
  return now;
}

/** Remote microphones and screen audio play outside the window, so sound goes on while minimized. */
function HiddenAudio({ call }: { call: ActiveCall }) {
  const tracks: RemoteTrack[] = [];
  for (const p of call.lk.remoteParticipants.values()) {
    for (const source of [Track.Source.Microphone, Track.Source.ScreenShareAudio]) {
      const track = p.getTrackPublication(source)?.track;
      if (track) tracks.push(track);
    }
  }
  return (
    <div aria-hidden="true" style={{ position: "fixed", width: 0, height: 0, overflow: "hidden" }}>
      {tracks.map((track) => (
        <AudioOut key={track.sid} track={track} />
      ))}
    </div>
  );
}

function AudioOut({ track }: { track: RemoteTrack }) {
  const ref = useAttachedTrack<HTMLAudioElement>(track);
  return <audio ref={ref} autoPlay data-remote-audio="" />;
}

function MinimizedTile({ call, mobile, now }: { call: ActiveCall; mobile: boolean; now: number }) {
  const w = mobile ? 108 : 220;
  const h = 148;
  const [pos, setPos] = useState(() => ({ x: window.innerWidth - w - 16, y: mobile ? 96 : window.innerHeight - h - 96 }));
  const drag = useRef<{ sx: number; sy: number; x: number; y: number; dragged: boolean } | null>(null);
  useEffect(() => {
    const onResize = () => setPos((p) => clampInto(p.x, p.y, w, h, window.innerWidth, window.innerHeight, 8));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [w]);
  const remotes = [...call.lk.remoteParticipants.values()];
  const screen = remotes.map((p) => p.getTrackPublication(Track.Source.ScreenShare)).find((p) => p?.track && !p.isMuted);
  const camera = remotes.map((p) => p.getTrackPublication(Track.Source.Camera)).find((p) => p?.track && !p.isMuted);
  const video = screen ?? camera;
  const sharing = call.phase !== "ended" && screenSharing(call);
  const speaking = remotes.find((p) => p.isSpeaking);
  const avatarId = call.mode === "direct" ? (call.peer ?? "") : speaking ? userIdFromIdentity(speaking.identity) : call.chatRoomId;
  const mic = micEnabled(call);
  const down = (e: ReactPointerEvent) => {
    drag.current = { sx: e.clientX, sy: e.clientY, x: pos.x, y: pos.y, dragged: false };
  };
  const move = (e: ReactPointerEvent) => {
    const d = drag.current;
    if (!d) return;
    if (Math.abs(e.clientX - d.sx) + Math.abs(e.clientY - d.sy) > DRAG_SLOP_TILE) d.dragged = true;
    if (d.dragged) setPos(clampInto(d.x + e.clientX - d.sx, d.y + e.clientY - d.sy, w, h, window.innerWidth, window.innerHeight, 8));
  };
  const up = (e: ReactPointerEvent) => {
    const d = drag.current;
    drag.current = null;
    if (d && !d.dragged && !(e.target as Element).closest("button")) restoreCall();
  };
  return (
    <div data-call-tile="" onPointerDown={down} onPointerMove={move} onPointerUp={up} className="call-layer-call-tile" style={{ left: pos.x, top: pos.y, width: w, height: h }}>
      <div style={{ flex: 1, minHeight: 0, display: "grid", placeItems: "center", position: "relative" }}>
        {video ? <VideoView pub={video} fit={screen ? "contain" : "cover"} style={{ position: "absolute", inset: 0 }} /> : <Avatar id={avatarId} name={callTitle(call)} size={48} group={call.mode === "meeting" && !speaking} />}
        {sharing && (
          <span data-tile-sharing="" title={t("你正在共享屏幕", "You’re sharing your screen")} className="call-layer-tile-sharing">
            <CallIcon name="screen" size={12} />
            {t("共享中", "Sharing")}
          </span>
        )}
      </div>
      <div style={{ padding: "4px 8px", fontSize: 12, display: "flex", alignItems: "center", gap: 6 }}>
        <div style={{ flex: 1, minWidth: 0, overflow: "hidden", whiteSpace: "nowrap", textOverflow: "ellipsis" }}>
          {!mobile && <div>{callTitle(call) || t("会议", "Meeting")}</div>}
          <div style={{ color: "#c9ccd1" }}>{statusLine(call, now)}</div>
        </div>
        {!mobile && (
          <button type="button" title={mic ? t("静音", "Mute") : t("解除静音", "Unmute")} onClick={() => void setMicEnabled(!mic)} style={tileButton}>
            <CallIcon name={mic ? "mic" : "micOff"} size={16} />
          </button>
        )}
        <button type="button" title={t("挂断", "Hang up")} onClick={hangUp} style={{ ...tileButton, background: "#ef4444" }}>
          <CallIcon name="hangup" size={16} />
        </button>
      </div>
    </div>
  );
}

/** A call carried by the host's call window: its state here, and the way back to it. */
function ElsewhereTile({ call, now }: { call: ActiveCall; now: number }) {
  return (
    <div data-call-tile="" data-call-elsewhere="" className="call-layer-call-tile-2">
      <button type="button" onClick={restoreCall} title={t("回到通话窗口", "Back to the call window")} className="call-layer-button">
        <div style={{ overflow: "hidden", whiteSpace: "nowrap", textOverflow: "ellipsis" }}>{callTitle(call) || t("会议", "Meeting")}</div>
        <div data-call-status="" style={{ color: "#c9ccd1", fontSize: 12 }}>{statusLine(call, now)}</div>
      </button>
      <button type="button" title={t("挂断", "Hang up")} aria-label={t("挂断", "Hang up")} onClick={hangUp} style={{ ...tileButton, background: "#ef4444" }}>
        <CallIcon name="hangup" size={16} />
      </button>
    </div>
  );
}

const tileButton: CSSProperties = { width: 28, height: 28, borderRadius: "50%", border: 0, display: "grid", placeItems: "center", background: "rgba(255,255,255,.15)", color: "#fff", cursor: "pointer", flex: "none" };

function IncomingCard({ entry, mobile, busy }: { entry: IncomingCall; mobile: boolean; busy: boolean }) {
  const meeting = entry.mode === "meeting";
  const kind = callKindLabel(entry.kind, entry.mode);
  const title = incomingTitle(entry);
  const text = incomingBody(entry) + (busy ? (meeting ? t("（加入将挂断当前通话）", " (joining ends your current call)") : t("（接听将挂断当前通话）", " (answering ends your current call)")) : "");
  const video = entry.kind === "video";
  const decline = () => (meeting ? dismissIncoming(entry) : declineCall(entry));
  if (mobile && (!meeting || entry.ring)) {
    return (
      <div data-incoming={entry.callId} className="call-layer-incoming">
        <Avatar id={entry.from} name={title} size={96} />
        <div style={{ fontSize: 20, fontWeight: 600 }}>{title}</div>
        <div style={{ color: "#c9ccd1" }}>{text}</div>
        <div style={{ display: "flex", gap: 28, marginTop: 24 }}>
          <Button kind="danger" onClick={decline}>{t("拒绝｜通话", "Decline")}</Button>
          {video && <Button onClick={() => answerCall(entry, false)}>{t("语音接听", "Answer with audio")}</Button>}
          <Button kind="success" onClick={() => answerCall(entry)}>{t("接听", "Answer")}</Button>
        </div>
      </div>
    );
  }
  return (
    <div data-incoming={entry.callId} role="dialog" aria-label={kind} className="call-layer-incoming-2" style={{ right: mobile ? 0 : 16, width: mobile ? "100%" : 340 }}>
      <div style={{ display: "flex", gap: 12, alignItems: "center" }}>
        <Avatar id={meeting ? entry.roomId : entry.from} name={title} size={44} group={meeting} />
        <div style={{ minWidth: 0 }}>
          <div style={{ fontWeight: 600 }}>{title}</div>
          <div style={{ color: "var(--ink-2)", fontSize: 13 }}>{text}</div>
        </div>
      </div>
      <div style={{ display: "flex", gap: 8, justifyContent: "flex-end" }}>
        {meeting ? (
          <>
            <Button kind="ghost" onClick={decline}>{entry.ring ? t("拒绝｜通话", "Decline") : t("忽略", "Ignore")}</Button>
            <Button onClick={() => answerCall(entry, false)}>{t("语音加入", "Join with audio")}</Button>
            <Button kind="success" onClick={() => answerCall(entry)}>{t("加入", "Join")}</Button>
          </>
        ) : (
          <>
            <Button kind="danger" onClick={decline}>{t("拒绝｜通话", "Decline")}</Button>
            {video && <Button onClick={() => answerCall(entry, false)}>{t("语音接听", "Answer with audio")}</Button>}
            <Button kind="success" onClick={() => answerCall(entry)}>{t("接听", "Answer")}</Button>
          </>
        )}
      </div>
    </div>
  );
}

function JoinRequests({ call }: { call: ActiveCall }) {
  return (
    <div style={{ position: "fixed", top: 72, right: 16, zIndex: 91, display: "grid", gap: 8, width: 320 }}>
      {call.meta.knocks.map((k) => (
        <div key={k.user_id} data-knock={k.user_id} className="call-layer-knock">
          <div style={{ display: "flex", gap: 10, alignItems: "center" }}>
            <Avatar id={k.user_id} name={k.name} size={32} />
            <div>
              <div style={{ fontWeight: 600 }}>{k.name}</div>
              <div style={{ fontSize: 12, color: "var(--ink-2)" }}>{t("申请通过会议链接加入", "Requests to join via link")}</div>
            </div>
          </div>
          <div style={{ display: "flex", gap: 8, justifyContent: "flex-end" }}>
            <Button onClick={() => void hostAction("deny", k.user_id, k.name)}>{t("拒绝｜通话", "Decline")}</Button>
            <Button kind="primary" onClick={() => void hostAction("admit", k.user_id, k.name)}>{t("准许加入", "Let in")}</Button>
          </div>
        </div>
      ))}
    </div>
  );
}

export function knockText(knock: KnockRequest): string {
  switch (knock.status) {
    case "ask":
      return t("你不是该会议所在群的成员，需要主持人同意后才能加入。", "You’re not in this meeting’s group, so the host needs to let you in.");
    case "sending":
      return t("正在发送申请…", "Sending request…");
    case "pending":
      return t("已发送申请，等待主持人批准…", "Request sent. Waiting for the host…");
    case "denied":
      return t("主持人拒绝了你的加入申请。", "The host declined your request.");
    case "locked":
      return t("会议已锁定，暂时无法加入。", "The meeting is locked right now.");
    case "ended":
      return t("会议已结束。", "The meeting has ended.");
    default:
      return knock.error || t("申请失败，请稍后重试。", "Request failed. Please try again later.");
  }
}

function KnockDialog({ knock }: { knock: KnockRequest }) {
  const open = knock.status === "ask" || knock.status === "pending";
  const canAsk = knock.status === "ask" || knock.status === "error";
  return (
    <Modal
      title={t("加入会议", "Join meeting")}
      onClose={cancelKnock}
      width={400}
      footer={
        <>
          <Button onClick={cancelKnock}>{open ? t("取消", "Cancel") : t("关闭", "Close")}</Button>
          {canAsk && (
            <Button kind="primary" onClick={() => void sendKnock()}>
              {t("申请加入", "Ask to join")}
            </Button>
          )}
        </>
      }
    >
      <div data-knock-status={knock.status} style={{ display: "flex", gap: 8, alignItems: "center" }}>
        {knock.status === "pending" && <Spinner />}
        {knockText(knock)}
      </div>
    </Modal>
  );
}

export default function CallLayer() {
  const { active, incoming, toast, knock } = useCallState();
  const mobile = useIsMobile();
  useClientVersion();
  const client = currentLiveClient()?.client ?? null;
  useEffect(() => (client ? watchCallEvents(client) : undefined), [client]);
  const confirm = ConfirmDialog();
  const ask = confirm.ask;
  useEffect(() => installMeetingLinks((title, body) => ask({ title, body, ok: t("加入", "Join") })), [ask]);
  // The desktop's quit (its tray's, or closing the window with no tray) while a call is up: asked
  // first, and the call is left as a hang-up leaves it, its record written, before the program ends.
  useEffect(() => {
    const host = hostBridge();
    if (!host) return;
    let asking = false;
    const unlisten = host.listen("quit-requested", () => {
      if (asking) return;
      asking = true;
      void (async () => {
        try {
          const call = activeCall();
          if (call && !call.closing) {
            if (!(await ask({ title: t("通话中，退出会结束通话", "A call is in progress. Quitting ends it"), ok: t("退出｜程序", "Quit"), danger: true }))) return;
            await leaveCall().catch((e: unknown) => console.warn("[call] 挂断未完成", e));
          }
          await host.invoke("app_quit");
        } finally {
          asking = false;
        }
      })();
    });
    return () => void unlisten.then((off) => off());
  }, [ask]);
  const now = useTick(!!active);
  const busy = !!active && active.phase !== "ended";
  return (
    <>
      {active?.external && <ElsewhereTile call={active} now={now} />}
      {active && !active.external && !active.minimized && <CallWindow call={active} mobile={mobile} now={now} />}
      {active && !active.external && active.minimized && <MinimizedTile call={active} mobile={mobile} now={now} />}
      {active && !active.external && active.minimized && <ShareBar call={active} minimized />}
      {active && !active.external && <HiddenAudio call={active} />}
      {active && isMeetingHost(active) && active.meta.knocks.length > 0 && active.phase !== "ended" && <JoinRequests call={active} />}
      {incoming[0] && <IncomingCard entry={incoming[0]} mobile={mobile} busy={busy} />}
      {knock && <KnockDialog knock={knock} />}
      {confirm.element}
      {toast && (
        <div role="status" data-call-toast="" className="call-layer-call-toast">
          {toast}
        </div>
      )}
    </>
  );
}
