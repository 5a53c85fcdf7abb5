// Frame timing shared by the page benchmarks in Chromium.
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
