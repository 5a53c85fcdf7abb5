import { describe, expect, it, vi } from "vitest";
import type { PollReply, QrState } from "./QrLoginApi";

async function load() {
  vi.resetModules();
  localStorage.setItem("qevo.lang", "zh");
  return import("./qrWatch");
}

type Step = PollReply | { fail: number };

// A relay whose codes answer from a script, one list of replies per started code.
function fakeRelay(scripts: Step[][]) {
  let started = 0;
  const abandoned: number[] = [];
  const entered: PollReply[] = [];
  const sleeps: number[] = [];
  const start = vi.fn(async () => {
    const n = started++;
    const script = [...(scripts[Math.min(n, scripts.length - 1)] ?? [])];
    return {
      text: `code-${n}`,
      expiresAt: 0,
      async poll(_state: QrState, signal: AbortSignal): Promise<PollReply> {
        const step = script.shift();
        // An exhausted script waits like a long poll that never answers.
        if (!step) return new Promise((_r, reject) => signal.addEventListener("abort", () => reject(new Error("aborted"))));
        if ("fail" in step) throw Object.assign(new Error("boom"), { status: step.fail });
        return step;
      },
      abandon: () => abandoned.push(n),
      async enter(reply: PollReply) {
        entered.push(reply);
      },
    };
  });
  const sleep = async (ms: number) => void sleeps.push(ms);
  return { start, sleep, abandoned, entered, sleeps, get started() {
    return started;
  } };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
async function until(cond: () => boolean) {
  for (let i = 0; i < 200 && !cond(); i++) await settle();
}

describe("QR watch", () => {
  it("refreshes an expiring code five times, then waits for a click, abandoning each old code", async () => {
    const { QrWatch } = await load();
    const relay = fakeRelay([[{ state: "expired" }]]);
    const watch = new QrWatch({ start: relay.start, sleep: relay.sleep, now: Date.now });
    watch.restart();
    await until(() => watch.getSnapshot().phase === "stale");
    expect(relay.started).toBe(6);
    expect(watch.getSnapshot().reason).toBe("二维码已过期");
    expect(relay.abandoned).toEqual([0, 1, 2, 3, 4, 5]);
    watch.restart();
    await until(() => relay.started === 12 && watch.getSnapshot().phase === "stale");
    expect(relay.started).toBe(12);
  });

  it("shows a cancel from the phone at once and a 404 as a fresh code", async () => {
    const { QrWatch } = await load();
    const relay = fakeRelay([[{ fail: 404 }], [{ state: "scanned", user: { displayname: "张三" } }, { state: "cancelled" }]]);
    const watch = new QrWatch({ start: relay.start, sleep: relay.sleep, now: Date.now });
    const phases: string[] = [];
    watch.subscribe(() => phases.push(watch.getSnapshot().phase));
    watch.restart();
    await until(() => watch.getSnapshot().phase === "stale");
    expect(relay.started).toBe(2);
    expect(phases).toContain("scanned");
    expect(watch.getSnapshot().reason).toBe("已在手机上取消登录");
  });

  it("backs off on poll errors, 5 s more after a 429, and gives up after 20 in a row", async () => {
    const { QrWatch } = await load();
    const relay = fakeRelay([[{ fail: 429 }, { fail: 500 }, { state: "pending" }, ...Array.from({ length: 21 }, () => ({ fail: 502 }))]]);
    const watch = new QrWatch({ start: relay.start, sleep: relay.sleep, now: Date.now });
    watch.restart();
    await until(() => watch.getSnapshot().phase === "stale");
    expect(watch.getSnapshot().reason).toBe("网络中断");
    expect(relay.sleeps.slice(0, 4)).toEqual([6000, 2000, 1000, 2000]);
    expect(relay.sleeps.at(-1)).toBe(10000);
    expect(relay.sleeps).toHaveLength(22);
  });

  it("enters once confirmed and never abandons a confirmed code", async () => {
    const { QrWatch } = await load();
    const confirmed: PollReply = { state: "confirmed", login: { access_token: "a", user_id: "@a:x", device_id: "D" } };
    const relay = fakeRelay([[{ state: "scanned", user: { displayname: "A" } }, confirmed]]);
    const watch = new QrWatch({ start: relay.start, sleep: relay.sleep, now: Date.now });
    watch.restart();
    await until(() => relay.entered.length === 1);
    watch.stop();
    expect(watch.getSnapshot().phase).toBe("entering");
    expect(relay.abandoned).toEqual([]);
  });

  it("a start refused with 429 shows the refresh text", async () => {
    const { QrWatch } = await load();
    const start = vi.fn(async () => Promise.reject(Object.assign(new Error("x"), { status: 429 })));
    const watch = new QrWatch({ start, sleep: async () => undefined, now: Date.now });
    watch.restart();
    await until(() => watch.getSnapshot().phase === "error");
    expect(watch.getSnapshot().reason).toBe("刷新太频繁，请稍后再试");
  });
});
