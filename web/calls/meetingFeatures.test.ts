import "../core/testEnv.testutil";
import { describe, expect, it, vi } from "vitest";
import { Track } from "livekit-client";
import type { ActiveCall } from "./callStore";

const current = vi.hoisted(() => ({ call: null as unknown }));
vi.mock("../core/sessions", () => ({ myId: () => "@me:x", getClient: () => ({}) }));
vi.mock("../core/people", () => ({ userName: (id: string) => id }));
vi.mock("./callApi", () => ({}));
vi.mock("./meetingActions", () => ({ endMeetingForAll: vi.fn(), handOf: vi.fn(), inviteToCall: vi.fn(), isGuestParticipant: vi.fn(), lowerHandOf: vi.fn(), onCtl: vi.fn(), setHandRaised: vi.fn() }));
vi.mock("./bandwidth", () => ({ reapplyVideoPolicy: vi.fn(), setBandwidthLevel: vi.fn() }));
vi.mock("./tones", () => ({ playTone: () => undefined }));
vi.mock("./callStore", () => ({ activeCall: () => current.call, bump: () => undefined, showCallToast: () => undefined, pausedVideo: new Set() }));
vi.mock("./CallEngine", () => ({ deviceErrorText: (e: Error) => e.message }));
vi.mock("./callMedia", () => ({ fakeMedia: () => false }));
vi.mock("./callSignals", () => ({ roomOf: () => null }));

const { setMicEnabled } = await import("./meetingFeatures");

// A room whose microphone request waits for the permission prompt until `grant` is called.
function callWithPrompt() {
  let grant!: () => void;
  const track = { stop: vi.fn() };
  const listeners = new Map<string, () => void>();
  const lp = {
    getTrackPublication: () => undefined,
    createTracks: vi.fn(() => new Promise<unknown[]>((resolve) => (grant = () => resolve([track])))),
    publishTrack: vi.fn(async () => undefined),
  };
  const call = { closing: false, lk: { localParticipant: lp, once: (e: string, f: () => void) => listeners.set(e, f), off: (e: string) => listeners.delete(e) } } as unknown as ActiveCall;
  current.call = call;
  return { call, lp, track, grant: () => grant(), listeners };
}

describe("a microphone asked for while the call ends", () => {
  it.each([
    ["hung up during the prompt", true, 1, 0],
    ["still in the call", false, 0, 1],
  ])("%s", async (_name, hangUp, stops, publishes) => {
    const { call, lp, track, grant, listeners } = callWithPrompt();
    const pending = setMicEnabled(true);
    if (hangUp) call.closing = true;
    grant();
    await pending;
    expect(lp.createTracks).toHaveBeenCalledWith({ audio: true });
    expect(track.stop).toHaveBeenCalledTimes(stops);
    expect(lp.publishTrack.mock.calls.length).toBe(publishes);
    if (publishes) expect(lp.publishTrack).toHaveBeenCalledWith(track, { source: Track.Source.Microphone });
    expect(listeners.size).toBe(0);
  });
});
