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

async function withRecord(role: "super" | "sub") {
  const [admin, worker] = await Promise.all([MatrixUser.create("beta", { displayname: "审计管理员" }), MatrixUser.create("beta")]);
  await testApi("POST", "/orgs/beta/directory", { depts: [{ id: "hq", name: "总部" }], people: [{ mxid: worker.userId, depts: ["hq"] }] });
  await testApi("POST", "/orgs/beta/admins", { admins: [role === "super" ? { user_id: admin.userId, role } : { user_id: admin.userId, role, scope: ["hq"], perms: ["audit", "import"] }] });
  const run = `审计${Date.now()}`;
  const pre = await admin.gateway<{ id: string }>("POST", "/directory/manage/import/preview", { table: [["账号", "职位"], [worker.userId, run]], filename: `${run}.csv` });
  await admin.gateway("POST", `/directory/manage/import/${pre.body.id}/apply`, { skip_errors: false });
  browser = await launch();
  await signInPages(browser, admin);
  const requests: URL[] = [];
  browser.page.on("request", (r) => {
    if (r.url().includes("/manage/audit")) requests.push(new URL(r.url()));
  });
  await browser.page.goto(`${WEB}/#/admin/audit`);
  return { page: browser.page, run, requests };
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
