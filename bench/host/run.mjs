// Host benchmark: start to first paint with a start-up timeline, resident memory of every process
// after load, and bridge round trips, for the desktop host and for Debian's Chromium opening the
// same built page in app mode. Run through bench/host/run (it builds and provides the desktop session).
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { HostProcess, callWindowBrowser, memoryOf, processTree, signInScript, sleep } from "./hostProcess.mjs";

const top = resolve(import.meta.dirname, "../..");
const dist = join(top, "web/dist");
const runs = Number(process.env.QEVO_BENCH_RUNS || 5);
// "host" skips Chromium, for trying a change of the host quickly; figures to quote always pair both.
const hostOnly = process.env.QEVO_BENCH_SIDES === "host";
// With a room count (and devstack running), each start then also signs in to one account that is
// in that many group chats, waits for its conversation list and measures memory again.
const signedInRooms = Number(process.env.QEVO_BENCH_ROOMS || 0);
const calls = 10_000;
const require = createRequire(join(top, "web/package.json"));
const { chromium } = require("playwright-core");

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];

const paintScript =
  "for (let i = 0; i < 200; i++) { const e = performance.getEntriesByName('first-contentful-paint')[0];" +
  " if (e) return performance.timeOrigin + e.startTime; await new Promise(r => setTimeout(r, 25)); } return null";
// WebKit's clock ticks in whole milliseconds, so calls are timed in batches of ten: each batch gives
// the per-call time of its calls (0.1 ms resolution), and the statistics run over the batches.
const batch = 10;
const timedLoop = (n, call) =>
  `const t = []; for (let i = 0; i < ${n / batch}; i++) { const s = performance.now();` +
  ` for (let j = 0; j < ${batch}; j++) { ${call} } t.push((performance.now() - s) / ${batch}); } return t`;
// The page's side of the timeline, on the wall clock: navigation, the entry's files, the entry
// module's own marks and the first contentful paint.
const pageTimelineScript =
  "const o = performance.timeOrigin, at = (t) => (t ? o + t : null);" +
  " const nav = performance.getEntriesByType('navigation')[0] || {};" +
  " const res = performance.getEntriesByType('resource');" +
  " const end = (re) => { const r = res.find((e) => re.test(e.name)); return r ? at(r.responseEnd) : null; };" +
  " const mark = (n) => { const m = performance.getEntriesByName(n, 'mark')[0]; return m ? at(m.startTime) : null; };" +
  " const fcp = performance.getEntriesByName('first-contentful-paint')[0];" +
  " return { 'navigation start': o, 'page response end': at(nav.responseEnd)," +
  " 'style sheet loaded': end(/\\/assets\\/index-[^/]*\\.css$/), 'entry script loaded': end(/\\/assets\\/index-[^/]*\\.js$/)," +
  " 'document parsed': at(nav.domInteractive), 'entry module runs': mark('boot'), 'accounts restored': mark('restored')," +
  " 'first contentful paint': fcp ? at(fcp.startTime) : null, 'load event': at(nav.loadEventEnd)," +
  " 'scripts fetched at start': res.filter((e) => /\\.m?js$/.test(e.name) && e.responseEnd <= (fcp ? fcp.startTime : 0)).length };";

// The host's side, from its trace file ("<wall-clock ms> <mark>" lines): the first time of each
// mark, the scheme's requests summed up.
function hostTimeline(file) {
  const out = {};
  let lines = [];
  try {
    lines = readFileSync(file, "utf8").split("\n").filter(Boolean);
  } catch {}
  const requests = new Map();
  for (const line of lines) {
    const space = line.indexOf(" ");
    const t = Number(line.slice(0, space));
    const name = line.slice(space + 1);
    const m = /^(request|served) (.*)$/.exec(name);
    if (m) {
      const r = requests.get(m[2]) || {};
      r[m[1]] ??= t;
      requests.set(m[2], r);
      continue;
    }
    out[name] ??= t;
  }
  const all = [...requests.values()];
  if (all.length) {
    out["first scheme request"] = Math.min(...all.map((r) => r.request));
    out["index.html served"] = requests.get("/index.html")?.served ?? null;
  }
  out["scheme time in UI thread (ms)"] = all.reduce((sum, r) => sum + (r.served - r.request || 0), 0);
  return out;
}

const listedScript = (n) =>
  `return (document.querySelector("[data-conv-scroll] > div:last-child")?.getBoundingClientRect().height ?? 0) >= ${n} * 68`;

