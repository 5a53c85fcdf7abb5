import "../../core/testEnv.testutil";
import { describe, expect, test } from "vitest";
import { MatrixEvent, type Room } from "matrix-js-sdk";
import { ME, makeRoom, member, text } from "../../core/fixtures.testutil";
import { readers } from "../../core/messageOps";
import { readCounts } from "./rowMemo";

const P = (i: number) => `@p${i}:hs.test`;
const setMember = (room: Room, userId: string, membership = "join") => {
  const e = member(userId, membership);
  e.event.room_id = room.roomId;
  room.currentState.setStateEvents([e]);
};
const receipt = (room: Room, eventId: string, user: string) =>
  room.addReceipt(new MatrixEvent({ type: "m.receipt", room_id: room.roomId, content: { [eventId]: { "m.read": { [user]: { ts: Date.now() } } } } }));

describe("read counts of my messages", () => {
  test("follow receipts, members' messages, leaves and joins exactly as counting every member again", async () => {
    const first = text("第一条", ME);
    const second = text("第二条", ME);
    const room = await makeRoom({ members: [ME, P(0), P(1), P(2), P(3), P(4)], timeline: [first, second] });
    const full = (ev: MatrixEvent) => {
      const { read, unread } = readers(room, ev);
      return { read: read.length, others: read.length + unread.length };
    };
    const check = () => {
      for (const ev of [first, second]) expect(readCounts(room, ev)).toEqual(full(ev));
    };
    const steps: Array<[string, () => unknown, { read: number; others: number } | null]> = [
      ["nothing read yet", () => undefined, { read: 0, others: 5 }],
      ["a receipt at the second", () => receipt(room, second.getId()!, P(0)), { read: 1, others: 5 }],
      ["a member writes", () => room.addLiveEvents([text("我看到了", P(1))], { addToState: false }), null],
      ["another member writes", () => room.addLiveEvents([text("我也是", P(2))], { addToState: false }), null],
      ["a receipt at the first only", () => receipt(room, first.getId()!, P(3)), null],
      ["a reader leaves", () => setMember(room, P(0), "leave"), null],
      ["someone joins", () => setMember(room, P(5)), null],
      ["the newcomer reads all", () => receipt(room, room.getLiveTimeline().getEvents().at(-1)!.getId()!, P(5)), null],
    ];
    for (const [, step, want] of steps) {
      await step();
      check();
      if (want) expect(readCounts(room, second)).toEqual(want);
    }
    expect(readCounts(room, second).others).toBe(5);
  });
});
