import "../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MatrixEvent, Room } from "matrix-js-sdk";

const ME = "@me:acme.test";
const prefetch = vi.fn(async (_ref: unknown) => ({ url: "ws://lk", token: "t" }));
const sendEvent = vi.fn(async (..._args: unknown[]) => ({ event_id: "$x" }));

const rooms = new Map<string, unknown>();
vi.mock("../core/sessions", () => ({ myId: () => ME, getClient: () => ({ getDeviceId: () => "DEV", getRoom: (id: string) => rooms.get(id) ?? null, sendEvent: (...a: unknown[]) => sendEvent(...a) }) }));
vi.mock("../core/conversations", () => ({ isGroup: (r: { group?: boolean }) => !!r.group, dmPeer: () => null, roomTitle: () => "项目组" }));
vi.mock("../core/people", () => ({
  userName: (id: string) => id,
  isBot: (id: string) => id.startsWith("@conduit:"),
  directory: async () => [{ userId: "@li:acme.test", name: "老李" }, { userId: "@conduit:acme.test", name: "Conduit" }],
  searchPeople: async (q: string) => (q === "张" ? [{ userId: "@zhang:acme.test", name: "小张" }, { userId: "@zhang:partner.test", name: "张总" }] : []),
}));
vi.mock("../shell/hello", () => ({ trackFeature: () => undefined }));
vi.mock("../shell/platform", () => ({ showNotification: vi.fn(async () => undefined) }));
vi.mock("./tones", () => ({ playTone: () => undefined, setRepeatingTone: () => undefined }));
vi.mock("./callApi", () => ({
  prefetchCallToken: (ref: unknown) => prefetch(ref),
  callToken: vi.fn(),
  callSummary: vi.fn(),
  reportCallEvent: vi.fn(),
}));

const engine = await import("./CallEngine");
const store = await import("./callStore");
const signals = await import("./callSignals");

let seq = 0;
function event(type: string, sender: string, content: Record<string, unknown>, age = 0): MatrixEvent {
  const ts = Date.now() - age;
  return { getType: () => type, getSender: () => sender, getContent: () => content, getTs: () => ts, getLocalAge: () => age, getId: () => `$e${++seq}` } as unknown as MatrixEvent;
}
const ring = (sender: string, content: Record<string, unknown>, age = 0) => event("com.dovrask.call", sender, { state: "ringing", kind: "video", mode: "direct", ...content }, age);
const record = (sender: string, info: Record<string, unknown>) => event("m.room.message", sender, { msgtype: "com.dovrask.call", body: "", "com.dovrask.call": info });
const incomingIds = () => store.getSnapshot().incoming.map((c) => c.callId);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  prefetch.mockClear();
  prefetch.mockImplementation(async () => ({ url: "ws://lk", token: "t" }));
});
afterEach(() => {
  vi.advanceTimersByTime(60_000);
  vi.useRealTimers();
});

