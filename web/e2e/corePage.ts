// Chromium pages with the session layer on them, for tests and benchmarks that drive it directly
// against devstack. The modules are bundled as the app bundles them.
import { resolve } from "node:path";
import { build, type Rollup } from "vite";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import type { CoreWindow } from "./coreHarness";
import { workspaceUrl, type MatrixUser } from "./devstack";

export type { CoreWindow } from "./coreHarness";

export const ORIGIN = "http://localhost:8008";
export const HS = workspaceUrl("acme");

let files: Promise<Map<string, string>> | undefined;

function bundle(): Promise<Map<string, string>> {
  files ??= build({
    configFile: resolve(__dirname, "../vite.config.ts"),
    logLevel: "warn",
    // Library builds leave this to the bundler of the library's user; here the page is that user.
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    build: { write: false, lib: { entry: resolve(__dirname, "coreHarness.ts"), formats: ["es"], fileName: "h" } },
  }).then((out) => {
    const outputs = (Array.isArray(out) ? out : [out as Rollup.RollupOutput]).flatMap((o) => o.output);
    return new Map(outputs.flatMap((o) => (o.type === "chunk" ? [[o.fileName, o.code] as const] : [])));
  });
  return files;
}

// Loads the session layer into the page (again after a reload). Only the scripts are served by the
// test: the document must come from the loopback server, or Chromium keeps the page out of the
// loopback address space.
export async function loadCore(page: Page): Promise<void> {
  const code = await bundle();
  await page.unroute(`${ORIGIN}/e2e-core/*.js`);
  await page.route(`${ORIGIN}/e2e-core/*.js`, (route) => {
    const body = code.get(new URL(route.request().url()).pathname.replace("/e2e-core/", ""));
    return body ? route.fulfill({ contentType: "text/javascript", body }) : route.fulfill({ status: 404 });
  });
  await page.goto(`${ORIGIN}/e2e-core/`);
  await page.addScriptTag({ url: `${ORIGIN}/e2e-core/h.js`, type: "module" });
  await page.waitForFunction(() => "qevoCore" in window);
}

export async function openCore(): Promise<Browser> {
  const browser = await launch();
  await loadCore(browser.page);
  return browser;
}

// A password sign-in in the page; gives the access token it brought.
export function login(page: Page, me: MatrixUser & { password: string }): Promise<string> {
  return page.evaluate(
    async ({ user, password, hs }) => {
      const { accounts, sessions } = (window as unknown as CoreWindow).qevoCore;
      await accounts.login(user, password, hs);
      return sessions.getClient().getAccessToken()!;
    },
    { user: me.userId.slice(1).split(":")[0]!, password: me.password, hs: HS },
  );
}
