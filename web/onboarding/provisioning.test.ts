import { describe, expect, it } from "vitest";
import type { OrgStatusReply } from "./cloud";
import { watchProvisioning } from "./provisioning";

type Answer = Partial<OrgStatusReply> | { fail: number };

// Timers run by hand: each `step` runs the next due timer and lets the status promise settle.
function harness(answers: Answer[]) {
  const timers: Array<{ fn: () => void; ms: number }> = [];
  const delays: number[] = [];
  const events: string[] = [];
  const deps = {
    status: async () => {
      const a = answers.shift() ?? { status: "provisioning" };
      if ("fail" in a) throw Object.assign(new Error("x"), { status: a.fail });
      return { steps: [], ...a } as OrgStatusReply;
    },
    setTimer: (fn: () => void, ms: number) => (timers.push({ fn, ms }), delays.push(ms), timers.length),
    clearTimer: () => void timers.splice(0),
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return {
    delays,
    events,
    deps,
    timers,
    async run(rounds: number) {
      await settle();
      for (let i = 0; i < rounds && timers.length; i++) {
        timers.shift()!.fn();
        await settle();
      }
    },
  };
}

describe("provisioning watch", () => {
  it("polls fast while provisioning, slowly in review, and moves on 700 ms after active", async () => {
    const h = harness([{ status: "provisioning" }, { status: "pending_review" }, { status: "active" }]);
    watchProvisioning("ws", { onStatus: (r) => h.events.push(r.status), onReady: () => h.events.push("ready") }, h.deps);
    await h.run(5);
    expect(h.delays).toEqual([400, 5000, 700]);
    expect(h.events).toEqual(["provisioning", "pending_review", "active", "ready"]);
  });

  it("backs off on failed requests and stops for good on 401 or 404", async () => {
    for (const gone of [401, 404]) {
      const h = harness([{ fail: 500 }, { fail: 502 }, { fail: 0 }, { status: "provisioning" }, { fail: 500 }, { fail: gone }]);
      let stoppedWith = 0;
      watchProvisioning("ws", { onStatus: () => undefined, onReady: () => undefined, onGone: (s) => (stoppedWith = s) }, h.deps);
      await h.run(10);
      expect(h.delays).toEqual([400, 800, 1600, 400, 400]);
      expect(stoppedWith).toBe(gone);
      expect(h.timers).toHaveLength(0);
    }
  });

  it.each(["failed", "rejected", "suspended"])("stops on %s", async (status) => {
    const h = harness([{ status }]);
    watchProvisioning("ws", { onStatus: (r) => h.events.push(r.status), onReady: () => h.events.push("ready") }, h.deps);
    await h.run(3);
    expect(h.events).toEqual([status]);
    expect(h.delays).toEqual([]);
  });

  it("a stopped watch sets no further timers", async () => {
    const h = harness([{ status: "provisioning" }]);
    const stop = watchProvisioning("ws", { onStatus: () => undefined, onReady: () => undefined }, h.deps);
    await h.run(0);
    stop();
    await h.run(3);
    expect(h.timers).toHaveLength(0);
  });
});
