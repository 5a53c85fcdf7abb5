// Boot of the built front end: which area the root draws with and without a stored account, the
// operator console over a fresh page and over the running application, the gateway hello, the
// client error report, and the language chosen from the address.
import { afterEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { CloudUser, MatrixUser, testApi, uniqueEmail, WEB } from "./devstack";

let browser: Browser | undefined;
afterEach(async () => {
  await browser?.close();
  browser = undefined;
});

/** The area chunks the page has asked for, by module name. */
function loadedAreas(page: Page): Set<string> {
  const seen = new Set<string>();
  page.on("request", (r) => {
    const m = /\/assets\/(App|Onboarding|OpsConsole)-[\w-]+\.js$/.exec(new URL(r.url()).pathname);
    if (m) seen.add(m[1]);
  });
  return seen;
}

async function signedInPage(person: MatrixUser): Promise<Page> {
  browser = await launch();
  const record = { userId: person.userId, deviceId: person.deviceId, homeserver: person.homeserver, accessToken: person.token, refreshToken: person.refreshToken };
  await browser.context.addInitScript((r) => {
    if (localStorage.getItem("dovrask.sessions")) return;
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
  }, record);
  return browser.page;
}

const drawn = (page: Page) => page.waitForFunction(() => !!document.getElementById("root")?.firstElementChild);

describe("boot", () => {
  test("without a stored account the sign-in flow is drawn and the main application is never loaded", async () => {
    browser = await launch();
    const page = browser.page;
    const areas = loadedAreas(page);
    await page.goto(`${WEB}/#/`);
    await drawn(page);
    await expect.poll(() => areas.has("Onboarding")).toBe(true);
    expect(areas.has("App")).toBe(false);
    expect(await page.locator("#root").innerText()).not.toContain("启动出错");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("zh-CN");
    expect(browser.errors).toEqual([]);
  });

  test("with a stored account the main application starts and says hello to its gateway once", async () => {
    const me = await (await CloudUser.signIn(uniqueEmail("boot"), "启动测试")).enter("acme");
    const page = await signedInPage(me);
    const areas = loadedAreas(page);
    await page.goto(`${WEB}/#/`);
    await page.waitForSelector("[data-layout]", { timeout: 30_000 });
    expect([...areas]).toEqual(["App"]);

    const hellos = async () =>
      (await testApi<{ pings: Array<{ user_id: string; platform?: string; version?: string }> }>("GET", "/hello")).pings.filter(
        (p) => p.user_id === me.userId && p.platform !== undefined,
      );
    await expect.poll(hellos, { timeout: 15_000 }).toEqual([expect.objectContaining({ platform: "web", version: "0.6.2" })]);
  });

  test("#/ops lays the console over a running application and leaves it unchanged; a fresh #/ops never loads it", async () => {
    const me = await (await CloudUser.signIn(uniqueEmail("boot-ops"), "控制台测试")).enter("acme");
    const page = await signedInPage(me);
    const areas = loadedAreas(page);
    await page.goto(`${WEB}/#/ops`);
    await drawn(page);
    await expect.poll(() => areas.has("OpsConsole")).toBe(true);
    expect(areas.has("App")).toBe(false);

    await page.evaluate(() => (location.hash = "#/"));
    await page.waitForSelector("[data-layout]", { timeout: 30_000 });
    await page.evaluate(() => ((document.querySelector("[data-layout]") as HTMLElement & { mark?: string }).mark = "kept"));
    await page.evaluate(() => (location.hash = "#/ops"));
    await page.waitForSelector("[data-ops-layer]");
    await page.evaluate(() => (location.hash = "#/chat"));
    await page.waitForSelector("[data-ops-layer]", { state: "detached" });
    expect(await page.evaluate(() => (document.querySelector("[data-layout]") as HTMLElement & { mark?: string })?.mark)).toBe("kept");
  });

  test("an uncaught error is reported to the cloud once, without the route's query; ?lang picks the language", async () => {
    browser = await launch();
    const page = browser.page;
    const marker = `boot-e2e-${Date.now().toString(36)}`;
    await page.goto(`${WEB}/?lang=en#/signin?step=2`);
    await drawn(page);
    expect(await page.evaluate(() => [document.documentElement.lang, localStorage.getItem("qevo.lang")])).toEqual(["en", "en"]);

    await page.evaluate((m) => {
      // Left unhandled on purpose: the page must report them.
      for (let i = 0; i < 2; i++) setTimeout(() => void Promise.reject(new Error(m)), 0);
    }, marker);
    const reports = async () =>
      (await testApi<{ reports: Array<{ message: string; source: string; route: string; platform: string }> }>("GET", "/telemetry")).reports.filter((r) =>
        r.message.includes(marker),
      );
    await expect.poll(reports, { timeout: 15_000 }).toEqual([
      expect.objectContaining({ message: `Error: ${marker}`, source: "promise", route: "#/signin", platform: "web" }),
    ]);
  });

  test("an entry module that cannot be loaded shows the start-up error instead of an empty window", async () => {
    browser = await launch();
    const page = browser.page;
    await page.route(/\/assets\/index-[\w-]+\.js$/, (route) => route.abort());
    await page.goto(`${WEB}/#/`);
    await page.waitForSelector("#root pre");
    expect(await page.locator("#root pre").innerText()).toMatch(/^启动出错：无法加载 .*\/assets\/index-[\w-]+\.js/);
  });

  test("?lang picks the language when the page may not use storage", async () => {
    browser = await launch();
    const page = browser.page;
    await browser.context.addInitScript(() => {
      for (const name of ["localStorage", "sessionStorage"]) {
        Object.defineProperty(window, name, {
          get() {
            throw new DOMException("storage is blocked", "SecurityError");
          },
        });
      }
    });
    await page.goto(`${WEB}/?lang=ja#/`);
    await drawn(page);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("ja");
  });
});
