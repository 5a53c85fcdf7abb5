import "../core/testEnv.testutil";
import { describe, expect, it, vi } from "vitest";
import { ConnectionQuality, Track, VideoQuality, type RemoteParticipant, type RemoteTrackPublication } from "livekit-client";
import type { ActiveCall } from "./callStore";

const paused = vi.hoisted(() => new Set<unknown>());
const current = vi.hoisted(() => ({ call: null as unknown }));
vi.mock("./callStore", () => ({ activeCall: () => current.call, bump: () => undefined, showCallToast: () => undefined, pausedVideo: paused }));

const { applyVideoPolicy, pinIn, qualityStep, startQualitySampler, viewIn, SAMPLE_MS } = await import("./bandwidth");

const { Excellent, Good, Poor, Lost, Unknown } = ConnectionQuality;

// Feeds one reading every 2 s and gives the level after each, applying the moves the step asks for.
function run(readings: ConnectionQuality[], start: Partial<ActiveCall> = {}) {
  const state = { bw: 0 as 0 | 1 | 2, bwManual: false, ...start } as Pick<ActiveCall, "bw" | "bwManual" | "goodSince" | "poorSince">;
  return readings.map((q, i) => {
    const next = qualityStep(state, q, i * 2_000);
    if (next !== null) state.bw = next;
    return `${state.bw}${state.bwManual ? "m" : ""}`;
  });
}

describe("the quality sampler", () => {
  it.each([
    // poor since 0: past 6 s at the 5th reading (8 s), past 15 s at the 9th (16 s)
    ["steps down while poor", Array(10).fill(Poor), ["0", "0", "0", "0", "1", "1", "1", "1", "2", "2"]],
    ["goes straight to 2 when lost", [Good, Lost], ["0", "2"]],
    ["an undetermined reading keeps the poor streak", [Poor, Poor, Unknown, Unknown, Poor], ["0", "0", "0", "0", "1"]],
    ["a good reading breaks the poor streak", [Poor, Poor, Poor, Good, Poor, Poor, Poor], ["0", "0", "0", "0", "0", "0", "0"]],
  ])("%s", (_name, readings, levels) => {
    expect(run(readings as ConnectionQuality[])).toEqual(levels);
  });

  it("returns to full only after more than 20 s of good quality, and never lowers while poor", () => {
    expect(run([Good, ...Array(11).fill(Excellent)], { bw: 2 })).toEqual([...Array(11).fill("2"), "0"]);
    expect(run(Array(4).fill(Poor), { bw: 2 })).toEqual(["2", "2", "2", "2"]);
  });

  it("leaves a manual level alone, and releases it only after 20 s good at level 0", () => {
    expect(run(Array(10).fill(Lost), { bw: 1, bwManual: true })).toEqual(Array(10).fill("1m"));
    expect(run(Array(12).fill(Good), { bw: 1, bwManual: true })).toEqual(Array(12).fill("1m"));
    expect(run(Array(12).fill(Good), { bw: 0, bwManual: true })).toEqual([...Array(11).fill("0m"), "0"]);
  });
});

describe("the sampler's life", () => {
  it("keeps sampling when the call's timers are cleared, as an answer does, and stops with the call", () => {
    vi.useFakeTimers();
    try {
      const lp = { connectionQuality: Lost, getTrackPublication: () => undefined };
      const call = { bw: 0, bwManual: false, closing: false, timers: [], lk: { localParticipant: lp, remoteParticipants: new Map() } } as unknown as ActiveCall;
      current.call = call;
      startQualitySampler(call);
      for (const timer of call.timers) clearTimeout(timer);
      call.timers = [];
      vi.advanceTimersByTime(SAMPLE_MS);
      expect(call.bw).toBe(2);
      call.closing = true;
      vi.advanceTimersByTime(SAMPLE_MS);
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      current.call = null;
      vi.useRealTimers();
    }
  });
});

function publication(source: Track.Source) {
  return { kind: Track.Kind.Video, source, isSubscribed: true, setVideoQuality: vi.fn(), setEnabled: vi.fn() };
}

describe("the video policy", () => {
  it.each([
    [0, Track.Source.Camera, false, VideoQuality.HIGH, false],
    [1, Track.Source.Camera, false, VideoQuality.LOW, false],
    [1, Track.Source.ScreenShare, false, VideoQuality.MEDIUM, false],
    [2, Track.Source.ScreenShare, false, VideoQuality.MEDIUM, false],
    [2, Track.Source.Camera, false, VideoQuality.LOW, true],
    [2, Track.Source.Camera, true, VideoQuality.LOW, false],
  ])("level %i, %s, pinned %s: quality %i, paused %s", (bw, source, pinned, quality, isPaused) => {
    paused.clear();
    const pub = publication(source);
    const call = { bw, pinned: pinned ? "@p|c" : null } as unknown as ActiveCall;
    applyVideoPolicy(call, pub as unknown as RemoteTrackPublication, { identity: "@p|c" } as RemoteParticipant);
    expect(pub.setVideoQuality).toHaveBeenCalledWith(quality);
    expect(paused.has(pub)).toBe(isPaused);
  });

  it("plays a paused camera again once it is pinned or the level drops", () => {
    paused.clear();
    const pub = publication(Track.Source.Camera);
    const p = { identity: "@p|c" } as RemoteParticipant;
    const call = { bw: 2, pinned: null } as unknown as ActiveCall;
    applyVideoPolicy(call, pub as unknown as RemoteTrackPublication, p);
    call.pinned = "@p|c";
    applyVideoPolicy(call, pub as unknown as RemoteTrackPublication, p);
    expect(pub.setEnabled.mock.calls).toEqual([[false], [true]]);
    call.pinned = null;
    applyVideoPolicy(call, pub as unknown as RemoteTrackPublication, p);
    call.bw = 1;
    applyVideoPolicy(call, pub as unknown as RemoteTrackPublication, p);
    expect(pub.setEnabled.mock.calls).toEqual([[false], [true], [false], [true]]);
    expect(paused.size).toBe(0);
  });
});

describe("pinning at a lowered level", () => {
  it("leaves the grid for the pin, plays the pinned camera at level 2, and the grid lets go of it", () => {
    paused.clear();
    const pub = publication(Track.Source.Camera);
    const p = { identity: "@p|c", videoTrackPublications: new Map([["cam", pub]]) };
    const call = { bw: 2, bwManual: false, pinned: null, view: "grid", closing: false, lk: { remoteParticipants: new Map([["@p|c", p]]) } } as never as Parameters<typeof pinIn>[0];
    applyVideoPolicy(call, pub as unknown as RemoteTrackPublication, p as unknown as RemoteParticipant);
    expect(paused.has(pub)).toBe(true);
    pinIn(call, "@p|c");
    expect([call.pinned, call.view, paused.has(pub)]).toEqual(["@p|c", "auto", false]);
    viewIn(call, "grid");
    expect([call.pinned, call.view, paused.has(pub)]).toEqual([null, "grid", true]);
    pinIn(call, "@p|c");
    pinIn(call, "@p|c");
    expect([call.pinned, paused.has(pub)]).toEqual([null, true]);
  });
});
