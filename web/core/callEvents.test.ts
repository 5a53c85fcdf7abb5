// Call events held for the call engine from a client's first sync until it takes them.
import "./testEnv.testutil";
import { describe, expect, it } from "vitest";
import { MatrixEvent, RoomEvent, type MatrixClient, type Room } from "matrix-js-sdk";
import { CALL_EVENT, CALL_KEY, CALL_MSGTYPE, MEETING_KEY } from "./CallCodec";
import { PENDING_CALL_EVENTS, bindCallEvents, takeCallEvents } from "./callEvents";
import { ev, fakeClient, makeRoom, text } from "./fixtures.testutil";

const PEER = "@peer:hs.test";

async function syncedRoom(client: MatrixClient): Promise<Room> {
  const room = await makeRoom({ client });
  client.store.storeRoom(room);
  client.reEmitter.reEmit(room, [RoomEvent.Timeline]);
  return room;
}

const arrive = (room: Room, e: MatrixEvent) => {
  e.event.room_id = room.roomId;
  return room.addLiveEvents([e], { addToState: false });
};

const ring = (callId: string) => ev(CALL_EVENT, { call_id: callId, kind: "voice", mode: "direct", caller: PEER, state: "ringing", invitees: ["@me:hs.test"], lifetime: 30_000 }, { sender: PEER });
const record = (callId: string, state: string) =>
  ev("m.room.message", { msgtype: CALL_MSGTYPE, body: "", [CALL_KEY]: { call_id: callId, kind: "voice", mode: "direct", caller: PEER, state } }, { sender: PEER });

describe("call events of a client", () => {
  it("wait from the first sync in order, leaving other events out, then go straight to the taker; a release makes them wait again", async () => {
    const client = fakeClient();
    const unbind = bindCallEvents(client);
    const room = await syncedRoom(client);
    await arrive(room, ring("c1"));
    await arrive(room, text("你好", PEER));
    await arrive(room, record("c1", "cancelled"));
    await arrive(room, text("会中", PEER, undefined, { [MEETING_KEY]: { call_id: "m1", mid: "x" } }));
    // Scrolled back: history, not news.
    const older = ring("c0");
    older.event.room_id = room.roomId;
    room.addEventsToTimeline([older], true, false, room.getLiveTimeline());

    const got: string[] = [];
    const handler = (e: MatrixEvent, roomId: string) => got.push(`${roomId === room.roomId ? "" : "?"}${e.getContent().call_id ?? e.getContent()[CALL_KEY]?.call_id ?? e.getContent()[MEETING_KEY]?.call_id}`);
    const release = takeCallEvents(client, handler);
    expect(got).toEqual(["c1", "c1", "m1"]);
    await arrive(room, ring("c2"));
    expect(got).toEqual(["c1", "c1", "m1", "c2"]);

    release();
    await arrive(room, ring("c3"));
    expect(got).toHaveLength(4);
    takeCallEvents(client, handler);
    expect(got.at(-1)).toBe("c3");

    unbind();
    await arrive(room, ring("c4"));
    expect(got.at(-1)).toBe("c3");
  });

  it("take a call record from this run that sliding sync sends as history with a room just joined, but not the cache's or a chat line", async () => {
    const client = fakeClient();
    bindCallEvents(client);
    const room = await syncedRoom(client);
    const fresh = (e: MatrixEvent) => {
      e.event.room_id = room.roomId;
      return new MatrixEvent({ ...e.event, unsigned: { age: 0 } });
    };
    const cached = ring("c0");
    cached.event.room_id = room.roomId;
    const asHistory = [cached, fresh(ring("c1")), fresh(text("会中", PEER, undefined, { [MEETING_KEY]: { call_id: "m1", mid: "x" } })), fresh(record("c1", "meeting_started"))];
    await room.addLiveEvents(asHistory, { addToState: false, fromCache: true });
    const got: string[] = [];
    takeCallEvents(client, (e) => got.push(`${e.getType()}:${e.getContent().call_id ?? e.getContent()[CALL_KEY]?.call_id}`));
    expect(got).toEqual([`${CALL_EVENT}:c1`, "m.room.message:c1"]);
  });

  it("keep only the newest while nobody takes them", async () => {
    const client = fakeClient();
    bindCallEvents(client);
    const room = await syncedRoom(client);
    for (let i = 0; i <= PENDING_CALL_EVENTS; i++) await arrive(room, ring(`c${i}`));
    const got: string[] = [];
    takeCallEvents(client, (e) => got.push(e.getContent().call_id as string));
    expect(got).toHaveLength(PENDING_CALL_EVENTS);
    expect([got[0], got.at(-1)]).toEqual(["c1", `c${PENDING_CALL_EVENTS}`]);
  });
});
