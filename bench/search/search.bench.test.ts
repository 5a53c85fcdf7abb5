// The quick switcher's ranking and the search results' chats and contacts sections in Chromium:
// 5,000 conversations and 10,000 people, timed per key while a query is typed. No services needed.
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { afterAll, expect, test } from "vitest";
import { launch, type Browser } from "../../web/e2e/browser";

const ROOMS = 5000;
const PEOPLE = 10000;
const QUERIES = ["zhang", "张伟", "lw", "设计部", "wang xiao"];
const ROUNDS = 5;

let browser: Browser | undefined;
afterAll(() => browser?.close());

test("switcher and search sections, per key", async () => {
  const here = fileURLToPath(new URL(".", import.meta.url));
  // esbuild comes with the front end's packages.
  const { build } = createRequire(here + "../../web/package.json")("esbuild") as typeof import("esbuild");
  const bundle = await build({ entryPoints: [here + "entry.ts"], bundle: true, write: false, format: "iife", nodePaths: [here + "../../web/node_modules"], logLevel: "silent" });
  browser = await launch();
  const page = browser.page;
  await page.setContent("<!doctype html><meta charset=utf-8><body></body>");
  await page.addScriptTag({ content: bundle.outputFiles[0]!.text });

  const figures = await page.evaluate(({ ROOMS, PEOPLE, QUERIES, ROUNDS }) => {
    const surnames = Array.from("王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗");
    const given = Array.from("伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超兰霞平刚桂");
    const words = ["设计", "产品", "研发", "市场", "财务", "周会", "项目", "客户", "评审", "季度"];
    let seed = 7;
    const rnd = (n: number) => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n);
    const person = (i: number) => ({ userId: `@u${i}:acme`, name: surnames[rnd(surnames.length)]! + given[rnd(given.length)]! + (rnd(2) ? given[rnd(given.length)]! : "") });
    const people = Array.from({ length: PEOPLE }, (_, i) => person(i));
    const now = Date.now();
    const rooms = Array.from({ length: ROOMS }, (_, i) => {
      const direct = i % 2 === 0;
      const peer = direct ? people[rnd(PEOPLE)]! : null;
      return {
        roomId: `!r${i}:acme`,
        title: peer ? peer.name : `${words[rnd(words.length)]}${words[rnd(words.length)]}群 ${i}`,
        peer: peer?.userId ?? null,
        lastActivity: now - rnd(30 * 86_400_000),
        unread: rnd(10) === 0,
        members: peer ? null : 3 + rnd(50),
      };
    });
    type Run = (r: unknown[], p: unknown[], q: string, now: number) => number;
    const bench = (window as unknown as { bench: { switcher: Run; sections: Run } }).bench;
    const measure = (run: Run) => {
      const times: number[] = [];
      let cold = 0;
      // The first round fills the pinyin cache, as the first keys after a page load do.
      for (let round = 0; round < ROUNDS; round++) {
        for (const q of QUERIES) {
          for (let k = 1; k <= q.length; k++) {
            const start = performance.now();
            run(rooms, people, q.slice(0, k), now);
            const took = performance.now() - start;
            if (round === 0) cold = Math.max(cold, took);
            else times.push(took);
          }
        }
      }
      times.sort((a, b) => a - b);
      const pick = (f: number) => Math.round(times[Math.min(times.length - 1, Math.floor(f * times.length))]! * 10) / 10;
      return { keys: times.length, p50: pick(0.5), p95: pick(0.95), max: pick(1), firstRoundMax: Math.round(cold * 10) / 10 };
    };
    return { switcher: measure(bench.switcher), sections: measure(bench.sections) };
  }, { ROOMS, PEOPLE, QUERIES, ROUNDS });
  console.log(`[bench] search ranking, ${ROOMS} rooms and ${PEOPLE} people, per key (ms):`, JSON.stringify(figures));
  expect(figures.switcher.keys).toBeGreaterThan(0);
});
