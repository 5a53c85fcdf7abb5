// The console's structure tab in Chromium against the stand-in: building the tree by drag and drop,
// a sub-admin's limits (in the tree and on accounts), a department that cannot go, the member table's
// paging and dragging, the profile sheet, and offboarding a second person who is really signed in.
import { afterEach, expect, test } from "vitest";
import type { Page, Request } from "playwright-core";
import type { Browser } from "./browser";
import { MatrixUser, testApi } from "./devstack";
import { openSignedIn } from "./signedIn";

const browsers: Browser[] = [];
afterEach(async () => {
  await Promise.all(browsers.splice(0).map((b) => b.close()));
});

async function open(user: MatrixUser, hash: string, ready: string): Promise<Page> {
  const b = await openSignedIn(user, hash, ready);
  browsers.push(b);
  return b.page;
}

/** Every call of the page to the management API, as method, path and body. */
function manageCalls(page: Page): Array<{ method: string; url: string; body: unknown }> {
  const calls: Array<{ method: string; url: string; body: unknown }> = [];
  page.on("request", (r: Request) => {
    if (!r.url().includes("/_dovrask/directory/manage/")) return;
    let body: unknown = null;
    try {
      body = r.postDataJSON();
    } catch {
      body = r.postData();
    }
    calls.push({ method: r.method(), url: r.url(), body });
  });
  return calls;
}

const row = (page: Page, id: string) => page.locator(`[data-dept="${id}"]`);
const status = (page: Page, text: string) => page.getByRole("status").filter({ hasText: text }).waitFor();

async function dropOn(page: Page, from: string, to: string, where = 0.5) {
  const box = await page.locator(to).boundingBox();
  await page.locator(from).dragTo(page.locator(to), { targetPosition: { x: 20, y: box!.height * where } });
}

async function parentOf(user: MatrixUser, id: string): Promise<string | undefined> {
  const r = await user.gateway<{ depts: Array<{ id: string; parent_id: string }> }>("GET", "/directory/tree");
  return r.body.depts.find((d) => d.id === id)?.parent_id;
}

test("dragging builds a three-level tree, a drop onto a grandchild sends nothing, moved members show in another's contacts", async () => {
  const [boss, m1, m2, viewer] = await Promise.all(["总管", "成员一", "成员二", "同事"].map((n) => MatrixUser.create("beta", { displayname: n })));
  await testApi("POST", "/orgs/beta/directory", {
    depts: [{ id: "a", name: "甲部" }, { id: "b", name: "乙部" }, { id: "c", name: "丙部" }],
    people: [{ mxid: m1.userId, depts: [] }, { mxid: m2.userId, depts: [] }, { mxid: viewer.userId, depts: ["a"] }],
  });
  await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: boss.userId, role: "super" }] });
  const page = await open(boss, "#/admin/structure", "[data-dept=c]");
  await page.getByText("拖动部门可调整顺序").waitFor();

  await dropOn(page, "[data-dept=b]", "[data-dept=a]");
  await expect.poll(() => parentOf(boss, "b")).toBe("a");
  await row(page, "b").waitFor();
  await dropOn(page, "[data-dept=c]", "[data-dept=b]");
  await expect.poll(() => parentOf(boss, "c")).toBe("b");
  await row(page, "c").waitFor();

  const calls = manageCalls(page);
  await dropOn(page, "[data-dept=a]", "[data-dept=c]");
  await status(page, "不能移到自己的下级部门里");
  expect(calls.filter((c) => c.method !== "GET")).toEqual([]);

  await page.locator("[data-tree-entry=unassigned]").click();
  await page.locator(`[data-member="${m2.userId}"]`).waitFor();
  // The workspace's owner is without a department too; only the two chosen go.
  await page.getByRole("checkbox", { name: "选择成员一" }).check();
  await page.getByRole("checkbox", { name: "选择成员二" }).check();
  await page.locator(`[data-member="${m1.userId}"]`).dragTo(row(page, "c"));
  await status(page, "已把 2 人调到「丙部」");

  const other = await open(viewer, "#/contacts", "[data-row-kind=dept]");
  for (const name of ["组织架构", "甲部", "乙部", "丙部"]) await other.locator("[data-row-kind=dept]", { hasText: name }).first().click();
  await other.locator("[data-row-kind=person]", { hasText: "成员一" }).waitFor();
  await other.locator("[data-row-kind=person]", { hasText: "成员二" }).waitFor();
});

