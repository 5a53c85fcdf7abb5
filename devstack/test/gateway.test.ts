// The gateway trusts only the homeserver's word on who is calling, refuses malformed bodies in its
// documented shape, and the test switches inject failures per route.
import { describe, expect, test } from "vitest";
import { CloudUser, MatrixUser, WEB, clearFaults, gatewayUrl, http, injectFault, testApi } from "../src/testkit";

describe("gateway", () => {
  test("a done mark lands in the caller's own room account data, whatever the body claims", async () => {
    const me = await MatrixUser.create("acme");
    const other = await MatrixUser.create("acme");
    const room = await me.createRoom({ invite: [other] });
    await other.join(room);

    const r = await me.gateway("POST", "/conv/done", { room_id: room, done: true, user_id: other.userId });
    expect(r.status).toBe(200);
    const mark = await me.syncUntil((s) => s.rooms?.join?.[room]?.account_data?.events.find((e) => e.type === "com.dovrask.done"));
    expect(mark.content).toMatchObject({ done: true, by: "me", at: expect.any(Number) });
    const theirs = await other.call("GET", `/_matrix/client/v3/user/${encodeURIComponent(other.userId)}/rooms/${encodeURIComponent(room)}/account_data/com.dovrask.done`);
    expect(theirs.status).toBe(404);

    const outsider = await MatrixUser.create("acme");
    expect((await outsider.gateway("POST", "/conv/done", { room_id: room, done: true })).body).toMatchObject({ errcode: "M_FORBIDDEN" });
  });

  test("search finds Chinese text, applies edits and drops redacted messages", async () => {
    const me = await MatrixUser.create("acme");
    const room = await me.createRoom();
    await me.send(room, "明天上午开产品评审会");
    const edited = await me.send(room, "预算表草稿");
    await me.edit(room, edited, "预算表终稿已上传");
    const gone = await me.send(room, "评审会改到周五");
    await me.redact(room, gone);

    const page = await me.gateway<{ results: Array<{ body: string; snippet: string; highlights: number[][]; edited: boolean }>; count: number }>("POST", "/search", { q: "评审", room_id: room, limit: 20, context: 1 });
    expect(page.body.results.map((x) => x.body)).toEqual(["明天上午开产品评审会"]);
    const hit = page.body.results[0]!;
    expect(hit.highlights.map(([a, b]) => hit.snippet.slice(a, b))).toEqual(["评审"]);
    const final = await me.gateway<{ results: Array<{ body: string; edited: boolean }> }>("POST", "/search", { q: "终稿 预算", room_id: room });
    expect(final.body.results).toMatchObject([{ body: "预算表终稿已上传", edited: true }]);
  });

  test("calls without a valid token, and malformed bodies, are refused in the documented shape", async () => {
    const me = await MatrixUser.create("acme");
    const gw = gatewayUrl("acme");
    expect((await http("POST", `${gw}/_dovrask/hello`, { body: { platform: "web" } })).body).toEqual({ errcode: "M_MISSING_TOKEN", error: "未登录" });
    expect((await http("POST", `${gw}/_dovrask/hello`, { body: { platform: "web" }, token: "forged" })).status).toBe(401);
    const cases: Array<[string, unknown, number, string]> = [
      ["/conv/done", "{not json", 400, "M_NOT_JSON"],
      ["/conv/done", { room_id: "!x:acme.qevo.localhost", done: "yes" }, 400, "M_INVALID_PARAM"],
      ["/search", { q: 42 }, 400, "M_INVALID_PARAM"],
      ["/hello", { features: "drive" }, 400, "M_INVALID_PARAM"],
      ["/hello", JSON.stringify({ platform: "x".repeat(2 << 20) }), 413, "M_TOO_LARGE"],
      ["/qrlogin/devices/revoke", {}, 400, "M_INVALID_PARAM"],
    ];
    for (const [path, body, status, errcode] of cases) {
      const r = await me.gateway("POST", path, body);
      expect([path, r.status, r.body.errcode]).toEqual([path, status, errcode]);
      expect(typeof r.body.error).toBe("string");
    }
  });

  test("an injected fault answers in each service's shape and wears off after its count", async () => {
    const me = await MatrixUser.create("acme");
    await injectFault({ path: "/_cloud/config", status: 503, errcode: "DOWN", error: "维护中", times: 1 });
    await injectFault({ method: "POST", path: "/_dovrask/search", status: 403, errcode: "M_FORBIDDEN", error: "不可用" });
    await injectFault({ path: "/_matrix/client/v3/joined_rooms", status: 500, times: 1 });

    expect(await http("GET", `${WEB}/_cloud/config`)).toMatchObject({ status: 503, body: { error: "DOWN", message: "维护中" } });
    expect((await http("GET", `${WEB}/_cloud/config`)).status).toBe(200);
    expect(await me.gateway("POST", "/search", { q: "x" })).toMatchObject({ status: 403, body: { error: "不可用", errcode: "M_FORBIDDEN" } });
    expect((await me.call("GET", "/_matrix/client/v3/joined_rooms")).body).toEqual({ error: "请求失败（500）", errcode: "M_UNKNOWN" });
    expect((await me.call("GET", "/_matrix/client/v3/joined_rooms")).status).toBe(200);
  });

  test("a fault for one person meets only their requests; clearing one's own faults leaves the others'", async () => {
    const [me, other] = await Promise.all([MatrixUser.create("acme"), MatrixUser.create("acme")]);
    const cloud = await CloudUser.signIn();
    await injectFault({ path: "/_matrix/client/v3/joined_rooms", user: me.userId, status: 500, times: 2 });
    await injectFault({ method: "POST", path: "/_dovrask/search", user: me.userId, status: 403 });
    await injectFault({ path: "/_cloud/me", user: cloud.email, status: 503 });

    expect((await other.call("GET", "/_matrix/client/v3/joined_rooms")).status).toBe(200);
    expect((await other.gateway("POST", "/search", { q: "x" })).status).toBe(200);
    expect((await http("GET", `${WEB}/_cloud/me`)).status).toBe(401);
    // Another person's requests use up none of the count.
    expect([(await me.call("GET", "/_matrix/client/v3/joined_rooms")).status, (await me.call("GET", "/_matrix/client/v3/joined_rooms")).status]).toEqual([500, 500]);
    expect((await me.call("GET", "/_matrix/client/v3/joined_rooms")).status).toBe(200);
    expect((await me.gateway("POST", "/search", { q: "x" })).status).toBe(403);
    expect((await cloud.call("GET", "/me")).status).toBe(503);

    // A rule made by another test process stays when this one clears its own.
    await testApi("POST", "/faults", { path: "/_matrix/client/v3/joined_rooms", user: other.userId, status: 500, owner: "elsewhere" });
    await clearFaults();
    expect((await me.gateway("POST", "/search", { q: "x" })).status).toBe(200);
    expect((await other.call("GET", "/_matrix/client/v3/joined_rooms")).status).toBe(500);
    await testApi("DELETE", "/faults?owner=elsewhere");
    expect((await other.call("GET", "/_matrix/client/v3/joined_rooms")).status).toBe(200);
  });
});
