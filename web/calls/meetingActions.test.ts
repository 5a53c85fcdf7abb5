import "../core/testEnv.testutil";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ConnectionState, type RemoteParticipant } from "livekit-client";
import type { ActiveCall } from "./callStore";

const ME = "@me:acme.test";
const PEER = "@bo:acme.test";
const HOST = "@host:acme.test";

const engine = vi.hoisted(() => ({
  current: null as unknown,
  toasts: [] as string[],
  log: [] as Array<[string, ...unknown[]]>,
}));
const api = vi.hoisted(() => ({ postHostAction: vi.fn(), linkCallGroup: vi.fn(), setCallHand: vi.fn() }));

vi.mock("../core/sessions", () => ({ myId: () => ME, getClient: () => ({ getRoom: () => null, invite: async (room: string, user: string) => engine.log.push(["invite", room, user]) }) }));
vi.mock("../core/people", () => ({ userName: (id: string) => ({ [ME]: "我", [PEER]: "老李", "@c:acme.test": "小陈" })[id] ?? id.slice(1, 6) }));
vi.mock("../core/conversations", () => ({ createGroup: async (name: string, invite: string[]) => (engine.log.push(["createGroup", name, invite]), "!group:acme.test") }));
vi.mock("./callApi", () => ({ postHostAction: api.postHostAction, setCallHand: api.setCallHand, linkCallGroup: async (ref: unknown, group: string) => (engine.log.push(["link", ref, group]), api.linkCallGroup()) }));
vi.mock("./hostActions", () => ({ hostAction: async (...args: unknown[]) => engine.log.push(["hostAction", ...args]) }));
vi.mock("./callStore", () => ({
  activeCall: () => engine.current,
  bump: () => undefined,
  endedCalls: new Set<string>(),
  showCallToast: (text: string) => engine.toasts.push(text),
}));
vi.mock("./callSignals", () => ({
  sendRecord: async (room: string, record: unknown) => engine.log.push(["record", room, record]),
  sendSignal: async (room: string, content: unknown) => engine.log.push(["signal", room, content]),
}));
vi.mock("./CallEngine", () => ({
  isMeetingHost: (call: ActiveCall) => call.mode === "meeting" && call.meta.host === ME,
  refOf: (call: ActiveCall) => ({ room_id: call.roomId, call_id: call.callId, ...(call.chatRoomId !== call.roomId ? { via: call.chatRoomId } : {}) }),
  hangUp: () => engine.log.push(["hangUp"]),
  endCall: async (_call: unknown, state: string | null, text: string) => engine.log.push(["endCall", state, text]),
  switchToMeeting: (call: ActiveCall, group: string) => {
    engine.log.push(["switch", group]);
    call.mode = "meeting";
    call.chatRoomId = group;
    call.meetingStartedAt = 1_000;
  },
}));

const actions = await import("./meetingActions");

function participant(identity: string, extra: { hand?: string; guest?: boolean; joinedAt?: number } = {}): RemoteParticipant {
  return { identity: `${identity}|c1`, name: "", attributes: extra.hand === undefined ? {} : { hand: extra.hand }, metadata: extra.guest ? '{"guest":true}' : "", joinedAt: new Date(extra.joinedAt ?? 0) } as unknown as RemoteParticipant;
}

const published: Array<{ topic: string; data: unknown }> = [];
function call(patch: Partial<ActiveCall> = {}, remotes: RemoteParticipant[] = []): ActiveCall {
  const c = {
    roomId: "!dm:acme.test",
    chatRoomId: "!dm:acme.test",
    callId: "c1",
    kind: "video",
    mode: "direct",
    caller: ME,
    peer: PEER,
    phase: "connected",
    guest: false,
    closing: false,
    endingAll: false,
    meta: { host: ME, locked: false, group: null, removed: [], knocks: [] },
    lk: {
      state: ConnectionState.Connected,
      remoteParticipants: new Map(remotes.map((p) => [p.identity, p])),
      localParticipant: {
        attributes: {},
        publishData: async (payload: Uint8Array, opts: { topic: string }) => published.push({ topic: opts.topic, data: JSON.parse(new TextDecoder().decode(payload)) }),
      },
    },
    ...patch,
  } as unknown as ActiveCall;
  engine.current = c;
  return c;
}

