// Bulk import in the admin console, in Chromium against the stand-in: the template it offers,
// a hostile file through the upload box, a roster with error rows skipped, applied and undone, a
// sub-admin held to their scope, and a preview applied after someone else's edit.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, expect, test } from "vitest";
import { launch, type Browser } from "./browser";
import { CloudUser, MatrixUser, testApi, uniqueEmail, WEB } from "./devstack";
import { openpyxlPython, runPython } from "./openpyxl";
import { openSignedIn } from "./signedIn";
import { zip } from "./zipFixture";

let browser: Browser | undefined;
afterEach(async () => {
  await browser?.close();
  browser = undefined;
});

async function importer() {
  const [admin, a, b, other] = await Promise.all([MatrixUser.create("beta", { displayname: "导入员" }), MatrixUser.create("beta", { displayname: "甲" }), MatrixUser.create("beta", { displayname: "乙" }), MatrixUser.create("beta")]);
  await testApi("POST", "/orgs/beta/directory", {
    depts: [{ id: "hq", name: "总部" }],
    people: [{ mxid: a.userId, title: "工程师", depts: ["hq"] }, { mxid: b.userId, depts: ["hq"] }],
  });
  await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: admin.userId, role: "sub", scope: ["hq"], perms: ["import"] }] });
  browser = await openSignedIn(admin, "#/admin/import", "text=选择文件");
  return { page: browser.page, admin, a, b, other };
}

const fileInput = "[data-upload] input[type=file]";

