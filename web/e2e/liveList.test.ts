// The conversation list stays live after a sign-in in the same page, with no reload: by e-mail code
// and by password, then in a second workspace joined from the rail, after switching back and again.
import { afterEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { typeEmailAndCode } from "./emailCode";
import { clearFaults, CloudUser, injectFault, MatrixUser, uniqueEmail, WEB } from "./devstack";
import { savedListRows, signInPages } from "./signedIn";

let browser: Browser | undefined;
afterEach(async () => {
  await clearFaults();
  await browser?.close();
  browser = undefined;
});

interface Workspace {
  slug: string;
  me: MatrixUser;
  // A colleague who writes and invites while the page watches.
  colleague: MatrixUser;
  rooms: string[];
  // Every room of the test's own, invitations included: the workspace's default group is in the
  // list too, and people other files make join it at any time, which moves it up.
  own: Set<string>;
  checks: number;
}

// Room creation is rate-limited per user (a burst of 10), so several colleagues make the rooms.
async function withRooms(slug: string, me: MatrixUser, count: number): Promise<Workspace> {
  const colleague = await MatrixUser.create(slug, { displayname: `${slug} 同事` });
  const makers = [await MatrixUser.create(slug), await MatrixUser.create(slug), await MatrixUser.create(slug)];
  // The rooms are made all at once; their messages then go in order, so the list's order is theirs.
  const rooms = await Promise.all(
    Array.from({ length: count }, async (_, i) => {
      const room = await makers[i % makers.length]!.createRoom({ name: `${slug} 群 ${i}`, invite: [me, colleague] });
      await me.join(room);
      await colleague.join(room);
      return room;
    }),
  );
  for (const [i, room] of rooms.entries()) await makers[i % makers.length]!.send(room, `${slug} 第 ${i} 个群`);
  return { slug, me, colleague, rooms, own: new Set(rooms), checks: 0 };
}

const row = (page: Page, room: string) => page.locator(`[data-conversations] [data-room-id="${room}"]`);
const rail = (page: Page) => page.locator('nav[aria-label="企业空间"] button');

// The room of the row drawn first among the test's own.
const topRoom = (page: Page, ws: Workspace) =>
  page.evaluate((own) => {
    const drawn = [...document.querySelectorAll<HTMLElement>("[data-conversations] .conv-row")].filter((r) => own.includes(r.getAttribute("data-room-id") ?? ""));
    drawn.sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top));
    return drawn[0]?.getAttribute("data-room-id") ?? null;
  }, [...ws.own]);

// What a person sees without reloading: a colleague's message brings its room to the top, and a
// group and a direct chat they are invited to, neither with a message yet, both appear.
async function listIsLive(page: Page, ws: Workspace): Promise<void> {
  const n = ++ws.checks;
  // The newest of the first rooms stays near the top, so it is drawn once the list is there.
  await row(page, ws.rooms.at(-1)!).waitFor({ timeout: 30_000 });
  // First the 15th room, then others further down.
  const older = ws.rooms[(14 + 3 * (n - 1)) % ws.rooms.length]!;
  expect(await topRoom(page, ws)).not.toBe(older);
  await ws.colleague.send(older, `第 ${n} 轮的消息`);
  await expect.poll(() => topRoom(page, ws), { timeout: 10_000 }).toBe(older);

  const group = await ws.colleague.createRoom({ name: `新群 ${n}`, invite: [ws.me] });
  const direct = await ws.colleague.createRoom({ direct: true, invite: [ws.me] });
  ws.own.add(group).add(direct);
  await expect.poll(() => row(page, group).count(), { timeout: 10_000 }).toBe(1);
  await expect.poll(() => row(page, direct).count(), { timeout: 10_000 }).toBe(1);
  await expect.poll(() => row(page, direct).textContent()).toContain(`${ws.slug} 同事`);
}

async function switchTo(page: Page, index: number): Promise<void> {
  await rail(page).nth(index).click();
  await expect.poll(() => rail(page).nth(index).getAttribute("data-current"), { timeout: 30_000 }).toBe("true");
}

async function signInByPassword(page: Page, person: MatrixUser & { password: string }): Promise<void> {
  await page.getByLabel("账号").fill(person.userId.slice(1).split(":")[0]!);
  await page.getByLabel("密码").fill(person.password);
  await page.getByRole("button", { name: "修改" }).click();
  await page.getByLabel("服务器地址").fill(person.homeserver);
  await page.getByRole("button", { name: "登录", exact: true }).click();
}

