// The conversation store over 5,000 rooms (a full recomputation, one room changing, a sync touching
// 1,000 rooms) and sanitising of typical message bodies, median per call.
import "../../web/core/testEnv.testutil";
import { expect, test, vi } from "vitest";
import type { MatrixClient, Room } from "matrix-js-sdk";

const env = vi.hoisted(() => ({ client: null as unknown as MatrixClient, version: 0 }));
vi.mock("../../web/core/sessions", () => ({
  getClient: () => env.client,
  myId: () => env.client.getUserId(),
  getVersion: () => env.version,
  bump: () => undefined,
  configureChatCore: () => undefined,
  currentLiveClient: () => ({ record: { userId: env.client.getUserId() }, client: env.client }),
  liveClientOf: () => undefined,
  pollerOf: () => undefined,
}));
vi.mock("../../web/core/gateway", () => ({ authFetch: vi.fn() }));

import { ME, accountData, fakeClient, makeRoom, member, tags, text } from "../../web/core/fixtures.testutil";
import { allUnread, bindConversationStore, conversationStoreHooks, sortedConversations, storeOf } from "../../web/core/conversations";
import { ConversationStore } from "../../web/core/conversationStore";
import { sanitizeHtml } from "../../web/core/sanitize";
import { buildRichContent } from "../../web/core/messageOps";

function median(run: () => void, rounds: number): number {
  const times: number[] = [];
  for (let i = 0; i < rounds; i++) {
    const start = performance.now();
    run();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

async function fiveThousandRooms(): Promise<Room[]> {
  env.client = fakeClient();
  vi.spyOn(env.client, "getProfileInfo").mockResolvedValue({});
  const rooms: Room[] = [];
  const direct: Record<string, string[]> = {};
  for (let i = 0; i < 5000; i++) {
    const peer = `@u${i % 3000}:hs.test`;
    const isDirect = i % 3 === 0;
    const members = isDirect ? [ME, peer] : [ME, peer, `@x${i}:hs.test`, `@y${i}:hs.test`];
    const room = await makeRoom({
      client: env.client,
      members,
      timeline: [text("hello " + i, peer, 1_000_000 + i * 10), text("**reply** " + i, ME, 1_000_005 + i * 10)],
      unread: i % 7,
      highlight: i % 29 === 0 ? 1 : 0,
      accountData: i % 50 === 0 ? [tags({ "m.favourite": { order: i / 5000 } })] : [],
    });
    if (isDirect) (direct[peer] ??= []).push(room.roomId);
    env.client.store.storeRoom(room);
    // What the library's sync does for each room it makes (the event names of RoomEvent).
    env.client.reEmitter.reEmit(room, ["Room.timeline", "Room.receipt", "Room.tags", "Room.accountData"] as never);
    rooms.push(room);
  }
  env.client.store.storeAccountDataEvents([accountData("m.direct", direct)]);
  void member;
  localStorage.setItem("dovrask.sessions", JSON.stringify([{ userId: ME, deviceId: "D", accessToken: "t" }]));
  return rooms;
}

test("conversation store over 5,000 rooms", async () => {
  const rooms = await fiveThousandRooms();

  // From nothing: every room summarised, ordered and counted (the first list after sign-in).
  const full = median(() => {
    new ConversationStore(env.client, { ...conversationStoreHooks, version: () => 0 }).ordered();
  }, 10);

  bindConversationStore(env.client);
  const store = storeOf(env.client);
  store.ordered();
  let ts = 2_000_000;
  const newMessage = (room: Room) => {
    const e = text("new " + ts, "@u1:hs.test", ts++);
    e.event.room_id = room.roomId;
    return room.addLiveEvents([e], { addToState: false });
  };

  // One room gets a message: only the store's flush is timed, not the library adding the event.
  const one: number[] = [];
  for (let i = 0; i < 200; i++) {
    await newMessage(rooms[(i * 37) % rooms.length]!);
    const start = performance.now();
    store.ordered();
    one.push(performance.now() - start);
  }
  one.sort((a, b) => a - b);

  // A sync touching 1,000 rooms: a message in each, then one flush.
  const sync: number[] = [];
  for (let round = 0; round < 10; round++) {
    for (let i = 0; i < 1000; i++) await newMessage(rooms[(round * 1000 + i * 5) % rooms.length]!);
    const start = performance.now();
    store.ordered();
    store.getTotals();
    sync.push(performance.now() - start);
  }
  sync.sort((a, b) => a - b);

  const totals = median(() => allUnread(), 40);
  console.log(`[bench] conversation store, 5,000 rooms from nothing: median ${full.toFixed(1)} ms`);
  console.log(`[bench] one room changed, 5,000 rooms: median ${one[100]!.toFixed(3)} ms, max ${one.at(-1)!.toFixed(3)} ms per flush (aim < 1 ms)`);
  console.log(`[bench] a sync touching 1,000 of 5,000 rooms: median ${sync[5]!.toFixed(1)} ms, max ${sync.at(-1)!.toFixed(1)} ms of list work (aim < 50 ms)`);
  console.log(`[bench] allUnread, 5,000 rooms, nothing changed: median ${(totals * 1000).toFixed(1)} µs`);
  expect(sortedConversations().length).toBeGreaterThan(0);
});

test("sanitising 10,000 typical message bodies", () => {
  const bodies = Array.from({ length: 10_000 }, (_, i) =>
    buildRichContent([`**第 ${i} 条** 消息，带 \`code\` 和 [链接](https://example.com/${i})\n- 一\n- 二`]).formatted_body!,
  );
  let n = 0;
  const perBody = median(() => {
    for (let i = 0; i < 1000; i++) sanitizeHtml(bodies[n++ % bodies.length]);
  }, 10) / 1000;
  console.log(`[bench] sanitizeHtml under happy-dom (see sanitize-chromium.mjs for the browser figure): median ${(perBody * 1000).toFixed(1)} µs per message body (aim < 20 µs)`);
  expect(perBody).toBeGreaterThan(0);
});
