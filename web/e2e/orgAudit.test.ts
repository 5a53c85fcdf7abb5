// The audit log tab in Chromium against the stand-in: records of real console writes, the period
// and search filters as the requests carry them, and the CSV export of the same selection.
import { afterEach, expect, test } from "vitest";
import { launch, type Browser } from "./browser";
import { MatrixUser, testApi, WEB } from "./devstack";
import { signInPages } from "./signedIn";

let browser: Browser | undefined;
afterEach(async () => {
  await browser?.close();
  browser = undefined;
});

async function withRecord(role: "super" | "sub", opts: { timezoneId?: string; now?: Date; writes?: number } = {}) {
  const [admin, worker] = await Promise.all([MatrixUser.create("beta", { displayname: "审计管理员" }), MatrixUser.create("beta")]);
  await testApi("POST", "/orgs/beta/directory", { depts: [{ id: "hq", name: "总部" }], people: [{ mxid: worker.userId, depts: ["hq"] }, { mxid: admin.userId, depts: ["hq"] }] });
  await testApi("POST", "/orgs/beta/admins", { admins: [role === "super" ? { user_id: admin.userId, role } : { user_id: admin.userId, role, scope: ["hq"], perms: ["audit", "import"] }] });
  const run = `审计${Date.now()}`;
  const pre = await admin.gateway<{ id: string }>("POST", "/directory/manage/import/preview", { table: [["账号", "职位"], [worker.userId, run]], filename: `${run}.csv` });
  await admin.gateway("POST", `/directory/manage/import/${pre.body.id}/apply`, { skip_errors: false });
  // Saving the unchanged admin list is a write of its own: a cheap way to fill pages of records.
  for (let i = 0; i < (opts.writes ?? 0); i++) {
    const list = (await admin.gateway<{ admins: Array<{ user_id: string; role: string; scope: string[]; perms: string[]; builtin: boolean }>; version: string }>("GET", "/directory/manage/admins")).body;
    const admins = list.admins.filter((a) => !a.builtin).map(({ user_id, role, scope, perms }) => ({ user_id, role, scope, perms }));
    const put = await admin.gateway("PUT", "/directory/manage/admins", { admins, version: list.version });
    expect([put.status, put.body]).toEqual([200, expect.anything()]);
  }
  browser = await launch({ timezoneId: opts.timezoneId });
  if (opts.now) await browser.page.clock.setFixedTime(opts.now);
  await signInPages(browser, admin);
  const requests: URL[] = [];
  browser.page.on("request", (r) => {
    if (r.url().includes("/manage/audit")) requests.push(new URL(r.url()));
  });
  await browser.page.goto(`${WEB}/#/admin/audit`);
  return { page: browser.page, run, requests, admin };
}

test("periods, search and export carry the filters; the record of an import shows", async () => {
  const { page, run, requests } = await withRecord("super");
  await page.locator("[data-audit-item]").filter({ hasText: run }).waitFor();
  expect(await page.locator("[data-audit-item]").filter({ hasText: run }).innerText()).toContain("审计管理员");

  const before = Date.now();
  await page.getByLabel("时间范围").selectOption("365");
  await expect.poll(() => requests.length).toBeGreaterThan(0);
  const from = Number(requests.at(-1)!.searchParams.get("from"));
  expect(from).toBeGreaterThanOrEqual(before - 31_536_000_000);
  expect(from).toBeLessThanOrEqual(Date.now() - 31_536_000_000);

  const search = page.getByLabel("搜索审计");
  await search.pressSequentially(run.slice(0, 4));
  await expect.poll(() => requests.at(-1)!.searchParams.get("q")).toBe(run.slice(0, 4));
  await page.locator("[data-audit-item]").filter({ hasText: run }).waitFor();
  await search.fill("");
  await expect.poll(() => requests.at(-1)!.searchParams.get("q")).toBeNull();

  await page.getByLabel("类别").selectOption("org");
  await expect.poll(() => requests.at(-1)!.searchParams.get("source")).toBe("org");
  const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "导出 CSV" }).click()]);
  expect(download.suggestedFilename()).toBe(`审计日志-${new Date().toISOString().slice(0, 10)}.csv`);
  const csv = requests.at(-1)!;
  expect(csv.searchParams.get("format")).toBe("csv");
  expect(csv.searchParams.get("limit")).toBe("10000");
  expect(csv.searchParams.get("source")).toBe("org");
  expect(csv.searchParams.has("before")).toBe(false);
});

test("a sub-admin with audit gets no category select and sends no source", async () => {
  const { page, run, requests } = await withRecord("sub");
  await page.locator("[data-audit-item]").filter({ hasText: run }).waitFor();
  expect(await page.getByLabel("类别").count()).toBe(0);
  expect(requests.length).toBeGreaterThan(0);
  expect(requests.every((u) => !u.searchParams.has("source"))).toBe(true);
});

test("far from UTC just after midnight: rows in local time, the file named by the UTC date; earlier pages load on request", async () => {
  const real = new Date();
  // 20:00 UTC is 04:00 the next day in Shanghai, so the two dates differ.
  const now = new Date(`${real.toISOString().slice(0, 10)}T20:00:00Z`);
  if (now < real) now.setUTCDate(now.getUTCDate() + 1);
  const { page, requests, admin } = await withRecord("super", { timezoneId: "Asia/Shanghai", now, writes: 101 });
  await page.locator("[data-audit-item]").first().waitFor();
  const latest = (await admin.gateway<{ items: Array<{ at: string | number }> }>("GET", "/directory/manage/audit?limit=1")).body.items[0]!;
  const local = new Intl.DateTimeFormat("sv-SE", { timeZone: "Asia/Shanghai", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" }).format(new Date(latest.at));
  expect(await page.locator("[data-audit-item]").first().innerText()).toContain(local);
  const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "导出 CSV" }).click()]);
  expect(download.suggestedFilename()).toBe(`审计日志-${now.toISOString().slice(0, 10)}.csv`);

  expect(await page.locator("[data-audit-item]").count()).toBe(100);
  await page.getByRole("button", { name: "加载更早的" }).click();
  await expect.poll(() => page.locator("[data-audit-item]").count()).toBeGreaterThan(100);
  const earlier = requests.filter((u) => u.searchParams.has("before"));
  expect(earlier).toHaveLength(1);
  const ids = await page.locator("[data-audit-item]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-audit-item")));
  expect(new Set(ids).size).toBe(ids.length);
});
