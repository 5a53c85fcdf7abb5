import { beforeEach, describe, expect, it, vi } from "vitest";
import type { SessionRecord } from "./index";

type Store = typeof import("./index");

// An in-memory secret store that records every call; `hold` keeps writes pending (a page killed mid-write).
function fakeSecrets(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const calls: string[] = [];
  let hold = false;
  let failWrites = false;
  return {
    data,
    calls,
    hold: () => void (hold = true),
    failWrites: () => void (failWrites = true),
    backend: {
      get: async (key: string) => (calls.push("get " + key), data.get(key) ?? null),
      set: (key: string, value: string) => {
        calls.push("set " + key);
        if (hold) return new Promise<void>(() => undefined);
        if (failWrites) return Promise.reject(new Error("keyring locked"));
        data.set(key, value);
        return Promise.resolve();
      },
      remove: async (key: string) => void (calls.push("remove " + key), data.delete(key)),
    },
  };
}

const alice: SessionRecord = {
  userId: "@alice:acme.test",
  deviceId: "DA",
  homeserver: "http://acme.test:8008",
  accessToken: "at-a",
  refreshToken: "rt-a",
  expiresAt: 1_900_000_000_000,
};
const bob: SessionRecord = { userId: "@bob:beta.test", deviceId: "DB", homeserver: "https://beta.test", accessToken: "at-b" };

async function load(secrets?: ReturnType<typeof fakeSecrets>): Promise<Store> {
  vi.resetModules();
  const store = await import("./index");
  store.setSecretBackend(secrets?.backend ?? null);
  await store.restoreSecureSession();
  return store;
}

// Storage that refuses to read the account list. Spied on the storage itself: the page's storage
// keeps handing out the method it first gave, so a spy on Storage's prototype would not be seen.
function refuseReads(refused = true) {
  const getItem = localStorage.getItem.bind(localStorage);
  return vi.spyOn(localStorage, "getItem").mockImplementation((key: string) => {
    if (refused && key === "dovrask.sessions") throw new DOMException("blocked", "SecurityError");
    return getItem(key);
  });
}

const vaultOf = (s: ReturnType<typeof fakeSecrets>) => JSON.parse(s.data.get("dovrask.vault") ?? "null");
const stored = (key: string) => localStorage.getItem(key) ?? "";

beforeEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("restoring accounts at start-up", () => {
  it("moves tokens from browser storage into the vault", async () => {
    localStorage.setItem("dovrask.sessions", JSON.stringify([alice, bob]));
    localStorage.setItem("dovrask.session", JSON.stringify(alice));
    const secrets = fakeSecrets();
    const store = await load(secrets);

    expect(vaultOf(secrets)).toEqual({
      "mx:@alice:acme.test": JSON.stringify({ a: "at-a", r: "rt-a", e: alice.expiresAt }),
      "mx:@bob:beta.test": JSON.stringify({ a: "at-b" }),
    });
    expect(stored("dovrask.sessions")).not.toMatch(/accessToken|refreshToken|expiresAt/);
    expect(stored("dovrask.session")).not.toMatch(/accessToken/);
    expect(store.listSessions()).toEqual([alice, bob]);
  });

  it("keeps the tokens in browser storage until the vault write has finished", async () => {
    localStorage.setItem("dovrask.sessions", JSON.stringify([alice, bob]));
    localStorage.setItem("dovrask.session", JSON.stringify(alice));
    const secrets = fakeSecrets();
    secrets.hold();
    vi.resetModules();
    const store = await import("./index");
    store.setSecretBackend(secrets.backend);
    void store.restoreSecureSession();
    await vi.waitFor(() => expect(secrets.calls).toContain("set dovrask.vault"));

    // The page dies here: a fresh start with the same (still empty) secret store finds both accounts.
    const next = await load(fakeSecrets());
    expect(next.listSessions().map((r) => r.accessToken)).toEqual(["at-a", "at-b"]);
  });

  it("deletes vault entries of accounts that are gone", async () => {
    localStorage.setItem("dovrask.sessions", JSON.stringify([{ userId: bob.userId, deviceId: "DB" }]));
    const secrets = fakeSecrets({
      "dovrask.vault": JSON.stringify({ "mx:@bob:beta.test": '{"a":"at-b"}', "mx:@gone:x": '{"a":"x"}', cloud: "c" }),
    });
    await load(secrets);
    expect(Object.keys(vaultOf(secrets))).toEqual(["mx:@bob:beta.test", "cloud"]);
  });

  it.each([
    ["does not parse", () => localStorage.setItem("dovrask.sessions", "[{oops")],
    ["is not a list", () => localStorage.setItem("dovrask.sessions", '{"userId":"@alice:acme.test"}')],
    ["is missing", () => localStorage.removeItem("dovrask.sessions")],
    ["cannot be read", () => refuseReads()],
  ])("keeps every token when the account list %s, through a sign-in, for the list to name again", async (_name, spoil) => {
    const list = JSON.stringify([{ userId: alice.userId, deviceId: "DA" }, { userId: bob.userId, deviceId: "DB" }]);
    const secrets = fakeSecrets({
      "dovrask.vault": JSON.stringify({ "mx:@alice:acme.test": '{"a":"at-a"}', "mx:@bob:beta.test": '{"a":"at-b"}', cloud: "c" }),
    });
    const refused = spoil() as { mockRestore(): void } | undefined;
    const store = await load(secrets);
    expect(secrets.calls.filter((c) => !c.startsWith("get"))).toEqual([]);
    const carol: SessionRecord = { userId: "@carol:gamma.test", deviceId: "DC", accessToken: "at-c" };
    await store.saveSessions([carol]);
    expect(Object.keys(vaultOf(secrets))).toEqual(["mx:@alice:acme.test", "mx:@bob:beta.test", "cloud", "mx:@carol:gamma.test"]);

    refused?.mockRestore();
    localStorage.setItem("dovrask.sessions", list);
    const next = await load(secrets);
    expect(next.listSessions().map((r) => r.accessToken)).toEqual(["at-a", "at-b"]);
  });

  // The accounts an unreadable list names are not lost to a sign-in: its text stays, and so do
  // their tokens, through that sign-in and every save after it.
  it.each([
    ["does not parse", "[{oops"],
    ["is not a list", '{"deviceId":"DA"}'],
    ["cannot be read", "blocked"],
  ])("keeps an account list that %s when a sign-in stores a new one", async (name, text) => {
    localStorage.setItem("dovrask.sessions", text);
    const secrets = fakeSecrets({
      "dovrask.vault": JSON.stringify({ "mx:@alice:acme.test": '{"a":"at-a"}', "mx:@bob:beta.test": '{"a":"at-b"}' }),
    });
    const refuse = refuseReads(name === "cannot be read");
    const store = await load(secrets);
    const carol: SessionRecord = { userId: "@carol:gamma.test", deviceId: "DC", accessToken: "at-c" };
    await store.saveSessions([carol]);
    await store.saveSessions([carol, { ...bob, userId: "@dave:delta.test", accessToken: "at-d" }]);
    refuse.mockRestore();
    // Set aside when it could be read; left in its place when it could not.
    if (name === "cannot be read") expect(stored("dovrask.sessions")).toBe(text);
    else expect(JSON.parse(stored("dovrask.sessions.unreadable"))).toEqual([text]);
    expect(Object.keys(vaultOf(secrets))).toEqual(expect.arrayContaining(["mx:@alice:acme.test", "mx:@bob:beta.test", "mx:@carol:gamma.test"]));
  });

  it("treats an unreadable secret store as no vault and keeps tokens local", async () => {
    const secrets = fakeSecrets();
    secrets.backend.get = async () => Promise.reject(new Error("no keyring"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const store = await load(secrets);
    expect(store.vaultActive()).toBe(false);
    expect(warn).toHaveBeenCalledWith("[secure] 系统安全存储不可用，本次运行令牌改存本地", expect.any(Error));
    await store.saveSessions([alice]);
    expect(stored("dovrask.sessions")).toContain("at-a");
  });
});

describe("the session store with a vault", () => {
  it("lists the active record first when the list lacks it, and skips records with a bad vault entry", async () => {
    localStorage.setItem(
      "dovrask.sessions",
      JSON.stringify([{ userId: bob.userId, deviceId: "DB" }, { userId: "@carol:acme.test", deviceId: "DC" }]),
    );
    localStorage.setItem("dovrask.session", JSON.stringify({ userId: alice.userId, deviceId: "DA" }));
    const secrets = fakeSecrets({
      "dovrask.vault": JSON.stringify({
        "mx:@alice:acme.test": '{"a":"at-a"}',
        "mx:@bob:beta.test": '{"a":"at-b"}',
        "mx:@carol:acme.test": "{not json",
      }),
    });
    const store = await load(secrets);
    expect(store.listSessions().map((r) => r.userId)).toEqual([alice.userId, bob.userId]);
  });

  it("serialises writes so the last request wins, and strips tokens once written", async () => {
    const secrets = fakeSecrets();
    const store = await load(secrets);
    const first = store.saveSessions([alice]);
    const second = store.saveSessions([alice, bob]);
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(secrets.calls.filter((c) => c.startsWith("set"))).toHaveLength(2);
    expect(Object.keys(vaultOf(secrets))).toEqual(["mx:@alice:acme.test", "mx:@bob:beta.test"]);
    expect(stored("dovrask.sessions")).not.toMatch(/accessToken/);
  });

  it.each([
    ["deletes the secret when the last account goes", {}, "remove dovrask.vault"],
    ["keeps the secret while the cloud token is in it", { cloud: "ct" }, "set dovrask.vault"],
  ])("%s", async (_name, extra, lastCall) => {
    const secrets = fakeSecrets({ "dovrask.vault": JSON.stringify({ "mx:@alice:acme.test": '{"a":"at-a"}', ...extra }) });
    localStorage.setItem("dovrask.sessions", JSON.stringify([{ userId: alice.userId, deviceId: "DA" }]));
    const store = await load(secrets);
    await store.saveSessions([]);
    expect(secrets.calls.at(-1)).toBe(lastCall);
    expect(secrets.data.get("dovrask.vault")).not.toBe("{}");
  });

  it("puts tokens back into browser storage when a vault write fails", async () => {
    const secrets = fakeSecrets();
    const store = await load(secrets);
    await store.saveSessions([alice]);
    secrets.failWrites();
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(await store.saveSessions([alice, bob])).toBe(false);
    expect(store.vaultActive()).toBe(false);
    const list = JSON.parse(stored("dovrask.sessions")) as SessionRecord[];
    expect(list.map((r) => r.accessToken)).toEqual(["at-a", "at-b"]);
  });

  it("drops an account from storage and the vault", async () => {
    const secrets = fakeSecrets();
    const store = await load(secrets);
    await store.saveSessions([alice, bob]);
    store.saveActiveSession(bob);
    await store.forgetStoredSession(bob.userId);
    expect(store.listSessions()).toEqual([alice]);
    expect(localStorage.getItem("dovrask.session")).toBeNull();
    expect(Object.keys(vaultOf(secrets))).toEqual(["mx:@alice:acme.test"]);
  });
});

describe("without a secret store", () => {
  it("keeps whole records in browser storage", async () => {
    const store = await load();
    await store.saveSessions([alice]);
    store.saveActiveSession(alice);
    expect(JSON.parse(stored("dovrask.sessions"))).toEqual([alice]);
    expect(JSON.parse(stored("dovrask.session"))).toEqual(alice);
  });

  it("reads unparsable keys as no accounts", async () => {
    localStorage.setItem("dovrask.sessions", "[{oops");
    localStorage.setItem("dovrask.session", "nope");
    const store = await load();
    expect(store.listSessions()).toEqual([]);
    expect(store.loadActiveSession()).toBeNull();
  });
});

describe("the default servers", () => {
  it.each([
    ["a deployment setting", "https://set.example", "dovrask://localhost", "https://set.example"],
    ["a page over http(s)", undefined, "https://web.example", "https://web.example"],
    ["the desktop shell", undefined, "dovrask://localhost", "https://built.example"],
    ["the desktop shell with an empty setting", "", "null", "https://built.example"],
  ])("%s", async (_name, configured, origin, expected) => {
    const { serverSetting } = await load();
    vi.spyOn(location, "origin", "get").mockReturnValue(origin);
    expect(serverSetting(configured, "https://built.example")).toBe(expected);
  });
});

describe("apiBaseFor", () => {
  it.each([
    ["http://acme.test:8008", "http://acme.test:8010"],
    ["http://acme.test:8008/", "http://acme.test:8010"],
    ["https://beta.test:8448/", "https://beta.test:8448"],
    ["http://a.test:8008x/", "http://a.test:8008x"],
    ["http://h:8008.test", "http://h:8008.test"],
  ])("%s -> %s", async (url, base) => {
    const store = await load();
    expect(store.apiBaseFor(url)).toBe(base);
  });

  it("follows the current homeserver", async () => {
    const store = await load();
    store.setHomeserver("http://acme.test:8008/");
    expect(store.apiBase).toBe("http://acme.test:8010");
  });
});

describe("a secret store that cannot give the tokens", () => {
  const tokenless = [
    { userId: alice.userId, deviceId: "DA" },
    { userId: bob.userId, deviceId: "DB" },
  ];
  const carol: SessionRecord = { userId: "@carol:gamma.test", deviceId: "DC", accessToken: "at-c" };
  const fullVault = JSON.stringify({ "mx:@alice:acme.test": '{"a":"at-a"}', "mx:@bob:beta.test": '{"a":"at-b"}' });

  it.each([
    ["answers nothing (a locked collection)", () => Promise.resolve(null)],
    ["fails", () => Promise.reject(new Error("locked"))],
  ])("when it %s, keeps every account through a sign-in, and the next start has all of them", async (_name, get) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    localStorage.setItem("dovrask.sessions", JSON.stringify(tokenless));
    const secrets = fakeSecrets({ "dovrask.vault": fullVault });
    const realGet = secrets.backend.get;
    secrets.backend.get = get;
    const store = await load(secrets);
    expect(store.vaultActive()).toBe(false);
    expect(store.listSessions()).toEqual([]);
    expect(store.lockedSessions().map((r) => r.userId)).toEqual([alice.userId, bob.userId]);

    // A sign-in in this run: its tokens stay local, the others stay listed, the secret is not touched.
    await store.saveSessions([...store.listSessions(), carol]);
    const ids = (JSON.parse(stored("dovrask.sessions")) as SessionRecord[]).map((r) => r.userId);
    expect(ids.sort()).toEqual([alice.userId, bob.userId, carol.userId].sort());
    expect(secrets.calls.filter((c) => !c.startsWith("get"))).toEqual([]);
    expect(vaultOf(secrets)).toEqual(JSON.parse(fullVault));

    // The next start reads the store again: three accounts, every token in the vault.
    secrets.backend.get = realGet;
    const next = await load(secrets);
    expect(next.listSessions().map((r) => [r.userId, r.accessToken]).sort()).toEqual([
      [alice.userId, "at-a"],
      [bob.userId, "at-b"],
      [carol.userId, "at-c"],
    ]);
    expect(Object.keys(vaultOf(secrets)).sort()).toEqual(["mx:@alice:acme.test", "mx:@bob:beta.test", "mx:@carol:gamma.test"]);
    expect(stored("dovrask.sessions")).not.toMatch(/accessToken/);
  });

  it("keeps an account whose entry is missing as needing sign-in, without pruning, until it is forgotten", async () => {
    localStorage.setItem("dovrask.sessions", JSON.stringify(tokenless));
    const secrets = fakeSecrets({ "dovrask.vault": JSON.stringify({ "mx:@alice:acme.test": '{"a":"at-a"}' }) });
    const store = await load(secrets);
    expect(store.vaultActive()).toBe(true);
    expect(store.listSessions().map((r) => r.userId)).toEqual([alice.userId]);
    expect(store.lockedSessions()).toEqual([{ userId: bob.userId, deviceId: "DB" }]);

    await store.forgetStoredSession(alice.userId);
    expect(JSON.parse(stored("dovrask.sessions"))).toEqual([{ userId: bob.userId, deviceId: "DB" }]);
    await store.forgetStoredSession(bob.userId);
    expect(JSON.parse(stored("dovrask.sessions"))).toEqual([]);
  });

  it("a vault failing during the run writes the tokens out and keeps the locked accounts", async () => {
    localStorage.setItem("dovrask.sessions", JSON.stringify(tokenless));
    const secrets = fakeSecrets({ "dovrask.vault": JSON.stringify({ "mx:@alice:acme.test": '{"a":"at-a"}' }) });
    const store = await load(secrets);
    secrets.failWrites();
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(await store.saveSessions([...store.listSessions(), carol])).toBe(false);
    const list = JSON.parse(stored("dovrask.sessions")) as SessionRecord[];
    expect(list.map((r) => [r.userId, r.accessToken])).toEqual([
      [alice.userId, "at-a"],
      [carol.userId, "at-c"],
      [bob.userId, undefined],
    ]);
  });
});
