import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { SessionRecord } from "./index";
import type { LiveClientHost } from "./LiveClient";

// Started clients are stand-ins here: this file is about which accounts get one, not about sync.
const started: Array<{ userId: string; stopped: boolean; cleared: boolean }> = [];
// When set, a start waits for it once its client is registered.
const starting: { gate: Promise<void> | null } = { gate: null };
vi.mock("./LiveClient", () => ({
  deleteCache: () => undefined,
  LiveClient: {
    start: async (record: SessionRecord, host: LiveClientHost) => {
      const entry = { userId: record.userId, stopped: false, cleared: false };
      started.push(entry);
      let token = record.accessToken;
      const lc = {
        record,
        lastUsed: 0,
        syncState: null,
        client: {
          getAccessToken: () => token,
          setAccessToken: (t: string) => void (token = t),
          clearStores: async () => void (entry.cleared = true),
          logout: async () => ({}),
          isInitialSyncComplete: () => false,
        },
        close: async (clear: boolean) => {
          entry.stopped = true;
          entry.cleared ||= clear;
        },
      };
      host.register(lc as never);
      await starting.gate;
      return lc;
    },
  },
}));

const account = (name: string, server = "acme.test"): SessionRecord => ({
  userId: `@${name}:${server}`,
  deviceId: "D" + name,
  homeserver: `http://${server}:8008`,
  accessToken: "at-" + name,
  org: { slug: name, name: name.toUpperCase() },
});

async function load(records: SessionRecord[]) {
  vi.resetModules();
  started.length = 0;
  localStorage.setItem("qevo.lang", "zh");
  const store = await import("./index");
  await store.saveSessions(records);
  const sessions = await import("./sessions");
  // Pollers wait forever: their own behaviour has its own tests.
  sessions.setPollerHost({ fetch: () => new Promise<Response>(() => undefined) });
  return { store, sessions };
}

const running = () => started.filter((s) => !s.stopped).map((s) => s.userId);

beforeEach(() => {
  starting.gate = null;
  localStorage.clear();
  sessionStorage.clear();
  location.hash = "";
});

describe("the set of started clients", () => {
  it("keeps the current account and the two most recently used ones started, and polls the rest", async () => {
    const accounts = ["a", "b", "c", "d", "e"].map((n) => account(n));
    const { sessions } = await load(accounts);
    for (const r of accounts) await sessions.switchSession(r.userId);

    expect(running().sort()).toEqual(["@c:acme.test", "@d:acme.test", "@e:acme.test"]);
    expect(sessions.backgroundSyncs().map((p) => p.record.userId).sort()).toEqual(["@a:acme.test", "@b:acme.test"]);
    expect(sessions.myId()).toBe("@e:acme.test");

    // Going back to a polled account restarts its client and retires the least recently used one.
    await sessions.switchSession("@a:acme.test");
    expect(running().sort()).toEqual(["@a:acme.test", "@d:acme.test", "@e:acme.test"]);
    expect(sessions.backgroundSyncs().map((p) => p.record.userId).sort()).toEqual(["@b:acme.test", "@c:acme.test"]);
  });

  it("merges the change notices of one task into one, across its microtasks as one sync's rooms come", async () => {
    const { sessions } = await load([account("a")]);
    const seen = vi.fn();
    sessions.subscribe(seen);
    const before = sessions.getVersion();
    sessions.bump();
    await Promise.resolve();
    sessions.bump();
    await Promise.resolve();
    sessions.bump();
    await new Promise((r) => setTimeout(r, 10));
    expect(seen).toHaveBeenCalledTimes(1);
    expect(sessions.getVersion()).toBe(before + 1);
    sessions.bump();
    await new Promise((r) => setTimeout(r, 10));
    expect(seen).toHaveBeenCalledTimes(2);
  });
});