// Signs the page in, waits until every room is listed, then until things settle; memory after that.
async function signedInMemory(run, reload, root) {
  if (!session) return null;
  await run(signInScript(session));
  await reload();
  const started = Date.now();
  for (;;) {
    if (await run(listedScript(signedInRooms)).catch(() => false)) break;
    if (Date.now() - started > 180_000) throw new Error("the conversation list did not fill within 180 s");
    await sleep(500);
  }
  const listedMs = Date.now() - started;
  await sleep(3000);
  return { listedMs, ...memoryOf(root) };
}

const bridgeScript = (n) =>
  "const h = window.__DOVRASK_HOST__; " + timedLoop(n, "await h.invoke('notify_supported', {});");

// The call window beside the main window: the host's browser with the call page loaded (no media:
// the LiveKit address it gets leads nowhere), each process tree on its own.
async function callWindowMemory(host) {
  const args = { url: "ws://127.0.0.1:9", token: "bench", call_id: "bench", kind: "video", mode: "direct", title: "bench" };
  const opened = await host.run(`return await window.__DOVRASK_HOST__.invoke("call_window_open", ${JSON.stringify(args)}).then(() => true, (e) => String(e))`);
  if (opened !== true) return { error: opened };
  await sleep(5000);
  const browser = callWindowBrowser(host.child.pid);
  const all = memoryOf(host.child.pid);
  const call = browser ? memoryOf(browser) : null;
  await host.run(`return await window.__DOVRASK_HOST__.invoke("call_window_close")`);
  if (!call) return { error: "no browser process found" };
  const main = { rss: all.rss - call.rss, pss: all.pss - call.pss, uss: all.uss - call.uss };
  return { mainKiB: main, callWindowKiB: { rss: call.rss, pss: call.pss, uss: call.uss }, callWindowProcesses: call.processes.length };
}

async function measureHost(withBridge) {
  const host = new HostProcess();
  await host.reply("load");
  const paint = await host.run(paintScript);
  await sleep(3000);
  const memory = memoryOf(host.child.pid);
  const timeline = relative({ ...hostTimeline(host.trace), ...(await host.run(pageTimelineScript)) }, host.started);
  const signedIn = await signedInMemory((script) => host.run(script), () => sleep(1000), host.child.pid);
  let bridge = null;
  if (withBridge) {
    await host.run(bridgeScript(200)); // warm-up
    bridge = await host.run(bridgeScript(calls));
  }
  const callWindow = withBridge ? await callWindowMemory(host) : null;
  await host.stop();
  return { firstPaint: paint - host.started, memory, bridge, timeline, signedIn, callWindow };
}

function serveDist() {
  const types = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css",
    ".svg": "image/svg+xml", ".wasm": "application/wasm", ".json": "application/json" };
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const file = join(dist, path === "/" ? "index.html" : path);
    try {
      if (!file.startsWith(dist) || !statSync(file).isFile()) throw new Error();
      res.writeHead(200, { "content-type": types[extname(file)] || "application/octet-stream" });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((r) => server.listen(0, "127.0.0.1", () => r(server)));
}

async function measureChromium(origin, withBridge) {
  const profile = mkdtempSync(join(tmpdir(), "qevo-bench-chromium-"));
  const started = Date.now();
  const child = spawn("/usr/bin/chromium", [
    "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`, "--remote-debugging-port=0",
    `--app=${origin}/`,
  ], { stdio: ["ignore", "ignore", "pipe"] });
  const endpoint = await new Promise((resolveEndpoint) => {
    let text = "";
    child.stderr.on("data", (c) => {
      text += c;
      const m = /DevTools listening on (ws:\/\/\S+)/.exec(text);
      if (m) resolveEndpoint(m[1]);
    });
  });
  const browser = await chromium.connectOverCDP(endpoint);
  let page;
  for (let i = 0; i < 200 && !page; i++) {
    page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(origin));
    if (!page) await sleep(25);
  }
  const paint = await page.evaluate(`(async () => { ${paintScript} })()`);
  await sleep(3000);
  const memory = memoryOf(child.pid);
  const timeline = relative(await page.evaluate(`(() => { ${pageTimelineScript} })()`), started);
  const signedIn = await signedInMemory((script) => page.evaluate(`(() => { ${script} })()`),
    () => page.waitForLoadState("load").then(() => sleep(1000)), child.pid);
  let bridge = null;
  if (withBridge) {
    // No host bridge in a browser: the nearest round trip a page makes to its own origin is a fetch.
    const fetchScript = (n) =>
      `(async () => { ${timedLoop(n, "await (await fetch('/favicon.svg', {cache: 'no-store'})).text();")} })()`;
    await page.evaluate(fetchScript(200));
    bridge = await page.evaluate(fetchScript(calls));
  }
  const tree = processTree(child.pid);
  await browser.close().catch(() => {});
  child.kill("SIGTERM");
  await new Promise((r) => child.once("exit", r));
  // Its helper processes may still be writing the profile for a moment.
  for (let i = 0; i < 100 && tree.some((pid) => { try { process.kill(pid, 0); return true; } catch { return false; } }); i++)
    await sleep(50);
  rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  return { firstPaint: paint - started, memory, bridge, timeline, signedIn };
}

