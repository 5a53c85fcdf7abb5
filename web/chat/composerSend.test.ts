// @vitest-environment happy-dom
import { describe, expect, test } from "vitest";
import { makeRoom, ME, text } from "../core/fixtures.testutil";
import { ROOM_MENTION } from "../core/messageOps";
import { everyoneConfirmCount, saveEdit, send } from "./composerSend";

const people = (n: number) => [ME, ...Array.from({ length: n - 1 }, (_, i) => `@p${i}:hs.test`)];
const everyone = ["hi ", { userId: ROOM_MENTION, name: "所有人" }];

describe("composer sending", () => {
  test.each([
    [21, true, 21],
    [20, true, 0],
    [21, false, 0],
  ])("%i joined members, group %s: confirm with %i", async (n, group, want) => {
    const room = await makeRoom({ members: people(n) });
    expect(everyoneConfirmCount(room, group, everyone)).toBe(want);
    expect(everyoneConfirmCount(room, group, ["hi"])).toBe(0);
  });

  test("a send that never reaches the timeline reports it, so the composer keeps the text", async () => {
    const room = await makeRoom({ members: [ME] });
    expect(send(room, ["不能丢"])).toBe(false);
  });

  test("saving an edit without a change sends nothing", async () => {
    const mine = text("原文", ME);
    const room = await makeRoom({ members: [ME], timeline: [mine] });
    expect(saveEdit(room, mine, ["原文"])).toBe(false);
  });
});
