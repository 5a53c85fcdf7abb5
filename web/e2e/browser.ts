// Debian's Chromium driven by playwright-core, headless, with a fresh profile per launch.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type BrowserContext, type Page, type Request } from "playwright-core";

const FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--use-fake-ui-for-media-stream",
  // Screen sharing picks this tab without asking.
  "--auto-accept-this-tab-capture",
  "--use-fake-device-for-media-stream",
  "--allow-loopback-in-peer-connection",
];

// The test running now, so that a browser closed after it failed first says what its pages showed.
let current: { name: string; failed: () => boolean } | undefined;
const reported = new WeakSet<object>();
const openBrowsers = new Set<Browser>();
// Each page's requests still waiting for an answer, with when they were sent.
const inFlight = new WeakMap<Page, Map<Request, number>>();

function trackRequests(context: BrowserContext): void {
  // A service worker's request has no frame, and so no page.
  const pending = (r: Request): Map<Request, number> | null => {
    try {
      const page = r.frame().page();
      if (!inFlight.has(page)) inFlight.set(page, new Map());
      return inFlight.get(page)!;
    } catch {
      return null;
    }
  };
  context.on("request", (r) => pending(r)?.set(r, Date.now()));
  context.on("requestfinished", (r) => pending(r)?.delete(r));
  context.on("requestfailed", (r) => pending(r)?.delete(r));
}

export function testStarted(test: { name: string; failed: () => boolean }): void {
  current = test;
}

/** What the pages of the open browsers show, printed once per browser when the running test failed. */
export async function reportFailedPages(): Promise<void> {
  for (const b of [...openBrowsers]) await reportPages(b);
}

// A line per page for the run's log (what the page said to the person, and its errors), and a
// screenshot into E2E_FAILURE_DIR when set: a failure seen once can be read afterwards.
async function reportPages(b: Browser): Promise<void> {
  if (!current?.failed() || reported.has(b)) return;
  reported.add(b);
  const dir = process.env.E2E_FAILURE_DIR;
  const pages = b.context.pages();
  for (const [i, page] of pages.entries()) {
    try {
      const shown = await page.evaluate(() =>
        [...document.querySelectorAll('[role="status"], [role="alert"], [role="dialog"], [data-call-toast]')]
          .map((el) => (el.getAttribute("role") === "dialog" ? "dialog " + (el.getAttribute("aria-label") ?? "") : (el as HTMLElement).innerText.trim()))
          .filter(Boolean),
      );
      const errors = i === 0 ? b.errors.slice(-3) : [];
      const now = Date.now();
      const waiting = [...(inFlight.get(page) ?? [])].map(([r, since]) => `${r.method()} ${r.url().split("?")[0]} ${Math.round((now - since) / 1000)} s`);
      console.log(`E2E-PAGES ${current.name} | page ${i + 1}/${pages.length} ${new URL(page.url()).hash || page.url()} | shown ${JSON.stringify(shown)} | errors ${JSON.stringify(errors)} | unanswered ${JSON.stringify(waiting)}`);
      if (dir) {
        mkdirSync(dir, { recursive: true });
        await page.screenshot({ path: join(dir, `${current.name.replace(/[^\p{L}\p{N}]+/gu, "-").slice(0, 80)}-${i + 1}.png`) });
      }
    } catch (e) {
      console.log(`E2E-PAGES ${current.name} | page ${i + 1}/${pages.length} unreadable: ${(e as Error).message.split("\n")[0]}`);
    }
  }
}

export interface Browser {
  context: BrowserContext;
  page: Page;
  // Uncaught page errors and console errors, so a test can insist there were none.
  errors: string[];
  close(): Promise<void>;
}

// denyMedia leaves out the flag that answers the microphone prompt, so the page is refused.
export async function launch(opts: { locale?: string; timezoneId?: string; userAgent?: string; args?: string[]; permissions?: string[]; denyMedia?: boolean } = {}): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "qevo-e2e-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [...FLAGS.filter((f) => !(opts.denyMedia && f === "--use-fake-ui-for-media-stream")), ...(opts.args ?? [])],
    permissions: opts.permissions,
    locale: opts.locale ?? "zh-CN",
    timezoneId: opts.timezoneId,
    userAgent: opts.userAgent,
    viewport: { width: 1280, height: 800 },
  });
  // E2E_SYNC=classic runs a suite with every profile forced onto classic sync.
  if (process.env.E2E_SYNC === "classic") await context.addInitScript(() => localStorage.setItem("dovrask.slidingSync", "0"));
  trackRequests(context);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  const browser: Browser = {
    context,
    page,
    errors,
    async close() {
      await reportPages(browser);
      openBrowsers.delete(browser);
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
  openBrowsers.add(browser);
  return browser;
}
