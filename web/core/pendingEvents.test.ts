import { beforeEach, describe, expect, it, vi } from "vitest";
import { ClientEvent, RoomEvent, type MatrixClient, type Room } from "matrix-js-sdk";

const env = vi.hoisted(() => ({ client: null as unknown as MatrixClient }));
vi.mock("./sessions", async (original) => ({
  ...(await original<typeof import("./sessions")>()),
  getClient: () => env.client,
  myId: () => env.client.getUserId(),
}));

import { ev, makeRoom, ME, refused, sendingClient, text } from "./fixtures.testutil";
import { keepPendingEvents } from "./pendingEvents";
import { discardFailed, localEchoes, reactions, resend, sendMessage, sendStatus, toggleReaction } from "./messageOps";

// A started account: a client whose sends the server answers as `send` says, with its room.
async function account(send: (url: string) => Response = refused, roomId = "!room:hs.test") {
  const { client, sends } = sendingClient(send);
  keepPendingEvents(client, client.getUserId()!);
  const room = await makeRoom({ id: roomId, client, members: [ME, "@b:hs.test"] });
  client.store.storeRoom(room);
  client.emit(ClientEvent.Room, room);
  env.client = client;
  return { client, sends, room };
}

const bodies = (room: Room) => localEchoes(room).map((e) => [e.getContent().body, sendStatus(e)]);
const accepted = (url: string) => new Response(JSON.stringify({ event_id: "$ok" + url.length }));

beforeEach(() => localStorage.clear());

describe("unsent messages", () => {
  it("come back failed after a restart, for their own account only, until sent or deleted", async () => {
    const first = await account();
    await sendMessage(first.room, ["第一条"]);
    await sendMessage(first.room, ["第二条"]);
    expect(bodies(first.room)).toEqual([["第一条", "failed"], ["第二条", "failed"]]);

    // Another account in the same room starts with nothing of them.
    const { client: other } = sendingClient();
    keepPendingEvents(other, "@other:hs.test");
    const theirs = await makeRoom({ id: "!room:hs.test", client: other });
    await vi.waitFor(() => expect(localStorage.getItem("dovrask.pending:" + ME)).not.toBeNull());
    expect(localEchoes(theirs)).toEqual([]);

    // The same account started again, its server answering now; a new message does not wait behind them.
    const again = await account(accepted);
    await vi.waitFor(() => expect(bodies(again.room)).toEqual([["第一条", "failed"], ["第二条", "failed"]]));
    await sendMessage(again.room, ["新的一条"]);
    expect(bodies(again.room)).toEqual([["第一条", "failed"], ["第二条", "failed"], ["新的一条", "sent"]]);
    expect(again.sends).toHaveLength(1);
    discardFailed(localEchoes(again.room)[1]);
    resend(localEchoes(again.room)[0], again.room);
    await vi.waitFor(() => expect(bodies(again.room)).toEqual([["第一条", "sent"], ["新的一条", "sent"]]));
    expect(again.sends).toHaveLength(2);
    expect(localStorage.getItem("dovrask.pending:" + ME)).toBeNull();
  });
});

describe("a room removed or forgotten", () => {
  it("is let go", async () => {
    const { client, room } = await account();
    expect(room.listenerCount(RoomEvent.LocalEchoUpdated)).toBe(1);
    client.store.removeRoom(room.roomId);
    client.emit(ClientEvent.DeleteRoom, room.roomId);
    expect(room.listenerCount(RoomEvent.LocalEchoUpdated)).toBe(0);
  });
});

describe("a refused reaction", () => {
  it("leaves the row as it was, and blocks nothing sent after it", async () => {
    let refuse = true;
    const { room } = await account((url) => (refuse ? refused() : accepted(url)));
    const target = text("看看", "@b:hs.test");
    await room.addLiveEvents([target], { addToState: false });

    expect(await toggleReaction(room, target, "👍")).toBe(false);
    expect(reactions(room, target)).toEqual([]);
    expect(localEchoes(room)).toEqual([]);

    // Taking back one the server has is refused: it stays mine.
    const mine = ev("m.reaction", { "m.relates_to": { rel_type: "m.annotation", event_id: target.getId(), key: "👍" } }, { roomId: room.roomId });
    await room.addLiveEvents([mine], { addToState: false });
    expect(reactions(room, target)).toMatchObject([{ key: "👍", senders: [ME] }]);
    expect(await toggleReaction(room, target, "👍")).toBe(false);
    expect(reactions(room, target)).toMatchObject([{ key: "👍", senders: [ME], mine }]);
    refuse = false;
    await sendMessage(room, ["之后的消息"]);
    expect(bodies(room).at(-1)).toEqual(["之后的消息", "sent"]);
  });

});
