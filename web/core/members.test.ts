// A group's member list fetched on the side, in slices, as the views ask for it.
import { describe, expect, it } from "vitest";
import { createClient, MemoryStore, Room } from "matrix-js-sdk";
import { ME, member } from "./fixtures.testutil";
import { loadAllMembers } from "./members";
import { ROOM_SUBSCRIPTION } from "./slidingSync";

const ROOM = "!big:hs.test";
const LEFT = "@left:hs.test";
const people = Array.from({ length: 40 }, (_, i) => `@p${i}:hs.test`);

function bigGroup() {
  let asked = 0;
  const client = createClient({
    baseUrl: "http://hs.test", userId: ME, accessToken: "token", deviceId: "DEV", store: new MemoryStore(),
    fetchFn: async (input: RequestInfo | URL) => {
      if (!String(input).includes(`/rooms/${encodeURIComponent(ROOM)}/members`)) return new Response("{}", { status: 404 });
      asked++;
      const chunk = [...people, LEFT].map((id) => ({ ...member(id).event, room_id: ROOM }));
      return new Response(JSON.stringify({ chunk }));
    },
  });
  // As the live clients build rooms: members lazily, only those sync named so far.
  const room = new Room(ROOM, client, ME, { lazyLoadMembers: true });
  // Sync told of a leave after the list the homeserver hands out was taken.
  room.currentState.setStateEvents([member(ME), member(LEFT, "leave")].map((e) => ((e.event.room_id = ROOM), e)));
  return { room, asked: () => asked };
}

describe("the whole member list", () => {
  it("is not in the open room's subscription, which names its state types and members lazily", () => {
    expect(ROOM_SUBSCRIPTION.required_state?.filter(([type]) => type === "*")).toEqual([]);
    expect(ROOM_SUBSCRIPTION.required_state).toContainEqual(["m.room.member", "$LAZY"]);
  });

  it("comes in slices with turns for the page between them, once, without undoing what sync brought", async () => {
    const { room, asked } = bigGroup();
    const seen: number[] = [];
    const pause = () => {
      seen.push(room.getJoinedMembers().length);
      return Promise.resolve();
    };
    await Promise.all([loadAllMembers(room, 0, pause), loadAllMembers(room, 0, pause)]);
    expect(room.getJoinedMembers().map((m) => m.userId).sort()).toEqual([ME, ...people].sort());
    expect(room.getMember(LEFT)?.membership).toBe("leave");
    expect(room.membersLoaded()).toBe(true);
    // The page had turns while part of the list was in.
    expect(seen.some((n) => n > 1 && n < people.length + 1)).toBe(true);
    await loadAllMembers(room);
    expect(asked()).toBe(1);
  });
});
