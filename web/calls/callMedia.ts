// What a call's LiveKit room takes from this window's devices: the capture and publish defaults
// with the chosen microphone, camera and speaker, the local microphone and camera turned on once
// connected, and the switch to generated media that tests set.
import { Room as LkRoom, ScreenSharePresets, VideoPreset } from "livekit-client";
import { callFeatures } from "./callFeatureSlot";
import type { ActiveCall } from "./callStore";
import { savedDevices } from "./savedDevices";

const FAKE_KEY = "dovrask.call.fake";

export function fakeMedia(): boolean {
  try {
    return localStorage.getItem(FAKE_KEY) === "1";
  } catch {
    return false;
  }
}

export function newLkRoom(): LkRoom {
  const devices = savedDevices();
  return new LkRoom({
    adaptiveStream: true,
    dynacast: true,
    audioCaptureDefaults: { echoCancellation: true, noiseSuppression: true, autoGainControl: true, ...(devices.audioinput ? { deviceId: devices.audioinput } : {}) },
    videoCaptureDefaults: { resolution: { width: 1280, height: 720 }, ...(devices.videoinput ? { deviceId: devices.videoinput } : {}) },
    ...(devices.audiooutput ? { audioOutput: { deviceId: devices.audiooutput } } : {}),
    publishDefaults: {
      simulcast: true,
      videoSimulcastLayers: [new VideoPreset(320, 180, 160_000, 20), new VideoPreset(640, 360, 450_000, 20)],
      dtx: true,
      red: true,
      screenShareEncoding: ScreenSharePresets.h1080fps15.encoding,
    },
  });
}

export async function enableLocalMedia(call: ActiveCall): Promise<void> {
  const { setMicEnabled, setCameraEnabled } = await callFeatures();
  await setMicEnabled(true);
  if (call.wantCam) await setCameraEnabled(true);
}
