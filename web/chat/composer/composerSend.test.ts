// @vitest-environment happy-dom
import { describe, expect, test, vi } from "vitest";
import { EventStatus, type MatrixClient } from "matrix-js-sdk";

const env = vi.hoisted(() => ({ client: null as unknown as MatrixClient }));
vi.mock("../../core/sessions", async (original) => ({
  ...(await original<typeof import("../../core/sessions")>()),
  getClient: () => env.client,
  myId: () => "@me:hs.test",
}));

import { makeRoom, ME, refused, sendingClient, text } from "../../core/fixtures.testutil";
import { displayContent, pendingEdit, resend, ROOM_MENTION, sendStatus } from "../../core/messageOps";
import { everyoneConfirmCount, everyoneConfirmCountOf, saveEdit, seededSegs, send } from "./composerSend";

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
    // Built content, as a scheduled message carries it, follows the same rule.
    expect(everyoneConfirmCountOf(room, group, { body: "@所有人 hi", "m.mentions": { room: true } })).toBe(want);
    expect(everyoneConfirmCountOf(room, group, { body: "hi", "m.mentions": {} })).toBe(0);
  });

  const chip = { userId: "@bo:hs.test", name: "Bo" };
  test.each([
    ["an empty editor takes the seed", [], ["旧消息"]],
    ["blank text counts as empty", ["  \n "], ["旧消息"]],
    ["typed text stays, the seed on a line after it", ["写到一半 ", chip], ["写到一半 ", chip, "\n", "旧消息"]],
    ["the same seed twice is not added again", ["写到一半\n旧消息"], ["写到一半\n旧消息"]],
  ])("a seed never drops what is typed: %s", (_, current, want) => {
    expect(seededSegs(current as never, "旧消息")).toEqual(want);
  });

  test("a send that never reaches the timeline reports it, so the composer keeps the text", async () => {
    const room = await makeRoom({ members: [ME] });
    expect(send(room, ["不能丢"])).toBe(false);
  });

  test("saving an edit without a change sends nothing", async () => {
    const mine = text("原文", ME);
    const room = await makeRoom({ members: [ME], timeline: [mine] });
    expect(saveEdit(room, mine, ["原文"])).toBe("unchanged");
  });

  test("a refused edit keeps its text on the message as failed; a resend or a new edit delivers it once", async () => {
    let refuse = true;
    const { client, sends } = sendingClient((url) => (refuse ? refused() : new Response(JSON.stringify({ event_id: "$edit" + url.length }))));
    env.client = client;
    const mine = text("原文", ME);
    const room = await makeRoom({ client, members: [ME], timeline: [mine] });
    client.store.storeRoom(room);

    expect(saveEdit(room, mine, ["改过的"])).toBe("sending");
    await vi.waitFor(() => expect(pendingEdit(mine) && sendStatus(pendingEdit(mine)!)).toBe("failed"));
    expect(displayContent(mine).body).toBe("改过的");
    const first = pendingEdit(mine)!;

    // Saving the same text again replaces the refused edit instead of counting it unchanged.
    expect(saveEdit(room, mine, ["改过的"])).toBe("sending");
    expect(first.status).toBe(EventStatus.CANCELLED);
    await vi.waitFor(() => expect(pendingEdit(mine) && sendStatus(pendingEdit(mine)!)).toBe("failed"));
    expect(sends).toHaveLength(2);

    refuse = false;
    resend(pendingEdit(mine)!, room);
    await vi.waitFor(() => expect(pendingEdit(mine)).toBeNull());
    expect(displayContent(mine).body).toBe("改过的");
    expect(sends).toHaveLength(3);
    client.stopClient();
  });
});
