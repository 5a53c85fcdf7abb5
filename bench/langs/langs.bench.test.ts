// Boot to the first paint of the sign-in screen with ?lang=ja, de and th against ?lang=en (the root
// waits for the pack before it draws), and each landed pack's chunk raw and Brotli-compressed the way the
// host's asset packer stores it (quality 11, default window).
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { afterAll, test } from "vitest";
import { launch, type Browser } from "../../web/e2e/browser";
import { WEB } from "../../web/e2e/devstack";

const RUNS = Number(process.env.QEVO_BENCH_RUNS ?? 9);
const web = join(import.meta.dirname, "../../web");
const assets = join(web, "dist/assets");

let browser: Browser | undefined;
afterAll(() => browser?.close());

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

// Before the page's scripts: the frame in which the sign-in screen's e-mail field first shows.
function instrument(): void {
  const w = window as unknown as { __drawn?: number };
  const look = () => {
    if (document.querySelector("input[type=email]")) w.__drawn = performance.now();
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

async function bootMs(lang: string): Promise<{ drawn: number; fcp: number }> {
  browser = await launch({ locale: "en-US" });
  await browser.context.addInitScript(instrument);
  const page = browser.page;
  await page.goto(`${WEB}/?lang=${lang}#/signin`);
  await page.waitForFunction(() => (window as unknown as { __drawn?: number }).__drawn, undefined, { timeout: 60_000 });
  const r = await page.evaluate(() => ({
    drawn: (window as unknown as { __drawn: number }).__drawn,
    fcp: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? 0,
  }));
  await browser.close();
  browser = undefined;
  return r;
}

const BOOT_LANGS = ["en", "ja", "de", "th"];

test("pack sizes and boot to first paint, ja, de and th against en", async () => {
  const packs = existsSync(join(web, "langs/locales")) ? readdirSync(join(web, "langs/locales")).map((f) => f.replace(/\.ts$/, "")) : [];
  const sizes = packs.map((code) => {
    const file = readdirSync(assets).find((a) => new RegExp(`^${code}-[\\w-]{8}\\.js$`).test(a));
    const raw = file ? readFileSync(join(assets, file)) : Buffer.alloc(0);
    const br = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22, [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_GENERIC } });
    return { code, file, rawKiB: +(raw.length / 1024).toFixed(1), brotliKiB: +(br.length / 1024).toFixed(1) };
  });
  console.table(sizes);

  const runs: Record<string, Array<{ drawn: number; fcp: number }>> = Object.fromEntries(BOOT_LANGS.map((l) => [l, []]));
  // The sides take turns so that the machine's load falls on all alike.
  for (let i = 0; i < RUNS; i++) for (const lang of BOOT_LANGS) runs[lang]!.push(await bootMs(lang));
  const summary = Object.fromEntries(
    Object.entries(runs).map(([lang, xs]) => [lang, { drawnMs: Math.round(median(xs.map((x) => x.drawn))), fcpMs: Math.round(median(xs.map((x) => x.fcp))) }]),
  );
  console.table(summary);
  for (const lang of BOOT_LANGS.slice(1)) {
    console.log(`sign-in drawn: ${lang} is ${summary[lang]!.drawnMs - summary.en!.drawnMs} ms slower than en (median of ${RUNS} starts each)`);
  }
});