describe("incoming rings", () => {
  it.each([
    ["my own ring", ME, {}, 0],
    ["a ring older than 30 s", "@bo:acme.test", {}, 30_001],
    ["a ring naming others only", "@bo:acme.test", { invitees: ["@other:acme.test"] }, 0],
  ])("ignores %s", (_name, sender, extra, age) => {
    const id = `c${++seq}`;
    engine.handleEvent(ring(sender, { call_id: id, invitees: [ME], ...extra }, age), "!dm:acme.test");
    expect(incomingIds()).not.toContain(id);
  });

  it("lists a fresh ring, prefetches its token, and drops it at its expiry but never within a second", async () => {
    engine.handleEvent(ring("@bo:acme.test", { call_id: "r1", invitees: [ME] }, 29_500), "!dm:acme.test");
    expect(incomingIds()).toContain("r1");
    expect(prefetch).toHaveBeenCalledWith({ room_id: "!dm:acme.test", call_id: "r1" });
    vi.advanceTimersByTime(900);
    expect(incomingIds()).toContain("r1");
    vi.advanceTimersByTime(200);
    expect(incomingIds()).not.toContain("r1");
  });

  it("removes a ring answered on my other device, or ended by its caller, but not by a stranger's record", () => {
    engine.handleEvent(ring("@bo:acme.test", { call_id: "r2", invitees: [ME] }), "!dm:acme.test");
    engine.handleEvent(record("@eve:acme.test", { call_id: "r2", state: "cancelled" }), "!dm:acme.test");
    expect(incomingIds()).toContain("r2");
    engine.handleEvent(record("@bo:acme.test", { call_id: "r2", state: "cancelled" }), "!dm:acme.test");
    expect(incomingIds()).not.toContain("r2");
    expect(store.endedCalls.has("r2")).toBe(true);
    engine.handleEvent(ring("@bo:acme.test", { call_id: "r2", invitees: [ME] }), "!dm:acme.test");
    expect(incomingIds()).not.toContain("r2");

    engine.handleEvent(ring("@bo:acme.test", { call_id: "r3", invitees: [ME] }), "!dm:acme.test");
    engine.handleEvent(event("com.dovrask.call", ME, { call_id: "r3", state: "accepted", device_id: "OTHER" }), "!dm:acme.test");
    expect(incomingIds()).not.toContain("r3");
  });

  it("shows a ring pointing at another LiveKit room only once the service lets this user reach it", async () => {
    prefetch.mockImplementationOnce(async () => Promise.reject(Object.assign(new Error("no"), { code: "DV_NOT_MEMBER" })));
    engine.handleEvent(ring("@bo:acme.test", { call_id: "m1", mode: "meeting", lk_room: "!other:acme.test", invitees: [ME] }), "!side:acme.test");
    await vi.advanceTimersByTimeAsync(0);
    expect(incomingIds()).not.toContain("m1");
    engine.handleEvent(ring("@bo:acme.test", { call_id: "m2", mode: "meeting", lk_room: "!group:acme.test", invitees: [ME] }), "!dm:acme.test");
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getSnapshot().incoming.find((c) => c.callId === "m2")).toMatchObject({ lkRoomId: "!group:acme.test", roomId: "!dm:acme.test", ring: true, mode: "meeting" });
    expect(prefetch).toHaveBeenLastCalledWith({ room_id: "!group:acme.test", call_id: "m2", via: "!dm:acme.test" });
  });
  it("lets a meeting's ring take the place of its notice, whichever the service confirms first; the notice's expiry leaves the ring", async () => {
    const answers: Array<() => void> = [];
    prefetch.mockImplementation(() => new Promise((resolve) => answers.push(() => resolve({ url: "ws://lk", token: "t" }))));
    const meeting = { call_id: "m3", kind: "voice", mode: "meeting", lk_room: "!dm:acme.test" };
    engine.handleEvent(ring("@bo:acme.test", { ...meeting, invitees: [ME] }), "!group:acme.test");
    engine.handleEvent(event("m.room.message", "@bo:acme.test", { msgtype: "com.dovrask.call", body: "", "com.dovrask.call": { ...meeting, state: "meeting_started" } }, 10_000), "!group:acme.test");
    const rings = () => store.getSnapshot().incoming.filter((c) => c.callId === "m3").map((c) => c.ring);
    answers[1]!();
    await vi.advanceTimersByTimeAsync(0);
    expect(rings()).toEqual([false]);
    answers[0]!();
    await vi.advanceTimersByTimeAsync(0);
    expect(rings()).toEqual([true]);
    await vi.advanceTimersByTimeAsync(25_000);
    expect(rings()).toEqual([true]);
    await vi.advanceTimersByTimeAsync(6_000);
    expect(rings()).toEqual([]);
  });
});

