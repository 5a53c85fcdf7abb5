import { beforeEach, describe, expect, it, vi } from "vitest";

// A client holding account data, whose writes land only when the test says so (as a sync echo would).
const fake = vi.hoisted(() => {
  const data = new Map<string, Record<string, string | object>>();
  const accounts = { me: "@a:x" };
  const writes: Array<{ type: string; content: unknown; settle: (ok: boolean) => void }> = [];
  // Before the first sync the client holds no account data; the homeserver's copy is `server`.
  const sync = { done: true, server: {} as Record<string, object>, down: false };
  const client = {
    getAccountData: (type: string) => {
      const c = data.get(accounts.me)?.[type];
      return c === undefined ? undefined : { getContent: () => c };
    },
    getAccountDataFromServer: async (type: string) => {
      if (sync.done) return data.get(accounts.me)?.[type] ?? null;
      if (sync.down) throw new Error("unreachable");
      return sync.server[type] ?? null;
    },
    setAccountDataRaw: (type: string, content: unknown) =>
      new Promise<void>((resolve, reject) => writes.push({ type, content, settle: (ok) => (ok ? resolve() : reject(new Error("down"))) })),
  };
  return { data, accounts, writes, sync, client };
});

vi.mock("../core/sessions", () => ({ getClient: () => fake.client, currentLiveClient: () => ({ client: fake.client }), isReady: () => fake.sync.done, myId: () => fake.accounts.me }));
vi.mock("../core/gateway", () => ({ apiBase: "https://acme.example/", authFetch: vi.fn() }));

import { AI_POLICY_DEFAULTS, aiAlerts, aiInboxPending, clearAiAlerts, getAiPolicy, mcpUrl, agentOpenApiUrl, saveAiPolicy, setPolicyClock } from "./aiPolicy";

let clock = 1_000_000;
const echo = (type: string, content: object) => fake.data.set(fake.accounts.me, { ...fake.data.get(fake.accounts.me), [type]: content });
const settleNext = async (ok: boolean) => {
  await vi.waitFor(() => expect(fake.writes.length).toBeGreaterThan(0));
  const w = fake.writes.shift()!;
  w.settle(ok);
  await Promise.resolve();
  return w;
};

beforeEach(() => {
  fake.data.clear();
  fake.writes.length = 0;
  fake.sync.done = true;
  fake.sync.server = {};
  fake.sync.down = false;
  fake.accounts.me = "@a" + Math.random() + ":x";
  clock = 1_000_000;
  setPolicyClock(() => clock);
});

describe("reading the policy", () => {
  it.each([
    [undefined, { paused: false, group_threshold: 20, dm: "auto", room_settings: "deny", large_group: "ask" }],
    [{ levels: { dm: "ask" } }, { paused: false, group_threshold: 20, dm: "ask", room_settings: "deny", large_group: "ask" }],
    [{ group_threshold: 0, paused: true }, { paused: true, group_threshold: 20, dm: "auto", room_settings: "deny", large_group: "ask" }],
    [{ group_threshold: "many", levels: "x" }, { paused: false, group_threshold: 20, dm: "auto", room_settings: "deny", large_group: "ask" }],
    [{ group_threshold: 50 }, { paused: false, group_threshold: 50, dm: "auto", room_settings: "deny", large_group: "ask" }],
  ])("%j reads as expected", (content, want) => {
    if (content) echo("com.dovrask.ai_policy", content);
    const p = getAiPolicy();
    expect({ paused: p.paused, group_threshold: p.group_threshold, dm: p.levels.dm, room_settings: p.levels.room_settings, large_group: p.levels.large_group }).toEqual(want);
    expect(Object.keys(p.levels)).toHaveLength(28);
    expect(p.vip).toEqual([]);
  });

  it("keeps keys other screens write, and the defaults hold every rule", () => {
    echo("com.dovrask.ai_policy", { custom: { a: 1 }, vip: "nope" });
    expect(getAiPolicy()).toMatchObject({ custom: { a: 1 }, vip: [] });
    expect(AI_POLICY_DEFAULTS.levels.redact_others).toBe("deny");
    expect(AI_POLICY_DEFAULTS.levels.review_write).toBe("auto");
  });
});

