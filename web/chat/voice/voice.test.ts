import "../../core/testEnv.testutil";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { MatrixEvent } from "matrix-js-sdk";
import { ME, ev, makeRoom } from "../../core/fixtures.testutil";
import { createVoicePlayer, readRate, type PlayerEnv } from "./VoicePlayer";
import { recorderErrorOf, startFailureText, voiceContent, voiceFileName, waveformOf, type Recording } from "./voiceRecording";

afterEach(() => vi.useRealTimers());

describe("recordings", () => {
  it.each([
    [[], Array(20).fill(0)],
    [[0.5, 1], [724, 1024]],
    [[0, 0, 0], [0, 0, 0]],
    [[0.01, 0.02], [458, 648]],
  ])("waveform of %o", (levels, want) => expect(waveformOf(levels)).toEqual(want));

  it("buckets long level lists into 100 values, each the loudest of its bucket", () => {
    const levels = Array.from({ length: 250 }, (_, i) => (i === 249 ? 1 : 0.25));
    const wave = waveformOf(levels);
    expect(wave).toHaveLength(100);
    expect(wave[0]).toBe(512);
    expect(wave[99]).toBe(1024);
  });

  it("names the file by the UTC time and the type", () => {
    const at = new Date(Date.UTC(2025, 2, 9, 2, 30, 5));
    expect(voiceFileName("audio/ogg", at)).toBe("语音-20250309023005.ogg");
    expect(voiceFileName("audio/mp4", at)).toBe("语音-20250309023005.m4a");
    expect(voiceFileName("audio/webm", at)).toBe("语音-20250309023005.webm");
    expect(voiceFileName("audio/x-odd", at)).toBe("语音-20250309023005.audio");
  });

  it("sends every key other clients read, and the reply", () => {
    const rec: Recording = { blob: new Blob([new Uint8Array(10)], { type: "audio/ogg" }), mime: "audio/ogg", durationMs: 3000, waveform: [1, 2] };
    expect(voiceContent("mxc://hs/a", rec, "语音-1.ogg", "$q")).toEqual({
      msgtype: "m.audio",
      body: "语音消息",
      url: "mxc://hs/a",
      info: { mimetype: "audio/ogg", size: 10, duration: 3000 },
      "org.matrix.msc1767.text": "语音消息",
      "org.matrix.msc1767.file": { url: "mxc://hs/a", name: "语音-1.ogg", mimetype: "audio/ogg", size: 10 },
      "org.matrix.msc1767.audio": { duration: 3000, waveform: [1, 2] },
      "org.matrix.msc3245.voice": {},
      "m.relates_to": { "m.in_reply_to": { event_id: "$q" } },
    });
  });

  it.each([
    ["NotAllowedError", "denied", "没有麦克风权限：请在系统设置里允许本应用使用麦克风"],
    ["SecurityError", "denied", "没有麦克风权限：请在系统设置里允许本应用使用麦克风"],
    ["NotFoundError", "nodevice", "没有找到麦克风"],
    ["OverconstrainedError", "nodevice", "没有找到麦克风"],
    ["AbortError", "other", "无法开始录音"],
  ])("%s is %s", (name, kind, text) => {
    const err = recorderErrorOf(Object.assign(new Error("x"), { name }));
    expect(err.kind).toBe(kind);
    expect(startFailureText(err)).toBe(text);
  });
});

class FakeAudio extends EventTarget {
  currentTime = 0;
  duration = NaN;
  playbackRate = 1;
  src = "";
  preload = "";
  refuse: string | null = null;
  pauses = 0;
  async play() {
    if (this.refuse) throw Object.assign(new Error("no"), { name: this.refuse });
    this.dispatchEvent(new Event("playing"));
  }
  pause() {
    this.pauses++;
    this.dispatchEvent(new Event("pause"));
  }
}

function setup(stored: Record<string, string> = {}) {
  const audio = new FakeAudio();
  const data = new Map(Object.entries(stored));
  const storage = { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) } as unknown as Storage;
  const scrolled: string[] = [];
  const env: PlayerEnv = { audio: () => audio as unknown as HTMLAudioElement, mediaUrl: async (mxc) => "blob:" + mxc, storage: () => storage, frame: () => undefined, scrollTo: (id) => scrolled.push(id) };
  return { player: createVoicePlayer(env), audio, data, scrolled };
}

