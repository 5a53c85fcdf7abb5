// A burst of messages into a big group with its chat open, in Chromium against devstack: the page's
// main-thread time per message (the renderer's task time while the burst comes in and is drawn,
// less that of an equally long quiet spell).
import { afterAll, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "../../web/e2e/browser";
import { signInPages } from "../../web/e2e/signedIn";
import { MatrixUser, WEB } from "../../web/e2e/devstack";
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
  // Own messages, each with its read-by mark in view.
  for (let i = 0; i < OWN; i++) await me.send(room_id, `我的第 ${i} 条`);
  return { me, room: room_id, senders };
}

async function taskSeconds(page: Page): Promise<() => Promise<number>> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  return async () => {
    const { metrics } = (await cdp.send("Performance.getMetrics")) as { metrics: Array<{ name: string; value: number }> };
    return metrics.find((m) => m.name === "TaskDuration")?.value ?? NaN;
  };
}

const settle = (page: Page) => page.evaluate(() => new Promise((r) => setTimeout(r, 1_000)));

test(`a burst of ${BURST} messages into a group of ${MEMBERS} with the chat open`, async () => {
  const t0 = Date.now();
  const { me, room, senders } = await seed();
  console.log(`seeded ${MEMBERS} members in ${Math.round((Date.now() - t0) / 1000)} s`);
  browser = await launch();
  await signInPages(browser, me);
  const page = browser.page;
  await page.goto(`${WEB}/#/chat/${encodeURIComponent(room)}`);
  await page.locator(`[data-chat-view="${room}"] [data-row-key]`, { hasText: `我的第 ${OWN - 1} 条` }).waitFor({ timeout: 120_000 });
  // The members list arrives after the first rows.
  await page.waitForFunction((n) => document.body.innerText.includes(String(n)), MEMBERS, { timeout: 120_000 }).catch(() => undefined);
  await settle(page);
  const tasks = await taskSeconds(page);

  const perMessage: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const quietFrom = await tasks();
    const quietStart = Date.now();
    await settle(page);
    await settle(page);
    const quiet = (await tasks()) - quietFrom;
    const quietMs = Date.now() - quietStart;

    const from = await tasks();
    const start = Date.now();
    const last = `第 ${run} 轮第 ${BURST - 1} 条`;
    await inBatches(Array.from({ length: BURST }, (_, i) => i), SENDERS, (i) => senders[i % SENDERS]!.send(room, `第 ${run} 轮第 ${i} 条`));
    await page.locator("[data-timeline] [data-row-key]", { hasText: last }).waitFor({ timeout: 60_000 });
    await settle(page);
    const busy = (await tasks()) - from;
    const wall = Date.now() - start;
    const net = (busy - (quiet * wall) / quietMs) * 1000;
    perMessage.push(net / BURST);
    console.log(`[bench] run ${run + 1}: ${Math.round(busy * 1000)} ms of main-thread tasks over ${wall} ms (quiet: ${Math.round(quiet * 1000)} ms over ${quietMs} ms); ${(net / BURST).toFixed(2)} ms per message`);
  }
  const sorted = [...perMessage].sort((a, b) => a - b);
  console.log(`[bench] main-thread time per message, median of ${RUNS}: ${sorted[Math.floor(RUNS / 2)]!.toFixed(2)} ms`);
  expect(perMessage.length).toBe(RUNS);
});
