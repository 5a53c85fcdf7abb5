// Interface languages in Chromium against devstack: each landed pack through the sign-in screens,
// the chat list and a chat, a drive file's details, the Me pages and both consoles, fetched alone,
// with its labels fitting and its letters drawn where the row asks; and a pack that fails to load
// leaves the page in English. A text the pack lacks shows English, so a partial pack passes.
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { extract } from "../langs/extract";
import { launch, type Browser } from "./browser";
import { CloudUser, MatrixUser, testApi, uniqueEmail, WEB } from "./devstack";

// The languages checked here, each with its labels, tabs and buttons fitting at 1280×800 and 375×812.
// five: a group of five as the quick switcher shows it; modified: a file's "modified" row, a noted
// text; glyphs: its letters are drawn, not missing-glyph boxes.
interface Lang { code: string; locale: string; five?: string; modified?: string; glyphs?: boolean }
const LANGS: Lang[] = [
  { code: "zh-Hant", locale: "zh-TW" },
  { code: "ja", locale: "ja", five: "5 人" },
  { code: "ko", locale: "ko", glyphs: true },
  { code: "de", locale: "de", five: "5 Personen", modified: "Geändert" },
  { code: "fr", locale: "fr" },
  { code: "es", locale: "es" },
  { code: "pt", locale: "pt" },
  { code: "ru", locale: "ru", five: "Участников: 5" },
  { code: "vi", locale: "vi", glyphs: true },
  { code: "th", locale: "th", five: "5 คน", glyphs: true },
  { code: "id", locale: "id" },
  { code: "ms", locale: "ms" },
];
// Languages whose own script has Han characters.
const HAN_SCRIPTS = new Set(["zh-Hant", "ja"]);
const PACK_CODES = ["zh-Hant", "ja", "ko", "vi", "th", "id", "ms", "es", "fr", "de", "pt", "ru"];
// Language names are shown in their own script in every language.
const LANGUAGE_NAMES = ["简体中文", "繁體中文", "日本語"];
const HAN = /[\u3400-\u9fff\uf900-\ufaff]/;

const web = join(import.meta.dirname, "..");
const localeFile = (code: string) => join(web, "langs", "locales", `${code}.ts`);
const english = new Map([...extract(web).texts].map(([zh, uses]) => [zh, uses[0]!.en]));
const packOf = async (code: string) => ((await import(localeFile(code))) as { default: Record<string, string> }).default;

/** What a text pair shows in a language: the pack's entry, else the English text. */
const shows = (pack: Record<string, string>, zh: string, en = english.get(zh)!) => (Object.hasOwn(pack, zh) ? pack[zh]! : en);

const PACK_CHUNK = new RegExp(`/assets/(${PACK_CODES.join("|")})-[\\w-]{8}\\.js$`);

/** The page's text as a person meets it, labels and hints included. */
const shownText = (page: Page) =>
  page.evaluate(() => {
    const parts = [document.body.innerText];
    for (const el of document.querySelectorAll("[placeholder], [aria-label], [title]")) {
      for (const a of ["placeholder", "aria-label", "title"]) parts.push(el.getAttribute(a) ?? "");
    }
    return parts.join("\n");
  });

function textFaults(where: string, text: string, code: string, data: Iterable<string>): string[] {
  const lines = text.split("\n");
  const faults = lines.filter((l) => l.includes("｜")).map((l) => `${where}: note bar in ${JSON.stringify(l)}`);
  faults.push(...lines.filter((l) => /\{[A-Za-z0-9_]+\}/.test(l)).map((l) => `${where}: unfilled placeholder in ${JSON.stringify(l)}`));
  if (!HAN_SCRIPTS.has(code)) {
    const known = [...data, ...LANGUAGE_NAMES].sort((a, b) => b.length - a.length);
    // A line that is data, part of it (an avatar's letters) or holds it, once the data is taken out.
    const own = (l: string) => !known.some((d) => d.includes(l.trim())) && HAN.test(known.reduce((s, d) => s.split(d).join(""), l));
    faults.push(...lines.filter((l) => HAN.test(l) && own(l)).map((l) => `${where}: Han characters in ${JSON.stringify(l)}`));
  }
  return faults;
}

