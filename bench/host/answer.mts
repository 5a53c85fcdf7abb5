// Answer pressed → first remote frame, for the desktop host (whose call runs in its call window)
// and for Chromium alone opening the same front end; the caller is the end-to-end Chromium with fake
// media. On the host side also the main window's memory before and during the call, and the call
// window's beside it. Needs devstack; run through bench/host/answer.
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import type { Page, chromium as Chromium } from "playwright-core";
import { launch, type Browser } from "../../web/e2e/browser";
import { MatrixUser, WEB } from "../../web/e2e/devstack";
import { chatHash, signInPages } from "../../web/e2e/signedIn";
import { HostProcess, callWindowBrowser, memoryOf, signInScript, sleep } from "./hostProcess.mjs";

// From the front end's packages, as the browser helper it shares gets it.
const { chromium } = createRequire(join(resolve(import.meta.dirname, "../.."), "web/package.json"))("playwright-core") as { chromium: typeof Chromium };
const runs = Number(process.env.QEVO_BENCH_RUNS || 5);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const MiB = (kib: number) => Math.round(kib / 1024);

// A person takes a moment to answer a ring: this long after the incoming card shows, on both sides.
const ANSWER_AFTER_MS = 2_000;
const answerButton = "[...document.querySelectorAll('[data-incoming] button')].find((b) => b.textContent.trim() === '接听')";
const ringScript = `return !!${answerButton}`;
// The answer button pressed; the wall-clock time of the press.
const answerScript = `const b = ${answerButton}; const at = Date.now(); b.click(); return at`;
// When the first frame of a remote camera showed: a video fed by a stream counts its time from its
// first frame, so now minus its current time is when that was. Null while none plays yet.
const firstFrameScript = (selector: string) =>
  `const v = [...document.querySelectorAll(${JSON.stringify(selector)})].filter((v) => v.getVideoPlaybackQuality().totalVideoFrames > 0 && v.currentTime > 0.2);` +
  " return v.length ? Math.min(...v.map((v) => Date.now() - v.currentTime * 1000)) : null";
const HOST_VIDEO = "[data-tile]:not([data-local]) video";
const BROWSER_VIDEO = "[data-call-window] video[data-track=camera]:not([data-self-tile] video)";

async function until<T>(what: string, get: () => Promise<T | null>, ms = 30_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const value = await get().catch(() => null);
    if (value !== null && value !== undefined && value !== false) return value;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(20);
  }
}

const inPage = (page: Page, body: string) => page.evaluate(`(async () => { ${body} })()`) as Promise<unknown>;

async function caller(a: MatrixUser, dm: string): Promise<Browser> {
  const b = await launch();
  await signInPages(b, a);
  await b.page.goto(`${WEB}/${chatHash(dm)}`);
  await b.page.waitForSelector("[data-conversations]", { timeout: 30_000 });
  return b;
}

async function ring(pa: Page): Promise<void> {
  await pa.getByRole("button", { name: "视频通话", exact: true }).first().click();
}

async function hangUp(pa: Page): Promise<void> {
  await pa.locator("[data-call-window]").getByRole("button", { name: "挂断", exact: true }).click();
  await until("the caller's call window closed", async () => (await pa.locator("[data-call-window]").count()) === 0);
}

async function pair() {
  const a = await MatrixUser.create("acme", { displayname: "主叫" });
  const b = await MatrixUser.create("acme", { displayname: "被叫" });
  const dm = await a.createRoom({ direct: true, invite: [b] });
  await b.join(dm);
  return { a, b, dm };
}

async function measureChromium(): Promise<{ ms: number }> {
  const { a, b, dm } = await pair();
  const pa = await caller(a, dm);
  const pb = await launch();
  try {
    await signInPages(pb, b);
    await pb.page.goto(`${WEB}/${chatHash(dm)}`);
    await pb.page.waitForSelector("[data-conversations]", { timeout: 30_000 });
    await ring(pa.page);
    await until("the ring", () => inPage(pb.page, ringScript));
    await sleep(ANSWER_AFTER_MS);
    const pressed = (await inPage(pb.page, answerScript)) as number;
    const frame = await until("a remote frame", () => inPage(pb.page, firstFrameScript(BROWSER_VIDEO)) as Promise<number | null>);
    await hangUp(pa.page);
    return { ms: frame - pressed };
  } finally {
    await pa.close();
    await pb.close();
  }
}

