import { describe, expect, it } from "vitest";
import { createPings, FEATURE_PREFIX, pingDay } from "./hello";

function memoryStorage(init: Record<string, string> = {}): Storage {
  localStorage.clear();
  for (const [k, v] of Object.entries(init)) localStorage.setItem(k, v);
  return localStorage;
}

// 2026-12-15 15:59:59 UTC is 23:59:59 in UTC+8.
const BEFORE_MIDNIGHT = Date.UTC(2026, 11, 15, 15, 59, 59);

function pings(opts: { storage?: () => Storage; version?: string } = {}) {
  const posts: [string, unknown][] = [];
  const state = { now: BEFORE_MIDNIGHT, base: "http://hs-a:8010" };
  const store = memoryStorage({ "dovrask.feat.2026-12-14|http://hs-a:8010|drive": "1", "other.key": "x" });
  const p = createPings({
    apiBase: () => state.base,
    post: async (url, body) => void posts.push([url, body]),
    now: () => state.now,
    storage: opts.storage ?? (() => store),
    platform: () => "linux",
    version: async () => opts.version ?? "1.2.3",
  });
  return { ...p, posts, state, store };
}

describe("usage pings", () => {
  it("counts the day in UTC+8", () => {
    expect(pingDay(BEFORE_MIDNIGHT)).toBe("2026-12-15");
    expect(pingDay(BEFORE_MIDNIGHT + 1000)).toBe("2026-12-16");
  });

  it("pings a feature once per day and gateway, and keeps only today's keys", () => {
    const { trackFeature, posts, state, store } = pings();
    trackFeature("drive");
    trackFeature("drive");
    state.base = "http://hs-b:8010";
    trackFeature("drive");
    state.now += 1000;
    trackFeature("drive");
    expect(posts).toEqual([
      ["http://hs-a:8010/_dovrask/hello", { features: ["drive"] }],
      ["http://hs-b:8010/_dovrask/hello", { features: ["drive"] }],
      ["http://hs-b:8010/_dovrask/hello", { features: ["drive"] }],
    ]);
    const keys = Array.from({ length: store.length }, (_, i) => store.key(i)).sort();
    expect(keys).toEqual(["dovrask.feat.2026-12-16|http://hs-b:8010|drive", "other.key"]);
  });

  it("honours a ping stored by an earlier page, and still pings once when storage is blocked", () => {
    const stored = pings();
    stored.store.setItem(FEATURE_PREFIX + "2026-12-15|http://hs-a:8010|work", "1");
    stored.trackFeature("work");
    expect(stored.posts).toEqual([]);

    const blocked = pings({
      storage: () => {
        throw new Error("SecurityError");
      },
    });
    blocked.trackFeature("contacts");
    blocked.trackFeature("contacts");
    expect(blocked.posts).toHaveLength(1);
  });

  it("says hello once per account with the platform and the version before its build number", async () => {
    const { helloGateway, posts, state } = pings({ version: "0.6.2（142）" });
    helloGateway("@a:hs-a");
    await new Promise((r) => setTimeout(r, 0));
    state.base = "http://hs-b:8010";
    helloGateway("@b:hs-b");
    await new Promise((r) => setTimeout(r, 0));
    // Switching back to the first account sends nothing more.
    state.base = "http://hs-a:8010";
    helloGateway("@a:hs-a");
    await new Promise((r) => setTimeout(r, 0));
    expect(posts).toEqual([
      ["http://hs-a:8010/_dovrask/hello", { platform: "linux", version: "0.6.2" }],
      ["http://hs-b:8010/_dovrask/hello", { platform: "linux", version: "0.6.2" }],
    ]);
  });
});
