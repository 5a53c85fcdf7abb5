// The call window's control bar: microphone and camera with their device menu, the phone's speaker
// and camera flip, screen sharing, panels, reactions and the meeting controls.
import { useEffect, useState } from "react";
import { t } from "../shell/i18n";
import { fakeMedia, isMeetingHost } from "./CallEngine";
import type { ActiveCall } from "./callStore";
import { CallIcon, type CallIconName } from "./CallIcons";
import { RoundButton, chip } from "./callKit";
import { badgeCount } from "./callLayout";
import { EndButton, HandButton, InviteButton } from "./MeetingControls";
import { activeDevice, cameraEnabled, canShareScreen, flipCamera, listMediaDevices, micEnabled, screenSharing, sendReaction, setCameraEnabled, setMicEnabled, setScreenShare, switchDevice, togglePanel } from "./meetingFeatures";

function DeviceMenu({ kind, onClose }: { kind: "audioinput" | "videoinput"; onClose: () => void }) {
  const [devices, setDevices] = useState<MediaDeviceInfo[]>([]);
  const [outputs, setOutputs] = useState<MediaDeviceInfo[]>([]);
  useEffect(() => {
    void listMediaDevices(kind).then(setDevices);
    if (kind === "audioinput") void listMediaDevices("audiooutput").then(setOutputs);
  }, [kind]);
  const list = (k: "audioinput" | "videoinput" | "audiooutput", items: MediaDeviceInfo[]) =>
    items.map((d) => (
      <button key={k + d.deviceId} type="button" onClick={() => void switchDevice(k, d.deviceId).then(onClose)} style={{ display: "flex", gap: 6, width: "100%", textAlign: "left", border: 0, background: "none", color: "#fff", padding: "6px 10px", cursor: "pointer" }}>
        <span style={{ width: 14 }}>{activeDevice(k) === d.deviceId ? "✓" : ""}</span>
        {d.label || d.deviceId}
      </button>
    ));
  return (
    <div role="menu" style={{ position: "absolute", bottom: 84, left: "50%", transform: "translateX(-50%)", background: "#2b2f36", borderRadius: 8, padding: 6, minWidth: 240, zIndex: 5 }}>
      {list(kind, devices)}
      {outputs.length > 0 && <div style={{ borderTop: "1px solid rgba(255,255,255,.15)", margin: "4px 0" }} />}
      {list("audiooutput", outputs)}
    </div>
  );
}

function MediaToggle({ on, icons, labels, toggle, menu }: { on: boolean; icons: [CallIconName, CallIconName]; labels: [string, string]; toggle: () => void; menu?: [string, () => void] }) {
  return (
    <span style={{ display: "inline-flex" }}>
      <RoundButton icon={on ? icons[0] : icons[1]} label={on ? labels[0] : labels[1]} on={on} onClick={toggle} />
      {menu && (
        <button type="button" aria-label={menu[0]} onClick={menu[1]} style={{ ...chip, background: "none", alignSelf: "flex-start", marginTop: 14 }}>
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

export function Controls({ call, mobile }: { call: ActiveCall; mobile: boolean }) {
  const [menu, setMenu] = useState<null | "audioinput" | "videoinput">(null);
  const mic = micEnabled(call);
  const cam = cameraEnabled(call);
  const sharing = screenSharing(call);
  const meeting = call.mode === "meeting";
  return (
    <div style={{ position: "relative", display: "flex", justifyContent: "center", gap: mobile ? 14 : 22, padding: "12px 0 18px" }}>
      <MediaToggle on={mic} icons={["mic", "micOff"]} labels={[t("静音", "Mute"), t("解除静音", "Unmute")]} toggle={() => void setMicEnabled(!mic)} menu={mobile ? undefined : [t("选择麦克风", "Choose microphone"), () => setMenu(menu === "audioinput" ? null : "audioinput")]} />
      <MediaToggle on={cam} icons={["video", "videoOff"]} labels={[t("关闭摄像头", "Camera off"), t("开启摄像头", "Camera on")]} toggle={() => void setCameraEnabled(!cam)} menu={mobile ? undefined : [t("选择摄像头", "Choose camera"), () => setMenu(menu === "videoinput" ? null : "videoinput")]} />
      {mobile && cam && !fakeMedia() && <RoundButton icon="switchCamera" label={t("翻转", "Flip")} onClick={() => void flipCamera()} />}
      {mobile && <SpeakerButton />}
      {!mobile && call.phase === "connected" && canShareScreen() && <RoundButton icon="screen" label={sharing ? t("停止共享", "Stop sharing") : t("共享屏幕", "Share screen")} onClick={() => void setScreenShare(!sharing)} />}
      {meeting && <RoundButton icon="people" label={t("成员", "People")} onClick={() => togglePanel("members")} badge={isMeetingHost(call) && call.meta.knocks.length > 0 ? badgeCount(call.meta.knocks.length) : undefined} />}
      {meeting && <RoundButton icon="chat" label={t("聊天", "Chat")} onClick={() => togglePanel("chat")} badge={call.chatUnread ? badgeCount(call.chatUnread) : undefined} />}
      {call.phase === "connected" && <HandButton call={call} />}
      {call.phase === "connected" && <ReactionButton />}
      {!meeting && call.phase === "connected" && <InviteButton call={call} round />}
      <EndButton call={call} />
      {menu && <DeviceMenu kind={menu} onClose={() => setMenu(null)} />}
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
        <span data-reaction-palette style={{ position: "absolute", bottom: "100%", left: "50%", transform: "translateX(-50%)", display: "flex", gap: 4, padding: 6, borderRadius: 10, background: "#2b2f36", marginBottom: 8 }}>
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
