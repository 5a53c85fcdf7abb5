// The conversation store of clients made current by a sign-in, a switch and a switch back, with the
// real session layer: the sign-in pages start a client before the list's module is loaded.
import "./testEnv.testutil";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { MatrixClient, Room } from "matrix-js-sdk";
import type { SessionRecord } from "./index";
import { syncedRoom, text } from "./fixtures.testutil";
import { slidingSyncKey } from "./slidingSync";

const account = (name: string): SessionRecord => ({
  userId: `@${name}:hs.test`,
  deviceId: "D" + name,
  homeserver: "http://hs.test",
  accessToken: "at-" + name,
});

const liveRoom = (client: MatrixClient, members: string[], body?: string): Promise<Room> =>
  syncedRoom(client, { members, timeline: body ? [text(body, members[1]!, Date.now())] : [] });

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the list of a client made current", () => {
  it("follows the client started by a sign-in before the list loaded, and the clients of a switch and back", async () => {
    vi.resetModules();
    localStorage.clear();
    localStorage.setItem(slidingSyncKey("http://hs.test"), "0");
    // Nothing answers: sync never starts, the rooms below are all the clients hold.
    vi.stubGlobal("fetch", () => new Promise<Response>(() => undefined));
    vi.stubGlobal("indexedDB", undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { addSession } = await import("./accounts");
    const sessions = await import("./sessions");
    sessions.setPollerHost({ fetch: () => new Promise<Response>(() => undefined) });
    await addSession(account("a"));

    // The main page loads the list only now.
    const { conversationStoreHooks, storeOf } = await import("./conversations");
    const { ConversationStore } = await import("./conversationStore");
    const fromScratch = (client: MatrixClient) =>
      new ConversationStore(client, { ...conversationStoreHooks, version: () => Math.random() }).ordered();

    // What a mounted list sees: its notices, and the order it reads after each.
    const watch = () => {
      const store = storeOf();
      const heard = vi.fn();
      const off = store.subscribeList(heard);
      return { store, heard, off };
    };
    let checks = 0;
    const check = async (name: string) => {
      const view = watch();
      const client = view.store.client;
      const me = client.getUserId()!;
      // A peer of its own per check: a second direct chat with one person would be folded into the first.
      const peer = `@peer${++checks}:hs.test`;
      let quiet!: Room;
      let fresh!: Room;
      const steps: Array<[string, () => Promise<unknown>]> = [
        ["the rooms of the first sync", async () => {
          quiet = await liveRoom(client, [me, peer, "@other:hs.test"], "早");
          await liveRoom(client, [me, peer, "@other:hs.test"], "晚");
        }],
        ["a message moves its room to the top", () => {
          const e = text("新消息", peer, Date.now() + 1_000);
          e.event.room_id = quiet.roomId;
          return quiet.addLiveEvents([e], { addToState: false });
        }],
        ["a room joined with no message yet", async () => (fresh = await liveRoom(client, [me, peer]))],
      ];
      for (const [step, change] of steps) {
        const notices = view.heard.mock.calls.length;
        await change();
        await vi.waitFor(() => expect(view.heard.mock.calls.length, `${name}: ${step}`).toBeGreaterThan(notices));
        expect(view.store.ordered(), `${name}: ${step}`).toEqual(fromScratch(client));
      }
      expect(view.store.ordered()[0], name).toBe(quiet.roomId);
      expect(view.store.ordered(), name).toContain(fresh.roomId);
      view.off();
    };

    await check("after the sign-in");
    await addSession(account("b"));
    await check("after joining a second workspace");
    await sessions.switchSession("@a:hs.test");
    await check("after switching back");
  });
});