const callArgs = "--use-fake-ui-for-media-stream --use-fake-device-for-media-stream --allow-loopback-in-peer-connection --remote-debugging-port=0";

async function measureHost() {
  const { a, b, dm } = await pair();
  const pa = await caller(a, dm);
  const host = new HostProcess({ QEVO_CALL_BROWSER_ARGS: `${process.getuid?.() === 0 ? "--no-sandbox " : ""}--disable-gpu ${callArgs}` });
  try {
    await host.reply("load");
    await host.run("localStorage.setItem('qevo.lang', 'zh'); return null");
    await host.run(signInScript({ userId: b.userId, deviceId: b.deviceId, homeserver: b.homeserver, accessToken: b.token }));
    await sleep(1000);
    await until("the conversation list", () => host.run("return !!document.querySelector('[data-conversations]')"));
    await host.run(`location.hash = ${JSON.stringify(chatHash(dm))}; return null`);
    await sleep(3000);
    const before = memoryOf(host.child.pid);
    await ring(pa.page);
    await until("the ring", () => host.run(ringScript));
    await sleep(ANSWER_AFTER_MS);
    const pressed = (await host.run(answerScript)) as number;
    // The call window's debugging address: only this benchmark's browser opens one.
    const cache = join(host.home, "cache", "com.quenmar.dovrask");
    const endpoint = await until("the call window", async () => {
      for (const name of readdirSync(cache).filter((n) => n.startsWith("call-"))) {
        const port = Number(readFileSync(join(cache, name, "DevToolsActivePort"), "utf8").split("\n")[0]);
        if (port > 0) return `http://127.0.0.1:${port}`;
      }
      return null;
    });
    const window = await chromium.connectOverCDP(endpoint);
    const page = await until("the call page", async () => window.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith("http://call.qevo.localhost")) ?? null);
    const frame = await until("a remote frame", () => inPage(page, firstFrameScript(HOST_VIDEO)) as Promise<number | null>);
    await sleep(3000);
    const browser = callWindowBrowser(host.child.pid);
    const all = memoryOf(host.child.pid);
    const call = browser ? memoryOf(browser) : { rss: 0, pss: 0, uss: 0, processes: [] };
    const during = { rss: all.rss - call.rss, pss: all.pss - call.pss, uss: all.uss - call.uss };
    await hangUp(pa.page);
    await until("the call window closed", async () => callWindowBrowser(host.child.pid) === undefined);
    return { ms: frame - pressed, before, during, call, callProcesses: call.processes.length };
  } finally {
    await pa.close();
    await host.stop();
  }
}

const host = [], browser = [];
for (let i = 0; i < runs; i++) {
  host.push(await measureHost());
  browser.push(await measureChromium());
}
const memory = (pick: (r: (typeof host)[number]) => { rss: number; pss: number; uss: number }) => ({
  rssMiB: MiB(median(host.map((r) => pick(r).rss))),
  pssMiB: MiB(median(host.map((r) => pick(r).pss))),
  ussMiB: MiB(median(host.map((r) => pick(r).uss))),
});
const result = {
  date: new Date().toISOString(),
  runs,
  answerToFirstFrameMs: {
    host: Math.round(median(host.map((r) => r.ms))),
    chromium: Math.round(median(browser.map((r) => r.ms))),
    hostRuns: host.map((r) => Math.round(r.ms)),
    chromiumRuns: browser.map((r) => Math.round(r.ms)),
  },
  mainWindow: { beforeCall: memory((r) => r.before), duringCall: memory((r) => r.during) },
  callWindow: { ...memory((r) => r.call), processes: host[0]?.callProcesses },
};
console.log(JSON.stringify(result, null, 2));
if (process.env.QEVO_BENCH_OUT) writeFileSync(process.env.QEVO_BENCH_OUT, JSON.stringify(result, null, 2));
process.exit(0);
