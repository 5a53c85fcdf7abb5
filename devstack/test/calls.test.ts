// The call service mints LiveKit tokens only for members of the call's room (or those the host let
// in), keeps the host's controls to the host, and the meet service lists what members may see.
import { describe, expect, test } from "vitest";
import { MatrixUser } from "../src/testkit";

const newCall = () => `c${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`;

function grant(token: string): { sub: string; name?: string; metadata?: string; exp: number; nbf: number; video: { room: string; roomJoin: boolean; canUpdateOwnMetadata?: boolean } } {
  return JSON.parse(Buffer.from(token.split(".")[1]!, "base64url").toString("utf8"));
}

async function pair() {
  const a = await MatrixUser.create("acme", { displayname: "甲" });
  const b = await MatrixUser.create("acme", { displayname: "乙" });
  const room = await a.createRoom({ invite: [b] });
  await b.join(room);
  return { a, b, room };
}

describe("call service", () => {
  test("a member gets a short token for this call only, under the identity user|call, that cannot change its own name or metadata; an outsider is refused", async () => {
    const { a, b, room } = await pair();
    const call_id = newCall();
    const r = await a.gateway<{ url: string; token: string; started_at: number }>("POST", "/call/token", { room_id: room, call_id, create: true });
    expect(r.status).toBe(200);
    expect(r.body.url).toBe("ws://localhost:7880");
    const g = grant(r.body.token);
    expect(g).toMatchObject({ sub: `${a.userId}|${call_id}`, name: "甲", video: { room: `${room}|${call_id}`, roomJoin: true, canUpdateOwnMetadata: false } });
    expect(g.exp - g.nbf).toBeLessThanOrEqual(15 * 60);
    const theirs = await b.gateway<{ token: string; started_at: number }>("POST", "/call/token", { room_id: room, call_id });
    expect(theirs.body.started_at).toBe(r.body.started_at);

    const outsider = await MatrixUser.create("acme");
    expect((await outsider.gateway("POST", "/call/token", { room_id: room, call_id })).body).toMatchObject({ errcode: "DV_NOT_MEMBER" });
    expect((await outsider.gateway("GET", `/call/status?room_id=${encodeURIComponent(room)}&call_id=${call_id}`)).status).toBe(403);
    expect((await a.gateway("POST", "/call/token", { room_id: "not-a-room", call_id })).status).toBe(400);
  });

  test("a room reached through another room needs a prior link of the two", async () => {
    const { a, b, room: dm } = await pair();
    const group = await a.createRoom({ invite: [b] });
    await b.join(group);
    const call_id = newCall();
    await a.gateway("POST", "/call/token", { room_id: dm, call_id, create: true });
    const c = await MatrixUser.create("acme");
    await a.invite(group, c);
    await c.join(group);
    expect((await c.gateway("POST", "/call/token", { room_id: dm, call_id, via: group })).body).toMatchObject({ errcode: "DV_NOT_MEMBER" });

    const outsider = await MatrixUser.create("acme");
    const other = await outsider.createRoom();
    expect((await outsider.gateway("POST", "/call/link", { room_id: dm, call_id, group_id: other })).body).toMatchObject({ errcode: "DV_NOT_MEMBER" });
    expect((await a.gateway("POST", "/call/link", { room_id: dm, call_id, group_id: group })).status).toBe(200);
    const r = await c.gateway<{ token: string }>("POST", "/call/token", { room_id: dm, call_id, via: group });
    expect(grant(r.body.token).video.room).toBe(`${dm}|${call_id}`);
  });

  test("host actions are the host's; a lock keeps new people out; a knock admitted joins as a guest", async () => {
    const { a, b, room } = await pair();
    const call_id = newCall();
    const ref = { room_id: room, call_id };
    await a.gateway("POST", "/call/token", { ...ref, create: true });
    expect((await b.gateway("POST", "/call/host", { ...ref, action: "lock" })).body).toMatchObject({ errcode: "M_FORBIDDEN" });
    expect((await a.gateway("POST", "/call/host", { ...ref, action: "dance" })).status).toBe(400);

    const guest = await MatrixUser.create("acme", { displayname: "访客丙" });
    expect((await guest.gateway("POST", "/call/knock", ref)).status).toBe(200);
    const q = `room_id=${encodeURIComponent(room)}&call_id=${call_id}`;
    expect((await guest.gateway("GET", `/call/knock?${q}`)).body).toEqual({ status: "pending", ended: false });
    const stranger = await MatrixUser.create("acme");
    expect((await a.gateway("POST", "/call/host", { ...ref, action: "admit", target: stranger.userId })).status).toBe(400);
    expect((await stranger.gateway("POST", "/call/token", ref)).body).toMatchObject({ errcode: "DV_NOT_MEMBER" });
    expect((await a.gateway("POST", "/call/host", { ...ref, action: "admit", target: guest.userId })).status).toBe(200);
    expect((await a.gateway("POST", "/call/host", { ...ref, action: "admit", target: guest.userId })).status).toBe(200);
    expect((await a.gateway("POST", "/call/host", { ...ref, action: "deny", target: guest.userId })).status).toBe(400);
    expect((await guest.gateway("GET", `/call/knock?${q}`)).body).toMatchObject({ status: "approved" });
    const t = await guest.gateway<{ token: string; guest: boolean }>("POST", "/call/token", ref);
    expect(t.body.guest).toBe(true);
    expect(JSON.parse(grant(t.body.token).metadata!)).toEqual({ guest: true });

    expect((await a.gateway("POST", "/call/host", { ...ref, action: "lock" })).status).toBe(200);
    const late = await MatrixUser.create("acme");
    await a.invite(room, late);
    await late.join(room);
    expect((await late.gateway("POST", "/call/token", ref)).body).toMatchObject({ errcode: "DV_LOCKED" });
    expect((await late.gateway("POST", "/call/knock", ref)).body).toMatchObject({ errcode: "DV_LOCKED" });

    await a.gateway("POST", "/call/event", { ...ref, kind: "share" });
    expect((await b.gateway("GET", `/call/summary?${q}`)).body).toEqual({ attendees: [], shared: true });
    expect((await a.gateway("POST", "/call/host", { ...ref, action: "remove", target: b.userId })).status).toBe(200);
    expect((await b.gateway("POST", "/call/token", ref)).body).toMatchObject({ errcode: "DV_REMOVED" });
    expect((await a.gateway("POST", "/call/host", { ...ref, action: "end" })).body).toEqual({ attendees: [], shared: true });
    expect((await a.gateway("POST", "/call/token", ref)).body).toMatchObject({ errcode: "DV_ENDED" });
  });

  test("what clients report does not make attendees or hosts", async () => {
    const { a, b, room } = await pair();
    const ref = { room_id: room, call_id: newCall() };
    const q = `room_id=${encodeURIComponent(room)}&call_id=${ref.call_id}`;
    // A ring's prefetch comes first and leaves the host open; the caller takes it, nobody after.
    expect((await b.gateway("POST", "/call/token", ref)).status).toBe(200);
    await a.gateway("POST", "/call/token", { ...ref, create: true });
    await b.gateway("POST", "/call/token", { ...ref, create: true });
    expect((await b.gateway("POST", "/call/host", { ...ref, action: "lock" })).body).toMatchObject({ errcode: "M_FORBIDDEN" });
    expect((await a.gateway("POST", "/call/host", { ...ref, action: "unlock" })).status).toBe(200);
    // A reported join passes no lock and lists nobody: attendance is what LiveKit saw.
    await b.gateway("POST", "/call/event", { ...ref, kind: "join" });
    expect((await b.gateway("GET", `/call/summary?${q}`)).body).toEqual({ attendees: [], shared: false });
    expect((await b.gateway("POST", "/call/token", ref)).status).toBe(200);
    expect((await b.gateway("GET", `/call/status?${q}`)).body).toEqual({ participants: [] });
    // A hand is raised only by someone in the call.
    expect((await b.gateway("POST", "/call/event", { ...ref, kind: "hand", raised: true })).status).toBe(403);
  });

  test("LiveKit's webhooks are taken only with its signature", async () => {
    const { a } = await pair();
    const r = await a.gateway("POST", "/call/livekit", { event: "room_finished", room: { name: "x" } });
    expect(r.status).toBe(401);
  });
});