/** Every text with Han characters that the services sent the page: names, server labels, the data it shows. */
function servedTexts(page: Page): { texts: Set<string>; settled: () => Promise<unknown> } {
  const texts = new Set<string>();
  const reading: Array<Promise<void>> = [];
  const walk = (v: unknown): void => {
    if (typeof v === "string") {
      if (HAN.test(v)) texts.add(v);
    } else if (v && typeof v === "object") for (const x of Object.values(v)) walk(x);
  };
  // Read once a body is complete, so that a long poll never holds the reading up.
  page.on("requestfinished", (req) => {
    reading.push(
      req.response().then(async (r) => {
        if (r && (r.headers()["content-type"] ?? "").includes("json")) walk(await r.json());
      }).catch(() => undefined),
    );
  });
  return { texts, settled: () => Promise.all(reading) };
}

const WIDE = { width: 1280, height: 800 };
const NARROW = { width: 375, height: 812 };

/** Resizes the page and waits until it has laid itself out at the new size. */
async function sized(page: Page, size: { width: number; height: number }): Promise<void> {
  await page.setViewportSize(size);
  await page.waitForFunction((w) => window.innerWidth === w, size.width);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

/** Rail labels, tabs, buttons and other controls on show whose text runs past their box, on either side (a centred label spills both ways). */
const overflowing = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>("button, [role=tab], [role=button], [role=menuitem], nav a, select")]
      .filter((el) => {
        if (el.getClientRects().length === 0) return false;
        const box = el.getBoundingClientRect();
        const texts = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        const range = document.createRange();
        for (let n = texts.nextNode(); n; n = texts.nextNode()) {
          range.selectNodeContents(n);
          let r = range.getBoundingClientRect();
          // Text cut short by an ellipsis shows only as far as the box that clips it.
          for (let a = n.parentElement; a && a !== el; a = a.parentElement) {
            if (getComputedStyle(a).overflowX !== "visible") {
              r = a.getBoundingClientRect();
              break;
            }
          }
          if (r.width > 0 && (r.left < box.left - 0.5 || r.right > box.right + 0.5)) return true;
        }
        return el.scrollWidth > el.clientWidth;
      })
      .map((el) => `${el.scrollWidth} > ${el.clientWidth}: ${JSON.stringify(el.innerText || el.getAttribute("aria-label") || el.title)}`),
  );

const browsers: Browser[] = [];
afterAll(async () => {
  await Promise.all(browsers.map((b) => b.close()));
  await testApi("POST", "/platform", { owners: "" });
});

test("the build has one chunk per landed pack", () => {
  const assets = readdirSync(join(web, "dist", "assets"));
  for (const code of PACK_CODES.filter((c) => existsSync(localeFile(c)))) {
    expect(assets.filter((a) => new RegExp(`^${code}-[\\w-]{8}\\.js$`).test(a)), code).toHaveLength(1);
  }
});