test("a sub-admin: no ＋ Department, no root option, their department stays put, and a change outside the scope shows the server's text", async () => {
  const [sub, worker] = await Promise.all(["子管", "小王"].map((n) => MatrixUser.create("beta", { displayname: n })));
  await testApi("POST", "/orgs/beta/directory", {
    depts: [{ id: "hq", name: "总部" }, { id: "eng", name: "研发", parent_id: "hq" }, { id: "ops", name: "运维" }],
    people: [{ mxid: worker.userId, depts: ["eng"] }],
  });
  await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: sub.userId, role: "sub", scope: ["eng"], perms: ["dept", "member"] }] });
  const page = await open(sub, "#/admin/structure", "[data-dept-header]");
  await expect.poll(() => page.locator("[data-dept-header] h2").innerText()).toBe("研发");
  expect(await page.getByRole("button", { name: "＋ 部门" }).count()).toBe(0);
  expect(await row(page, "eng").getAttribute("draggable")).toBe("false");
  expect(await page.locator("[data-tree-entry=all]").count()).toBe(0);

  await page.locator("[data-dept-header]").getByRole("button", { name: "编辑部门" }).click();
  const editor = page.getByRole("dialog");
  await editor.getByRole("button", { name: "更换" }).click();
  await page.getByRole("listbox", { name: "部门列表" }).waitFor();
  expect(await page.getByRole("option", { name: /组织根/ }).count()).toBe(0);
  await editor.getByRole("button", { name: "取消" }).click();

  await page.locator(`[data-member="${worker.userId}"]`).click();
  const sheet = page.getByRole("dialog", { name: "成员资料" });
  await sheet.locator("[data-dept-picker] input").fill("运维");
  await page.locator("[data-dept-option=ops]").click();
  await sheet.getByRole("button", { name: "保存" }).click();
  await expect.poll(() => sheet.getByRole("alert").innerText()).toContain("「运维」不在你的管理范围内");
});

test("a sub-admin's account actions through the sheet: a fellow admin and someone without a department are refused and stay signed in, a colleague is signed out", async () => {
  const [sub, peer, loose, worker] = await Promise.all(["子管", "同事管理员", "未分配", "组员"].map((n) => MatrixUser.create("beta", { displayname: n })));
  await testApi("POST", "/orgs/beta/directory", {
    depts: [{ id: "hq", name: "总部" }, { id: "eng", name: "研发", parent_id: "hq" }],
    people: [{ mxid: peer.userId, depts: ["eng"] }, { mxid: worker.userId, depts: ["eng"] }, { mxid: loose.userId, depts: [] }],
  });
  await testApi("POST", "/orgs/beta/admins", {
    admins: [{ user_id: sub.userId, role: "sub", scope: ["eng"], perms: ["member", "status"] }, { user_id: peer.userId, role: "sub", scope: ["eng"], perms: ["member"] }],
  });
  const page = await open(sub, "#/admin/structure", "[data-dept-header]");
  const sheet = page.getByRole("dialog", { name: "成员资料" });
  const reset = async (who: MatrixUser, text: string) => {
    await page.locator(`[data-member="${who.userId}"]`).click();
    await sheet.getByRole("button", { name: "重置登录" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "重置登录" }).click();
    await status(page, text);
  };
  const signedIn = async (who: MatrixUser) => (await who.call("GET", "/_matrix/client/v3/account/whoami")).status;

  await reset(peer, "同事管理员是管理员，只有超级管理员可以停用、重置或交接");
  await page.getByRole("alertdialog").getByRole("button", { name: "取消" }).click();
  await page.keyboard.press("Escape");
  await sheet.waitFor({ state: "detached" });
  await page.locator("[data-tree-entry=unassigned]").click();
  await reset(loose, "未分配还没有部门，只有超级管理员可以停用、重置或交接");
  expect([await signedIn(peer), await signedIn(loose)]).toEqual([200, 200]);
  await page.getByRole("alertdialog").getByRole("button", { name: "取消" }).click();
  await page.keyboard.press("Escape");
  await sheet.waitFor({ state: "detached" });

  await row(page, "eng").click();
  await reset(worker, "已重置登录");
  expect(await signedIn(worker)).toBe(401);
});

test("a department with 2 sub-departments and 3 members is not deleted", async () => {
  const boss = await MatrixUser.create("beta", { displayname: "总管" });
  await testApi("POST", "/orgs/beta/directory", {
    depts: [{ id: "x", name: "事业部" }, { id: "x1", name: "一组", parent_id: "x" }, { id: "x2", name: "二组", parent_id: "x" }],
    people: [1, 2, 3].map((i) => ({ mxid: `@e2e-x${i}-${Date.now()}:beta.qevo.localhost`, name: `人${i}`, depts: ["x"] })),
  });
  await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: boss.userId, role: "super" }] });
  const page = await open(boss, "#/admin/structure", "[data-dept=x]");
  const calls = manageCalls(page);
  await page.getByRole("button", { name: "事业部 的操作" }).click();
  await page.getByRole("menuitem", { name: "删除部门" }).click();
  const confirm = page.getByRole("alertdialog");
  await confirm.getByText("部门下还有 2 个子部门、3 名成员。").waitFor();
  await confirm.getByRole("button", { name: "知道了" }).click();
  await confirm.waitFor({ state: "detached" });
  expect(calls.filter((c) => c.method === "DELETE")).toEqual([]);
});