const voice = (sender: string, duration = 4000, extra: Record<string, unknown> = {}) =>
  ev("m.room.message", { msgtype: "m.audio", body: "语音消息", url: "mxc://hs/" + Math.random(), "org.matrix.msc1767.audio": { duration }, "org.matrix.msc3245.voice": {}, ...extra }, { sender });

describe("the player", () => {
  it("keeps the speed across runs and reads anything else as 1", () => {
    expect(readRate({ getItem: () => "1.5" } as unknown as Storage)).toBe(1.5);
    expect(readRate({ getItem: () => "3" } as unknown as Storage)).toBe(1);
    const { player, data } = setup({ "dovrask.voice.rate": "1.5" });
    expect(player.getSnapshot().rate).toBe(1.5);
    player.cycleVoiceRate();
    expect(data.get("dovrask.voice.rate")).toBe("2");
    player.cycleVoiceRate();
    expect(player.getSnapshot().rate).toBe(1);
  });

  it("plays one voice at a time, marks it played, and moves on to the next unplayed one", async () => {
    const a = voice("@b:hs");
    const mine = voice(ME);
    const text = ev("m.room.message", { msgtype: "m.text", body: "x" }, { sender: "@b:hs" });
    const b = voice("@b:hs", 9000);
    const room = await makeRoom({ members: [ME, "@b:hs"], timeline: [a, mine, text, b] });
    const { player, audio, scrolled } = setup();
    expect(player.isVoicePlayed(room, mine)).toBe(true);
    expect(player.isVoicePlayed(room, a)).toBe(false);

    await player.playVoice(room, a, 1500);
    expect(audio.currentTime).toBe(1.5);
    expect(player.getSnapshot()).toMatchObject({ id: a.getId(), playing: true, dur: 4000, loading: false });
    expect(player.isVoicePlayed(room, a)).toBe(true);

    const pauses = audio.pauses;
    await player.playVoice(room, b);
    expect(audio.pauses).toBe(pauses + 1);
    expect(player.getSnapshot()).toMatchObject({ id: b.getId(), pos: 0, dur: 9000 });

    // Back to the first, then its end plays the next unplayed voice, skipping mine and text.
    player.markVoicePlayed(room, b);
    await player.playVoice(room, a);
    const c = voice("@b:hs");
    await room.addLiveEvents([c], { addToState: false });
    audio.dispatchEvent(new Event("ended"));
    await vi.waitFor(() => expect(player.getSnapshot().id).toBe(c.getId()));
    expect(scrolled).toEqual([c.getId()]);
  });

  it("says when the engine blocks playback", async () => {
    const room = await makeRoom();
    const { player, audio } = setup();
    audio.refuse = "NotAllowedError";
    await player.playVoice(room, voice("@b:hs"));
    expect(player.getSnapshot().error).toBe("播放被浏览器拦截，请再点一次");
    audio.refuse = "NotSupportedError";
    await player.playVoice(room, voice("@b:hs"));
    expect(player.getSnapshot().error).toBe("无法播放这条语音");
  });

  it("writes played ids in one batch per room, keeping the last 300", async () => {
    vi.useFakeTimers();
    const room = await makeRoom();
    const write = vi.spyOn(room.client, "setRoomAccountData").mockResolvedValue({});
    const { player } = setup();
    const events: MatrixEvent[] = Array.from({ length: 301 }, () => voice("@b:hs"));
    for (const e of events) player.markVoicePlayed(room, e);
    expect(write).not.toHaveBeenCalled();
    vi.advanceTimersByTime(800);
    expect(write).toHaveBeenCalledTimes(1);
    const ids = (write.mock.calls[0][2] as { ids: string[] }).ids;
    expect(ids).toHaveLength(300);
    expect(ids[0]).toBe(events[1].getId());
    expect(ids[299]).toBe(events[300].getId());
  });
});
