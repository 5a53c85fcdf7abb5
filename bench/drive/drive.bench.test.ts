// The drive in Chromium: a 256 MiB resumable upload (throughput, and the page's heap growth while it
// runs) and a 200-page PDF (time to the first painted page, frame times while scrolling).
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { randomBytes } from "node:crypto";
import { afterAll, expect, test } from "vitest";
import type { Page } from "playwright-core";
import type { Browser } from "../../web/e2e/browser";
import { MatrixUser } from "../../web/e2e/devstack";
import { pdf } from "../../web/e2e/pdfFixture";
import { openSignedIn } from "../../web/e2e/signedIn";
import { frames, scrollFrames } from "../frames";

const MIB = 1024 * 1024;
const SIZE = Number(process.env.QEVO_BENCH_UPLOAD_MIB ?? 256) * MIB;
const PAGES = 200;
const dir = mkdtempSync(join(tmpdir(), "qevo-drive-bench-"));
let browser: Browser | undefined;
afterAll(async () => {
  await browser?.close();
  rmSync(dir, { recursive: true, force: true });
});

const heap = (page: Page) => page.evaluate(() => (performance as unknown as { memory: { usedJSHeapSize: number } }).memory.usedJSHeapSize);

test("256 MiB upload and a 200-page PDF", async () => {
  const me = await MatrixUser.create("acme", { displayname: "测评用户" });
  browser = await openSignedIn(me, "#/drive/s/me", "[aria-label='搜索空间']", { args: ["--enable-precise-memory-info"] });
  const page = browser.page;
  const big = join(dir, "big.bin");
  const chunk = randomBytes(MIB);
  writeFileSync(big, Buffer.concat(Array.from({ length: SIZE / MIB }, () => chunk)));

  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const before = await heap(page);
  let peak = before;
  const sampler = setInterval(() => void heap(page).then((h) => (peak = Math.max(peak, h)), () => undefined), 100);
  const start = Date.now();
  await page.locator("input[type=file][aria-label='上传文件']").setInputFiles(big);
  await page.getByText("上传完成").waitFor({ timeout: 1_500_000 });
  const seconds = (Date.now() - start) / 1000;
  clearInterval(sampler);
  const upload = { mib: SIZE / MIB, seconds: Math.round(seconds * 10) / 10, mb_per_s: Math.round(SIZE / 1e6 / seconds), heap_growth_mib: Math.round(((peak - before) / MIB) * 10) / 10 };

  writeFileSync(join(dir, "long.pdf"), pdf(PAGES));
  await page.locator("input[type=file][aria-label='上传文件']").setInputFiles(join(dir, "long.pdf"));
  await page.locator("[role=row]:has-text('long.pdf')").waitFor();
  const opened = Date.now();
  await page.locator("[role=row]:has-text('long.pdf') button", { hasText: "long.pdf" }).click();
  await page.waitForFunction(() => {
    const c = document.querySelector<HTMLCanvasElement>("[data-page='1'] canvas");
    if (!c || !c.width) return false;
    const px = c.getContext("2d")!.getImageData(0, 0, Math.min(c.width, 400), Math.min(c.height, 400)).data;
    for (let i = 0; i < px.length; i += 4) if (px[i]! < 200) return true;
    return false;
  }, undefined, { timeout: 60_000, polling: "raf" });
  const firstPageMs = Date.now() - opened;
  await page.evaluate(() => document.querySelector("[data-page='1']")!.parentElement!.setAttribute("data-bench-pdf", ""));
  const scroll = frames(await scrollFrames(page, "[data-bench-pdf]", 60, 600));
  console.log(JSON.stringify({ upload, pdf: { pages: PAGES, first_page_ms: firstPageMs, scroll } }, null, 2));
  expect(upload.mib).toBe(SIZE / MIB);
});
