import "../../core/testEnv.testutil";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { EventStatus, type MatrixClient } from "matrix-js-sdk";

const env = vi.hoisted(() => ({ client: null as unknown as MatrixClient, recallMs: 0 }));
vi.mock("../../core/sessions", () => ({ getClient: () => env.client, myId: () => "@me:hs.test" }));
vi.mock("../../core/GroupModel", () => ({ groupPermissions: () => ({ mention_all: true }), recallWindowMs: () => env.recallMs }));

import { ME, ev, fakeClient, makeRoom, text } from "../../core/fixtures.testutil";
import { forward, isCardMessage } from "../../core/messageOps";
import type { ChatRoomContextValue } from "../../shell/ctx";
import { matrixErrorText } from "../../core/matrixErrors";
import { EMOJI_PALETTE, afterForward, menuActions, placePopup } from "./menuActions";

beforeEach(() => {
  env.client = fakeClient();
  env.recallMs = 0;
});

const chat = (group: boolean) => ({ group, reply: vi.fn(), forward: vi.fn(), edit: vi.fn(), showReaders: vi.fn(), toast: vi.fn() }) as unknown as ChatRoomContextValue;
const keys = (e: ReturnType<typeof text>, room: Awaited<ReturnType<typeof makeRoom>>, group = true) =>
  menuActions(e, room, chat(group), { copy: () => undefined, askRecall: () => undefined }).map((a) => a.key);

describe("the action list", () => {
  it("offers each action only where its rule allows", async () => {
    const room = await makeRoom({ members: [ME, "@b:hs.test"] });
    const mine = text("hi", ME, Date.now());
    const theirs = text("yo", "@b:hs.test", Date.now());
    const card = ev("m.room.message", { msgtype: "com.dovrask.card", body: "c", "com.dovrask.card": { title: "T" } }, { sender: ME, ts: Date.now() });
    const sending = text("wait", ME, Date.now());
    sending.setStatus(EventStatus.SENDING);
    sending.event.event_id = "~local";
    expect(keys(mine, room)).toEqual(["reply", "copy", "forward", "edit", "readers", "recall"]);
    expect(keys(mine, room, false)).toEqual(["reply", "copy", "forward", "edit", "recall"]);
    expect(keys(theirs, room)).toEqual(["reply", "copy", "forward"]);
    expect(keys(card, room)).toEqual(["reply", "copy", "readers", "recall"]);
    expect(keys(sending, room)).toEqual(["copy"]);
  });

  // The menu must agree with the card renderer on what a card is, or a half-formed card gets Forward.
  it.each([
    [{ msgtype: "com.dovrask.card", body: "c", "com.dovrask.card": { title: "T" } }, true],
    [{ msgtype: "com.dovrask.card", body: "c" }, false],
    [{ msgtype: "com.dovrask.card", body: "c", "com.dovrask.card": "T" }, false],
    [{ msgtype: "m.text", body: "c", "com.dovrask.card": { title: "T" } }, false],
  ])("treats %j as a card: %s", async (content, card) => {
    const room = await makeRoom({ members: [ME, "@b:hs.test"] });
    const event = ev("m.room.message", content, { sender: "@b:hs.test", ts: Date.now() });
    expect(isCardMessage(event)).toBe(card);
    expect(keys(event, room).includes("forward")).toBe(!card);
  });

  it("keeps the recall limit to the minute", async () => {
    const room = await makeRoom();
    env.recallMs = 1_440 * 60_000;
    expect(keys(text("a", ME, Date.now() - (24 * 60 - 1) * 60_000), room)).toContain("recall");
    expect(keys(text("b", ME, Date.now() - (24 * 60 + 1) * 60_000), room)).not.toContain("recall");
    env.recallMs = 0;
    expect(keys(text("c", ME, 1), room)).toContain("recall");
  });

  it("has the whole palette", () => {
    expect(EMOJI_PALETTE).toHaveLength(61);
    expect(new Set(EMOJI_PALETTE).size).toBe(61);
  });
});

describe("the pop-up's place", () => {
  it.each([
    [{ x: 100, y: 100 }, { left: 100, top: 100 }],
    [{ x: 790, y: 100 }, { left: 632, top: 100 }],
    [{ x: 100, y: 550 }, { left: 100, top: 350 }],
    [{ x: 2, y: 150 }, { left: 8, top: 150 }],
  ])("at %o", (at, want) => {
    expect(placePopup(at, { w: 160, h: 200 }, { w: 800, h: 600 })).toEqual(want);
  });
});

describe("error texts", () => {
  it.each([
    [{ errcode: "M_FORBIDDEN" }, "没有权限（服务端拒绝）"],
    [{ httpStatus: 403, data: {} }, "没有权限（服务端拒绝）"],
    [{ data: { errcode: "M_LIMIT_EXCEEDED" } }, "操作太频繁，请稍后再试"],
    [{ data: { errcode: "M_UNKNOWN", error: "房间已满" }, message: "raw" }, "房间已满"],
    [new Error("network down"), "network down"],
    [null, "操作失败，请重试"],
  ])("%o", (err, want) => expect(matrixErrorText(err)).toBe(want));
});

describe("forwarding", () => {
  it("sends a clean copy everywhere and reports each room, so a retry goes only where it failed", async () => {
    const echo = text("look", ME);
    echo.setStatus(EventStatus.NOT_SENT);
    const drop = vi.spyOn(env.client, "cancelPendingEvent").mockImplementation(() => undefined);
    const send = vi.spyOn(env.client, "sendMessage").mockImplementation(((roomId: string) =>
      roomId === "!bad" ? Promise.reject(Object.assign(new Error("x"), { errcode: "M_FORBIDDEN", event: echo })) : Promise.resolve({ event_id: "$ok" })) as never);
    const source = text("look", "@b:hs.test", 1, { "m.relates_to": { "m.in_reply_to": { event_id: "$q" } }, "com.dovrask.via": { ai: true }, "m.mentions": { user_ids: ["@c"] } });
    const outcomes = await forward(source, ["!a", "!bad", "!c"]);
    expect(send.mock.calls.map((c) => c[1])).toEqual(Array(3).fill({ msgtype: "m.text", body: "look", "m.mentions": {} }));
    const next = afterForward(new Set(["!a", "!bad", "!c"]), outcomes);
    expect(next.sent).toEqual(["!a", "!c"]);
    expect([...next.left]).toEqual(["!bad"]);
    expect(matrixErrorText(next.error)).toBe("没有权限（服务端拒绝）");
    expect(afterForward(next.left, [{ roomId: "!bad" }]).error).toBeUndefined();
    // The failed local copy goes, so only the dialog's second Send delivers it.
    expect(drop).toHaveBeenCalledWith(echo);
  });
});
