// @vitest-environment happy-dom
import { describe, expect, test } from "vitest";
import { ev, makeRoom, ME, text } from "../../core/fixtures.testutil";
import { buildRows, firstUnread, initialWindowSize } from "./timelineRows";
import { memberText, timeHeader } from "./rowText";

const BO = "@bo:hs.test";
const MIN = 60_000;

describe("timeline rows", () => {
  test("time headers after 5 minutes, compact rows of one sender, only joins and leaves as member rows", () => {
    const t0 = 10_000_000;
    const rows = buildRows([
      text("a", BO, t0),
      text("b", BO, t0 + 4 * MIN),
      text("c", BO, t0 + 10 * MIN),
      ev("m.room.member", { membership: "join", displayname: "新名字" }, { sender: BO, stateKey: BO, ts: t0 + 11 * MIN, unsigned: { prev_content: { membership: "join", displayname: "Bo" } } }),
      ev("m.room.member", { membership: "leave" }, { sender: ME, stateKey: BO, ts: t0 + 12 * MIN, unsigned: { prev_content: { membership: "join", displayname: "Bo" } } }),
      ev("m.room.message", { msgtype: "m.text", body: "* x", "m.relates_to": { rel_type: "m.replace", event_id: "$a" } }, { sender: BO, ts: t0 + 13 * MIN }),
    ]);
    expect(rows.map((r) => [r.ev.getContent().body ?? r.kind, r.showTime, r.compact])).toEqual([
      ["a", true, false],
      ["b", false, true],
      ["c", true, false],
      ["member", false, false],
    ]);
    expect(memberText(rows[3].ev)).toBe("Bo was removed from the group");
  });

  test("with the read marker out of memory, the unread count picks the first unread among others' messages", async () => {
    const timeline = [...Array.from({ length: 15 }, (_, i) => text("m" + i, BO)), text("mine", ME)];
    const room = await makeRoom({ members: [ME, BO], timeline, unread: 10 });
    room.getEventReadUpTo = () => "$not-loaded";
    const first = firstUnread(room);
    expect(first?.getContent().body).toBe("m5");
    expect(initialWindowSize(room, first)).toBe(60);
  });

  test("a read marker in memory starts after it", async () => {
    const timeline = [text("old", BO), text("new", BO)];
    const room = await makeRoom({ members: [ME, BO], timeline });
    room.getEventReadUpTo = () => timeline[0].getId()!;
    expect(firstUnread(room)?.getContent().body).toBe("new");
  });

  test("the time header adds the clock to a day", () => {
    const now = new Date(2026, 5, 10, 12, 0);
    expect(timeHeader(new Date(2026, 5, 10, 9, 5).getTime(), now)).toBe("09:05");
    expect(timeHeader(new Date(2026, 5, 9, 9, 5).getTime(), now)).toBe("Yesterday 09:05");
  });
});
