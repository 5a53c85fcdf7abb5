import "../core/testEnv.testutil";
import { EventEmitter } from "node:events";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MatrixEvent, RoomEvent, type MatrixClient, type Room } from "matrix-js-sdk";

const shown = vi.hoisted(() => [] as Array<{ title: string; body: string; onClick: () => void; target: unknown }>);
vi.mock("../core/conversations", async (original) => ({
  ...(await original<typeof import("../core/conversations")>()),
  roomTitle: (room: Room) => room.name,
}));
vi.mock("./platform", async (original) => ({
  ...(await original<typeof import("./platform")>()),
  showNotification: async (title: string, body: string, onClick: () => void, target: unknown) => void shown.push({ title, body, onClick, target }),
}));

const { installScheduledNotifier, SCHEDULED_KEY, shouldAnnounce } = await import("./scheduledNotifier");

describe("scheduled-send notifier", () => {
  afterEach(() => {
    shown.length = 0;
  });

  it("announces each live scheduled message of mine once, with its summary and a link to it", () => {
    const emitter = Object.assign(new EventEmitter(), { getUserId: () => "@me:x" });
    const client = emitter as unknown as MatrixClient;
    const now = 1_000_000_000;
    const stop = installScheduledNotifier(client, () => now);
    const room = { roomId: "!r/1:x", name: "项目组" } as Room;
    const event = (id: string, sender: string, ago: number, scheduled = true) =>
      new MatrixEvent({ type: "m.room.message", event_id: id, sender, origin_server_ts: now - ago, content: { msgtype: "m.text", body: "**早** " + "字".repeat(200), ...(scheduled ? { [SCHEDULED_KEY]: { id: "s1" } } : {}) } });
    const emit = (ev: MatrixEvent, toStart = false) => emitter.emit(RoomEvent.Timeline, ev, room, toStart, false, { liveEvent: !toStart });

    emit(event("$back", "@me:x", 0), true); // loaded backwards
    emit(event("$other", "@you:x", 0));
    emit(event("$plain", "@me:x", 0, false));
    emit(event("$old", "@me:x", 600_000)); // sent long before the layout loaded
    emit(event("$a", "@me:x", 30_000));
    emit(event("$a", "@me:x", 30_000)); // the same event again
    expect(shown).toHaveLength(1);
    expect(shown[0].title).toBe("你预约的消息已发给 项目组");
    expect(shown[0].body).toBe("早 " + "字".repeat(118));
    expect(shown[0].target).toEqual({ kind: "scheduled", roomId: "!r/1:x", eventId: "$a" });
    shown[0].onClick();
    expect(location.hash).toBe("#/chat/" + encodeURIComponent("!r/1:x") + "/" + encodeURIComponent("$a"));

    stop();
    emit(event("$b", "@me:x", 0));
    expect(shown).toHaveLength(1);
  });
});

describe("shouldAnnounce", () => {
  const installedAt = 1_000_000_000;
  const me = "@me:x";
  const ev = (ts: number, more: Partial<{ id: string; sender: string; scheduled: boolean }> = {}) => ({ id: "$1", sender: me, ts, scheduled: true, ...more });
  it.each<[string, ReturnType<typeof ev>, number, boolean]>([
    ["sent 30 s before the layout loaded", ev(installedAt - 30_000), installedAt, true],
    ["sent 10 minutes before the layout loaded", ev(installedAt - 600_000), installedAt, false],
    ["sent just now", ev(installedAt + 500_000), installedAt + 500_100, true],
    ["arriving more than 5 minutes late", ev(installedAt + 100_000), installedAt + 400_001, false],
    ["someone else's", ev(installedAt, { sender: "@you:x" }), installedAt, false],
    ["not scheduled", ev(installedAt, { scheduled: false }), installedAt, false],
    ["already announced", ev(installedAt, { id: "$seen" }), installedAt, false],
  ])("%s", (_name, event, now, yes) => {
    expect(shouldAnnounce(event, me, installedAt, now, new Set(["$seen"]))).toBe(yes);
  });
});
