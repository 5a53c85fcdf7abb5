// Remuxing a 300 s WebM Opus recording (the shape Chromium's recorder writes: 20 ms packets at
// 32 kbit/s in SimpleBlocks, clusters of unknown size) to Ogg, in Node and in Debian's Chromium.
// Run from web/: node --expose-gc ../bench/voice/remux.mjs
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const fromWeb = createRequire(join(here, "../../web/package.json"));
const { build } = fromWeb("esbuild");
const { chromium } = fromWeb("playwright-core");
const RUNS = Number(process.env.QEVO_BENCH_RUNS ?? 30);
const SECONDS = 300;

// Builds the recording in the page or in Node alike (no Node APIs).
const makeRecording = `
function makeRecording(seconds) {
  const packets = seconds * 50;
  const parts = [];
  const push = (...b) => parts.push(...b);
  const size8 = (n) => { const out = [0x01]; for (let i = 6; i >= 0; i--) out.push(Math.floor(n / 256 ** i) % 256); return out; };
  const head = [0x4f,0x70,0x75,0x73,0x48,0x65,0x61,0x64,1,1,0,0,0x80,0xbb,0,0,0,0,0];
  push(0x1a,0x45,0xdf,0xa3, ...size8(4), 0x42,0x82,0x81,0x77);
  push(0x18,0x53,0x80,0x67, 0x01,0xff,0xff,0xff,0xff,0xff,0xff,0xff);
  const entry = [0xd7,0x81,0x01, 0x86,0x86,...[..."A_OPUS"].map((c) => c.charCodeAt(0)), 0x63,0xa2,0x80 | head.length, ...head];
  push(0x16,0x54,0xae,0x6b, ...size8(entry.length + 9), 0xae, ...size8(entry.length), ...entry);
  let seed = 7;
  for (let i = 0; i < packets; i++) {
    if (i % 250 === 0) push(0x1f,0x43,0xb6,0x75, 0x01,0xff,0xff,0xff,0xff,0xff,0xff,0xff, 0xe7,0x84, 0,0,0,0);
    seed = (seed * 1103515245 + 12345) % 2147483648;
    const len = 60 + (seed % 60);
    push(0xa3, ...size8(len + 4), 0x81, 0, 0, 0x80, 0xfc);
    for (let k = 1; k < len; k++) push((seed >> (k % 16)) & 0xff);
  }
  return Uint8Array.from(parts);
}`;

const entry = `
  import { remuxWebmToOgg } from ${JSON.stringify(join(here, "../../web/chat/voice/VoiceRemuxer.ts"))};
  ${makeRecording}
  export function runBench(runs, memory) {
    const input = makeRecording(${SECONDS});
    // Warmed up on a short recording, so the measured run allocates only what remuxing needs;
    // collected before, not after: what the run allocated, garbage included, bounds its peak.
    for (let i = 0; i < 20; i++) remuxWebmToOgg(makeRecording(5));
    const before = memory(true);
    let out = remuxWebmToOgg(input);
    const extra = memory(false, out.ogg.byteLength) - before;
    const times = [];
    for (let r = 0; r < runs; r++) {
      const start = performance.now();
      out = remuxWebmToOgg(input);
      times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    return { inputBytes: input.length, outputBytes: out.ogg.length, durationMs: out.durationMs, medianMs: times[times.length >> 1], p90Ms: times[Math.floor(times.length * 0.9)], extraBytes: extra };
  }
`;

async function bundle(format) {
  const out = await build({ stdin: { contents: entry, resolveDir: join(here, "../../web"), loader: "ts" }, bundle: true, write: false, format, globalName: "bench" });
  return out.outputFiles[0].text;
}

const dir = mkdtempSync(join(tmpdir(), "qevo-bench-voice-"));
try {
  const file = join(dir, "bench.mjs");
  writeFileSync(file, await bundle("esm"));
  const { runBench } = await import(pathToFileURL(file).href);
  const nodeMemory = (collect) => {
    if (collect) globalThis.gc();
    const m = process.memoryUsage();
    return m.heapUsed + m.arrayBuffers;
  };
  const node = runBench(RUNS, nodeMemory);

  const context = await chromium.launchPersistentContext(join(dir, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--enable-precise-memory-info", "--js-flags=--expose-gc"],
  });
  let browser;
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.setContent("<!doctype html><html><body></body></html>");
    await page.addScriptTag({ content: await bundle("iife") });
    // The page's heap size leaves out array buffers' backing stores, so the output's bytes are added.
    browser = await page.evaluate((runs) => window.bench.runBench(runs, (collect, buffers = 0) => (collect && window.gc(), performance.memory.usedJSHeapSize + buffers)), RUNS);
  } finally {
    await context.close();
  }
  const row = (name, r) => `${name.padEnd(9)} input ${(r.inputBytes / 1024).toFixed(0)} KiB, output ${(r.outputBytes / 1024).toFixed(0)} KiB, ${r.durationMs} ms of audio; median ${r.medianMs.toFixed(2)} ms, p90 ${r.p90Ms.toFixed(2)} ms; extra memory ${(r.extraBytes / 1024).toFixed(0)} KiB = ${(r.extraBytes / r.inputBytes).toFixed(2)}x input`;
  console.log(row("Node", node));
  console.log(row("Chromium", browser));
} finally {
  rmSync(dir, { recursive: true, force: true });
}