describe("leaving an account", () => {
  it("signing out the current account switches to the next stored one at the start page", async () => {
    const { sessions, store } = await load([account("a"), account("b")]);
    const lists = await import("./listCache");
    const saved = (userId: string) => ({ version: lists.LIST_CACHE_VERSION, userId, savedAt: 1, rows: [], totals: { badges: 0, total: 0, mentions: 0 } });
    await lists.writeListCache(saved("@a:acme.test"));
    await lists.writeListCache(saved("@b:acme.test"));
    await sessions.switchSession("@a:acme.test");
    const kept = ["dovrask.draft:@a:acme.test|!r", "dovrask.draftSegs:@a:acme.test|!r", "dovrask.pending:@a:acme.test", "dovrask.draft:@b:acme.test|!r", "dovrask.pending:@b:acme.test"];
    for (const key of kept) localStorage.setItem(key, key.includes("pending") ? "{}" : "x");
    await sessions.logout();
    await vi.waitFor(() => expect(sessions.myId()).toBe("@b:acme.test"));
    // What the signed-out account kept unsent goes with it; the other account's stays.
    expect(kept.filter((key) => localStorage.getItem(key) !== null)).toEqual(kept.filter((key) => key.includes("@b:")));
    expect(location.hash).toBe("#/");
    expect(store.listSessions().map((r) => r.userId)).toEqual(["@b:acme.test"]);
    expect(started.find((s) => s.userId === "@a:acme.test")).toMatchObject({ stopped: true, cleared: true });
    // The saved list goes with the account; the other account keeps its own.
    expect(await lists.readListCache("@a:acme.test")).toBeNull();
    expect(await lists.readListCache("@b:acme.test")).not.toBeNull();
  });

  it("signing out the only account leaves no client", async () => {
    const { sessions, store } = await load([account("a")]);
    await sessions.resume();
    await sessions.logout();
    expect(() => sessions.getClient()).toThrow("未登录");
    expect(store.hasSessions()).toBe(false);
  });

  it("an expired sign-in of another account shows the notice and keeps it listed as needing a sign-in", async () => {
    const { sessions, store } = await load([account("b", "beta.test"), account("a")]);
    await sessions.switchSession("@a:acme.test");
    const heard = vi.fn();
    sessions.subscribe(heard);
    sessions.expireSession("@b:beta.test");
    expect(sessions.sessionNotice()).toBe("你在「B」的登录已失效，可能已被管理员停用，请联系管理员或重新登录。");
    await vi.waitFor(() => expect(heard).toHaveBeenCalled());
    expect(sessions.myId()).toBe("@a:acme.test");
    expect(sessions.pollerOf("@b:beta.test")).toBeUndefined();
    expect(store.listSessions().map((r) => r.userId)).toEqual(["@a:acme.test"]);
    // Kept without tokens: the rail and the workspaces list show it as "点击登录".
    expect(store.lockedSessions()).toEqual([{ userId: "@b:beta.test", deviceId: "Db", homeserver: "http://beta.test:8008", org: { slug: "b", name: "B" } }]);
    sessions.closeSessionNotice();
    expect(sessions.sessionNotice()).toBeNull();

    // A new sign-in brings it back as one account.
    await (await import("./accounts")).addSession(account("b", "beta.test"));
    expect(store.lockedSessions()).toEqual([]);
    expect(store.listSessions().map((r) => r.userId)).toEqual(["@a:acme.test", "@b:beta.test"]);
  });

  it("an expired sign-in of the current account drops it and moves to the next one", async () => {
    const { sessions, store } = await load([account("a"), account("b", "beta.test")]);
    await sessions.switchSession("@a:acme.test");
    sessions.expireSession("@a:acme.test");
    await vi.waitFor(() => expect(sessions.myId()).toBe("@b:beta.test"));
    expect(sessions.sessionNotice()).toBe("你在「A」的登录已失效，可能已被管理员停用，请联系管理员或重新登录。");
    expect(store.listSessions().map((r) => r.userId)).toEqual(["@b:beta.test"]);
    expect(store.lockedSessions()).toEqual([]);
  });
});