test("the Excel template opens in openpyxl with the members sheet's first row bold and frozen", async () => {
  const { page } = await importer();
  await page.getByText("账号 *").waitFor();
  const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "下载 Excel 模板" }).click()]);
  expect(download.suggestedFilename()).toBe("组织架构导入模板.xlsx");
  // openpyxl goes by the file name's extension.
  const dir = mkdtempSync(join(tmpdir(), "qevo-template-"));
  try {
    const file = join(dir, "template.xlsx");
    await download.saveAs(file);
    const py = await openpyxlPython();
    const script = `import json, sys, openpyxl
wb = openpyxl.load_workbook(json.loads(sys.argv[1]))
ws = wb.worksheets[0]
print(json.dumps({"sheets": wb.sheetnames, "freeze": ws.freeze_panes, "bold": all(c.font.b for c in ws[1]), "header": [c.value for c in ws[1]], "rows": ws.max_row, "widths": [ws.column_dimensions[k].width for k in "ABCDEFGHIJ"], "notes": wb.worksheets[1].column_dimensions["B"].width}))`;
    const got = JSON.parse(await runPython(py, script, file));
    expect(got).toMatchObject({ sheets: ["成员", "填写说明"], freeze: "A2", bold: true, rows: 3, widths: [14, 22, 10, 30, 14, 12, 10, 10, 12, 12], notes: 80 });
    expect(got.header.slice(0, 3)).toEqual(["账号*", "邮箱", "姓名"]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("a corrupted workbook through the upload box gives its text and the page stays usable", async () => {
  const { page, a } = await importer();
  const good = zip([{ name: "xl/worksheets/sheet1.xml", data: Buffer.from(`<worksheet><sheetData><row><c t="inlineStr"><is><t>账号</t></is></c><c t="inlineStr"><is><t>职位</t></is></c></row><row><c t="inlineStr"><is><t>${a.userId}</t></is></c><c t="inlineStr"><is><t>架构师</t></is></c></row></sheetData></worksheet>`), method: 0 }]);
  const bad = Buffer.from(good);
  bad[120] ^= 0x55;
  for (const [name, bytes, text] of [
    ["roster.xlsx", bad, "Excel 文件已损坏"],
    ["roster.xlsx", Buffer.from("账号,职位"), "不是有效的 Excel 文件（.xlsx）"],
    ["old.XLS", Buffer.from("\xD0\xCF\x11\xE0"), "不支持旧版 .xls，请在 Excel 里另存为 .xlsx 或 CSV"],
    ["empty.csv", Buffer.from("账号,职位\n , \n"), "表格里没有数据行（第一行是表头）"],
  ] as const) {
    await page.setInputFiles(fileInput, { name, mimeType: "application/octet-stream", buffer: bytes });
    await expect.poll(() => page.locator("[data-upload] [role=alert]").innerText()).toBe(text);
  }
  await page.setInputFiles(fileInput, { name: "roster.xlsx", mimeType: "application/octet-stream", buffer: good });
  await page.locator("[data-import-preview]").waitFor();
  expect(await page.locator("[data-import-preview] [data-line='2']").innerText()).toContain("架构师");
});

test("error rows are skipped, the rest applied for everyone, then undone from the result", async () => {
  const { page, a, b, other } = await importer();
  const csv = ["账号,姓名,职位,部门", `${a.userId},甲,架构师,总部/平台组`, `${b.userId},乙,测试,总部`, "@nobody:beta.qevo.localhost,,x,", `${a.userId},,重复,`].join("\n");
  await page.setInputFiles(fileInput, { name: "roster.csv", mimeType: "text/csv", buffer: Buffer.from(csv) });
  await page.locator("[data-import-preview]").waitFor();
  // Errors first: the filter starts there when there are any.
  expect(await page.locator("[data-import-preview] [aria-selected=true]").innerText()).toBe("有错误 2");
  expect(await page.locator("[data-import-preview] tbody tr").count()).toBe(2);
  const go = page.getByRole("button", { name: "导入（更新 2 人）" });
  expect(await go.isDisabled()).toBe(true);
  await page.getByText("跳过 2 行错误，只导入正确的 2 行").click();
  await go.click();
  await page.locator("[data-import-result]").getByText("更新了 2 人，新建部门 总部/平台组，跳过 2 行错误。").waitFor();
  await page.locator("[data-import-history] [data-import-record]").first().getByText("已导入").waitFor();

  // Another member's directory shows the new titles and department.
  const people = async () => (await other.gateway<{ people: Array<{ u: string; t: string }> }>("GET", "/directory/people")).body.people;
  expect((await people()).find((p) => p.u === a.userId)?.t).toBe("架构师");
  expect((await people()).find((p) => p.u === b.userId)?.t).toBe("测试");

  // Escape cancels the confirmation only; the console stays open under it.
  await page.getByRole("button", { name: "撤销这次导入" }).click();
  await page.locator("[role=alertdialog]").waitFor();
  await page.keyboard.press("Escape");
  await page.locator("[role=alertdialog]").waitFor({ state: "detached" });
  expect(await page.locator("[data-org-console]").count()).toBe(1);
  await page.getByRole("button", { name: "撤销这次导入" }).click();
  await page.locator("[role=alertdialog]").getByRole("button", { name: "撤销" }).click();
  await page.getByText("已撤销，恢复了 2 人的资料").waitFor();
  await page.locator("[data-import-history] [data-import-record]").first().getByText("已撤销").waitFor();
  expect((await people()).find((p) => p.u === a.userId)?.t).toBe("工程师");
  const tree = (await other.gateway<{ depts: Array<{ name: string }> }>("GET", "/directory/tree")).body.depts.map((d) => d.name);
  expect(tree).not.toContain("平台组");
});

test("a sub-admin's page: a head cell outside the scope is an error row, and the organisation-wide import is not in their history", async () => {
  const { page, admin, a } = await importer();
  const [sup, outsider, mixed] = await Promise.all([MatrixUser.create("beta", { displayname: "总管" }), MatrixUser.create("beta", { displayname: "外人" }), MatrixUser.create("beta", { displayname: "两头" })]);
  await testApi("POST", "/orgs/beta/directory", {
    depts: [{ id: "hq", name: "总部" }, { id: "ops", name: "运维" }],
    people: [{ mxid: a.userId, title: "工程师", depts: ["hq"] }, { mxid: outsider.userId, depts: ["ops"] }, { mxid: mixed.userId, depts: ["ops", "hq"] }],
  });
  await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: admin.userId, role: "sub", scope: ["hq"], perms: ["import"] }, { user_id: sup.userId, role: "super" }] });
  const wide = `wide-${Date.now()}.csv`;
  const pre = await sup.gateway<{ id: string }>("POST", "/directory/manage/import/preview", { table: [["账号", "职位"], [a.userId, "全员"], [outsider.userId, "全员"]], filename: wide });
  expect((await sup.gateway("POST", `/directory/manage/import/${pre.body.id}/apply`, {})).status).toBe(200);

  const own = `own-${Date.now()}.csv`;
  const csv = ["账号,职位,部门负责人", `${mixed.userId},,是`, `${a.userId},架构师,`].join("\n");
  await page.setInputFiles(fileInput, { name: own, mimeType: "text/csv", buffer: Buffer.from(csv) });
  await page.locator("[data-import-preview]").waitFor();
  expect(await page.locator("[data-import-preview] [data-line='2']").innerText()).toContain("✗ 部门不在你的管理范围内");
  await page.getByText("跳过 1 行错误，只导入正确的 1 行").click();
  await page.getByRole("button", { name: "导入（更新 1 人）" }).click();
  await page.locator("[data-import-result]").getByText("更新了 1 人，跳过 1 行错误。").waitFor();
  await expect.poll(() => page.locator("[data-import-history] [data-import-record]").first().innerText()).toContain(own);
  expect(await page.locator("[data-import-history]").innerText()).not.toContain(wide);
});