test("load more after 200 asks for 500; dragging an unselected row moves only it; typing a value back leaves Save off", async () => {
  const boss = await MatrixUser.create("beta", { displayname: "总管" });
  const stamp = Date.now().toString(36);
  const people = Array.from({ length: 250 }, (_, i) => ({ mxid: `@e2e-${stamp}-${i}:beta.qevo.localhost`, name: `员工${String(i).padStart(3, "0")}`, title: "工程师", depts: ["big"] }));
  await testApi("POST", "/orgs/beta/directory", { depts: [{ id: "big", name: "大部门" }, { id: "small", name: "小部门" }], people });
  await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: boss.userId, role: "super" }] });
  const page = await open(boss, "#/admin/structure", "[data-dept=big]");
  const calls = manageCalls(page);
  await row(page, "big").click();
  await expect.poll(() => page.locator("[data-member]").count()).toBe(200);
  await page.getByRole("button", { name: "再加载 50 人" }).click();
  await expect.poll(() => page.locator("[data-member]").count()).toBe(250);
  expect(calls.some((c) => c.url.includes("limit=500") && c.url.includes("dept=big"))).toBe(true);

  const [a, , c] = people;
  await page.getByRole("checkbox", { name: "选择员工000" }).check();
  await page.getByRole("checkbox", { name: "选择员工001" }).check();
  await page.locator(`[data-member="${c!.mxid}"]`).dragTo(row(page, "small"));
  await status(page, "已把 1 人调到「小部门」");
  expect(calls.find((x) => x.url.endsWith("/members/batch"))?.body).toEqual({ users: [c!.mxid], op: "move", dept_id: "small" });

  await page.locator(`[data-member="${a!.mxid}"]`).click();
  const sheet = page.getByRole("dialog", { name: "成员资料" });
  const title = sheet.locator("[data-field=title]");
  await expect.poll(() => title.inputValue()).toBe("工程师");
  const save = sheet.getByRole("button", { name: "保存" });
  await title.fill("工程师长");
  expect(await save.isEnabled()).toBe(true);
  await title.fill("工程师");
  expect(await save.isEnabled()).toBe(false);
});

test("reset sign-in sends the second person to sign-in; disabling with handover locks them out and gives the group to the successor; restoring lets them in", async () => {
  const [boss, leaver, successor] = await Promise.all(["总管", "离职者", "接手人"].map((n) => MatrixUser.create("beta", { displayname: n })));
  await testApi("POST", "/orgs/beta/directory", {
    depts: [{ id: "d", name: "设计部" }],
    people: [{ mxid: leaver.userId, depts: ["d"], manager: successor.userId }, { mxid: successor.userId, depts: ["d"] }],
  });
  await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: boss.userId, role: "super" }] });
  const { room_id: room } = await leaver.api<{ room_id: string }>("POST", "/_matrix/client/v3/createRoom", { name: "设计群", preset: "private_chat", room_version: "11" });
  const theirs = await open(leaver, "#/chat", "[data-layout]");

  const page = await open(boss, "#/admin/structure", "[data-dept=d]");
  await row(page, "d").click();
  await page.locator(`[data-member="${leaver.userId}"]`).click();
  const sheet = page.getByRole("dialog", { name: "成员资料" });
  await sheet.getByRole("button", { name: "重置登录" }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "重置登录" }).click();
  await status(page, "已重置登录");
  await theirs.getByText("登录已失效").waitFor({ timeout: 60_000 });

  const login = () => MatrixUser.login(leaver.homeserver, { type: "m.login.password", identifier: { type: "m.id.user", user: leaver.userId }, password: leaver.password });
  await login();
  await sheet.getByRole("button", { name: "停用并交接…" }).click();
  const dialog = page.getByRole("dialog", { name: "停用 离职者 并交接" });
  await dialog.getByText("设计群（1 人）").waitFor();
  await dialog.getByText("默认是直属上级 / 部门负责人 接手人。").waitFor();
  expect(await dialog.locator("[data-item=drive] input").isDisabled()).toBe(true);
  await dialog.getByRole("button", { name: "停用并交接" }).click();
  await dialog.locator("[data-result=groups]").getByText("✓").waitFor();
  const power = await successor.api<{ users: Record<string, number> }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/state/m.room.power_levels/`);
  expect(power.users[successor.userId]).toBe(100);
  await expect(login()).rejects.toThrow();
  await dialog.getByRole("button", { name: "完成" }).click();

  await sheet.getByRole("button", { name: "恢复账号" }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "恢复" }).click();
  await status(page, "已恢复");
  await login();
});
