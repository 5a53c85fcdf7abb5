import "./testEnv.testutil";
import { describe, expect, it } from "vitest";
import {
  CALL_EVENT, CALL_MSGTYPE, callPreview, callRecordText, callStateText, formatCallDuration, isFinalCallState,
  meetingChatRef, meetingLink, newCallId, parseCallEvent, parseMeetingLink, type CallRecord,
} from "./CallCodec";
import { DEFAULT_HOMESERVER } from "./index";

const ev = (type: string, content: Record<string, unknown>, sender = "@bob:hs") => ({
  getType: () => type,
  getSender: () => sender,
  getContent: () => content,
});

describe("parseCallEvent", () => {
  it("fills signal defaults and always takes the caller from the sender", () => {
    const parsed = parseCallEvent(ev(CALL_EVENT, { call_id: "c1", state: "ringing", caller: "@mallory:hs" }));
    expect(parsed).toEqual({ info: { call_id: "c1", state: "ringing", kind: "voice", mode: "direct", caller: "@bob:hs" }, visible: false });
  });

  it.each([
    ["signal without state", ev(CALL_EVENT, { call_id: "c1" })],
    ["signal without call id", ev(CALL_EVENT, { state: "ringing" })],
    ["record without call id", ev("m.room.message", { msgtype: CALL_MSGTYPE, [CALL_EVENT]: { state: "ended" } })],
    ["plain text", ev("m.room.message", { msgtype: "m.text", body: "hi" })],
  ])("%s is not a call event", (_n, e) => {
    expect(parseCallEvent(e)).toBeNull();
  });

  it("reads a record as visible", () => {
    const record = { call_id: "c2", state: "ended", duration_ms: 61000, caller: "@a:hs" };
    expect(parseCallEvent(ev("m.room.message", { msgtype: CALL_MSGTYPE, body: "x", [CALL_EVENT]: record }))).toEqual({ info: record, visible: true });
  });
});

describe("texts", () => {
  it.each([
    [59600, "01:00"],
    [3725000, "1:02:05"],
    [-5000, "00:00"],
    [0, "00:00"],
  ])("formatCallDuration(%d) = %s", (ms, text) => {
    expect(formatCallDuration(ms)).toBe(text);
  });

  const rec = (state: string, extra: Partial<CallRecord> = {}): CallRecord => ({ call_id: "c", state, caller: "@me:hs", ...extra });
  it.each([
    [rec("ended", { duration_ms: 65000 }), "[语音通话] 通话时长 01:05", "通话时长 01:05", "通话时长 01:05"],
    [rec("missed", { kind: "video" }), "[视频通话] 未接听", "对方未接听", "未接来电"],
    [rec("rejected"), "[语音通话] 已拒绝", "对方已拒绝", "已拒绝"],
    [rec("cancelled"), "[语音通话] 已取消", "已取消", "对方已取消"],
    [rec("busy"), "[语音通话] 对方忙线", "对方忙线中", "忙线未接听"],
    [rec("meeting_ended", { mode: "meeting", kind: "video", duration_ms: 120000, attendees: ["@a:hs", "@b:hs"] }), "[视频会议] 会议已结束，时长 02:00，2 人参会", "会议已结束，时长 02:00", "会议已结束，时长 02:00"],
    [rec("meeting_ended", { mode: "meeting" }), "[语音会议] 会议已结束，时长 00:00", "会议已结束，时长 00:00", "会议已结束，时长 00:00"],
    [rec("upgraded"), "[语音通话] 已转为多人会议", "已转为多人会议", "已转为多人会议"],
    [rec("accepted"), "[语音通话]", "语音通话", "语音通话"],
  ])("record %#", (info, record, forCaller, forOthers) => {
    expect(callRecordText(info)).toBe(record);
    expect(callStateText(info, "@me:hs")).toBe(forCaller);
    expect(callStateText(info, "@other:hs")).toBe(forOthers);
  });

  it("names who started a meeting, with a fallback", () => {
    const info = rec("meeting_started", { mode: "meeting", kind: "video" });
    expect(callRecordText(info, "Ann")).toBe("[视频会议] Ann 发起了会议");
    expect(callStateText(info, "@x:hs", "Ann")).toBe("Ann 发起了视频会议");
    expect(callStateText(info, "@x:hs")).toBe("有人 发起了视频会议");
  });

  it("previews only visible records", () => {
    const record = ev("m.room.message", { msgtype: CALL_MSGTYPE, [CALL_EVENT]: { call_id: "c", state: "missed", caller: "@a:hs" } });
    expect(callPreview(record, "@me:hs", () => "A")).toBe("[语音通话] 未接来电");
    expect(callPreview(ev(CALL_EVENT, { call_id: "c", state: "ringing" }), "@me:hs", () => "A")).toBeNull();
  });

  it("knows final states", () => {
    expect(["ringing", "accepted", "meeting_started", "upgraded"].map(isFinalCallState)).toEqual([false, false, false, false]);
    expect(["ended", "missed", "meeting_ended", "whatever"].map(isFinalCallState)).toEqual([true, true, true, true]);
  });
});

describe("ids and links", () => {
  it("makes 20-character base-36 call ids", () => {
    for (let i = 0; i < 50; i++) expect(newCallId()).toMatch(/^[0-9a-z]{20}$/);
  });

  it("round-trips meeting links and leaves out a via equal to the media room", () => {
    const origin = DEFAULT_HOMESERVER.replace(/\/$/, "");
    const same = meetingLink("!m:hs", "abc");
    expect(same).toBe(`${origin}/#/meet/!m%3Ahs/abc?k=video`);
    expect(parseMeetingLink(same)).toEqual({ lkRoomId: "!m:hs", callId: "abc", kind: "video" });
    const via = meetingLink("!m:hs", "abc", "!chat:hs", "voice");
    expect(parseMeetingLink("join: " + via + " now")).toEqual({ lkRoomId: "!m:hs", callId: "abc", via: "!chat:hs", kind: "voice" });
  });

  it.each([
    ["room segment not a room id", "https://x/#/meet/%40u%3Ahs/abc"],
    ["call id of 65 characters", "https://x/#/meet/!r:hs/" + "a".repeat(65)],
    ["no call id", "https://x/#/meet/!r:hs/"],
  ])("rejects a link with %s", (_n, text) => {
    expect(parseMeetingLink(text)).toBeNull();
  });

  it("keeps an undecodable room segment as written", () => {
    expect(parseMeetingLink("#/meet/!r%E0:hs/a1")?.lkRoomId).toBe("!r%E0:hs");
  });

  it("reads meeting chat refs only when complete", () => {
    expect(meetingChatRef(ev("m.room.message", { body: "x", "com.dovrask.meeting": { call_id: "c", mid: "m1" } }))).toEqual({ call_id: "c", mid: "m1" });
    expect(meetingChatRef(ev("m.room.message", { body: "x", "com.dovrask.meeting": { call_id: "c" } }))).toBeNull();
  });
});
