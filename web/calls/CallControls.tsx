// The call window's control bar: microphone and camera with their device menu, the phone's speaker
// and camera flip, screen sharing, panels, reactions and the meeting controls.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { t } from "../shell/i18n";
import { fakeMedia, isMeetingHost } from "./CallEngine";
import type { ActiveCall } from "./callStore";
import { CallIcon, type CallIconName } from "./CallIcons";
import { RoundButton, chip } from "./callKit";
import { badgeCount } from "./callLayout";
import { EndButton, HandButton, InviteButton } from "./MeetingControls";
import { activeDevice, cameraEnabled, canShareScreen, flipCamera, listMediaDevices, micEnabled, screenSharing, sendReaction, setCameraEnabled, setMicEnabled, setScreenShare, switchDevice, togglePanel } from "./meetingFeatures";
import "./calls.css";

type DeviceKind = "audioinput" | "videoinput" | "audiooutput";

const deviceHeading = (kind: DeviceKind) => ({ audioinput: t("麦克风", "Microphone"), audiooutput: t("扬声器", "Speaker"), videoinput: t("摄像头", "Camera") })[kind];

/** A device's line: its label, else the kind and the start of its id. */
export function deviceLabel(kind: DeviceKind, d: Pick<MediaDeviceInfo, "label" | "deviceId">): string {
  return d.label || `${deviceHeading(kind)} ${d.deviceId.slice(0, 4)}`;
}

/** The device carrying the check mark: the active one, else the system default. */
export function checkedDevice(kind: DeviceKind, devices: Array<Pick<MediaDeviceInfo, "deviceId">>): string | undefined {
  const active = activeDevice(kind);
  return active && devices.some((d) => d.deviceId === active) ? active : devices.find((d) => d.deviceId === "default")?.deviceId;
}

function DeviceList({ kind, devices, onPick }: { kind: DeviceKind; devices: MediaDeviceInfo[] | null; onPick: (kind: DeviceKind, id: string) => void }) {
  const checked = devices ? checkedDevice(kind, devices) : undefined;
  const quiet: CSSProperties = { padding: "6px 10px", color: "#9aa0a6", fontSize: 13 };
  return (
    <div role="group" aria-label={deviceHeading(kind)}>
      <div style={{ padding: "4px 10px", color: "#9aa0a6", fontSize: 12 }}>{deviceHeading(kind)}</div>
      {devices === null ? (
        <div style={quiet}>{t("读取中…", "Loading…")}</div>
      ) : devices.length === 0 ? (
        <div style={quiet}>{kind === "audiooutput" ? t("跟随系统", "System") : t("未检测到设备", "No devices detected")}</div>
      ) : (
        devices.map((d) => (
          <button key={d.deviceId} type="button" role="menuitemradio" aria-checked={checked === d.deviceId} onClick={() => onPick(kind, d.deviceId)} className="call-controls-menuitemradio">
            <span style={{ width: 14 }}>{checked === d.deviceId ? "✓" : ""}</span>
            {deviceLabel(kind, d)}
          </button>
        ))
      )}
    </div>
  );
}

function DeviceMenu({ kind, onClose }: { kind: "audioinput" | "videoinput"; onClose: () => void }) {
  const [devices, setDevices] = useState<MediaDeviceInfo[] | null>(null);
  const [outputs, setOutputs] = useState<MediaDeviceInfo[] | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let live = true;
    void listMediaDevices(kind).then((list) => live && setDevices(list));
    if (kind === "audioinput") void listMediaDevices("audiooutput").then((list) => live && setOutputs(list));
    return () => {
      live = false;
    };
  }, [kind]);
  // Any click outside closes it; the chevron that opened it toggles on its own.
  useEffect(() => {
    const outside = (e: PointerEvent) => {
      const target = e.target as Element | null;
      if (box.current && target && !box.current.contains(target) && !target.closest?.("[data-device-chevron]")) onClose();
    };
    document.addEventListener("pointerdown", outside, true);
    return () => document.removeEventListener("pointerdown", outside, true);
  }, [onClose]);
  const pick = (k: DeviceKind, id: string) => void switchDevice(k, id).then(onClose);
  return (
    <div ref={box} role="menu" data-device-menu={kind} className="call-controls-device-menu">
      <DeviceList kind={kind} devices={devices} onPick={pick} />
      {kind === "audioinput" && (
        <>
          <div style={{ borderTop: "1px solid rgba(255,255,255,.15)", margin: "4px 0" }} />
          <DeviceList kind="audiooutput" devices={outputs} onPick={pick} />
        </>
      )}
    </div>
  );
}

function MediaToggle({ on, icons, labels, toggle, menu }: { on: boolean; icons: [CallIconName, CallIconName]; labels: [string, string]; toggle: () => void; menu?: [string, () => void] }) {
  return (
    <span style={{ display: "inline-flex" }}>
      <RoundButton icon={on ? icons[0] : icons[1]} label={on ? labels[0] : labels[1]} on={on} onClick={toggle} />
      {menu && (
        <button type="button" title={menu[0]} aria-label={menu[0]} data-device-chevron="" onClick={menu[1]} style={{ ...chip, background: "none", alignSelf: "flex-start", marginTop: 14 }}>
          <CallIcon name="chevronDown" size={14} />
        </button>
      )}
    </span>
  );
}