beforeEach(() => {
  engine.toasts = [];
  engine.log = [];
  published.length = 0;
  api.postHostAction.mockReset();
  api.linkCallGroup.mockReset();
  api.setCallHand.mockReset();
});

describe("raised hands", () => {
  it("lists raised hands first in the order they went up, the rest as they were", () => {
    const people = [participant("@a:x"), participant("@b:x", { hand: "300" }), participant("@c:x", { hand: "" }), participant("@d:x", { hand: "100" })];
    expect(actions.byHand(people).map((p) => p.identity.split("|")[0])).toEqual(["@d:x", "@b:x", "@a:x", "@c:x"]);
    expect(actions.handOf(participant("@e:x", { hand: "junk" }))).toBe(0);
  });

  it.each([
    ["the host lowers my hand", HOST, { type: "lower_hand", target: ME }, true],
    ["someone else claims to", PEER, { type: "lower_hand", target: ME }, false],
    ["the host lowers another hand", HOST, { type: "lower_hand", target: PEER }, false],
  ])("ctl: %s", async (_name, sender, data, lowered) => {
    const c = call({ mode: "meeting", meta: { host: HOST, locked: false, group: null, removed: [], knocks: [] } });
    actions.onCtl(c, data, participant(sender));
    await Promise.resolve();
    expect(api.setCallHand.mock.calls).toEqual(lowered ? [[{ room_id: c.roomId, call_id: c.callId }, false]] : []);
    expect(engine.toasts).toEqual(lowered ? ["主持人已将你的手放下"] : []);
  });

  it("a hand the service would not set says so", async () => {
    call();
    api.setCallHand.mockRejectedValueOnce(new Error("denied"));
    await actions.setHandRaised(true);
    expect(engine.toasts).toEqual(["操作失败"]);
  });
});

describe("upgrade by ctl", () => {
  it.each([
    ["the direct peer", PEER, "direct", true],
    ["someone else in the room", "@eve:acme.test", "direct", false],
    ["the peer of a call already a meeting", PEER, "meeting", false],
  ])("from %s", (_name, sender, mode, switched) => {
    const c = call({ mode: mode as ActiveCall["mode"] });
    actions.onCtl(c, { type: "upgrade", group_id: "!g:acme.test" }, participant(sender));
    expect(engine.log).toEqual(switched ? [["switch", "!g:acme.test"]] : []);
  });
});

describe("ending for everyone", () => {
  it("ends without a record of its own: the service writes it", async () => {
    call({ mode: "meeting" });
    api.postHostAction.mockResolvedValueOnce({ attendees: [PEER], shared: true });
    await actions.endMeetingForAll();
    expect(engine.log).toEqual([["endCall", null, "已结束全员会议"]]);
  });

  it("keeps the call when the service refuses while connected, and ends it when the room is already gone", async () => {
    const c = call({ mode: "meeting" });
    api.postHostAction.mockRejectedValueOnce(new Error("只有主持人可以这样做"));
    await actions.endMeetingForAll();
    expect(engine.log).toEqual([]);
    expect(engine.toasts).toEqual(["只有主持人可以这样做"]);
    expect(c.endingAll).toBe(false);

    (c.lk as { state: ConnectionState }).state = ConnectionState.Disconnected;
    api.postHostAction.mockRejectedValueOnce(new Error("gone"));
    await actions.endMeetingForAll();
    expect(engine.log).toEqual([["endCall", null, "已结束全员会议"]]);
  });

  it("is for the host only", async () => {
    call({ mode: "meeting", meta: { host: HOST, locked: false, group: null, removed: [], knocks: [] } });
    await actions.endMeetingForAll();
    expect(api.postHostAction).not.toHaveBeenCalled();
  });

  it("leaving hands the host to the earliest non-guest joiner, then hangs up", async () => {
    call({ mode: "meeting" }, [participant("@late:x", { joinedAt: 30 }), participant("@guest:x", { guest: true, joinedAt: 10 }), participant("@first:x", { joinedAt: 20 })]);
    await actions.leaveAsHost();
    expect(engine.log.map((e) => e.slice(0, 3))).toEqual([["hostAction", "transfer", "@first:x"], ["hangUp"]]);
  });
});

