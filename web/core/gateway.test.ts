import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SessionRecord } from "./index";

const HS = "http://acme.test:8008";
const GW = "http://acme.test:8010/_dovrask/directory/tree";
const alice: SessionRecord = {
  userId: "@alice:acme.test",
  deviceId: "DA",
  homeserver: HS,
  accessToken: "old",
  refreshToken: "rt-1",
  expiresAt: Date.now() + 3_600_000,
};

const json = (status: number, body: unknown) =>
  new Response(typeof body === "string" ? body : JSON.stringify(body), { status });
const unknownToken = () => json(401, { errcode: "M_UNKNOWN_TOKEN", error: "Invalid access token passed." });

interface Sent {
  url: string;
  auth: string | null;
  body: string | null;
}

// A homeserver and gateway that accept only the token "new"; the refresh reply is set per test.
function fakeServer(refreshReply: () => Response = () => json(200, { access_token: "new", expires_in_ms: 300_000 })) {
  const sent: Sent[] = [];
  const fetch = vi.fn(async (input: string | URL | Request, init: RequestInit = {}) => {
    const url = String(input);
    const body = init.body == null ? null : await new Response(init.body).text();
    const auth = new Headers(init.headers).get("authorization");
    sent.push({ url, auth, body });
    if (url.endsWith("/_matrix/client/v3/refresh")) return refreshReply();
    return auth === "Bearer new" ? json(200, { ok: true, echo: body }) : unknownToken();
  });
  return { sent, fetch, refreshes: () => sent.filter((s) => s.url.endsWith("/refresh")) };
}

async function load(records: SessionRecord[], current: SessionRecord | null = records[0] ?? null) {
  vi.resetModules();
  localStorage.setItem("qevo.lang", "zh");
  const store = await import("./index");
  const gateway = await import("./gateway");
  await store.saveSessions(records);
  let held = current;
  store.clientHolder.current = () => held;
  store.clientHolder.hasClient = () => held !== null;
  const expired: string[] = [];
  const pushed: SessionRecord[] = [];
  gateway.bindTokenHolders({
    liveToken: (id) => (held?.userId === id ? held.accessToken : undefined),
    pollerToken: () => undefined,
    pushTokens: (r) => {
      pushed.push(r);
      if (held?.userId === r.userId) held = { ...held, accessToken: r.accessToken };
    },
    expire: (id) => expired.push(id),
  });
  return { store, gateway, expired, pushed };
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.unstubAllGlobals());

describe("a refused token", () => {
  it("is refreshed once for concurrent refusals, and each request is repeated with the new token", async () => {
    const server = fakeServer();
    vi.stubGlobal("fetch", server.fetch);
    const { store, gateway } = await load([alice]);

    const replies = await Promise.all([1, 2, 3].map(() => gateway.authFetch(GW)));

    expect(replies.map((r) => r.status)).toEqual([200, 200, 200]);
    expect(server.refreshes()).toHaveLength(1);
    expect(JSON.parse(server.refreshes()[0]!.body!)).toEqual({ refresh_token: "rt-1" });
    expect(server.refreshes()[0]!.auth).toBeNull();
    expect(server.sent.filter((s) => s.url === GW).map((s) => s.auth)).toEqual([
      "Bearer old", "Bearer old", "Bearer old", "Bearer new", "Bearer new", "Bearer new",
    ]);
    const saved = store.listSessions()[0]!;
    expect(saved.accessToken).toBe("new");
    expect(saved.refreshToken).toBe("rt-1");
  });

  it("resends a streamed body on the retry", async () => {
    const server = fakeServer();
    vi.stubGlobal("fetch", server.fetch);
    const { gateway } = await load([alice]);
    const body = new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode('{"q":"x"}'));
        c.close();
      },
    });
    const reply = await gateway.authFetch(GW, { method: "POST", body, duplex: "half" } as RequestInit);
    expect(await reply.json()).toEqual({ ok: true, echo: '{"q":"x"}' });
  });

  it.each([
    ["a body that is not JSON", () => json(401, "<html>")],
    ["another error code", () => json(401, { errcode: "DOVRASK_NOT_MEMBER" })],
  ])("is not refreshed for %s", async (_name, reply) => {
    const fetch = vi.fn(async () => reply());
    vi.stubGlobal("fetch", fetch);
    const { gateway } = await load([alice]);
    expect((await gateway.authFetch(GW)).status).toBe(401);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it.each([
    [401, true],
    [403, true],
    [500, false],
    [429, false],
  ])("after a refresh answered %i the account is dropped: %s", async (status, dropped) => {
    const server = fakeServer(() => json(status, {}));
    vi.stubGlobal("fetch", server.fetch);
    const { gateway, expired } = await load([alice]);
    const reply = await gateway.authFetch(GW);
    expect(reply.status).toBe(401);
    expect(await reply.json()).toMatchObject({ errcode: "M_UNKNOWN_TOKEN" });
    expect(expired).toEqual(dropped ? [alice.userId] : []);
  });

  it("is handed the token another caller stored, without a second refresh", async () => {
    const server = fakeServer();
    vi.stubGlobal("fetch", server.fetch);
    const { gateway, pushed } = await load([{ ...alice, accessToken: "new" }]);
    expect(await gateway.refreshSession(alice.userId, "old")).toBe("new");
    expect(server.refreshes()).toHaveLength(0);
    expect(pushed.map((r) => r.accessToken)).toEqual(["new"]);
  });
});

describe("requests without a usable account", () => {
  it("refuses before sending", async () => {
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    const { gateway } = await load([alice], null);
    await expect(gateway.authFetch(GW)).rejects.toThrow("未登录");
    await expect(gateway.sessionFetch("@nobody:x", GW)).rejects.toThrow("没有登录该组织");
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe("refreshDueTokens", () => {
  it.each([
    ["9 minutes left", 9 * 60_000, true, 1],
    ["11 minutes left", 11 * 60_000, true, 0],
    ["offline", 60_000, false, 0],
  ])("%s", async (_name, left, online, refreshes) => {
    const server = fakeServer();
    vi.stubGlobal("fetch", server.fetch);
    vi.spyOn(navigator, "onLine", "get").mockReturnValue(online);
    const bob: SessionRecord = { userId: "@bob:acme.test", deviceId: "DB", homeserver: HS, accessToken: "b" };
    const { gateway } = await load([{ ...alice, expiresAt: Date.now() + left }, bob]);
    gateway.refreshDueTokens();
    await vi.waitFor(() => expect(server.refreshes()).toHaveLength(refreshes));
    vi.restoreAllMocks();
  });
});