describe("the store", () => {
  it("notifies once per microtask however many changes", async () => {
    const seen = vi.fn();
    const off = store.subscribe(seen);
    store.showCallToast("一");
    store.showCallToast("二");
    await Promise.resolve();
    expect(seen).toHaveBeenCalledTimes(1);
    expect(store.getSnapshot().toast).toBe("二");
    off();
  });

  it.each([
    ["outgoing call", { phase: "outgoing" }, [], "outgoing"],
    ["no call, a direct ring", null, [{ mode: "direct", ring: false }], "incoming"],
    ["no call, a meeting without ring", null, [{ mode: "meeting", ring: false }], null],
    ["a call running, a direct ring", { phase: "connected" }, [{ mode: "direct", ring: false }], null],
  ])("repeats the right tone: %s", (_name, active, incoming, want) => {
    expect(store.wantedTone(active as never, incoming as never)).toBe(want);
  });
});

describe("final records and the ongoing meeting", () => {
  const call = (over: Record<string, unknown>) => ({ callId: "c", kind: "voice", mode: "meeting", caller: "@a:x", roomId: "!dm:x", chatRoomId: "!g:x", seen: new Set(["@a:x", ME]), sharedSeen: false, ...over }) as never;

  it("measures from the meeting's start, names the LiveKit room and merges attendees, summary first", () => {
    const r = signals.finalRecord(call({ meetingStartedAt: 1_000, connectedAt: 5_000 }), "meeting_ended", 61_000, { attendees: ["@b:x", "@a:x"], shared: true });
    expect(r).toEqual({ call_id: "c", kind: "voice", mode: "meeting", caller: "@a:x", state: "meeting_ended", duration_ms: 60_000, lk_room: "!dm:x", attendees: ["@b:x", "@a:x", ME], shared: true });
    expect(signals.finalRecord(call({ mode: "direct", chatRoomId: "!dm:x" }), "ended", 9_000)).toMatchObject({ duration_ms: 0 });
    expect(signals.finalRecord(call({ mode: "direct", chatRoomId: "!dm:x" }), "cancelled", 9_000)).not.toHaveProperty("duration_ms");
  });

  function room(events: MatrixEvent[]): Room {
    return { roomId: "!g:x", group: true, getLiveTimeline: () => ({ getEvents: () => events }) } as unknown as Room;
  }

  it("is the newest meeting record that its starter or an attendee has not ended", () => {
    const started = (id: string, sender = "@a:x") => record(sender, { call_id: id, state: "meeting_started", kind: "video", mode: "meeting", started_at: 5 });
    expect(signals.ongoingMeeting(room([started("old"), started("new")]))).toMatchObject({ callId: "new", kind: "video", starter: "@a:x", lkRoomId: "!g:x" });
    const forged = record("@eve:x", { call_id: "new", state: "meeting_ended", attendees: ["@eve:x"] });
    expect(signals.ongoingMeeting(room([started("new"), forged]))?.callId).toBe("new");
    signals.noteMeetingPeople("new", ["@b:x"]);
    expect(signals.ongoingMeeting(room([started("new"), record("@b:x", { call_id: "new", state: "meeting_ended" })]))).toBeNull();
    expect(signals.ongoingMeeting(room([started("s2"), record("@a:x", { call_id: "s2", state: "meeting_ended" })]))).toBeNull();
    engine.markMeetingDismissed("s3");
    expect(signals.ongoingMeeting(room([started("s3")]))).toBeNull();
  });

  it("reads room metadata with defaults and keeps the last good one when unparsable", () => {
    const prev = { host: "@a:x", locked: true, group: null, removed: [], knocks: [] };
    expect(engine.parseMetadata("{not json", prev)).toBe(prev);
    expect(engine.parseMetadata(JSON.stringify({ host: 3, locked: "yes", knocks: [{ user_id: "@k:x" }, { name: "x" }], removed: ["@r:x", 1] }), prev)).toEqual({ host: null, locked: false, group: null, removed: ["@r:x"], knocks: [{ user_id: "@k:x", name: "@k:x" }] });
  });
});