describe("inviting", () => {
  it.each([
    ["a guest", { guest: true }, "访客不能邀请他人"],
    ["a non-host in a locked meeting", { mode: "meeting", meta: { host: HOST, locked: true, group: null, removed: [], knocks: [] } }, "会议已锁定，只有主持人可以邀请"],
  ])("refuses %s", async (_name, patch, text) => {
    call(patch as Partial<ActiveCall>);
    await actions.inviteToCall(["@c:acme.test"]);
    expect(engine.toasts).toEqual([text]);
    expect(engine.log).toEqual([]);
  });

  it("turns a direct call into a meeting in a new group while the LiveKit room stays the direct chat", async () => {
    call();
    await actions.inviteToCall(["@c:acme.test"]);
    expect(engine.log).toEqual([
      ["createGroup", "我、老李、小陈的会议", [PEER, "@c:acme.test"]],
      ["link", { room_id: "!dm:acme.test", call_id: "c1" }, "!group:acme.test"],
      ["switch", "!group:acme.test"],
      ["record", "!dm:acme.test", { call_id: "c1", kind: "video", mode: "direct", caller: ME, state: "upgraded", group_id: "!group:acme.test" }],
      ["signal", "!group:acme.test", { call_id: "c1", kind: "video", mode: "meeting", caller: ME, state: "ringing", invitees: ["@c:acme.test"], lifetime: 30_000, started_at: 1_000, lk_room: "!dm:acme.test" }],
      ["record", "!group:acme.test", { call_id: "c1", kind: "video", mode: "meeting", caller: ME, state: "meeting_started", started_at: 1_000, lk_room: "!dm:acme.test" }],
    ]);
    expect(published).toEqual([{ topic: "ctl", data: { type: "upgrade", group_id: "!group:acme.test" } }]);
    expect(engine.toasts).toEqual(["已邀请 小陈"]);
  });

  it("stops at a failed step and says why", async () => {
    call();
    api.linkCallGroup.mockRejectedValueOnce(new Error("找不到这个通话"));
    await actions.inviteToCall(["@c:acme.test"]);
    expect(engine.log.map((e) => e[0])).toEqual(["createGroup", "link"]);
    expect(engine.toasts).toEqual(["邀请失败：找不到这个通话"]);
  });

  it("in a meeting invites to the group and rings there, without lk_room when it is the LiveKit room", async () => {
    call({ mode: "meeting", roomId: "!g:acme.test", chatRoomId: "!g:acme.test", meetingStartedAt: 5 });
    await actions.inviteToCall(["@c:acme.test"]);
    expect(engine.log).toEqual([
      ["invite", "!g:acme.test", "@c:acme.test"],
      ["signal", "!g:acme.test", { call_id: "c1", kind: "video", mode: "meeting", caller: ME, state: "ringing", invitees: ["@c:acme.test"], lifetime: 30_000, started_at: 5 }],
    ]);
  });

  it("cuts a long group name at 24 characters", () => {
    expect(actions.meetingGroupName(["一二三四五六七八", "九十一二三四五六", "七八九十一二三四", "五六"])).toBe("一二三四五六七八、九十一二三四五六、七八九十一二…的会议");
  });
});
