// The schedule service keeps each user's items, mirrors them into the user's account data and
// delivers them as the user with the marker key.
import { describe, expect, test } from "vitest";
import { MatrixUser, testApi, timelineOf } from "../src/testkit";

type Item = { id: string; status: string; send_at: number; summary: string; agent?: string; error?: string };
const mirrored = async (u: MatrixUser) =>
  (await u.api<{ items: Item[] }>("GET", `/_matrix/client/v3/user/${encodeURIComponent(u.userId)}/account_data/com.dovrask.scheduled`)).items;

describe("schedule", () => {
  test("create, move, deliver by the switch, and refuse what is already sent", async () => {
    const me = await MatrixUser.create("acme");
    const other = await MatrixUser.create("acme");
    const room = await me.createRoom({ invite: [other] });
    await other.join(room);
    const later = Date.now() + 3_600_000;
    const made = await me.gateway<Item>("POST", "/schedule", { room_id: room, content: { msgtype: "m.text", body: "明早  提醒" }, send_at: later, tz: "Asia/Shanghai" });
    expect(made.status).toBe(200);
    expect(made.body).toMatchObject({ status: "pending", summary: "明早 提醒", send_at: later });
    expect(await mirrored(me)).toMatchObject([{ id: made.body.id, status: "pending" }]);

    const moved = await me.gateway<Item>("POST", `/schedule/${made.body.id}`, { send_at: later + 60_000, tz: "UTC" });
    expect(moved.body.send_at).toBe(later + 60_000);
    expect((await me.gateway<{ items: Item[] }>("GET", `/schedule?room_id=${encodeURIComponent(room)}`)).body.items).toHaveLength(1);
    expect((await other.gateway<{ items: Item[] }>("GET", "/schedule")).body.items).toHaveLength(0);
    expect((await other.gateway("POST", `/schedule/${made.body.id}/cancel`, {})).status).toBe(404);

    await testApi("POST", "/schedule/deliver", { user_id: me.userId });
    const got = await other.syncUntil((s) => timelineOf(s, room).find((e) => e.content.body === "明早  提醒"));
    expect(got.sender).toBe(me.userId);
    expect(got.content["com.dovrask.scheduled"]).toEqual({ id: made.body.id });
    expect(await mirrored(me)).toEqual([]);
    const again = await me.gateway("POST", `/schedule/${made.body.id}/send`, {});
    expect(again.status).toBe(409);
    expect(again.body).toMatchObject({ error: "这条定时消息已经发出了" });
    expect((await me.gateway("POST", "/schedule/nope/send", {})).status).toBe(404);
  });

  test("failed and AI-made items, and rooms the caller is not in", async () => {
    const me = await MatrixUser.create("acme");
    const room = await me.createRoom();
    const made = await me.gateway<Item>("POST", "/schedule", { room_id: room, content: { msgtype: "m.text", body: "x" }, send_at: Date.now() + 600_000 });
    await testApi("POST", "/schedule/fail", { id: made.body.id, error: "对方已退出" });
    expect(await mirrored(me)).toMatchObject([{ status: "failed", error: "对方已退出" }]);
    await testApi("POST", "/orgs/acme/schedule/approval", { user_id: me.userId, room_id: room, body: "AI 写的", send_at: Date.now() + 900_000, agent: "小助手" });
    expect((await mirrored(me)).map((i) => [i.status, i.agent])).toEqual([["failed", undefined], ["approval", "小助手"]]);
    expect((await me.gateway("POST", `/schedule/${made.body.id}/cancel`, {})).status).toBe(200);
    expect((await mirrored(me)).map((i) => i.status)).toEqual(["approval"]);

    const stranger = await MatrixUser.create("acme");
    expect((await stranger.gateway("POST", "/schedule", { room_id: room, content: { msgtype: "m.text", body: "x" }, send_at: Date.now() + 1 })).status).toBe(403);
    expect((await me.gateway("POST", "/schedule", { room_id: room, content: "x", send_at: 1 })).status).toBe(400);
  });
});
