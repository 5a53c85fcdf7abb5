// The contacts page in Chromium with 10,000 people in 300 departments, set through the directory's
// test switch: the first draw of "all", the time per key while searching, and frame times while
// scrolling the list.
import { afterAll, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "../../web/e2e/browser";
import { MatrixUser, testApi, WEB } from "../../web/e2e/devstack";
import { frames, keysTimed, median, scrollFrames } from "../frames";

const PEOPLE = Number(process.env.QEVO_BENCH_PEOPLE ?? 10_000);
const DEPTS = 300;
const SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤";
const GIVEN = "伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华建国文辉力鹏宇浩然晨阳欣怡子涵梓轩";

let browser: Browser | undefined;
afterAll(() => browser?.close());

const round = (x: number) => Math.round(x * 10) / 10;

async function seed(): Promise<MatrixUser> {
  const me = await MatrixUser.create("acme", { displayname: "测评用户" });
  const server = me.userId.split(":")[1];
  const depts = Array.from({ length: DEPTS }, (_, i) => ({ id: `d${i}`, name: `部门${i}`, parent_id: i < 20 ? "" : `d${i % 20}` }));
  const people = Array.from({ length: PEOPLE }, (_, i) => ({
    mxid: `@b${i}:${server}`,
    name: SURNAMES[i % SURNAMES.length]! + GIVEN[(i * 7) % GIVEN.length]! + (i % 3 ? GIVEN[(i * 13) % GIVEN.length]! : ""),
    depts: [`d${i % DEPTS}`],
    ...(i % 10 === 0 ? { title: "工程师" } : {}),
  }));
  people.push({ mxid: me.userId, name: "测评用户", depts: ["d0"] });
  await testApi("POST", "/orgs/acme/directory", { depts, people });
  return me;
}

// From the route change to the frame after the first person rows are in the page.
function drawTimed(page: Page): Promise<number> {
  return page.evaluate(
    () =>
      new Promise<number>((done) => {
        const start = performance.now();
        location.hash = "#/contacts";
        const check = () => {
          if (document.querySelector("[data-row-kind=person]")) requestAnimationFrame(() => done(performance.now() - start));
          else requestAnimationFrame(check);
        };
        check();
      }),
  );
}

test("contacts page with 10,000 people in 300 departments", async () => {
  const me = await seed();
  browser = await launch();
  const record = { userId: me.userId, deviceId: me.deviceId, homeserver: me.homeserver, accessToken: me.token, org: { slug: "acme", name: "Acme 科技" } };
  await browser.context.addInitScript((r) => {
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
  }, record);
  const page = browser.page;
  await page.goto(`${WEB}/#/`);
  await page.waitForSelector("[data-conversations]", { timeout: 60_000 });

  const first = await drawTimed(page);
  await page.locator("[data-row-kind=head]", { hasText: /全部成员 · \d{4,}/ }).waitFor({ timeout: 60_000 });
  const again: number[] = [];
  for (let i = 0; i < 5; i++) {
    await page.evaluate(() => (location.hash = "#/chat"));
    await page.waitForSelector("[data-conversations]");
    again.push(await drawTimed(page));
  }
  const keys = [...(await keysTimed(page, "input[type=search]", "wangwei")), ...(await keysTimed(page, "input[type=search]", "王伟")), ...(await keysTimed(page, "input[type=search]", "工程"))];
  await page.locator("input[type=search]").fill("");
  await page.waitForSelector("[data-row-kind=person]");
  const scroll = await scrollFrames(page, "[data-contacts-list]", 120, 600);

  const result = { people: PEOPLE, depts: DEPTS, firstDrawMs: round(first), cachedDrawMedianMs: round(median(again)), keys: frames(keys), scroll: frames(scroll) };
  console.log("[bench] contacts", JSON.stringify(result));
  expect(keys.length).toBeGreaterThan(0);
});