describe("a call carried by the host's call window", () => {
  const PEER = "@bo:acme.test";
  function externalCall(phase: "connecting" | "connected"): import("./callStore").ActiveCall {
    const call = {
      roomId: "!dm:acme.test", chatRoomId: "!dm:acme.test", callId: `w${++seq}`, kind: "video", mode: "direct", caller: ME, peer: PEER, role: "caller",
      phase, wantCam: true, lk: {}, minimized: false, reconnecting: false, guest: false, meta: { host: null, locked: false, group: null, removed: [], knocks: [] },
      chat: [], chatUnread: 0, panel: null, view: "auto", pinned: null, bw: 0, bwManual: false, reactions: [], seen: new Set([ME]), sharedSeen: false,
      timers: [], endText: "", closing: false, endingAll: false, audioBlocked: false, remotes: new Set<string>(), external: true,
      ...(phase === "connected" ? { connectedAt: Date.now() - 5_000 } : {}),
    } as unknown as import("./callStore").ActiveCall;
    store.state.active = call;
    return call;
  }
  const lastRecord = () => (sendEvent.mock.calls.at(-1)?.[2] as Record<string, Record<string, unknown>>)["com.dovrask.call"];

  it("connects when the peer shows up there", () => {
    const call = externalCall("connecting");
    engine.onCallWindow({ type: "update", connected: true, remotes: [] });
    expect(call.phase).toBe("connecting");
    engine.onCallWindow({ type: "update", connected: true, remotes: [`${PEER}|DEV2`] });
    expect(call.phase).toBe("connected");
  });

  it.each([
    ["a lost browser", { type: "lost" }, "connected", "ended", "网络已断开，请检查网络后重新加入"],
    ["a browser lost before the call came up", { type: "lost" }, "connecting", "failed", "网络已断开，请检查网络后重新加入"],
    ["the window closed by the user", { type: "closed" }, "connected", "ended", "通话已结束"],
    ["the hang-up button there", { type: "ended", reason: "hangup" }, "connected", "ended", "通话已结束"],
    ["a removal by the host", { type: "ended", reason: "removed" }, "connected", null, "你已被主持人移出会议"],
  ] as const)("ends on %s with the right record and text", async (_name, event, phase, recorded, text) => {
    const call = externalCall(phase);
    sendEvent.mockClear();
    engine.onCallWindow(event);
    await vi.waitFor(() => expect(call.phase).toBe("ended"));
    expect(call.endText).toBe(text);
    if (recorded) await vi.waitFor(() => expect(lastRecord()?.state).toBe(recorded));
    else expect(sendEvent).not.toHaveBeenCalled();
  });

  // Only the known actions pass, on someone in the call or a join request the meeting has.
  it.each([
    ["mute a member in the call", { host_action: "mute", target: PEER }, ["mute", PEER, PEER]],
    ["hand the meeting over", { host_action: "transfer", target: PEER }, ["transfer", PEER, PEER]],
    ["remove someone not in the call", { host_action: "remove", target: "@other:acme.test" }, null],
    ["a member action without a target", { host_action: "mute" }, null],
    ["let in a pending request", { host_action: "admit", target: "@k:acme.test" }, ["admit", "@k:acme.test", "小赵"]],
    ["let in someone who did not ask", { host_action: "admit", target: "@other:acme.test" }, null],
    ["end the meeting for everyone", { host_action: "end" }, null],
  ] as const)("a host action from there: %s", async (_name, fields, expected) => {
    const hostAction = vi.fn(async () => undefined);
    (await import("./callFeatureSlot")).setCallFeatureLoader(async () => ({ hostAction }) as never);
    const call = externalCall("connected");
    call.remotes.add(`${PEER}|DEV2`);
    call.meta.knocks = [{ user_id: "@k:acme.test", name: "小赵" }];
    engine.onCallWindow({ type: "action", action: "host", ...fields });
    await Promise.resolve();
    await Promise.resolve();
    if (expected) expect(hostAction).toHaveBeenCalledWith(...expected);
    else expect(hostAction).not.toHaveBeenCalled();
  });

  // Ending a meeting for everyone needs the cloud session: only for the host of the meeting in progress.
  it.each([
    ["the host of the meeting in progress", "meeting", ME, "connected", true],
    ["a member while someone else hosts", "meeting", PEER, "connected", false],
    ["a meeting without a known host", "meeting", null, "connected", false],
    ["a direct call", "direct", ME, "connected", false],
    ["a meeting not yet connected", "meeting", ME, "connecting", false],
  ] as const)("ending for everyone from there: %s", async (_name, mode, host, phase, ends) => {
    const endMeetingForAll = vi.fn(async () => undefined);
    (await import("./callFeatureSlot")).setCallFeatureLoader(async () => ({ endMeetingForAll }) as never);
    const call = externalCall(phase);
    call.mode = mode;
    call.meta.host = host;
    call.remotes.add(`${PEER}|DEV2`);
    engine.onCallWindow({ type: "action", action: "end_all" });
    await Promise.resolve();
    await Promise.resolve();
    expect(endMeetingForAll).toHaveBeenCalledTimes(ends ? 1 : 0);
  });
});