describe("an account dropped while its client starts", () => {
  it.each([
    ["signed out", (s: typeof import("./sessions"), id: string) => void s.dropSession(id)],
    ["its sign-in refused", (s: typeof import("./sessions"), id: string) => s.expireSession(id)],
  ])("%s, it is not written back nor made current", async (_name, drop) => {
    const { sessions, store } = await load([account("a"), account("b")]);
    await sessions.switchSession("@a:acme.test");
    let open!: () => void;
    starting.gate = new Promise((r) => (open = r));
    const switching = sessions.switchSession("@b:acme.test");
    await vi.waitFor(() => expect(started.map((s) => s.userId)).toContain("@b:acme.test"));
    drop(sessions, "@b:acme.test");
    open();
    await expect(switching).rejects.toThrow("该账号已退出登录");
    expect(sessions.myId()).toBe("@a:acme.test");
    expect(store.listSessions().map((r) => r.userId)).toEqual(["@a:acme.test"]);
    expect(store.loadActiveSession()?.userId).toBe("@a:acme.test");
    expect(started.find((s) => s.userId === "@b:acme.test")).toMatchObject({ stopped: true, cleared: true });
    expect(sessions.liveClientOf("@b:acme.test")).toBeUndefined();
  });
});

describe("a polled account whose sync is refused", () => {
  const refused = (errcode?: string) => new Response(JSON.stringify(errcode ? { errcode } : {}), { status: 401 });
  it.each([
    ["a refresh answered 500", refused("M_UNKNOWN_TOKEN"), () => new Response("{}", { status: 500 }), true],
    ["a refresh answered 429", refused("M_UNKNOWN_TOKEN"), () => new Response('{"errcode":"M_LIMIT_EXCEEDED"}', { status: 429 }), true],
    ["a network failure during the refresh", refused("M_UNKNOWN_TOKEN"), () => Promise.reject(new TypeError("offline")), true],
    ["a 401 without M_UNKNOWN_TOKEN", refused(), () => new Response("{}", { status: 500 }), true],
    ["a refresh refused with 401", refused("M_UNKNOWN_TOKEN"), () => new Response('{"errcode":"M_UNKNOWN_TOKEN"}', { status: 401 }), false],
    ["a refresh refused with 403", refused("M_UNKNOWN_TOKEN"), () => new Response('{"errcode":"M_FORBIDDEN"}', { status: 403 }), false],
    ["M_UNKNOWN_TOKEN from a homeserver without refresh tokens", refused("M_UNKNOWN_TOKEN"), () => new Response("{}", { status: 500 }), false, null],
  ])("after %s is kept: %s", async (_name, first, refresh, kept, refreshToken: string | null = "rt-b") => {
    const beta = { ...account("b", "beta.test"), ...(refreshToken ? { refreshToken } : {}) };
    const { sessions, store } = await load([account("a"), beta]);
    let syncs = 0;
    sessions.setPollerHost({
      fetch: () => (++syncs === 1 ? Promise.resolve(first.clone()) : new Promise<Response>(() => undefined)),
      sleep: async () => undefined,
    });
    vi.stubGlobal("fetch", vi.fn(async () => refresh()));
    try {
      await sessions.switchSession("@a:acme.test");
      if (kept) await vi.waitFor(() => expect(syncs).toBe(2));
      else await vi.waitFor(() => expect(sessions.pollerOf(beta.userId)).toBeUndefined());
      expect(store.listSessions().map((r) => r.userId)).toEqual(kept ? ["@a:acme.test", beta.userId] : ["@a:acme.test"]);
      expect(sessionStorage.getItem("dovrask.notice") !== null).toBe(!kept);
      expect(sessions.myId()).toBe("@a:acme.test");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("the default invite filter", () => {
  it.each([
    ["@boss:acme.test", true],
    ["@x:evil.test", false],
    ["", false],
  ])("inviter %j is joined: %s", async (inviter, joined) => {
    const { sessions } = await load([]);
    expect(sessions.defaultInviteFilter(inviter, account("me"))).toBe(joined);
  });
});
