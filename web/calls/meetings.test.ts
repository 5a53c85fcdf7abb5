import "../core/testEnv.testutil";
import { describe, expect, it, vi } from "vitest";
import type { ActiveCall } from "./callStore";
import { meetingPhase, type ScheduledMeeting } from "./meetApi";
import { transcriptTime } from "./MeetingMinutes";
import { dayLabel, linkRoute } from "./MeetingsPanel";
import { defaultMeetingStart, meetingPlan, type MeetingForm } from "./ScheduleMeeting";

const at = (hh: number, mm: number, ss = 0) => new Date(2026, 4, 12, hh, mm, ss).getTime();
const meeting = (start: number, duration = 30): ScheduledMeeting => ({ id: "m", title: "x", room_id: "!r:x", start_ts: start, duration_min: duration, kind: "video", organizer: "@a:x", via: "", link: "" });

describe("scheduling", () => {
  it.each([
    ["just after the hour", at(9, 1, 40), [9, 30]],
    ["landing on the half hour", at(9, 20, 59), [9, 30]],
    ["past the half hour", at(9, 21), [10, 0]],
    ["landing on the hour", at(9, 50, 10), [10, 0]],
    ["late in the day", at(23, 55), [24, 30]],
  ])("the default start %s", (_, now, [hh, mm]) => {
    expect(defaultMeetingStart(now).getTime()).toBe(at(hh, mm));
  });

  const form = (patch: Partial<MeetingForm>): MeetingForm => ({ title: "Sync", start: "2026-05-12T10:00", now: false, duration: 30, kind: "video", agenda: "", ...patch });

  it("checks the topic and the start, allowing a minute in the past", () => {
    expect(meetingPlan(form({ title: "  " }), at(9, 0))).toBe("写一下会议主题");
    expect(meetingPlan(form({}), at(10, 0, 59))).toMatchObject({ title: "Sync", start: at(10, 0) });
    expect(meetingPlan(form({}), at(10, 1, 1))).toBe("开始时间已经过去了");
    expect(meetingPlan(form({ start: "" }), at(9, 0))).toBe("开始时间已经过去了");
  });

  it("sends no start when starting now, and the agenda only when given", () => {
    expect(meetingPlan(form({ now: true, start: "", agenda: "  a  " }), at(11, 0))).toEqual({ title: "Sync", start: null, duration: 30, kind: "video", agenda: "a" });
    expect(meetingPlan(form({ title: " Sync " }), at(9, 0))).not.toHaveProperty("agenda");
  });
});

describe("meetings panel", () => {
  it.each([
    ["later", at(10, 0), at(9, 44, 59)],
    ["soon", at(10, 0), at(9, 45, 1)],
    ["running", at(10, 0), at(10, 0)],
    ["running", at(10, 0), at(10, 29, 59)],
    ["over", at(10, 0), at(10, 30)],
  ])("a meeting is %s", (phase, start, now) => {
    expect(meetingPhase(meeting(start), now)).toBe(phase);
  });

  it("labels today and tomorrow by calendar day", () => {
    expect(dayLabel(at(23, 59), at(0, 1))).toMatch(/^(今天|Today) · /);
    expect(dayLabel(at(0, 1) + 86_400_000, at(23, 59))).toMatch(/^(明天|Tomorrow) · /);
    expect(dayLabel(at(9, 0) + 2 * 86_400_000, at(9, 0))).not.toMatch(/·/);
  });

  it.each([
    ["http://acme.test:8080/#/meet/%21r/abc?k=video", "#/meet/%21r/abc?k=video"],
    ["http://acme.test/#/meet/x/y#extra", "#/meet/x/y"],
    ["https://meet.example.com/j/123", null],
  ])("the link %s joins by route %s", (link, route) => {
    expect(linkRoute(link)).toBe(route);
  });
});

it.each([
  [0, "00:00"],
  [65.9, "01:05"],
  [3725, "62:05"],
])("a transcript line %s s in reads %s", (s, text) => {
  expect(transcriptTime(s)).toBe(text);
});

describe("reactions", () => {
  it("keep the 20 latest plus the new one, cut to 8 characters, and go after 3,600 ms", async () => {
    vi.useFakeTimers();
    const { onData } = await import("./meetingFeatures");
    const call = { reactions: [] } as unknown as ActiveCall;
    const from = { identity: "@b:x|c1", name: "老李" } as Parameters<typeof onData>[2];
    const send = (emoji: string) => onData(call, new TextEncoder().encode(JSON.stringify({ emoji })), from, "reaction", false);
    for (let i = 0; i < 25; i++) send("👍");
    send("123456789");
    expect(call.reactions).toHaveLength(21);
    expect(call.reactions.at(-1)).toMatchObject({ emoji: "12345678", name: "老李" });
    expect(call.reactions.every((r) => r.x >= 8 && r.x <= 38)).toBe(true);
    vi.advanceTimersByTime(3_599);
    expect(call.reactions.length).toBeGreaterThan(0);
    vi.advanceTimersByTime(1);
    expect(call.reactions).toHaveLength(0);
    vi.useRealTimers();
  });
});

describe("screen share", () => {
  it("says nothing when the picker was closed, and names any other failure", async () => {
    const { screenShareErrorText } = await import("./meetingFeatures");
    expect(screenShareErrorText(Object.assign(new Error("Permission denied"), { name: "NotAllowedError" }))).toBeNull();
    expect(screenShareErrorText(Object.assign(new Error("Could not start video source"), { name: "NotReadableError" }))).toBe("无法共享屏幕：Could not start video source");
  });
});
