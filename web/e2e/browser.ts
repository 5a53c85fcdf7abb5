// Debian's Chromium driven by playwright-core, headless, with a fresh profile per launch.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";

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
  const page = context.pages()[0] ?? (await context.newPage());
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  return {
    context,
    page,
    errors,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
