// Received and sent video follow the connection: a sampler reads the user's own quality every two
// seconds and steps the level up while it stays poor and back to full once it has been good a while.
// A level the user picked holds until quality has been good for a while at full quality. The same
// policy runs wherever the LiveKit room is: the main window's call or the desktop's call window.
import { ConnectionQuality, Track, VideoQuality, type LocalVideoTrack, type RemoteParticipant, type RemoteTrackPublication, type Room } from "livekit-client";
import { t } from "../shell/i18n";
import { activeCall, bump, pausedVideo, showCallToast, type ActiveCall } from "./callStore";

export type BandwidthLevel = 0 | 1 | 2;

/** What the policy and the layout choices read and change of a call, wherever its room runs. */
export type VideoCall = Pick<ActiveCall, "bw" | "bwManual" | "goodSince" | "poorSince" | "pinned" | "view" | "closing"> & { lk: Room };

export const SAMPLE_MS = 2_000;
const POOR_LOW_MS = 6_000;
const POOR_PAUSE_MS = 15_000;
const GOOD_RESTORE_MS = 20_000;
const TOAST_MS = 3_500;

export function videoPolicy(level: BandwidthLevel, source: Track.Source, pinned: boolean): { quality: VideoQuality; enabled: boolean } {
  if (level === 0) return { quality: VideoQuality.HIGH, enabled: true };
  const screen = source === Track.Source.ScreenShare;
  return { quality: screen ? VideoQuality.MEDIUM : VideoQuality.LOW, enabled: screen || level < 2 || pinned };
}

export function applyVideoPolicy(call: VideoCall, pub: RemoteTrackPublication, participant: RemoteParticipant): void {
  if (pub.kind !== Track.Kind.Video || !pub.isSubscribed) return;
  const { quality, enabled } = videoPolicy(call.bw, pub.source, call.pinned === participant.identity);
  pub.setVideoQuality(quality);
  if (!enabled) {
    pub.setEnabled(false);
    pausedVideo.add(pub);
  } else if (pausedVideo.has(pub)) {
    pub.setEnabled(true);
    pausedVideo.delete(pub);
  }
}

export function reapplyVideoPolicy(call: VideoCall): void {
  for (const p of call.lk.remoteParticipants.values()) {
    for (const pub of p.videoTrackPublications.values()) applyVideoPolicy(call, pub, p);
  }
}

/** Stores the level, applies it to received video and to the own camera's publishing. */
export function setCallBandwidth(call: VideoCall, level: BandwidthLevel, manual = true): void {
  call.bw = level;
  if (manual) call.bwManual = true;
  reapplyVideoPolicy(call);
  const camera = call.lk.localParticipant.getTrackPublication(Track.Source.Camera)?.track as LocalVideoTrack | undefined;
  camera?.setPublishingQuality?.(level > 0 ? VideoQuality.LOW : VideoQuality.HIGH);
}

export function setBandwidthLevel(level: BandwidthLevel, manual = true): void {
  const call = activeCall();
  if (!call) return;
  setCallBandwidth(call, level, manual);
  bump();
}

// ---- layout choices that change which video plays -------------------------------------------

/** Pins or unpins; a pin leaves the grid, and a pinned camera keeps playing at level 2. */
export function pinIn(call: VideoCall, identity: string): void {
  call.pinned = call.pinned === identity ? null : identity;
  if (call.pinned && call.view === "grid") call.view = "auto";
  if (call.bw > 0 || pausedVideo.size > 0) reapplyVideoPolicy(call);
}

/** The grid shows everyone alike: choosing it lets go of the pin. */
export function viewIn(call: VideoCall, view: VideoCall["view"]): void {
  call.view = view;
  if (view === "grid" && call.pinned) {
    call.pinned = null;
    if (call.bw > 0) reapplyVideoPolicy(call);
  }
}

// ---- the sampler ----------------------------------------------------------------------------

const isPoor = (q: ConnectionQuality) => q === ConnectionQuality.Poor || q === ConnectionQuality.Lost;
const isGood = (q: ConnectionQuality) => q === ConnectionQuality.Excellent || q === ConnectionQuality.Good;

type Bookkeeping = Pick<ActiveCall, "bw" | "bwManual" | "goodSince" | "poorSince">;

/** One reading of the sampler: updates the bookkeeping and gives the level to move to, if any. */
export function qualityStep(state: Bookkeeping, quality: ConnectionQuality, now: number): BandwidthLevel | null {
  if (isPoor(quality)) {
    state.goodSince = undefined;
    state.poorSince ??= now;
  } else if (isGood(quality)) {
    state.poorSince = undefined;
    state.goodSince ??= now;
  }
  const goodFor = state.goodSince === undefined ? 0 : now - state.goodSince;
  if (state.bwManual) {
    if (state.bw === 0 && goodFor > GOOD_RESTORE_MS) state.bwManual = false;
    return null;
  }
  if (isPoor(quality)) {
    const poorFor = now - (state.poorSince ?? now);
    const target = poorFor > POOR_PAUSE_MS || quality === ConnectionQuality.Lost ? 2 : poorFor > POOR_LOW_MS ? 1 : state.bw;
    return target > state.bw ? target : null;
  }
  return state.bw > 0 && goodFor > GOOD_RESTORE_MS ? 0 : null;
}

/** Where the sampler runs: whether its call still goes on, how it toasts, and what redraws. */
export interface SamplerHost {
  live: () => boolean;
  toast: (text: string, ms: number) => void;
  changed: () => void;
}

const mainWindow = (call: VideoCall): SamplerHost => ({ live: () => activeCall() === call && !call.closing, toast: showCallToast, changed: bump });

// The sampler stops itself with its call: the call's timer list is cleared when a direct call is
// answered, and the sampler must outlive that.
export function startQualitySampler(call: VideoCall, host: SamplerHost = mainWindow(call)): void {
  // Publications paused in an earlier call are gone with it.
  pausedVideo.clear();
  const timer = setInterval(() => {
    if (!host.live()) {
      clearInterval(timer);
      return;
    }
    const level = qualityStep(call, call.lk.localParticipant.connectionQuality, Date.now());
    if (level === null) return;
    setCallBandwidth(call, level, false);
    host.changed();
    if (level === 2) host.toast(t("网络较差，已暂停接收他人视频，优先保证声音", "Poor connection: paused incoming video to keep audio"), TOAST_MS);
    else if (level === 1) host.toast(t("网络较差，已自动降低画面清晰度", "Poor connection: lowered video quality"), TOAST_MS);
    else host.toast(t("网络已好转，已恢复画面", "Connection improved: video restored"), TOAST_MS);
  }, SAMPLE_MS);
}