describe.each(LANGS)("in $code", ({ code, locale, five: fiveShown, modified, glyphs }) => {
  const landed = existsSync(localeFile(code));
  let owner: CloudUser;
  let slug: string;
  let roomId: string;
  let userData: string[];

  beforeAll(async () => {
    if (!landed) return;
    const email = uniqueEmail("lang");
    owner = await CloudUser.signIn(email, "Lang Owner");
    slug = await owner.createWorkspace("Lang Works");
    await testApi("POST", "/platform", { owners: email });
    const me = await owner.enter(slug);
    const others = await Promise.all(["Ada", "Ben", "Cyd", "Dee"].map((displayname) => MatrixUser.create(slug, { displayname })));
    roomId = await me.createRoom({ name: "Team Five", invite: others });
    await Promise.all(others.map((o) => o.api("POST", `/_matrix/client/v3/join/${encodeURIComponent(roomId)}`, {})));
    await me.api("PUT", `/_matrix/client/v3/rooms/${encodeURIComponent(roomId)}/send/m.room.message/lang1`, { msgtype: "m.text", body: "hello team" });
    userData = [email, "Lang Owner", "Lang Works"];
  }, 120_000);

  test.skipIf(!landed)("every screen shows the language with nothing left over, and only its pack is fetched", async () => {
    const pack = await packOf(code);
    const say = (zh: string, en?: string) => shows(pack, zh, en);
    const b = await launch({ locale: "en-US" });
    browsers.push(b);
    const page = b.page;
    const chunks: string[] = [];
    page.on("request", (r) => {
      const m = PACK_CHUNK.exec(new URL(r.url()).pathname);
      if (m) chunks.push(m[1]!);
    });
    const served = servedTexts(page);
    const faults: string[] = [];
    const check = async (where: string) => {
      const text = await shownText(page);
      await served.settled();
      faults.push(...textFaults(where, text, code, [...userData, ...served.texts]));
      faults.push(...(await overflowing(page)).map((o) => `${where}: overflows ${o}`));
    };
    const look = async (where: string) => {
      await check(where);
      await sized(page, NARROW);
      await check(`${where} (narrow)`);
      await sized(page, WIDE);
    };

    await page.goto(`${WEB}/?lang=${code}#/signin`);
    const emailBox = page.getByLabel(say("工作邮箱"));
    await emailBox.waitFor({ timeout: 30_000 });
    expect(await page.evaluate(() => document.documentElement.lang)).toBe(locale);
    await look("sign-in");
    await emailBox.fill(userData[0]!);
    await page.getByRole("button", { name: say("继续"), exact: true }).click();
    const codeBox = page.getByLabel(say("验证码"));
    await codeBox.waitFor();
    await look("e-mail code");
    await codeBox.fill((await testApi<{ code: string }>("GET", `/email-code?email=${encodeURIComponent(userData[0]!)}`)).code);
    await page.locator(`[data-org="${slug}"]`).waitFor({ timeout: 30_000 });
    await look("workspaces");
    await page.locator(`[data-org="${slug}"]`).click();
    await page.waitForSelector("[data-layout]", { timeout: 60_000 });

    await page.getByText("Team Five").first().waitFor({ timeout: 30_000 });
    await look("chat list");
    // The filter tabs keep to one line: a mouse wheel on them scrolls it to its end. The event goes to
    // the strip itself, since a banner arriving above the list can move it from under the pointer.
    const tabs = page.getByRole("tablist", { name: say("会话分组") });
    await tabs.evaluate((el) => el.dispatchEvent(new WheelEvent("wheel", { deltaY: 2000, bubbles: true, cancelable: true })));
    await expect.poll(() => tabs.evaluate((el) => el.scrollLeft + el.clientWidth >= el.scrollWidth - 1), { timeout: 10_000 }).toBe(true);
    await page.evaluate((id) => (location.hash = `#/chat/${encodeURIComponent(id)}`), roomId);
    await page.getByText("hello team").waitFor({ timeout: 30_000 });
    await look("chat");
    for (const [hash, ready] of [["contacts", "[data-contacts]"], ["favorites", "[data-favorites]"], ["work", "[data-testid=workbench]"], ["ai-feed", "[data-testid=feed-stats]"]] as const) {
      await page.evaluate((h) => (location.hash = `#/${h}`), hash);
      await page.locator(ready).first().waitFor({ timeout: 30_000 });
      await look(hash);
      if (hash === "contacts") {
        // Alone in the workspace: the invite card grows with its text, and the rows below it leave its button uncovered.
        const invite = page.getByRole("button", { name: say("邀请同事"), exact: true });
        const uncovered = await invite.evaluate((el) => {
          const box = el.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.bottom - 2);
          return !!hit && el.contains(hit);
        });
        if (!uncovered) faults.push("contacts: the invite button is covered");
      }
    }

    // A group of five in the quick switcher ("5 人" in Japanese).
    await page.keyboard.press("Control+k");
    await page.getByRole("textbox", { name: say("跳转到会话或联系人…") }).fill("Team Five");
    const five = say("{n} 人", "{n} members").replace("{n}", "5");
    if (fiveShown && Object.hasOwn(pack, "{n} 人")) expect(five).toBe(fiveShown);
    await page.locator("[data-quick-switcher]", { hasText: five }).waitFor();
    await page.keyboard.press("Escape");

    // A file's details carry noted texts, shown without their note.
    await page.evaluate(() => (location.hash = "#/drive/s/me"));
    await page.locator(`input[type=file][aria-label="${say("上传文件")}"]`).setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("notes") });
    await page.getByText(say("上传完成"), { exact: true }).waitFor({ timeout: 30_000 });
    await look("drive");
    await page.locator("[role=row] button", { hasText: "notes.txt" }).click();
    if (modified) expect(say("修改｜时间")).toBe(modified);
    await page.locator("dt").getByText(say("修改｜时间"), { exact: true }).waitFor({ timeout: 30_000 });
    await look("file preview");

    await page.evaluate(() => (location.hash = "#/me"));
    await page.locator("[data-me-menu]").waitFor();
    await look("Me menu");
    if (glyphs) {
      // A letter no font has is drawn as a box: each letter of the menu, drawn alone in one of its
      // entries, must look different from a character that no font has.
      const letters = [...new Set(await page.locator("[data-me-menu]").innerText())].filter((c) => c > "\u007f" && /[\p{L}\p{M}]/u.test(c));
      expect(letters.length).toBeGreaterThan(0);
      const entry = page.locator("[data-me-entry]").first();
      const drawn = async (c: string) => {
        await entry.evaluate((el, ch) => (el.textContent = ch), c);
        return entry.screenshot();
      };
      const box = await drawn("\u{E000}");
      const boxes: string[] = [];
      for (const c of letters) if (Buffer.compare(box, await drawn(c)) === 0) boxes.push(c);
      expect(boxes).toEqual([]);
      await page.reload();
      await page.locator("[data-me-menu]").waitFor();
    }
    for (const [hash, zh] of [["profile", "个人资料"], ["notify", "通知"], ["devices", "登录设备"], ["appearance", "外观与语言"], ["about", "关于与更新"], ["ai", "AI 助理"]] as const) {
      await page.evaluate((h) => (location.hash = `#/me/${h}`), hash);
      await page.waitForFunction((title) => document.querySelector("[data-settings-scroll]")?.previousElementSibling?.textContent?.includes(title), say(zh));
      await look(`settings ${hash}`);
    }
    // A noted text shows its translation, without the note.
    await page.evaluate(() => (location.hash = "#/me/about"));
    await page.getByText(say("更新｜标题"), { exact: true }).waitFor();

    for (const tab of ["structure", "admins", "import", "ai", "rules", "audit"]) {
      await page.evaluate((x) => (location.hash = `#/admin/${x}`), tab);
      await page.waitForSelector(`[data-org-console] nav [data-tab="${tab}"][aria-current=page]`, { timeout: 30_000 });
      await look(`admin console ${tab}`);
    }

    await page.goto(`${WEB}/?lang=${code}#/ops`);
    await page.locator("[data-ops-who]").waitFor({ timeout: 30_000 });
    await look("operator console");
    for (const p of ["orgs", "requests", "users", "audit"]) {
      await page.evaluate((x) => (location.hash = `#/ops/${x}`), p);
      await page.locator(`[data-ops-page="${p}"]`).waitFor({ timeout: 30_000 });
      await look(`operator console ${p}`);
    }
    expect(await page.evaluate(() => document.documentElement.lang)).toBe(locale);

    expect(faults).toEqual([]);
    expect([...new Set(chunks)]).toEqual([code]);
  });
});

// A pack that fails, or whose request never ends, leaves the page in English after a bounded wait;
// one that stalled is taken at the next start.
test.skipIf(!existsSync(localeFile("ja"))).each(["fails", "stalls"] as const)("a pack that %s leaves the page in English", async (how) => {
  const b = await launch({ locale: "en-US" });
  browsers.push(b);
  const chunk = /\/assets\/ja-[\w-]{8}\.js$/;
  await b.page.route(chunk, (r) => (how === "fails" ? r.abort() : undefined));
  await b.page.goto(`${WEB}/?lang=ja#/signin`);
  await b.page.getByLabel(english.get("工作邮箱")!).waitFor({ timeout: 30_000 });
  expect(await b.page.getByRole("button", { name: english.get("继续"), exact: true }).count()).toBe(1);
  expect(await b.page.evaluate(() => document.documentElement.lang)).toBe("ja");
  if (how === "stalls") {
    await b.page.unroute(chunk);
    await b.page.reload();
    await b.page.getByLabel(shows(await packOf("ja"), "工作邮箱")).waitFor({ timeout: 30_000 });
  }
});