describe("meet service", () => {
  test("schedules, lists for members only, and lets only the organizer cancel", async () => {
    const { a, b, room } = await pair();
    const start = Date.now() + 3_600_000;
    const r = await a.gateway<{ meeting: { id: string; link: string; start_ts: number } }>("POST", "/meet/schedule", { room_id: room, title: "周会", start_ts: start, duration_min: 30, kind: "video" });
    expect(r.status).toBe(200);
    expect(r.body.meeting.link).toMatch(new RegExp(`/#/meet/${encodeURIComponent(room).replace(/[!%]/g, "\\$&")}/[0-9a-f]+\\?k=video$`));
    const listed = await b.gateway<{ meetings: Array<{ id: string }> }>("GET", `/meet/list?days=30&room_id=${encodeURIComponent(room)}`);
    expect(listed.body.meetings.map((m) => m.id)).toEqual([r.body.meeting.id]);
    const outsider = await MatrixUser.create("acme");
    expect((await outsider.gateway<{ meetings: unknown[] }>("GET", "/meet/list?days=30")).body.meetings).toEqual([]);
    expect((await outsider.gateway("POST", "/meet/schedule", { room_id: room, title: "x", duration_min: 30, kind: "voice" })).status).toBe(403);
    expect((await a.gateway("POST", "/meet/schedule", { room_id: room, title: "x", duration_min: 31, kind: "voice" })).status).toBe(400);

    expect((await b.gateway("POST", `/meet/m/${r.body.meeting.id}/cancel`, {})).status).toBe(403);
    expect((await a.gateway("POST", `/meet/m/${r.body.meeting.id}/cancel`, {})).status).toBe(200);
    expect((await b.gateway<{ meetings: unknown[] }>("GET", "/meet/list?days=30")).body.meetings).toEqual([]);
    expect((await a.gateway<{ todos: unknown[] }>("GET", "/meet/todos?mine=1&days=30")).body).toEqual({ todos: [] });
  });

  test("a booked meeting's call is hosted by its organizer, even when a member opens the link first as its caller", async () => {
    const { a, b, room } = await pair();
    const r = await a.gateway<{ meeting: { link: string } }>("POST", "/meet/schedule", { room_id: room, title: "周会", duration_min: 30, kind: "voice" });
    const callId = /\/([0-9a-f]{20})\?/.exec(r.body.meeting.link)?.[1];
    expect(callId).toBeDefined();
    expect((await b.gateway("POST", "/call/token", { room_id: room, call_id: callId, create: true })).status).toBe(200);
    expect((await b.gateway("POST", "/call/host", { room_id: room, call_id: callId, action: "lock" })).status).toBe(403);
    expect((await a.gateway("POST", "/call/host", { room_id: room, call_id: callId, action: "lock" })).status).toBe(200);
  });
});