describe("saving the policy", () => {
  it("shows a save at once and falls back to the account data when it fails", async () => {
    const saving = saveAiPolicy({ paused: true });
    expect(getAiPolicy().paused).toBe(true);
    await settleNext(false);
    await expect(saving).rejects.toThrow("down");
    expect(getAiPolicy().paused).toBe(false);
  });

  it("writes two quick changes in order, the second carrying the first", async () => {
    const a = saveAiPolicy({ levels: { dm: "deny" } });
    const b = saveAiPolicy({ levels: { kick: "auto" } });
    expect(getAiPolicy().levels).toMatchObject({ dm: "deny", kick: "auto" });
    const first = await settleNext(true);
    await a;
    const second = await settleNext(true);
    await b;
    expect((second.content as { levels: object }).levels).toMatchObject({ dm: "deny", kick: "auto" });
    expect(first.content).toMatchObject({ group_threshold: 20, paused: false });
  });

  it("never stores or shows a change whose own write failed", async () => {
    const a = saveAiPolicy({ levels: { dm: "deny" } });
    const b = saveAiPolicy({ levels: { kick: "auto" } });
    await settleNext(false);
    await expect(a).rejects.toThrow();
    expect(getAiPolicy().levels.dm).toBe("auto");
    const second = await settleNext(true);
    await b;
    expect((second.content as { levels: Record<string, string> }).levels).toMatchObject({ dm: "auto", kick: "auto" });
    expect(getAiPolicy().levels).toMatchObject({ dm: "auto", kick: "auto" });
  });

  it("saves a change made before the first sync is in, over the record the homeserver holds", async () => {
    fake.sync.done = false;
    fake.sync.server["com.dovrask.ai_policy"] = { levels: { dm: "deny" }, vip: ["@boss:x"] };
    const s = saveAiPolicy({ paused: true });
    expect(getAiPolicy().paused).toBe(true);
    const w = await settleNext(true);
    await s;
    expect(w.content).toMatchObject({ paused: true, levels: { dm: "deny" }, vip: ["@boss:x"] });
  });

  it("drops a change whose record could not be read before the first sync", async () => {
    fake.sync.done = false;
    fake.sync.down = true;
    await expect(saveAiPolicy({ paused: true })).rejects.toThrow("unreachable");
    expect(getAiPolicy().paused).toBe(false);
    fake.sync.down = false;
    const s = saveAiPolicy({ levels: { dm: "ask" } });
    const w = await settleNext(true);
    await s;
    expect(w.content).toMatchObject({ paused: false, levels: { dm: "ask" } });
  });

  it("keeps the other members of flow and flow.raw", async () => {
    echo("com.dovrask.ai_policy", { flow: { window: 30, raw: { b: 2 } } });
    const s = saveAiPolicy({ flow: { raw: { a: 1 } } });
    const w = await settleNext(true);
    await s;
    expect((w.content as { flow: object }).flow).toEqual({ window: 30, raw: { a: 1, b: 2 } });
  });

  it("lets the copy expire, and drops it once the sync brings the same record", async () => {
    const s = saveAiPolicy({ paused: true });
    const w = await settleNext(true);
    await s;
    echo("com.dovrask.ai_policy", { other: 1 });
    expect(getAiPolicy().paused).toBe(true);
    clock += 15_001;
    expect(getAiPolicy().paused).toBe(false);
    echo("com.dovrask.ai_policy", w.content as object);
    expect(getAiPolicy().paused).toBe(true);
  });

  it("starts afresh on another account: no copy and no waiting on the first account's writes", async () => {
    void saveAiPolicy({ paused: true }).catch(() => undefined);
    fake.accounts.me = "@b:x";
    expect(getAiPolicy().paused).toBe(false);
    const b = saveAiPolicy({ levels: { dm: "ask" } });
    // The first account's write never settles; the second account's is written all the same.
    await vi.waitFor(() => expect(fake.writes.some((w) => (w.content as { levels: Record<string, string> }).levels.dm === "ask")).toBe(true));
    const mine = fake.writes.find((w) => (w.content as { levels: Record<string, string> }).levels.dm === "ask")!;
    expect(mine.content).toMatchObject({ paused: false });
    mine.settle(true);
    await b;
  });
});

describe("inbox, alerts and addresses", () => {
  it("lists pending drafts only, oldest first", () => {
    echo("com.dovrask.ai_inbox", { pending: [{ id: "c", status: "pending", created: 30 }, { id: "a", status: "sent", created: 10 }, { id: "b", status: "pending", created: 20 }] });
    expect(aiInboxPending().map((d) => d.id)).toEqual(["b", "c"]);
  });

  it("clears only the alerts that were shown", async () => {
    const seen = { kind: "injection", reason: "r1", ts: 1 };
    echo("com.dovrask.ai_alerts", { items: [seen] });
    const shown = aiAlerts();
    echo("com.dovrask.ai_alerts", { items: [seen, { kind: "injection", reason: "r2", ts: 2 }] });
    const done = clearAiAlerts(shown);
    const w = await settleNext(true);
    await done;
    expect(w.content).toEqual({ items: [{ kind: "injection", reason: "r2", ts: 2 }] });
  });

  it("gives outside AI clients the workspace's addresses", () => {
    expect(mcpUrl()).toBe("https://acme.example/mcp");
    expect(agentOpenApiUrl()).toBe("https://acme.example/_dovrask/agent/openapi.json");
  });
});