/** On phones, the next audio output in the list; the label is the current one's, cut to 6 characters. */
function SpeakerButton() {
  const [outputs, setOutputs] = useState<MediaDeviceInfo[]>([]);
  const [, redraw] = useState(0);
  useEffect(() => {
    let live = true;
    void listMediaDevices("audiooutput").then((list) => live && setOutputs(list));
    return () => {
      live = false;
    };
  }, []);
  if (outputs.length < 2) return null;
  const at = Math.max(0, outputs.findIndex((d) => d.deviceId === activeDevice("audiooutput")));
  const label = outputs[at]?.label ? Array.from(outputs[at]!.label).slice(0, 6).join("") : t("扬声器", "Speaker");
  const next = outputs[(at + 1) % outputs.length]!;
  return <RoundButton icon="speaker" label={label} onClick={() => void switchDevice("audiooutput", next.deviceId).then(() => redraw((n) => n + 1))} />;
}

/** Ctrl or Cmd with Shift: D toggles the microphone, V the camera. */
export function mediaShortcut(e: Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "shiftKey" | "altKey" | "code">): "mic" | "camera" | null {
  if (!(e.ctrlKey || e.metaKey) || !e.shiftKey || e.altKey) return null;
  return e.code === "KeyD" ? "mic" : e.code === "KeyV" ? "camera" : null;
}

export function Controls({ call, mobile }: { call: ActiveCall; mobile: boolean }) {
  const [menu, setMenu] = useState<null | "audioinput" | "videoinput">(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const mic = micEnabled(call);
  const cam = cameraEnabled(call);
  useEffect(() => {
    if (mobile) return;
    const onKey = (e: KeyboardEvent) => {
      const which = mediaShortcut(e);
      if (!which) return;
      e.preventDefault();
      if (which === "mic") void setMicEnabled(!micEnabled(call));
      else void setCameraEnabled(!cameraEnabled(call));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [call, mobile]);
  const sharing = screenSharing(call);
  const meeting = call.mode === "meeting";
  return (
    <div style={{ position: "relative", display: "flex", justifyContent: "center", gap: mobile ? 14 : 22, padding: "12px 0 18px" }}>
      <MediaToggle on={mic} icons={["mic", "micOff"]} labels={[t("静音", "Mute"), t("解除静音", "Unmute")]} toggle={() => void setMicEnabled(!mic)} menu={mobile ? undefined : [t("选择设备", "Choose device"), () => setMenu(menu === "audioinput" ? null : "audioinput")]} />
      <MediaToggle on={cam} icons={["video", "videoOff"]} labels={[t("关闭摄像头", "Turn off camera"), t("开启摄像头", "Turn on camera")]} toggle={() => void setCameraEnabled(!cam)} menu={mobile ? undefined : [t("选择设备", "Choose device"), () => setMenu(menu === "videoinput" ? null : "videoinput")]} />
      {mobile && cam && !fakeMedia() && <RoundButton icon="switchCamera" label={t("翻转", "Flip")} onClick={() => void flipCamera()} />}
      {mobile && <SpeakerButton />}
      {!mobile && call.phase === "connected" && canShareScreen() && <RoundButton icon="screen" label={sharing ? t("停止共享", "Stop sharing") : t("共享屏幕", "Share screen")} onClick={() => void setScreenShare(!sharing)} />}
      {meeting && <RoundButton icon="people" label={t("成员｜会议", "People")} onClick={() => togglePanel("members")} badge={isMeetingHost(call) && call.meta.knocks.length > 0 ? badgeCount(call.meta.knocks.length) : undefined} />}
      {call.phase === "connected" && <RoundButton icon="chat" label={t("聊天", "Chat")} onClick={() => togglePanel("chat")} badge={call.chatUnread ? badgeCount(call.chatUnread) : undefined} />}
      {call.phase === "connected" && <HandButton call={call} />}
      {call.phase === "connected" && <ReactionButton />}
      {!meeting && call.phase === "connected" && <InviteButton call={call} round />}
      <EndButton call={call} />
      {menu && <DeviceMenu kind={menu} onClose={closeMenu} />}
    </div>
  );
}

const REACTIONS = ["👍", "👏", "😂", "🎉", "❤️", "😮", "🙏"];

function ReactionButton() {
  const [open, setOpen] = useState(false);
  return (
    <span style={{ position: "relative" }}>
      <RoundButton icon="smile" label={t("表情", "Reactions")} onClick={() => setOpen((v) => !v)} />
      {open && (
        <span data-reaction-palette className="call-controls-reaction-palette">
          {REACTIONS.map((emoji) => (
            <button
              key={emoji}
              type="button"
              aria-label={emoji}
              onClick={() => {
                sendReaction(emoji);
                setOpen(false);
              }}
              style={{ border: 0, background: "none", fontSize: 22, cursor: "pointer" }}
            >
              {emoji}
            </button>
          ))}
        </span>
      )}
    </span>
  );
}
