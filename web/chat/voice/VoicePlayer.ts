// The one voice player of the program, the speed it remembers, and which voice messages were
// played (room account data, so the unplayed dot is the same on every device).
import { useSyncExternalStore } from "react";
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { displayContent, isRecalled } from "../../core/messageOps";
import { mediaUrl } from "../../core/people";
import { t } from "../../shell/i18n";

export interface VoiceState {
  id: string | null;
  playing: boolean;
  pos: number;
  dur: number;
  rate: number;
  loading: boolean;
  error: string | null;
}

export const RATE_KEY = "dovrask.voice.rate";
export const PLAYED_TYPE = "com.dovrask.voice_played";
export const PLAYED_KEEP = 300;
export const PLAYED_BATCH_MS = 800;
const RATES = [1, 1.5, 2];

type AudioLike = Pick<HTMLAudioElement, "play" | "pause" | "addEventListener" | "currentTime" | "duration" | "playbackRate" | "src" | "preload">;

export interface PlayerEnv {
  audio: () => AudioLike;
  mediaUrl: (mxc: string) => Promise<string>;
  storage: () => Storage | null;
  frame: (cb: () => void) => void;
  scrollTo: (eventId: string) => void;
}

export function isVoice(event: MatrixEvent): boolean {
  const c = displayContent(event);
  return event.getType() === "m.room.message" && c.msgtype === "m.audio" && "org.matrix.msc3245.voice" in c;
}

export function voiceDuration(event: MatrixEvent): number {
  const c = displayContent(event);
  const audio = (c["org.matrix.msc1767.audio"] ?? {}) as { duration?: unknown };
  const info = (c.info ?? {}) as { duration?: unknown };
  return Number(audio.duration ?? info.duration ?? 0) || 0;
}

export function readRate(storage: Storage | null): number {
  const stored = Number(storage?.getItem(RATE_KEY));
  return RATES.includes(stored) ? stored : 1;
}