// Wall-clock marks as milliseconds since the spawn; counts and durations pass through.
function relative(marks, started) {
  const out = {};
  for (const [name, t] of Object.entries(marks))
    out[name] = t == null ? null : /\(ms\)$|^scripts/.test(name) ? t : Math.round(t - started);
  return out;
}

// Each mark's median over the starts, in order of time.
function medianTimeline(side) {
  const names = [...new Set(side.flatMap((r) => Object.keys(r.timeline)))];
  const rows = names.map((name) => {
    const xs = side.map((r) => r.timeline[name]).filter((x) => x != null);
    return [name, xs.length ? median(xs) : null];
  });
  const isMark = (n) => !/\(ms\)$|^scripts/.test(n);
  return Object.fromEntries([...rows.filter(([n]) => isMark(n)).sort((a, b) => (a[1] ?? 1e9) - (b[1] ?? 1e9)),
    ...rows.filter(([n]) => !isMark(n))]);
}

let session = null;
// QEVO_BENCH_SESSION names a file holding an account seeded by an earlier run with the same room count.
if (signedInRooms && process.env.QEVO_BENCH_SESSION) {
  session = JSON.parse(readFileSync(process.env.QEVO_BENCH_SESSION, "utf8"));
} else if (signedInRooms) {
  const out = execFileSync(join(top, "web/node_modules/.bin/tsx"), [join(top, "bench/host/seed.mts")],
    { encoding: "utf8", env: { ...process.env, QEVO_BENCH_ROOMS: String(signedInRooms) }, stdio: ["ignore", "pipe", "inherit"] });
  session = JSON.parse(out.trim().split("\n").pop());
  writeFileSync(join(top, `bench/results/session-${signedInRooms}.json`), JSON.stringify(session));
}

const server = await serveDist();
const origin = `http://127.0.0.1:${server.address().port}`;
const host = [], browser = [];
for (let i = 0; i < runs; i++) {
  host.push(await measureHost(i === 0));
  if (!hostOnly) browser.push(await measureChromium(origin, i === 0));
}
server.close();

const summary = (side) => ({
  firstPaintMs: median(side.map((r) => r.firstPaint)),
  starts: side.map((r) => ({ firstPaintMs: Math.round(r.firstPaint), rssKiB: r.memory.rss, pssKiB: r.memory.pss,
    ussKiB: r.memory.uss })),
  timelineMs: medianTimeline(side),
  signedIn: session ? {
    rooms: signedInRooms,
    listedMs: median(side.map((r) => r.signedIn.listedMs)),
    rssKiB: median(side.map((r) => r.signedIn.rss)),
    pssKiB: median(side.map((r) => r.signedIn.pss)),
    ussKiB: median(side.map((r) => r.signedIn.uss)),
    starts: side.map((r) => ({ listedMs: r.signedIn.listedMs, rssKiB: r.signedIn.rss, pssKiB: r.signedIn.pss,
      ussKiB: r.signedIn.uss })),
  } : null,
  rssKiB: median(side.map((r) => r.memory.rss)),
  pssKiB: median(side.map((r) => r.memory.pss)),
  ussKiB: median(side.map((r) => r.memory.uss)),
  processes: side[0].memory.processes,
  roundTripMedianMs: median(side[0].bridge),
  roundTrip99Ms: percentile(side[0].bridge, 99),
  ...(side[0].callWindow ? { callWindow: side[0].callWindow } : {}),
});
const result = { date: new Date().toISOString(), runs, calls, host: summary(host),
  chromium: hostOnly ? null : summary(browser) };
if (!hostOnly) result.ratios = {
  firstPaint: result.host.firstPaintMs / result.chromium.firstPaintMs,
  rss: result.host.rssKiB / result.chromium.rssKiB,
  pss: result.host.pssKiB / result.chromium.pssKiB,
  uss: result.host.ussKiB / result.chromium.ussKiB,
  ...(session ? { signedInPss: result.host.signedIn.pssKiB / result.chromium.signedIn.pssKiB,
    signedInUss: result.host.signedIn.ussKiB / result.chromium.signedIn.ussKiB,
    signedInRss: result.host.signedIn.rssKiB / result.chromium.signedIn.rssKiB } : {}),
};
console.log(JSON.stringify(result, null, 2));
if (process.env.QEVO_BENCH_OUT) writeFileSync(process.env.QEVO_BENCH_OUT, JSON.stringify(result, null, 2));
