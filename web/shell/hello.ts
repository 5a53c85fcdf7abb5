// Usage pings to the workspace gateway: a hello per signed-in account, and one ping per feature,
// day (UTC+8) and gateway. Nothing here may disturb the page, so every failure is swallowed.
import { apiBase, authFetch } from "../core/gateway";
import { appVersion, clientPlatform } from "./platform";

export const FEATURE_PREFIX = "dovrask.feat.";
const UTC8_MS = 28_800_000;

export interface PingDeps {
  apiBase: () => string;
  post: (url: string, body: unknown) => Promise<unknown>;
  now: () => number;
  storage: () => Storage;
  platform: () => string;
  version: () => Promise<string>;
}

/** The date (year-month-day) in UTC+8. */
export function pingDay(now: number): string {
  return new Date(now + UTC8_MS).toISOString().slice(0, 10);
}

export function createPings(deps: PingDeps) {
  const sent = new Set<string>();
  const greeted = new Set<string>();
  let prunedDay = "";

  /** Old days' keys are never read again; keep only today's so the storage does not grow for ever. */
  function prune(storage: Storage, day: string): void {
    if (prunedDay === day) return;
    prunedDay = day;
    const today = FEATURE_PREFIX + day + "|";
    const stale: string[] = [];
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key?.startsWith(FEATURE_PREFIX) && !key.startsWith(today)) stale.push(key);
    }
    for (const key of stale) storage.removeItem(key);
  }

  /** Once per account and page, however often the user switches back to it. */
  function helloGateway(userId: string): void {
    if (greeted.has(userId)) return;
    greeted.add(userId);
    void (async () => {
      const version = (await deps.version()).split("（")[0];
      await deps.post(deps.apiBase() + "/_dovrask/hello", { platform: deps.platform(), version });
    })().catch(() => undefined);
  }

  function trackFeature(name: string): void {
    const base = deps.apiBase();
    const day = pingDay(deps.now());
    const key = `${day}|${base}|${name}`;
    if (sent.has(key)) return;
    sent.add(key);
    try {
      const storage = deps.storage();
      prune(storage, day);
      if (storage.getItem(FEATURE_PREFIX + key)) return;
      storage.setItem(FEATURE_PREFIX + key, "1");
    } catch {
      // Without storage the ping still goes out, once per page.
    }
    deps.post(base + "/_dovrask/hello", { features: [name] }).catch(() => undefined);
  }

  return { helloGateway, trackFeature };
}

const pings = createPings({
  apiBase: () => apiBase,
  post: (url, body) =>
    authFetch(url, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) }),
  now: () => Date.now(),
  storage: () => localStorage,
  platform: () => clientPlatform,
  version: appVersion,
});

export const { helloGateway, trackFeature } = pings;