export function createVoicePlayer(env: PlayerEnv) {
  let state: VoiceState = { id: null, playing: false, pos: 0, dur: 0, rate: readRate(env.storage()), loading: false, error: null };
  let loaded: { room: Room; event: MatrixEvent } | null = null;
  let element: AudioLike | null = null;
  const listeners = new Set<() => void>();
  const played = new Set<string>();
  const batches = new Map<string, { room: Room; ids: string[] }>();
  let batchTimer: ReturnType<typeof setTimeout> | undefined;

  const set = (patch: Partial<VoiceState>) => {
    state = { ...state, ...patch };
    listeners.forEach((l) => l());
  };

  function audio(): AudioLike {
    if (element) return element;
    const a = env.audio();
    a.preload = "auto";
    a.addEventListener("timeupdate", () => set({ pos: a.currentTime * 1000 }));
    a.addEventListener("loadedmetadata", () => Number.isFinite(a.duration) && set({ dur: a.duration * 1000 }));
    a.addEventListener("durationchange", () => Number.isFinite(a.duration) && set({ dur: a.duration * 1000 }));
    a.addEventListener("playing", () => {
      set({ playing: true, loading: false });
      follow();
    });
    a.addEventListener("pause", () => set({ playing: false }));
    a.addEventListener("error", () => set({ playing: false, loading: false, error: t("无法播放这条语音", "Can’t play this voice message") }));
    a.addEventListener("ended", () => {
      set({ playing: false, pos: 0 });
      playNext();
    });
    element = a;
    return a;
  }

  // The position moves every frame while playing, smoother than the element's own updates.
  function follow() {
    env.frame(() => {
      if (!state.playing || !element) return;
      set({ pos: element.currentTime * 1000 });
      follow();
    });
  }

  function storedIds(room: Room): string[] {
    const ids = (room.getAccountData(PLAYED_TYPE)?.getContent() as { ids?: unknown } | undefined)?.ids;
    return Array.isArray(ids) ? ids.filter((x): x is string => typeof x === "string") : [];
  }

  function isVoicePlayed(room: Room, event: MatrixEvent): boolean {
    const id = event.getId() ?? "";
    return event.getSender() === room.myUserId || played.has(id) || storedIds(room).includes(id);
  }

  function flushPlayed() {
    batchTimer = undefined;
    for (const { room, ids } of batches.values()) {
      const merged = [...storedIds(room)];
      for (const id of ids) if (!merged.includes(id)) merged.push(id);
      room.client.setRoomAccountData(room.roomId, PLAYED_TYPE, { ids: merged.slice(-PLAYED_KEEP) }).catch(() => undefined);
    }
    batches.clear();
  }

  function markVoicePlayed(room: Room, event: MatrixEvent) {
    const id = event.getId();
    if (!id) return;
    played.add(id);
    const batch = batches.get(room.roomId) ?? { room, ids: [] };
    if (!batch.ids.includes(id)) batch.ids.push(id);
    batches.set(room.roomId, batch);
    clearTimeout(batchTimer);
    batchTimer = setTimeout(flushPlayed, PLAYED_BATCH_MS);
    // A new snapshot, so bubbles drop their dot at once.
    set({});
  }

  async function start(a: AudioLike, room: Room, event: MatrixEvent) {
    const unplayed = !isVoicePlayed(room, event);
    try {
      await a.play();
    } catch (e) {
      if (loaded?.event !== event) return;
      const blocked = (e as { name?: string })?.name === "NotAllowedError";
      set({ playing: false, loading: false, error: blocked ? t("播放被浏览器拦截，请再点一次", "Playback was blocked by the browser. Tap again") : t("无法播放这条语音", "Can’t play this voice message") });
      return;
    }
    if (unplayed) markVoicePlayed(room, event);
  }

  async function playVoice(room: Room, event: MatrixEvent, from?: number) {
    const a = audio();
    if (loaded?.event.getId() === event.getId() && state.id) {
      if (from !== undefined) a.currentTime = from / 1000;
      set({ error: null });
      await start(a, room, event);
      return;
    }
    a.pause();
    loaded = { room, event };
    set({ id: event.getId() ?? null, playing: false, pos: from ?? 0, dur: voiceDuration(event), loading: true, error: null });
    const url = displayContent(event).url;
    try {
      const src = await env.mediaUrl(typeof url === "string" ? url : "");
      if (loaded?.event !== event) return;
      a.src = src;
      a.playbackRate = state.rate;
      a.currentTime = (from ?? 0) / 1000;
    } catch {
      if (loaded?.event === event) set({ loading: false, error: t("无法播放这条语音", "Can’t play this voice message") });
      return;
    }
    await start(a, room, event);
  }

  function pauseVoice() {
    element?.pause();
  }

  async function toggleVoice(room: Room, event: MatrixEvent) {
    if (state.id === event.getId() && state.playing) return pauseVoice();
    await playVoice(room, event);
  }

  async function seekVoice(room: Room, event: MatrixEvent, fraction: number) {
    const here = state.id === event.getId() && loaded !== null;
    const dur = here && state.dur > 0 ? state.dur : voiceDuration(event);
    const time = Math.min(1, Math.max(0, fraction)) * dur;
    if (here) {
      audio().currentTime = time / 1000;
      set({ pos: time });
    } else await playVoice(room, event, time);
  }

  function cycleVoiceRate() {
    const rate = RATES[(RATES.indexOf(state.rate) + 1) % RATES.length];
    try {
      env.storage()?.setItem(RATE_KEY, String(rate));
    } catch {
      // kept for this run
    }
    if (element) element.playbackRate = rate;
    set({ rate });
  }

  function playNext() {
    if (!loaded) return;
    const { room, event } = loaded;
    const events = room.getLiveTimeline().getEvents();
    const from = events.indexOf(event);
    if (from < 0) return;
    const next = events.slice(from + 1).find((e) => isVoice(e) && !isRecalled(e) && !isVoicePlayed(room, e));
    if (!next) return;
    env.scrollTo(next.getId() ?? "");
    void playVoice(room, next);
  }

  return {
    playVoice, toggleVoice, seekVoice, cycleVoiceRate, pauseVoice, isVoicePlayed, markVoicePlayed,
    getSnapshot: () => state,
    subscribe: (l: () => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
}

const player = createVoicePlayer({
  audio: () => new Audio(),
  mediaUrl: (mxc) => mediaUrl(mxc),
  storage: () => {
    try {
      return localStorage;
    } catch {
      return null;
    }
  },
  frame: (cb) => requestAnimationFrame(cb),
  scrollTo: (id) => document.getElementById("msg-" + id)?.scrollIntoView({ block: "nearest", behavior: "smooth" }),
});

export const { playVoice, toggleVoice, seekVoice, cycleVoiceRate, pauseVoice, isVoicePlayed, markVoicePlayed } = player;

export function useVoicePlayer(): VoiceState {
  return useSyncExternalStore(player.subscribe, player.getSnapshot);
}

/** Redraws when the run's played set changes as well as the player. */
export const subscribeVoice = player.subscribe;