test("a preview applied after someone else's edit names the person; skipping keeps the edit and imports the rest", async () => {
  const { page, admin, a, b, other } = await importer();
  const sup = await MatrixUser.create("beta", { displayname: "总管" });
  await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: admin.userId, role: "sub", scope: ["hq"], perms: ["import"] }, { user_id: sup.userId, role: "super" }] });
  const csv = ["账号,职位,工号", `${a.userId},架构师,E1`, `${b.userId},测试,E2`].join("\n");
  await page.setInputFiles(fileInput, { name: "stale.csv", mimeType: "text/csv", buffer: Buffer.from(csv) });
  await page.locator("[data-import-preview]").waitFor();
  // Someone changes 甲's title while the preview is open.
  expect((await sup.gateway("PUT", `/directory/manage/members/${encodeURIComponent(a.userId)}`, { title: "手改职位" })).status).toBe(200);
  await page.getByRole("button", { name: "导入（更新 2 人）" }).click();
  const conflicts = page.locator("[data-import-conflicts]");
  await conflicts.getByText("1 人在预览之后被改过：").waitFor();
  expect(await conflicts.locator("[data-conflict-line='2']").innerText()).toBe("第 2 行 · 甲：职位");
  expect(await page.locator("[data-import-result]").count()).toBe(0);
  await conflicts.getByRole("button", { name: "跳过这些人" }).click();
  await page.locator("[data-import-result]").getByText("更新了 1 人，跳过 1 个预览后被改过的人。").waitFor();
  const people = (await other.gateway<{ people: Array<{ u: string; t: string }> }>("GET", "/directory/people")).body.people;
  expect([people.find((p) => p.u === a.userId)?.t, people.find((p) => p.u === b.userId)?.t]).toEqual(["手改职位", "测试"]);
});

test("a roster of names and e-mails gets its accounts from the workspace's members; e-mails of outsiders are named", async () => {
  const cloud = await CloudUser.as("admin@acme.example");
  const admin = await cloud.enter("acme");
  const email = uniqueEmail("roster");
  const worker = await (await CloudUser.signIn(email, "花名册")).enter("acme");
  const outsider = uniqueEmail("outsider");
  browser = await launch();
  const record = { userId: admin.userId, deviceId: admin.deviceId, homeserver: admin.homeserver, accessToken: admin.token, refreshToken: admin.refreshToken, org: { slug: "acme", name: "Acme" } };
  await browser.context.addInitScript(([r, session, mail]) => {
    if (localStorage.getItem("dovrask.sessions")) return;
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
    localStorage.setItem("dovrask.cloud", JSON.stringify({ token: session, user: { email: mail, name: "管理员" } }));
  }, [record, cloud.session, cloud.email] as const);
  const page = browser.page;
  await page.goto(`${WEB}/#/admin/import`);
  await page.getByText("选择文件").waitFor({ timeout: 30_000 });
  const csv = ["姓名,邮箱", `花名册,${email.toUpperCase()}`, `外人,${outsider}`].join("\n");
  await page.setInputFiles(fileInput, { name: "roster.csv", mimeType: "text/csv", buffer: Buffer.from(csv) });
  await page.locator("[data-import-preview]").waitFor();
  await page.getByText(`1 个邮箱还不是组织成员（${outsider}）`, { exact: false }).waitFor();
  await page.getByRole("tab", { name: /^全部/ }).click();
  expect(await page.locator("[data-import-preview] [data-line='2']").innerText()).toContain(worker.userId);
  expect(await page.locator("[data-import-preview] [data-line='3']").innerText()).not.toMatch(/@\S+:/);
});
