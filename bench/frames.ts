// Frame timing shared by the page benchmarks in Chromium.
import { writeFileSync } from "node:fs";
import type { Page } from "playwright-core";

export const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;

export function frames(list: number[]) {
  const sorted = [...list].sort((a, b) => a - b);
  const pick = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
  // rAF ticks at the display's rate, so a frame is "long" when it took one and a half intervals.
  const round = (x: number) => Math.round(x * 10) / 10;
  return { frames: list.length, p50: round(pick(0.5)), p95: round(pick(0.95)), max: round(sorted.at(-1) ?? NaN), long: list.filter((f) => f > 1.5 * pick(0.5)).length };
}

// Scrolls an element by `step` px a frame and returns the time between frames.
export function scrollFrames(page: Page, selector: string, step: number, count: number): Promise<number[]> {
  return page.evaluate(
    ({ selector, step, count }) =>
      new Promise<number[]>((done) => {
        const el = document.querySelector(selector) as HTMLElement;
        const out: number[] = [];
        let last = performance.now();
        const tick = (now: number) => {
          out.push(now - last);
          last = now;
          el.scrollTop += step;
          if (out.length < count) requestAnimationFrame(tick);
          else done(out.slice(1));
        };
        requestAnimationFrame(tick);
      }),
    { selector, step, count },
  );
}

// Types the query into the input one key at a time; each key is timed from the input event to the next frame.
export function keysTimed(page: Page, selector: string, query: string): Promise<number[]> {
  return page.evaluate(
    ({ selector, query }) =>
      new Promise<number[]>((done) => {
        const box = document.querySelector(selector) as HTMLInputElement;
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        const out: number[] = [];
        const step = (i: number) => {
          if (i > query.length) return done(out);
          const start = performance.now();
          set.call(box, query.slice(0, i));
          box.dispatchEvent(new Event("input", { bubbles: true }));
          requestAnimationFrame(() => {
            out.push(performance.now() - start);
            setTimeout(() => step(i + 1), 50);
          });
        };
        step(1);
      }),
    { selector, query },
  );
}

// With QEVO_BENCH_PROFILE set (best with an unminified build: vite build --minify false), a CPU profile
// of the page until the returned function is called, printed as the functions with the most self time.
export async function startProfile(page: Page): Promise<((what: string) => Promise<void>) | null> {
  if (!process.env.QEVO_BENCH_PROFILE) return null;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.start");
  return async (what) => {
    const { profile } = (await cdp.send("Profiler.stop")) as {
      profile: { nodes: Array<{ callFrame: { functionName: string; url: string; lineNumber: number }; hitCount?: number }>; samples: number[]; startTime: number; endTime: number };
    };
    const perSample = (profile.endTime - profile.startTime) / 1000 / Math.max(1, profile.samples.length);
    const self = new Map<string, number>();
    for (const n of profile.nodes) {
      const f = n.callFrame;
      const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}`;
      self.set(key, (self.get(key) ?? 0) + (n.hitCount ?? 0) * perSample);
    }
    const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 25);
    console.log(`[bench] CPU profile, ${what}:\n` + top.map(([k, ms]) => `  ${ms.toFixed(0).padStart(6)} ms  ${k}`).join("\n"));
    await cdp.detach();
  };
}

/** The page's used JS heap after a garbage collection, in MiB. */
export async function heapMiB(page: Page): Promise<number> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const heap = (await cdp.send("Runtime.getHeapUsage")) as { usedSize: number };
  await cdp.detach();
  return Math.round((heap.usedSize / 1048576) * 10) / 10;
}

/** Writes a heap snapshot of the page to `file`, for Chromium's memory tools. */
export async function heapSnapshot(page: Page, file: string): Promise<void> {
  const cdp = await page.context().newCDPSession(page);
  const chunks: string[] = [];
  cdp.on("HeapProfiler.addHeapSnapshotChunk", (e: { chunk: string }) => chunks.push(e.chunk));
  await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
  writeFileSync(file, chunks.join(""));
  await cdp.detach();
}
