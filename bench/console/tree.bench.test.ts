// The console's department tree in Chromium with 2,000 departments (20 top-level, each with ten
// sub-departments of up to nine more): the time per key while filtering it.
import { afterAll, expect, test } from "vitest";
import { launch, type Browser } from "../../web/e2e/browser";
import { MatrixUser, testApi, WEB } from "../../web/e2e/devstack";
import { frames, keysTimed } from "../frames";

const NAMES = ["研发", "产品", "设计", "市场", "销售", "财务", "法务", "运营", "客服", "行政"];

let browser: Browser | undefined;
afterAll(() => browser?.close());

test("filtering a tree of 2,000 departments", async () => {
  const me = await MatrixUser.create("beta", { displayname: "测评管理员" });
  const depts: Array<{ id: string; name: string; parent_id?: string }> = [];
  for (let a = 0; a < 20; a++) {
    depts.push({ id: `a${a}`, name: `${NAMES[a % 10]}中心${a}` });
    for (let b = 0; b < 10; b++) {
      depts.push({ id: `a${a}b${b}`, name: `${NAMES[b]}部${a}-${b}`, parent_id: `a${a}` });
      for (let c = 0; c < 9; c++) depts.push({ id: `a${a}b${b}c${c}`, name: `${NAMES[(b + c) % 10]}组${a}-${b}-${c}`, parent_id: `a${a}b${b}` });
    }
  }
  // Leaves come last, so the cut leaves no department without its parent.
  depts.length = 2000;
  await testApi("POST", "/orgs/beta/directory", { depts });
  await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: me.userId, role: "super" }] });
  browser = await launch();
  const record = { userId: me.userId, deviceId: me.deviceId, homeserver: me.homeserver, accessToken: me.token };
  await browser.context.addInitScript((r) => {
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
  }, record);
  const page = browser.page;
  await page.goto(`${WEB}/#/admin/structure`);
  await page.waitForSelector("[data-dept=a19]", { timeout: 60_000 });
  const box = "input[aria-label=搜索部门]";
  const runs: Record<string, number[]> = {};
  // A narrow query, one that opens a few hundred rows, and one that opens about half the tree.
  for (const q of ["组7-3-1", "设计组1", "研发"]) {
    runs[q] = await keysTimed(page, box, q);
    await page.locator(box).fill("");
  }
  const all = Object.values(runs).flat();
  const result = { depts: depts.length, perQuery: Object.fromEntries(Object.entries(runs).map(([q, xs]) => [q, frames(xs)])), keys: frames(all) };
  console.log("[bench] console tree", JSON.stringify(result));
  expect(all.length).toBeGreaterThan(0);
});
