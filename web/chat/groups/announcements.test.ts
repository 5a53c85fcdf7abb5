import "../../core/testEnv.testutil";
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { MatrixClient } from "matrix-js-sdk";
import { ev, fakeClient, makeRoom, ME, state } from "../../core/fixtures.testutil";

const env = vi.hoisted(() => ({ client: null as unknown as MatrixClient, fetch: vi.fn<(url: string, init?: RequestInit) => Promise<Response>>() }));
vi.mock("../../core/sessions", () => ({ getClient: () => env.client, onSessionSwitch: () => () => undefined, configureChatCore: () => undefined, bump: () => undefined, subscribe: () => () => undefined, getVersion: () => 0, myId: () => "" }));
vi.mock("../../core/gateway", async (original) => ({ ...(await original<typeof import("../../core/gateway")>()), authFetch: (url: string, init?: RequestInit) => env.fetch(url, init) }));

const { AnnouncementMessageError, ackAnnouncement, announcementBody, cardTexts, groupRequest, isAnnouncementRead, isTrustedAnnouncement, postAnnouncement } = await import("./announcements");

const OWNER = ME;
const BO = "@bo:hs.test";
const levels = state("m.room.power_levels", { users: { [OWNER]: 100 }, users_default: 0, state_default: 50, events: { "com.dovrask.announcement": 50 } });

beforeEach(() => {
  env.client = fakeClient();
  env.fetch.mockReset();
  localStorage.clear();
});

const message = (body: string, extra: Record<string, unknown>, sender = OWNER) => ev("m.room.message", { msgtype: "m.text", body, ...extra }, { sender });

describe("announcement messages", () => {
  test.each([
    ["T", "X", true, "【群公告】T\nX\n@所有人"],
    ["", "X", false, "【群公告】X"],
  ])("title %j, text %j, everyone %s", (title, text, everyone, body) => {
    expect(announcementBody(title, text, everyone)).toBe(body);
  });

  test.each([
    ["【群公告】T\nX\n@所有人", "T", { room: true }, { title: "T", text: "X" }],
    ["【群公告】X\n@所有人", "", {}, { title: "", text: "X\n@所有人" }],
    ["【群公告】First line\nX", "", {}, { title: "", text: "First line\nX" }],
  ])("the card strips only what posting added from %j", (body, title, mentions, want) => {
    expect(cardTexts(message(body, { "m.mentions": mentions, "com.dovrask.announcement": { id: "a1", title, state_event_id: "$s" } }))).toEqual(want);
  });

  test("a card needs the announce permission or the state event it names", async () => {
    const stateEv = ev("com.dovrask.announcement", { id: "a1", text: "X" }, { sender: BO, stateKey: "", id: "$state" });
    const room = await makeRoom({ members: [OWNER, BO, "@cy:hs.test"], state: [levels, stateEv] });
    const key = (id: string) => ({ "com.dovrask.announcement": { id: "a1", title: "", state_event_id: id } });
    expect(isTrustedAnnouncement(message("【群公告】X", key("$nothing"), OWNER), room)).toBe(true);
    expect(isTrustedAnnouncement(message("【群公告】X", key("$state"), BO), room)).toBe(true);
    expect(isTrustedAnnouncement(message("【群公告】X", key("$state"), "@cy:hs.test"), room)).toBe(false);
    expect(isTrustedAnnouncement(message("【群公告】X", key("$nothing"), BO), room)).toBe(false);
  });
});

describe("posting", () => {
  test("the state goes first; a failed message leaves it live and a retry sends only the message, same id", async () => {
    const room = await makeRoom({ members: [OWNER, BO], state: [levels] });
    const stateCall = vi.spyOn(env.client, "sendStateEvent").mockResolvedValue({ event_id: "$st" });
    const send = vi.spyOn(env.client, "sendMessage").mockRejectedValueOnce(Object.assign(new Error("x"), { data: { error: "发送太频繁" } })).mockResolvedValue({ event_id: "$m" });
    const err = await postAnnouncement(room, { title: " T ", text: " X ", mentionAll: true }, { id: "aold" }).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(AnnouncementMessageError);
    expect((err as Error).message).toBe("发送太频繁");
    const ann = stateCall.mock.calls[0]![2] as unknown as Record<string, unknown>;
    expect(ann).toMatchObject({ title: "T", text: "X", by: OWNER, mention_all: true, replaces: "aold", id: expect.stringMatching(/^a[0-9a-z]+$/) });
    expect(isAnnouncementRead(room.roomId, ann.id as string)).toBe(true);

    await (err as InstanceType<typeof AnnouncementMessageError>).resend();
    expect(stateCall).toHaveBeenCalledTimes(1);
    expect(send).toHaveBeenCalledTimes(2);
    expect(send.mock.calls[1]![1]).toEqual({
      msgtype: "m.text",
      body: "【群公告】T\nX\n@所有人",
      "com.dovrask.announcement": { id: ann.id, title: "T", state_event_id: "$st", edit: true },
      "m.mentions": { room: true },
    });
  });
});

describe("group service", () => {
  test("errors carry the server's text or the status; a confirmation is marked before it is sent and its failure ignored", async () => {
    const room = await makeRoom({ members: [OWNER] });
    env.fetch.mockResolvedValueOnce(new Response(JSON.stringify({ error: "你不在这个群里" }), { status: 403 }));
    await expect(groupRequest(room, "/announcement?history=0")).rejects.toMatchObject({ status: 403, message: "你不在这个群里" });
    env.fetch.mockResolvedValueOnce(new Response("oops", { status: 502 }));
    await expect(groupRequest(room, "/x")).rejects.toMatchObject({ status: 502, message: "请求失败（502）" });
    expect(env.fetch.mock.calls[0]![0]).toMatch(new RegExp("/_dovrask/group/" + encodeURIComponent(room.roomId).replace(/[!%]/g, "\\$&") + "/announcement\\?history=0$"));

    env.fetch.mockRejectedValueOnce(new Error("offline"));
    ackAnnouncement(room, "a1");
    expect(isAnnouncementRead(room.roomId, "a1")).toBe(true);
    await vi.waitFor(() => expect(env.fetch).toHaveBeenCalledTimes(3));
    expect(JSON.parse(String(env.fetch.mock.calls[2]![1]!.body))).toEqual({ id: "a1" });
  });
});
