// The group service: read lists only for the owner, admins and poster; reminders reach the unread.
import { describe, expect, test } from "vitest";
import { MatrixUser, timelineOf } from "../src/testkit";

describe("group announcements service", () => {
  test("counts reads, shows names only to those allowed, reminds the unread and keeps history", async () => {
    const owner = await MatrixUser.create("acme");
    const ming = await MatrixUser.create("acme");
    const { room_id: room } = await owner.api<{ room_id: string }>("POST", "/_matrix/client/v3/createRoom", { preset: "private_chat", invite: [ming.userId] });
    await ming.join(room);
    const path = `/group/${encodeURIComponent(room)}/announcement`;
    const put = (content: unknown) => owner.api("PUT", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/state/com.dovrask.announcement/`, content);
    await put({ id: "a1", title: "旧", text: "一" });
    await put({ id: "a2", title: "新", text: "二" });

    const mine = await ming.gateway<{ current: Record<string, unknown> }>("GET", `${path}?history=0`);
    expect(mine.body.current).toEqual({ id: "a2", my_read: false, read_count: 0, unread_count: 1 });
    expect((await ming.gateway("POST", `${path}/remind`, {})).status).toBe(403);

    const reminded = await owner.gateway("POST", `${path}/remind`, {});
    expect(reminded.body).toEqual({ reminded: 1 });
    const notice = await ming.syncUntil((s) => timelineOf(s, room).find((e) => e.content.msgtype === "m.notice"));
    expect(notice.content["m.mentions"]).toEqual({ user_ids: [ming.userId] });

    await ming.gateway("POST", `${path}/ack`, { id: "a2" });
    const full = await owner.gateway<{ current: Record<string, unknown>; history: Array<Record<string, unknown>> }>("GET", `${path}?history=20`);
    expect(full.body.current).toMatchObject({ id: "a2", read_count: 1, unread_count: 0, read: [{ user_id: ming.userId }], unread: [] });
    expect(full.body.history).toEqual([expect.objectContaining({ cleared: false, title: "旧", text: "一" })]);

    const outsider = await MatrixUser.create("acme");
    expect((await outsider.gateway("GET", `${path}?history=0`)).status).toBe(403);
  });
});
