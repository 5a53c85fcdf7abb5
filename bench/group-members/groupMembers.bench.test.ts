// The group panel's members page in Chromium over a group of QEVO_BENCH_MEMBERS joined members
// (default 5,000): opening the page, and the time per key while filtering it.
import { afterAll, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "../../web/e2e/browser";
import { MatrixUser, WEB } from "../../web/e2e/devstack";
import { frames, keysTimed, median } from "../frames";
import { inBatches } from "../seedRooms";

const MEMBERS = Number(process.env.QEVO_BENCH_MEMBERS ?? 5000);
const SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢";
const GIVEN = "伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华建国文辉力鹏宇浩然晨阳欣怡子涵梓轩";

let browser: Browser | undefined;
afterAll(() => browser?.close());

async function seed(): Promise<{ me: MatrixUser; room: string }> {
  const me = await MatrixUser.create("acme", { displayname: "测评用户" });
  const { room_id } = await me.api<{ room_id: string }>("POST", "/_matrix/client/v3/createRoom", { name: "五千人群", preset: "public_chat" });
  await inBatches(Array.from({ length: MEMBERS - 1 }, (_, i) => i), 20, async (i) => {
    const u = await MatrixUser.create("acme", { displayname: SURNAMES[i % SURNAMES.length]! + GIVEN[(i * 7) % GIVEN.length]! + (i % 3 ? GIVEN[(i * 13) % GIVEN.length]! : "") });
    await u.join(room_id);
  });
  return { me, room: room_id };
}

// From the panel's opening event to the frame after the first member rows are in the page.
function openTimed(page: Page, room: string): Promise<number> {
  return page.evaluate(
    (room) =>
      new Promise<number>((done) => {
        const start = performance.now();
        window.dispatchEvent(new CustomEvent("dovrask:group-panel", { detail: { roomId: room, page: "members" } }));
        const check = () => {
          if (document.querySelector("[data-members-page] [data-member]")) requestAnimationFrame(() => done(performance.now() - start));
          else requestAnimationFrame(check);
        };
        check();
      }),
    room,
  );
}


const round = (x: number) => Math.round(x * 10) / 10;

test(`members page of a group of ${MEMBERS}`, async () => {
  const t0 = Date.now();
  const { me, room } = await seed();
  console.log(`seeded ${MEMBERS} members in ${Math.round((Date.now() - t0) / 1000)} s`);
  browser = await launch();
  const record = { userId: me.userId, deviceId: me.deviceId, homeserver: me.homeserver, accessToken: me.token, org: { slug: "acme", name: "Acme 科技" } };
  await browser.context.addInitScript((r) => {
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
  }, record);
  const page = browser.page;
  await page.goto(`${WEB}/#/chat/${encodeURIComponent(room)}`);
  await page.locator(`[data-chat-view="${room}"]`).waitFor({ timeout: 60_000 });
  const first = await openTimed(page, room);
  // The member list is loaded now; later openings draw from memory.
  await page.waitForFunction((n) => document.querySelectorAll("[data-members-page] [data-member]").length >= Math.min(100, n), MEMBERS, { timeout: 120_000 });
  const again: number[] = [];
  for (let i = 0; i < 5; i++) {
    await page.locator("[data-group-panel] [aria-label=关闭]").click();
    again.push(await openTimed(page, room));
  }
  const keys: number[] = [];
  for (const q of ["wang", "王伟", "zhang"]) {
    keys.push(...(await keysTimed(page, "[data-members-page] input", q)));
    await page.locator("[data-members-page] input").fill("");
  }
  const k = frames(keys);
  console.log(JSON.stringify({ members: MEMBERS, firstOpenMs: round(first), openMedianMs: round(median(again)), keyP50Ms: round(k.p50), keyP95Ms: round(k.p95), keyMaxMs: round(k.max) }));
  expect(again).toHaveLength(5);
});
