// List recomputation over 5,000 rooms and sanitising of typical message bodies, median per call.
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
import { allUnread, sortedConversations } from "../../web/core/conversations";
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

test("conversation list and unread totals over 5,000 rooms", async () => {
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
    rooms.push(room);
  }
  env.client.store.storeAccountDataEvents([accountData("m.direct", direct)]);
  vi.spyOn(env.client, "getRooms").mockReturnValue(rooms);
  void member;
  localStorage.setItem("dovrask.sessions", JSON.stringify([{ userId: ME, deviceId: "D", accessToken: "t" }]));

  // Every call is a fresh recomputation: the change counter moves before each one.
  const list = median(() => {
    env.version++;
    sortedConversations();
  }, 40);
  const totals = median(() => {
    env.version++;
    allUnread();
  }, 40);
  console.log(`[bench] sortedConversations, 5,000 rooms: median ${list.toFixed(2)} ms per recomputation (aim < 5 ms)`);
  console.log(`[bench] allUnread, 5,000 rooms: median ${totals.toFixed(2)} ms per recomputation (aim < 5 ms)`);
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
