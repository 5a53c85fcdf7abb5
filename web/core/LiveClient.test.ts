import "fake-indexeddb/auto";
import { IndexedDBStore, MemoryStore } from "matrix-js-sdk";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LiveClient, type LiveClientHost } from "./LiveClient";

const record = { userId: "@me:acme.test", deviceId: "D", homeserver: "http://acme.test:8008", accessToken: "tok" };
const host: LiveClientHost = {
  register: () => undefined,
  isRegistered: () => true,
  isCurrent: () => true,
  bump: () => undefined,
  expire: () => undefined,
  acceptsInvite: () => false,
  notifyLive: () => undefined,
  hasLastMessage: () => true,
};

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("starting a client", () => {
  it.each([
    ["uses the IndexedDB cache when it opens in time", 10, IndexedDBStore, undefined],
    ["runs from memory when the cache needs 4 seconds", 4_000, MemoryStore, "[store] IndexedDB 3 秒未就绪，本次不用本地缓存"],
  ])("%s", async (_name, openMs, storeType, warning) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.stubGlobal("fetch", () => new Promise<Response>(() => undefined));
    vi.spyOn(IndexedDBStore.prototype, "startup").mockImplementation(() => new Promise((r) => setTimeout(r, openMs)));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);

    const starting = LiveClient.start(record, host);
    await vi.advanceTimersByTimeAsync(3_000);
    const lc = await starting;
    lc.stop();

    expect(lc.client.store).toBeInstanceOf(storeType);
    if (warning) expect(warn).toHaveBeenCalledWith(warning);
    else expect(warn).not.toHaveBeenCalledWith(expect.stringContaining("[store]"));
  });
});
