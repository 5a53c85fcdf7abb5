// What a person meets on either sync path after a real sign-in: a direct chat a colleague opens
// loses its badge once read; on sliding sync, a connection the homeserver expires, a homeserver that
// stops serving sliding sync and a direct chat whose last messages are mine all keep every message
// and the chat where it belongs.
import { afterEach, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { clearFaults, injectFault, MatrixUser } from "./devstack";
import { signInByPassword } from "./passwordSignIn";
import { COUNTS_FILTER, POSITION_FILTER, REQUEST_MARK, withoutToDevice } from "../core/slidingCounts";

let browser: Browser | undefined;
afterEach(async () => {
  await clearFaults();
  await browser?.close();
  browser = undefined;
});

type Person = MatrixUser & { password: string };

// Signs in by password, as a person does, on the sync path asked for.
async function signedIn(me: Person, sliding: boolean): Promise<Page> {
  browser = await launch();
  await browser.context.addInitScript((on) => localStorage.setItem("dovrask.slidingSync", on ? "1" : "0"), sliding);
  const page = browser.page;
  await signInByPassword(page, me);
  await page.waitForSelector("[data-conversations]", { timeout: 30_000 });
  return page;
}

const listed = (page: Page, room: string) => page.locator(`[data-conversations] [data-room-id="${room}"]`);
// The row's badge and the rail's count as drawn now, null without one.
const badgeOf = (page: Page, room: string) =>
  page.evaluate((id) => document.querySelector(`[data-conversations] [data-room-id="${id}"] [data-badge]`)?.getAttribute("data-badge") ?? null, room);
const railBadge = (page: Page) =>
  page.evaluate(() => {
    const item = [...document.querySelectorAll('nav[aria-label="导航"] button')].find((b) => b.textContent?.includes("消息"));
    return item?.querySelector(".count-badge")?.textContent ?? null;
  });
const joined = async (person: MatrixUser, room: string) => (await person.api<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms")).joined_rooms.includes(room);
const line = (page: Page, text: string) => page.locator("[data-timeline] [data-row-key]", { hasText: text });

test.each([
  ["sliding", true],
  ["classic", false],
])("on %s sync, a direct chat a colleague opens loses its badge and the rail's count once read", async (_, sliding) => {
  const me = await MatrixUser.create("acme", { displayname: "新来的小周" });
  const colleague = await MatrixUser.create("acme", { displayname: "带教的老郑" });
  const page = await signedIn(me, sliding);
  const dm = await colleague.createRoom({ direct: true, invite: [me] });
  // The page takes up a colleague's invitation by itself; the line comes once the chat is open.
  await expect.poll(() => joined(me, dm), { timeout: 20_000 }).toBe(true);
  await colleague.send(dm, "欢迎加入，有事随时找我");
  await expect.poll(() => badgeOf(page, dm), { timeout: 20_000 }).toBe("1");
  await expect.poll(() => railBadge(page)).toBe("1");

  await listed(page, dm).click();
  await line(page, "欢迎加入，有事随时找我").waitFor({ timeout: 20_000 });
  await expect.poll(() => badgeOf(page, dm)).toBe(null);
  await expect.poll(() => railBadge(page)).toBe(null);
});

const SLIDING = "/_matrix/client/unstable/org.matrix.simplified_msc3575/sync";

// The messages of the open chat matching `pattern`, top to bottom: paged back until `oldest` is
// drawn, then read from the top down a half screen at a time (the list draws only the rows in view).
async function readBack(page: Page, pattern: RegExp, oldest: string): Promise<string[]> {
  const timeline = page.locator("[data-timeline]");
  const drawn = () =>
    page.evaluate((source) => {
      const re = new RegExp(source);
      const rows = [...document.querySelectorAll<HTMLElement>("[data-timeline] [data-row-key]")];
      rows.sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
      return rows.flatMap((r) => {
        const text = r.textContent?.match(re)?.[0];
        return text ? [{ key: r.getAttribute("data-row-key")!, text }] : [];
      });
    }, pattern.source);
  await expect.poll(async () => {
    await timeline.evaluate((el) => el.scrollTo(0, 0));
    return (await drawn()).some((d) => d.text === oldest);
  }, { timeout: 30_000 }).toBe(true);
  const order: Array<{ key: string; text: string }> = [];
  for (let i = 0; i < 40; i++) {
    for (const d of await drawn()) if (!order.some((o) => o.key === d.key)) order.push(d);
    const end = await timeline.evaluate((el) => {
      el.scrollBy(0, el.clientHeight / 2);
      return el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
    });
    await page.evaluate(() => new Promise(requestAnimationFrame));
    if (end) {
      for (const d of await drawn()) if (!order.some((o) => o.key === d.key)) order.push(d);
      break;
    }
  }
  return order.map((d) => d.text);
}

const inOrder = (prefix: string, from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `${prefix}${from + i}条`);

test("on sliding sync, a connection the homeserver expires keeps every message of the open and a background chat in order", async () => {
  const me = await MatrixUser.create("acme", { displayname: "出差的小吴" });
  const colleague = await MatrixUser.create("acme", { displayname: "留守的老孙" });
  const open = await colleague.createRoom({ name: "开着的群", invite: [me] });
  const behind = await colleague.createRoom({ name: "后台的群", invite: [me] });
  for (const room of [open, behind]) await me.join(room);
  for (let i = 1; i <= 2; i++) await colleague.send(open, `开着的群第${i}条`);
  await colleague.send(behind, "后台的群第1条");
  const page = await signedIn(me, true);
  await listed(page, behind).click();
  await line(page, "后台的群第1条").waitFor({ timeout: 20_000 });

  // Away: no request gets through, and the chat is opened meanwhile from what the page holds (its
  // history cannot be paged back now). The homeserver forgets the connection meanwhile and refuses
  // the next request that reaches it.
  const client = "**/_matrix/client/**";
  await page.route(client, (route) => route.abort("internetdisconnected"));
  await listed(page, open).click();
  await line(page, "开着的群第2条").waitFor({ timeout: 20_000 });
  await injectFault({ path: SLIDING, user: me.userId, status: 400, errcode: "M_UNKNOWN_POS", times: 1 });
  for (let i = 3; i <= 22; i++) await colleague.send(open, `开着的群第${i}条`);
  for (let i = 2; i <= 6; i++) await colleague.send(behind, `后台的群第${i}条`);
  const refused = page.waitForResponse((res) => res.url().includes(SLIDING) && res.status() === 400, { timeout: 30_000 });
  await page.unroute(client);
  await refused;

  await line(page, "开着的群第22条").waitFor({ timeout: 30_000 });
  expect(await readBack(page, /开着的群第\d+条/, "开着的群第1条")).toEqual(inOrder("开着的群第", 1, 22));
  await listed(page, behind).click();
  await line(page, "后台的群第6条").waitFor({ timeout: 20_000 });
  expect(await readBack(page, /后台的群第\d+条/, "后台的群第1条")).toEqual(inOrder("后台的群第", 1, 6));
});

test("on sliding sync, a homeserver that stops serving it goes on over classic sync in the same run", async () => {
  const me = await MatrixUser.create("acme", { displayname: "值班的小钱" });
  const colleague = await MatrixUser.create("acme", { displayname: "运维的老冯" });
  const room = await colleague.createRoom({ name: "值班群", invite: [me] });
  await me.join(room);
  await colleague.send(room, "交班前的最后一条");
  const page = await signedIn(me, true);
  await listed(page, room).click();
  await line(page, "交班前的最后一条").waitFor({ timeout: 20_000 });

  await injectFault({ path: SLIDING, user: me.userId, status: 404, errcode: "M_UNRECOGNIZED" });
  await page.waitForResponse((res) => res.url().includes(SLIDING) && res.status() === 404, { timeout: 40_000 });
  await colleague.send(room, "切换之后的第一条");
  await line(page, "切换之后的第一条").waitFor({ timeout: 10_000 });
  await expect.poll(() => listed(page, room).locator("[data-preview]").innerText()).toContain("切换之后的第一条");
});

test("on sliding sync, a direct chat a colleague opened whose last messages are mine is a direct chat, and 发消息 opens it", async () => {
  const me = await MatrixUser.create("acme", { displayname: "话多的小陈" });
  const colleague = await MatrixUser.create("acme", { displayname: "话少的老黄" });
  const group = await colleague.createRoom({ name: "两人共在的群", invite: [me] });
  await me.join(group);
  await colleague.send(group, "群里说一句");
  const dm = await colleague.createRoom({ direct: true, invite: [me] });
  await me.join(dm);
  await colleague.send(dm, "在吗");
  // More of mine than the list's rows come with: the colleague's own events lie behind them.
  for (let i = 1; i <= 12; i++) await me.send(dm, `我的第${i}条`);
  const before = (await me.api<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms")).joined_rooms.length;

  const page = await signedIn(me, true);
  await expect.poll(() => listed(page, dm).locator("[data-title]").innerText(), { timeout: 20_000 }).toBe("话少的老黄");
  // Listed with the direct chats, not with the groups.
  for (const [filter, shown] of [["dm", [1, 0]], ["group", [0, 1]]] as const) {
    await page.locator(`[data-filter="${filter}"]`).click();
    await expect.poll(() => Promise.all([listed(page, dm).count(), listed(page, group).count()])).toEqual(shown);
  }
  await page.locator('[data-filter="all"]').click();

  await listed(page, group).click();
  await line(page, "群里说一句").locator(".msg-row span[style*=pointer]").first().click();
  await page.locator("[data-person-card]").getByRole("button", { name: "发消息" }).click();
  await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash))).toBe(`#/chat/${dm}`);
  await line(page, "我的第12条").waitFor({ timeout: 20_000 });
  expect((await me.api<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms")).joined_rooms.length).toBe(before);
});

// The counts poller's classic sync beside sliding sync, as the homeserver answers it: from its
// positions, the device's to-device messages are left for sliding sync's to-device extension.
test("the counts poller's requests leave the device's to-device messages to sliding sync", async () => {
  const me = await MatrixUser.create("acme");
  const colleague = await MatrixUser.create("acme");
  const counts = async (filter: object, since?: string) => {
    const q = new URLSearchParams({ timeout: "0", filter: JSON.stringify({ ...filter, [REQUEST_MARK]: Math.random() }), ...(since ? { since: withoutToDevice(since) } : {}) });
    return me.api<{ next_batch: string }>("GET", `/_matrix/client/v3/sync?${q}`);
  };
  let since = (await counts(POSITION_FILTER)).next_batch;
  for (let n = 1; n <= 2; n++) {
    await colleague.api("PUT", `/_matrix/client/v3/sendToDevice/com.dovrask.probe/probe-${Date.now()}-${n}`, { messages: { [me.userId]: { [me.deviceId]: { n } } } });
    // Two requests after each: the second one names the position the first handed the message with.
    for (let i = 0; i < 2; i++) since = (await counts(COUNTS_FILTER, since)).next_batch;
  }
  const sliding = await me.api<{ extensions?: { to_device?: { events?: Array<{ content: { n: number } }> } } }>(
    "POST", `${SLIDING}?timeout=0`, { lists: {}, extensions: { to_device: { enabled: true } } },
  );
  expect(sliding.extensions?.to_device?.events?.map((e) => e.content.n)).toEqual([1, 2]);
});
