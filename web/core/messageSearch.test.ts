import "./testEnv.testutil";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { MatrixClient, Room } from "matrix-js-sdk";

const env = vi.hoisted(() => ({
  client: null as unknown as MatrixClient,
  fetch: vi.fn<(url: string, init?: RequestInit) => Promise<Response>>(),
}));
vi.mock("./sessions", () => ({
  getClient: () => env.client,
  myId: () => env.client.getUserId(),
  getVersion: () => Math.random(),
  bump: () => undefined,
  configureChatCore: () => undefined,
}));
vi.mock("./gateway", () => ({ authFetch: (url: string, init?: RequestInit) => env.fetch(url, init) }));

import { ME, ev, fakeClient, makeRoom, text } from "./fixtures.testutil";
import { searchLoadedMessages, searchMessagesPage } from "./messageSearch";

const PEER = "@peer:hs.test";
let room: Room;
let original: ReturnType<typeof text>;

beforeEach(async () => {
  env.client = fakeClient();
  vi.spyOn(env.client, "getProfileInfo").mockResolvedValue({});
  env.fetch.mockReset();
  original = text("old wording", PEER, 1000);
  const edit = ev(
    "m.room.message",
    { msgtype: "m.text", body: "* new words", "m.new_content": { msgtype: "m.text", body: "brand new words" }, "m.relates_to": { rel_type: "m.replace", event_id: original.getId() } },
    { sender: PEER, ts: 1500 },
  );
  room = await makeRoom({
    client: env.client,
    members: [ME, PEER],
    timeline: [original, edit, text("Deploy the API today", PEER, 2000), text("api only", ME, 3000), text("today deploy", ME, 4000)],
  });
  vi.spyOn(env.client, "getRooms").mockReturnValue([room]);
  vi.spyOn(env.client, "getRoom").mockReturnValue(room);
});

describe("local search", () => {
  it("needs every word in any order and case, newest first", () => {
    expect(searchLoadedMessages("DEPLOY today").map((h) => h.body)).toEqual(["today deploy", "Deploy the API today"]);
    expect(searchLoadedMessages("   ")).toEqual([]);
  });

  it("finds an edited message by its new text only", () => {
    expect(searchLoadedMessages("brand").map((h) => h.eventId)).toEqual([original.getId()]);
    expect(searchLoadedMessages("wording")).toEqual([]);
  });

  it("treats toTs as exclusive and fromTs as inclusive, and filters by sender", () => {
    expect(searchLoadedMessages("deploy", 50, { fromTs: 2000, toTs: 4000 }).map((h) => h.ts)).toEqual([2000]);
    expect(searchLoadedMessages("api", 50, { sender: ME }).map((h) => h.body)).toEqual(["api only"]);
  });
});

describe("gateway search", () => {
  it("sends nothing for a blank query", async () => {
    expect(await searchMessagesPage("  ")).toEqual({ hits: [], count: 0, rooms: {}, senders: {}, cursor: null, source: "gateway" });
    expect(env.fetch).not.toHaveBeenCalled();
  });

  it("maps a gateway page", async () => {
    env.fetch.mockResolvedValue(Response.json({
      results: [{ room_id: "!a", event_id: "$1", sender: PEER, ts: 5, body: "b", snippet: "s", highlights: [[0, 1]], edited: true }],
      count: 1, count_capped: false, rooms: { "!a": 1 }, senders: { [PEER]: 1 }, next_cursor: "c2",
    }));
    const page = await searchMessagesPage(" b ", { roomId: "!a", toTs: 9 }, undefined, 10);
    expect(JSON.parse(String(env.fetch.mock.calls[0][1]!.body))).toEqual({ q: "b", room_id: "!a", to_ts: 9, limit: 10, context: 1 });
    expect(page).toMatchObject({ count: 1, capped: false, cursor: "c2", source: "gateway", hits: [{ roomId: "!a", eventId: "$1", snippet: "s", edited: true }] });
  });

  it("answers 403 with an empty page and no fallback", async () => {
    env.fetch.mockResolvedValue(new Response("{}", { status: 403 }));
    expect(await searchMessagesPage("deploy")).toMatchObject({ hits: [], source: "gateway" });
  });

  it("falls back to loaded messages on a server error, and gives nothing for a later page", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    env.fetch.mockResolvedValue(new Response("oops", { status: 500 }));
    const page = await searchMessagesPage("deploy");
    expect(page).toMatchObject({ source: "local", cursor: null, count: 2, rooms: { [room.roomId]: 2 }, senders: { [PEER]: 1, [ME]: 1 } });
    expect(await searchMessagesPage("deploy", {}, "c2")).toEqual({ hits: [], count: 0, rooms: {}, senders: {}, cursor: null, source: "local" });
  });
});
