import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../core/testEnv.testutil";

interface Sent {
  method: string;
  url: string;
  body: Record<string, unknown> | null;
  type: string | null;
}

const sent: Sent[] = [];
let reply: (s: Sent) => Response = () => new Response("{}", { status: 200 });

vi.mock("../core/index", () => ({ currentHomeserver: () => "http://acme.test:8008/" }));
vi.mock("../core/conversations", () => ({ sendText: vi.fn(async () => undefined) }));
vi.mock("../core/gateway", () => ({
  authFetch: vi.fn(async (url: string, init: RequestInit = {}) => {
    const s: Sent = {
      method: init.method ?? "GET",
      url,
      body: typeof init.body === "string" ? (JSON.parse(init.body) as Record<string, unknown>) : null,
      type: new Headers(init.headers).get("content-type"),
    };
    sent.push(s);
    return reply(s);
  }),
}));

const api = await import("./callApi");
const meet = await import("./meetApi");
const { sendText } = await import("../core/conversations");

const ok = (body: unknown) => new Response(JSON.stringify(body), { status: 200 });
const ref = { room_id: "!dm:acme.test", call_id: "c1" };

beforeEach(() => {
  sent.length = 0;
  reply = () => ok({ url: "ws://lk", token: "tok" });
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("callRequest", () => {
  it("drops absent, null and empty fields from the query and from the body", async () => {
    await api.callRequest("GET", "status", { room_id: "!r:x", call_id: "c", via: "", extra: null, other: undefined });
    await api.callRequest("POST", "host", { room_id: "!r:x", call_id: "c", via: undefined, action: "lock", target: "" });
    expect(sent[0]).toMatchObject({ method: "GET", url: "http://acme.test:8010/_dovrask/call/status?room_id=%21r%3Ax&call_id=c", body: null });
    expect(sent[1]).toMatchObject({ method: "POST", url: "http://acme.test:8010/_dovrask/call/host", type: "application/json" });
    expect(sent[1]!.body).toEqual({ room_id: "!r:x", call_id: "c", action: "lock" });
  });

  it.each([
    ["a non-JSON reply", new Response("<html>bad gateway</html>", { status: 502 }), "HTTP 502", "M_UNKNOWN"],
    ["a reply with the service's error", new Response(JSON.stringify({ error: "会议已锁定", errcode: "DV_LOCKED" }), { status: 403 }), "会议已锁定", "DV_LOCKED"],
    ["an empty error text", new Response(JSON.stringify({ error: "" }), { status: 500 }), "HTTP 500", "M_UNKNOWN"],
  ])("turns %s into a CallServiceError", async (_name, res, message, code) => {
    reply = () => res;
    const err = await api.callToken(ref).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(api.CallServiceError);
    expect(err).toMatchObject({ message, code, status: res.status });
  });
});

describe("the token cache", () => {
  it("answers the ring's prefetch once: the answer shares it and a later ask requests again", async () => {
    const first = api.prefetchCallToken(ref);
    const answered = api.callToken(ref);
    expect(await answered).toEqual(await first);
    expect(sent).toHaveLength(1);
    await api.callToken(ref);
    expect(sent).toHaveLength(2);
  });

  it("forgets a failed prefetch, so the answer asks again", async () => {
    reply = () => new Response("{}", { status: 503 });
    await api.prefetchCallToken(ref).catch(() => undefined);
    reply = () => ok({ url: "ws://lk", token: "fresh" });
    expect((await api.callToken(ref)).token).toBe("fresh");
    expect(sent).toHaveLength(2);
  });

  it("forgets an unused prefetch after 60 s", async () => {
    await api.prefetchCallToken(ref);
    vi.advanceTimersByTime(api.TOKEN_CACHE_MS);
    await api.callToken(ref);
    expect(sent).toHaveLength(2);
  });

  it("keys by via, and a new call's caller always asks with create", async () => {
    await api.prefetchCallToken({ ...ref, via: "!group:acme.test" });
    await api.callToken(ref);
    expect(sent).toHaveLength(2);
    await api.prefetchCallToken(ref);
    await api.callToken(ref, true);
    expect(sent).toHaveLength(4);
    expect(sent[3]!.body).toEqual({ ...ref, create: true });
    expect(sent[1]!.body).toEqual(ref);
  });
});

describe("replies read defensively", () => {
  it("reads an absent participant list as empty and a knock without status as pending", async () => {
    reply = () => ok({});
    expect(await api.callParticipants(ref)).toEqual([]);
    expect(await api.getKnock(ref)).toEqual({ status: "pending", ended: false });
    expect(await api.callSummary(ref)).toEqual({ attendees: [], shared: false });
  });

  it("swallows a failed join report", async () => {
    reply = () => new Response("{}", { status: 500 });
    await expect(api.reportCallEvent(ref, "join")).resolves.toBeUndefined();
  });
});

describe("the meet client", () => {
  const meeting = { id: "m/1", title: "周会", room_id: "!g:acme.test", start_ts: Date.UTC(2026, 0, 5, 2, 30), duration_min: 30, kind: "video" as const, organizer: "@a:acme.test", via: "", link: "http://x/#/meet/a/b" };

  it("lists with the query in order and only the given parameters", async () => {
    reply = () => ok({ meetings: [meeting] });
    await meet.listMeetings({ days: 14, includePast: true, roomId: "!g:acme.test" });
    await meet.listMeetings();
    expect(sent.map((s) => s.url)).toEqual([
      "http://acme.test:8010/_dovrask/meet/list?days=14&include_past=1&room_id=%21g%3Aacme.test",
      "http://acme.test:8010/_dovrask/meet/list?days=30",
    ]);
  });

  it("schedules a meeting for now without start_ts and posts the in-progress notice", async () => {
    reply = () => ok({ meeting });
    await meet.scheduleMeeting("!g:acme.test", { title: "周会", start: null, duration: 30, kind: "video", agenda: "进度" });
    expect(sent[0]!.body).toEqual({ room_id: "!g:acme.test", title: "周会", duration_min: 30, kind: "video" });
    expect(vi.mocked(sendText)).toHaveBeenLastCalledWith("!g:acme.test", "【会议进行中】周会\n时间：现在\n议程：进度\n点击入会：http://x/#/meet/a/b");
  });

  it("fails with the service's text or HTTP and the status, and cancels by the encoded id", async () => {
    reply = () => new Response("oops", { status: 502 });
    await expect(meet.meetingTodos()).rejects.toThrow("HTTP 502");
    reply = () => ok({});
    await meet.cancelMeeting(meeting);
    expect(sent[1]!.url).toBe("http://acme.test:8010/_dovrask/meet/m/m%2F1/cancel");
    expect(vi.mocked(sendText).mock.lastCall?.[1]).toMatch(/^【会议取消】周会（原定 .+）$/);
  });

  it.each([
    ["a booking", () => meet.scheduleMeeting("!g:acme.test", { title: "周会", start: null, duration: 30, kind: "video", agenda: "" }), false],
    ["a cancellation", () => meet.cancelMeeting(meeting), true],
  ])("a notice that fails after %s says which change was stored", async (_name, change, cancelled) => {
    reply = () => ok({ meeting });
    vi.mocked(sendText).mockRejectedValueOnce(new Error("断网"));
    const e = await change().catch((x: unknown) => x);
    expect(e).toBeInstanceOf(meet.MeetingNoticeError);
    expect((e as InstanceType<typeof meet.MeetingNoticeError>).cancelled).toBe(cancelled);
    if (cancelled) expect(meet.cancelledUnsent(e as InstanceType<typeof meet.MeetingNoticeError>)).toBe("会议已取消，但通知没能发到会话里：断网");
  });
});
