// Recording a voice message in the desktop window: WebKit's mock microphone for QEVO_BENCH_SECONDS
// (default 300) through the shipped build's capture worklet and Opus encoder worker, with the
// recorder's level meter running beside them as it does in the panel. Measures the longest stretch
// the page's main thread was busy while recording (a 5 ms timer's largest lateness), and the time
// from stop to the finished Ogg file. Run on a desktop: scripts/desktop-session node bench/voice/host.mjs
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync, mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const top = fileURLToPath(new URL("../..", import.meta.url));
const build = process.env.QEVO_BUILD_DIR ?? join(top, "build");
const SECONDS = Number(process.env.QEVO_BENCH_SECONDS ?? 300);
const assets = readdirSync(join(top, "web/dist/assets"));
const asset = (prefix) => "/assets/" + assets.find((f) => f.startsWith(prefix) && f.endsWith(".js"));
const worker = asset("voiceEncoderWorker-");
const worklet = asset("voiceCapture.worklet-");

const home = mkdtempSync(join(tmpdir(), "qevo-bench-voice-"));
const shell = spawn(join(build, "host/tests/qevo_test_app"), [], {
  env: { ...process.env, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config") },
  stdio: ["pipe", "pipe", "ignore"],
});
const waiting = new Map();
createInterface({ input: shell.stdout }).on("line", (line) => {
  const [id, status, ...rest] = line.split(" ");
  const text = rest.join(" ");
  waiting.get(id)?.(status !== "ok" ? Promise.reject(new Error(text)) : id === "load" ? text : JSON.parse(text));
  waiting.delete(id);
});
let next = 0;
const reply = (id) => new Promise((resolve) => waiting.set(id, resolve));
const run = (script) => {
  const id = String(++next);
  const got = reply(id);
  shell.stdin.write(`${id} ${script.replace(/\n/g, " ")}\n`);
  return got;
};

try {
  await reply("load");
  // The same probe with nothing recording: what the window's own work costs on this machine.
  const baseline = await run(`
    let late = 0, over16 = 0, last = performance.now();
    const probe = setInterval(() => { const now = performance.now(); const l = now - last - 5; late = Math.max(late, l); if (l > 16) over16++; last = now; }, 5);
    await new Promise((r) => setTimeout(r, ${Math.min(SECONDS, 30)} * 1000));
    clearInterval(probe);
    return { longestMainThreadMs: Math.round(late), tasksOver16ms: over16 }`);
  await run(`
    const stream = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true, channelCount: 1 } });
    const encoder = new Worker(${JSON.stringify(worker)}, { type: "module" });
    const context = new AudioContext({ sampleRate: 48000 });
    const source = context.createMediaStreamSource(stream);
    const analyser = context.createAnalyser();
    analyser.fftSize = 1024;
    source.connect(analyser);
    const window1024 = new Float32Array(1024);
    const levels = [];
    const meter = setInterval(() => { analyser.getFloatTimeDomainData(window1024); let s = 0; for (const v of window1024) s += v * v; levels.push(Math.min(1, 4 * Math.sqrt(s / 1024))); }, 50);
    await context.audioWorklet.addModule(${JSON.stringify(worklet)});
    const node = new AudioWorkletNode(context, "voice-capture", { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1], channelCount: 1, channelCountMode: "explicit" });
    node.connect(context.destination);
    const samples = new MessageChannel();
    const replies = [];
    let wake = null;
    encoder.onmessage = (e) => { replies.push(e.data); wake?.(); };
    const nextReply = async () => { while (!replies.length) await new Promise((r) => (wake = r)); return replies.shift(); };
    encoder.postMessage({ type: "start", rate: context.sampleRate, bitsPerSecond: 32000, samples: samples.port2 }, [samples.port2]);
    const ready = await nextReply();
    if (ready.type !== "ready") throw new Error(ready.message);
    node.port.postMessage({ samples: samples.port1 }, [samples.port1]);
    source.connect(node);
    const bench = { late: 0, ticks: 0, over16: 0, worst: [] };
    const t0 = performance.now();
    let last = t0;
    const probe = setInterval(() => {
      const now = performance.now();
      const late = now - last - 5;
      if (late > 16) { bench.over16++; bench.worst.push([Math.round(late), Math.round((now - t0) / 1000)]); bench.worst.sort((a, b) => b[0] - a[0]).splice(5); }
      bench.late = Math.max(bench.late, late);
      bench.ticks++;
      last = now;
    }, 5);
    window.__voiceBench = { bench, stop: async () => {
      clearInterval(probe);
      const started = performance.now();
      node.port.postMessage("flush");
      const done = await nextReply();
      const ms = performance.now() - started;
      clearInterval(meter);
      stream.getTracks().forEach((t) => t.stop());
      await context.close();
      encoder.terminate();
      return { stopToFileMs: Math.round(ms), bytes: done.ogg.byteLength, durationMs: done.durationMs, longestMainThreadMs: Math.round(bench.late), tasksOver16ms: bench.over16, worstMsAtSecond: bench.worst, ticks: bench.ticks };
    } };
    return null`);
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  const result = await run("return await window.__voiceBench.stop()");
  const out = { seconds: SECONDS, recording: result, idleBaseline: baseline };
  console.log(JSON.stringify(out, null, 2));
  mkdirSync(join(top, "bench/results"), { recursive: true });
  writeFileSync(join(top, "bench/results/voice-host.json"), JSON.stringify(out, null, 2));
} finally {
  shell.stdin.end();
  shell.kill();
  rmSync(home, { recursive: true, force: true });
}
