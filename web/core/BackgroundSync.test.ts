import { describe, expect, it, vi } from "vitest";
import { BackgroundSync, type PolledMessage, type PollerHost } from "./BackgroundSync";
import type { SessionRecord } from "./index";

const me: SessionRecord = { userId: "@me:acme.test", deviceId: "D", homeserver: "http://acme.test:8008/", accessToken: "tok" };
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

type Step = Response | Error;

// Replays sync replies in order; after the script the poller is stopped.
function host(script: Step[], overrides: Partial<PollerHost> = {}) {
  const urls: string[] = [];
  const joins: string[] = [];
  const delays: number[] = [];
  const notices: PolledMessage[] = [];
  let poller: BackgroundSync | undefined;
  const h: PollerHost = {
    fetch: async (url) => {
      if (url.includes("/join/")) {
        joins.push(decodeURIComponent(url.split("/join/")[1]!));
        return json(200, {});
      }
      urls.push(url);
      const step = script.shift();
      if (!step) {
        poller?.stop();
        throw new Error("stopped");
      }
      if (step instanceof Error) throw step;
      return step;
    },
    retryAfterRefresh: async (_u, _url, _i, reply) => reply,
    slowBump: () => undefined,
    acceptsInvite: (inviter, record) => inviter.split(":")[1] === record.userId.split(":")[1],
    notifyPolled: (_p, m) => notices.push(m),
    expire: () => undefined,
    sleep: async (ms) => void delays.push(ms),
    ...overrides,
  };
  return {
    start: (record = me) => (poller = new BackgroundSync(record, h)),
    urls,
    joins,
    delays,
    notices,
  };
}

const roomSync = (batch: string, rooms: Record<string, unknown>) => json(200, { next_batch: batch, rooms });

describe("BackgroundSync", () => {
  it("backs off from 1 s doubling to 30 s and starts again at 1 s after a success", async () => {
    const fail = () => new Error("network");
    const h = host([fail(), json(502, {}), fail(), fail(), fail(), fail(), fail(), roomSync("s1", {}), fail()]);
    await h.start().done;
    expect(h.delays).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 1000]);
  });

  it("polls with the light filter, an immediate first sync, then long polls from the last batch", async () => {
    const h = host([roomSync("s1", {}), roomSync("s2", {})]);
    await h.start().done;
    const [first, second] = h.urls.map((u) => new URL(u));
    expect(first!.origin + first!.pathname).toBe("http://acme.test:8008/_matrix/client/v3/sync");
    expect(JSON.parse(first!.searchParams.get("filter")!).room.timeline).toEqual({ limit: 1, types: ["m.room.message"] });
    expect([first!.searchParams.get("timeout"), first!.searchParams.get("since"), first!.searchParams.get("set_presence")])
      .toEqual(["0", null, "offline"]);
    expect([second!.searchParams.get("timeout"), second!.searchParams.get("since")]).toEqual(["30000", "s1"]);
  });

  it("keeps polling with back-off after a 401 that survived the refresh", async () => {
    const h = host([json(401, { errcode: "M_UNKNOWN_TOKEN" }), json(401, {}), roomSync("s1", {})]);
    const poller = h.start({ ...me, refreshToken: "rt" });
    await poller.done;
    expect(h.delays).toEqual([1000, 2000]);
    expect(poller.ready).toBe(true);
  });

  it("joins invitations only from its own server and counts them unread", async () => {
    const invite = (sender: string) => ({
      invite_state: { events: [{ type: "m.room.member", state_key: me.userId, sender, content: { membership: "invite" } }] },
    });
    const h = host([
      roomSync("s1", { invite: { "!same:acme.test": invite("@boss:acme.test"), "!far:evil.test": invite("@x:evil.test") } }),
    ]);
    const poller = h.start();
    await poller.done;
    expect(h.joins).toEqual(["!same:acme.test"]);
    expect([...poller.counts]).toEqual([["!same:acme.test", [1, 0]]]);
    expect(poller.total).toBe(1);
  });

  it("raises a notice for a new message after the first sync only", async () => {
    const joined = (count: number, body: string) => ({
      join: {
        "!r:acme.test": {
          state: { events: [{ type: "m.room.name", content: { name: "项目组" } }] },
          timeline: {
            events: [
              { type: "m.room.member", state_key: "@li:acme.test", content: { displayname: "李雷" } },
              { type: "m.room.message", sender: "@li:acme.test", event_id: "$" + body, content: { body } },
            ],
          },
          unread_notifications: { notification_count: count, highlight_count: 0 },
        },
      },
    });
    const h = host([roomSync("s1", joined(2, "早")), roomSync("s2", joined(3, "开会了")), roomSync("s3", joined(3, "再说"))]);
    await h.start().done;
    expect(h.notices).toEqual([
      { userId: me.userId, roomId: "!r:acme.test", eventId: "$开会了", senderId: "@li:acme.test", title: "项目组", body: "李雷: 开会了" },
    ]);
  });

  it("stops between polls without another request", async () => {
    let release: () => void = () => undefined;
    const h = host([new Error("down")], {
      sleep: (_ms, signal) => new Promise<void>((r) => ((release = r), signal.addEventListener("abort", () => r()))),
    });
    const poller = h.start();
    await vi.waitFor(() => expect(h.urls).toHaveLength(1));
    poller.stop();
    await poller.done;
    release();
    expect(h.urls).toHaveLength(1);
  });
});