describe("the conversation list after a sign-in in the same page", () => {
  test("signed in by e-mail code, then in a second workspace, switched back and again", async () => {
    const email = uniqueEmail("live");
    const cloud = await CloudUser.signIn(email, "新同事");
    await (await CloudUser.as("admin@beta.example")).api("POST", "/orgs/beta/invites", { kind: "email", emails: [email] });
    const acme = await withRooms("acme", await cloud.enter("acme"), 20);
    const beta = await withRooms("beta", await cloud.enter("beta"), 6);

    browser = await launch();
    const page = browser.page;
    await page.goto(`${WEB}/#/signin`);
    await typeEmailAndCode(page, email);
    await page.locator('[data-org="acme"]').click();
    await page.waitForSelector("[data-layout]", { timeout: 30_000 });
    await listIsLive(page, acme);

    // A second workspace from the rail's ＋, by e-mail again: the cloud session is already here.
    await page.locator('a[title="添加企业空间"]').click();
    await page.getByRole("button", { name: "邮箱登录 / 创建企业空间" }).click();
    await page.getByRole("button", { name: /^加入已有空间/ }).click();
    await page.locator('[data-org="beta"]').click();
    await expect.poll(() => rail(page).count(), { timeout: 30_000 }).toBe(2);
    await expect.poll(() => rail(page).nth(1).getAttribute("data-current"), { timeout: 30_000 }).toBe("true");
    await listIsLive(page, beta);

    await switchTo(page, 0);
    await listIsLive(page, acme);
    await switchTo(page, 1);
    await listIsLive(page, beta);
  });

  test("signed in by password in a fresh profile, then in a second workspace, switched back and again", async () => {
    const person = await MatrixUser.create("acme", { displayname: "密码同事" });
    const betaPerson = await MatrixUser.create("beta", { displayname: "密码同事" });
    const acme = await withRooms("acme", person, 20);
    const beta = await withRooms("beta", betaPerson, 6);

    browser = await launch();
    const page = browser.page;
    await page.goto(`${WEB}/#/password`);
    await signInByPassword(page, person);
    await page.waitForSelector("[data-layout]", { timeout: 30_000 });
    await listIsLive(page, acme);

    // Without a cloud session the rail is not drawn yet: the add-workspace page by its address.
    await page.evaluate(() => (location.hash = "#/onboard"));
    await page.getByRole("button", { name: "账号密码登录" }).click();
    await signInByPassword(page, betaPerson);
    await expect.poll(() => rail(page).count(), { timeout: 30_000 }).toBe(2);
    await expect.poll(() => rail(page).nth(1).getAttribute("data-current"), { timeout: 30_000 }).toBe("true");
    await listIsLive(page, beta);

    await switchTo(page, 0);
    await listIsLive(page, acme);
    await switchTo(page, 1);
    await listIsLive(page, beta);
  });
});

describe("the conversation list saved from the last run", () => {
  test("a reload draws it before the homeserver answers, then the live list takes over and follows messages", async () => {
    const person = await MatrixUser.create("acme", { displayname: "缓存同事" });
    const ws = await withRooms("acme", person, 30);
    browser = await launch();
    const page = browser.page;
    await signInPages(browser, person);
    // When the first conversation row appeared, whether it came from the saved list, and when the first sync answered.
    await browser.context.addInitScript(() => {
      const w = window as unknown as { __firstRow: unknown; __syncAt: number };
      new PerformanceObserver((entries, obs) => {
        const sync = entries.getEntries().find((e) => /\/_matrix\/client\/(v3|unstable\/org\.matrix\.simplified_msc3575)\/sync/.test(e.name));
        if (!sync) return;
        obs.disconnect();
        w.__syncAt = performance.timeOrigin + (sync as PerformanceResourceTiming).responseEnd;
      }).observe({ type: "resource" });
      const seen = new MutationObserver(() => {
        const row = document.querySelector("[data-conversations] .conv-row");
        if (!row) return;
        seen.disconnect();
        const list = row.closest("[data-conversations]")!;
        w.__firstRow = { at: Date.now(), saved: list.hasAttribute("data-saved-list"), room: row.getAttribute("data-room-id") };
      });
      seen.observe(document, { childList: true, subtree: true });
    });
    await page.goto(`${WEB}/#/`);
    await row(page, ws.rooms.at(-1)!).waitFor({ timeout: 30_000 });
    await expect.poll(() => savedListRows(page, person.userId), { timeout: 20_000 }).toBe(ws.rooms.length);

    // The homeserver is slow to answer the next start: its versions and its first sync are held back.
    await injectFault({ path: "/_matrix/client/versions", user: person.userId, delay_ms: 8_000, times: 1 });
    await injectFault({ path: "/_matrix/client/v3/sync", user: person.userId, delay_ms: 8_000, times: 1 });
    await injectFault({ path: "/_matrix/client/unstable/org.matrix.simplified_msc3575/sync", user: person.userId, delay_ms: 8_000, times: 1 });
    await page.reload();
    await page.waitForSelector("[data-conversations][data-saved-list] .conv-row", { timeout: 20_000 });
    const first = await page.evaluate(() => (window as unknown as { __firstRow: { at: number; saved: boolean; room: string } }).__firstRow);
    expect(first).toMatchObject({ saved: true, room: ws.rooms.at(-1) });
    expect(await row(page, ws.rooms.at(-2)!).count()).toBe(1);
    // The page around it comes up with the unread figure saved with the list.
    await page.waitForFunction(() => !!document.querySelector("[data-saved-list]") && /\d/.test(document.querySelector('nav[aria-label="导航"] button[aria-current="page"]')?.textContent ?? ""), undefined, { timeout: 20_000 });

    // Then the client's own list replaces it, and a message still brings its room to the top.
    await page.waitForSelector("[data-conversations]:not([data-saved-list]) .conv-row", { timeout: 60_000 });
    const syncAt = await page.waitForFunction(() => (window as unknown as { __syncAt?: number }).__syncAt, undefined, { timeout: 60_000 });
    expect(first.at).toBeLessThan((await syncAt.jsonValue()) as number);
    await listIsLive(page, ws);
  });
});
