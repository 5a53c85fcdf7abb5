// The call window's control bar: microphone and camera with their device menu, the phone's speaker
// and camera flip, screen sharing, panels, reactions and the meeting controls.
import { useCallback, useEffect, useState } from "react";
import { t } from "../shell/i18n";
import { isMeetingHost } from "./CallEngine";
import { fakeMedia } from "./callMedia";
import type { ActiveCall } from "./callStore";
import { ReactionButton, RoundButton } from "./callKit";
import { badgeCount } from "./callLayout";
import { EndButton, HandButton, InviteButton } from "./MeetingControls";
import { DeviceMenu, MediaToggle, listMediaDevices, type DeviceChoice } from "./deviceMenu";
import { activeDevice, cameraEnabled, canShareScreen, flipCamera, micEnabled, screenSharing, sendReaction, setCameraEnabled, setMicEnabled, setScreenShare, switchDevice, togglePanel } from "./meetingFeatures";
import "./calls.css";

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

const runningCallDevices: DeviceChoice = { active: (kind) => activeDevice(kind), pick: (kind, id) => switchDevice(kind, id) };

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
      {call.phase === "connected" && <ReactionButton onPick={sendReaction} />}
      {!meeting && call.phase === "connected" && <InviteButton call={call} round />}
      <EndButton call={call} />
      {menu && <DeviceMenu kind={menu} onClose={closeMenu} choice={runningCallDevices} />}
    </div>
  );
}