describe("what the call window asks that needs the chat", () => {
  const PEER = "@bo:acme.test";
  const GUEST = "@guest:elsewhere.test";
  const told: Array<Record<string, unknown>> = [];
  window.__DOVRASK_HOST__ = { invoke: async (cmd, args) => void (cmd === "call_window_send" && told.push(args!.message as Record<string, unknown>)), listen: async () => () => undefined };
  const member = (userId: string) => ({ userId, membership: "join" });
  rooms.set("!g:acme.test", {
    name: "项目组",
    getJoinedMembers: () => [ME, PEER, "@wu:acme.test", "@conduit:acme.test"].map(member),
    getMember: (id: string) => ([ME, PEER, "@wu:acme.test"].includes(id) ? member(id) : null),
  });

  function meeting(fields: Partial<import("./callStore").ActiveCall> = {}) {
    const call = {
      roomId: "!g:acme.test", chatRoomId: "!g:acme.test", callId: `g${++seq}`, kind: "video", mode: "meeting", caller: PEER, peer: null, role: "callee",
      phase: "connected", wantCam: true, lk: {}, minimized: false, reconnecting: false, guest: false, meta: { host: ME, locked: false, group: null, removed: [], knocks: [] },
      chat: [], chatUnread: 0, panel: null, view: "auto", pinned: null, bw: 0, bwManual: false, reactions: [], seen: new Set([ME]), sharedSeen: false,
      timers: [], endText: "", closing: false, endingAll: false, audioBlocked: false, remotes: new Set([`${PEER}|D1`, `${GUEST}|D2`]), external: true, connectedAt: Date.now(),
      ...fields,
    } as unknown as import("./callStore").ActiveCall;
    store.state.active = call;
    return call;
  }
  async function hooks() {
    const inviteToCall = vi.fn(async () => undefined);
    const keepGuestChat = vi.fn();
    (await import("./callFeatureSlot")).setCallFeatureLoader(async () => ({ inviteToCall, keepGuestChat }) as never);
    return { inviteToCall, keepGuestChat };
  }
  const settle = () => vi.advanceTimersByTimeAsync(0);

  // Only the people the window was offered and the group's members, nobody already there, and no bots.
  it.each([
    ["someone the directory offered", true, ["@li:acme.test"], ["@li:acme.test"]],
    ["someone of the directory the window was never offered", false, ["@li:acme.test"], null],
    ["a member of the group outside the call, asked twice", false, ["@wu:acme.test", "@wu:acme.test"], ["@wu:acme.test"]],
    ["a stranger", true, ["@li:acme.test", "@eve:evil.test"], null],
    ["a bot", true, ["@conduit:acme.test"], null],
    ["someone already in the call", true, [PEER], null],
    ["nobody", true, [], null],
    ["not a list", true, "@li:acme.test", null],
  ] as const)("an invite of %s", async (_name, offer, users, expected) => {
    const { inviteToCall } = await hooks();
    meeting();
    if (offer) engine.onCallWindow({ type: "action", action: "people" });
    await settle();
    engine.onCallWindow({ type: "action", action: "invite", users });
    await settle();
    if (expected) expect(inviteToCall).toHaveBeenCalledWith(expected);
    else expect(inviteToCall).not.toHaveBeenCalled();
  });

  // The host keeps a guest's line in the group: only someone in the call who is not a member.
  it.each([
    ["a guest's line while hosting", {}, { user_id: GUEST, name: "小赵" }, [["m1", GUEST, "小赵", "你好"]]],
    ["a member's line passed off as a guest's", {}, { user_id: PEER }, []],
    ["someone not in the call", {}, { user_id: "@gone:elsewhere.test" }, []],
    ["not hosting", { meta: { host: PEER, locked: false, group: null, removed: [], knocks: [] } }, { user_id: GUEST }, []],
    ["hosting as a guest", { guest: true }, { user_id: GUEST }, []],
  ] as const)("%s", async (_name, fields, line, expected) => {
    const { keepGuestChat } = await hooks();
    meeting(fields as never);
    engine.onCallWindow({ type: "action", action: "guest_chat", mid: "m1", text: "你好", ...line });
    await settle();
    expect(keepGuestChat.mock.calls).toEqual(expected);
  });

  // The line may come in from the sync before the call is up, when the host is not known yet.
  it("a guest's line the host kept reads as the guest's even when it came in before the host was known", async () => {
    const call = meeting({ phase: "connecting", meta: { host: null, locked: false, group: null, removed: [], knocks: [] } });
    const kept = event("m.room.message", PEER, { msgtype: "m.text", body: "小赵（访客）：大家好", "com.dovrask.meeting": { call_id: call.callId, mid: "g1", guest: { user_id: GUEST, name: "小赵" } } });
    (rooms.get("!g:acme.test") as Record<string, unknown>).getLiveTimeline = () => ({ getEvents: () => [kept] });
    engine.handleEvent(kept, "!g:acme.test");
    told.length = 0;
    engine.onCallWindow({ type: "update", connected: true, remotes: [`${PEER}|D1`], metadata: JSON.stringify({ host: PEER }) });
    await settle();
    expect(call.chat).toEqual([expect.objectContaining({ mid: "g1", sender: GUEST, name: "小赵", text: "大家好", guest: true })]);
    expect(told.find((m) => m.type === "chat")).toMatchObject({ lines: [{ mid: "g1", sender: GUEST, name: "小赵", guest: true }] });
  });

  it("tells the window the meeting's roster, the directory and the chat's earlier lines, and the switch to a meeting", async () => {
    const call = meeting({ meta: { host: null, locked: false, group: null, removed: [], knocks: [] } });
    const saved = event("m.room.message", "@wu:acme.test", { msgtype: "m.text", body: "早", "com.dovrask.meeting": { call_id: call.callId, mid: "e1" } });
    const group = rooms.get("!g:acme.test") as Record<string, unknown>;
    group.getLiveTimeline = () => ({ getEvents: () => [saved] });
    told.length = 0;
    engine.onCallWindow({ type: "update", connected: true, remotes: [`${PEER}|D1`], metadata: JSON.stringify({ host: PEER }) });
    await settle();
    expect(told.find((m) => m.type === "roster")).toMatchObject({ mode: "meeting", title: "项目组", caller: PEER, guest: false, members: [PEER, "@wu:acme.test"] });
    expect(told.find((m) => m.type === "chat")).toMatchObject({ lines: [{ mid: "e1", sender: "@wu:acme.test", text: "早" }] });

    engine.onCallWindow({ type: "action", action: "people", query: "张" });
    await settle();
    expect(told.at(-1)).toEqual({ type: "people", query: "张", people: [{ userId: "@li:acme.test", name: "老李" }, { userId: "@zhang:acme.test", name: "小张" }] });

    const direct = meeting({ mode: "direct", roomId: "!dm:acme.test", chatRoomId: "!dm:acme.test", peer: PEER });
    engine.switchToMeeting(direct, "!g:acme.test");
    await settle();
    expect(told.filter((m) => m.type === "roster").at(-1)).toMatchObject({ mode: "meeting", title: "项目组" });
  });
});
