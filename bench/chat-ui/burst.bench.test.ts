// A burst of messages into a big group with its chat open and ten of my own messages in view, in
// Chromium against devstack: the page's main-thread time per message (the renderer's task time while the burst comes in and is drawn,
// less that of an equally long quiet spell). QEVO_BENCH_PROFILE=1 adds a CPU profile of the last burst.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { afterAll, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "../../web/e2e/browser";
import { signInPages } from "../../web/e2e/signedIn";
import { MatrixUser, WEB } from "../../web/e2e/devstack";
import { startProfile } from "../frames";
import { inBatches } from "../seedRooms";

const MEMBERS = Number(process.env.QEVO_BENCH_MEMBERS ?? 1000);
const BURST = 50;
const OWN = 10;
const SENDERS = 5;
const RUNS = Number(process.env.QEVO_BENCH_RUNS ?? 3);

let browser: Browser | undefined;
afterAll(() => browser?.close());

async function seed(): Promise<{ me: MatrixUser; room: string; senders: MatrixUser[] }> {
  const me = await MatrixUser.create("acme", { displayname: "测评用户" });
  const { room_id } = await me.api<{ room_id: string }>("POST", "/_matrix/client/v3/createRoom", { name: "千人群", preset: "public_chat" });
  const senders: MatrixUser[] = [];
  await inBatches(Array.from({ length: MEMBERS - 1 }, (_, i) => i), 20, async (i) => {
    const u = await MatrixUser.create("acme", { displayname: `成员${i}` });
    await u.join(room_id);
    if (i < SENDERS) senders.push(u);
  });
  return { me, room: room_id, senders };
}

// QEVO_BENCH_SEED names a file that keeps the seeded group for the next run against the same devstack
// (to compare two builds on one group).
async function seeded(): Promise<{ me: MatrixUser; room: string; senders: MatrixUser[] }> {
  const file = process.env.QEVO_BENCH_SEED;
  const user = (u: MatrixUser) => new MatrixUser(u.homeserver, u.userId, u.token, u.deviceId);
  if (file && existsSync(file)) {
    const kept = JSON.parse(readFileSync(file, "utf8")) as { me: MatrixUser; room: string; senders: MatrixUser[] };
    return { me: user(kept.me), room: kept.room, senders: kept.senders.map(user) };
  }
  const t0 = Date.now();
  const made = await seed();
  console.log(`seeded ${MEMBERS} members in ${Math.round((Date.now() - t0) / 1000)} s`);
  if (file) writeFileSync(file, JSON.stringify(made));
  return made;
}

const METRICS = ["TaskDuration", "ScriptDuration", "LayoutDuration", "RecalcStyleDuration"] as const;
type Metrics = Record<(typeof METRICS)[number], number>;

// The renderer's main-thread time so far, in seconds: all tasks, and script, layout and style within them.
async function mainThread(page: Page): Promise<() => Promise<Metrics>> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  return async () => {
    const { metrics } = (await cdp.send("Performance.getMetrics")) as { metrics: Array<{ name: string; value: number }> };
    return Object.fromEntries(METRICS.map((k) => [k, metrics.find((m) => m.name === k)?.value ?? NaN])) as Metrics;
  };
}

const less = (a: Metrics, b: Metrics) => Object.fromEntries(METRICS.map((k) => [k, a[k] - b[k]])) as Metrics;

const settle = (page: Page) => page.evaluate(() => new Promise((r) => setTimeout(r, 1_000)));

test(`a burst of ${BURST} messages into a group of ${MEMBERS} with the chat open`, async () => {
  const { me, room, senders } = await seeded();
  browser = await launch();
  await signInPages(browser, me);
  const page = browser.page;
  await page.goto(`${WEB}/#/chat/${encodeURIComponent(room)}`);
  await page.locator(`[data-chat-view="${room}"]`).waitFor({ timeout: 120_000 });
  // The members list arrives after the first rows.
  await page.waitForFunction((n) => document.body.innerText.includes(String(n)), MEMBERS, { timeout: 120_000 }).catch(() => undefined);
  await settle(page);
  const read = await mainThread(page);

  const perMessage: number[] = [];
  const parts: Metrics[] = [];
  // Rounds are named by the time, so a kept group gets new texts each run.
  const tag = Date.now().toString(36).slice(-4);
  // The first round warms the page up and is not counted.
  for (let run = -1; run < RUNS; run++) {
    // Own messages at the bottom, each with its read-by mark in view when the burst starts.
    for (let i = 0; i < OWN; i++) await me.send(room, `${tag} 第 ${run} 轮我的第 ${i} 条`);
    await page.locator("[data-timeline] [data-row-key]", { hasText: `${tag} 第 ${run} 轮我的第 ${OWN - 1} 条` }).waitFor({ timeout: 60_000 });
    await settle(page);
    const quietFrom = await read();
    const quietStart = Date.now();
    await settle(page);
    await settle(page);
    const quiet = less(await read(), quietFrom);
    const quietMs = Date.now() - quietStart;

    // The profiler slows the page: with QEVO_BENCH_PROFILE only the last run is profiled.
    const profile = run === RUNS - 1 ? await startProfile(page) : null;
    const from = await read();
    const start = Date.now();
    const last = `${tag} 第 ${run} 轮第 ${BURST - 1} 条`;
    await inBatches(Array.from({ length: BURST }, (_, i) => i), SENDERS, (i) => senders[i % SENDERS]!.send(room, `${tag} 第 ${run} 轮第 ${i} 条`));
    await page.locator("[data-timeline] [data-row-key]", { hasText: last }).waitFor({ timeout: 60_000 });
    await settle(page);
    const busy = less(await read(), from);
    const wall = Date.now() - start;
    await profile?.(`burst ${run + 1}`);
    if (run < 0) continue;
    // Per message, in ms, less what the page does when nothing comes in.
    const net = Object.fromEntries(METRICS.map((k) => [k, ((busy[k] - (quiet[k] * wall) / quietMs) * 1000) / BURST])) as Metrics;
    perMessage.push(net.TaskDuration);
    parts.push(net);
    console.log(
      `[bench] run ${run + 1}: ${Math.round(busy.TaskDuration * 1000)} ms of main-thread tasks over ${wall} ms (quiet: ${Math.round(quiet.TaskDuration * 1000)} ms over ${quietMs} ms); ` +
        `per message ${net.TaskDuration.toFixed(2)} ms (script ${net.ScriptDuration.toFixed(2)}, layout ${net.LayoutDuration.toFixed(2)}, style ${net.RecalcStyleDuration.toFixed(2)})`,
    );
  }
  const sorted = [...perMessage].sort((a, b) => a - b);
  const mid = (k: (typeof METRICS)[number]) => [...parts.map((p) => p[k])].sort((a, b) => a - b)[Math.floor(RUNS / 2)]!.toFixed(2);
  console.log(`[bench] main-thread time per message, median of ${RUNS}: ${sorted[Math.floor(RUNS / 2)]!.toFixed(2)} ms (script ${mid("ScriptDuration")}, layout ${mid("LayoutDuration")}, style ${mid("RecalcStyleDuration")})`);
  expect(perMessage.length).toBe(RUNS);
});
