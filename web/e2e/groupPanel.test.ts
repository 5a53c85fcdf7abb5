// The group panel in Chromium against the real homeserver: its operations are plain Matrix requests,
// so what they did is read back from the room's state and memberships.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { launch, type Browser } from "./browser";
import { clearFaults, CloudUser, injectFault, MatrixUser, testApi, WEB } from "./devstack";

const browsers: Browser[] = [];
const run = Date.now().toString(36).slice(-4);
// A workspace of its own: the long chat's 1,200 messages keep a homeserver busy, the directory is
// changed, and acme's group rules, which other files change, are not this file's.
const NAME = "群面板";
let slug: string;
const person = (displayname: string) => MatrixUser.create(slug, { displayname });
let owner: MatrixUser;
let ming: MatrixUser;
let second: MatrixUser;

const enc = encodeURIComponent;
const serverOf = (u: MatrixUser) => u.userId.slice(u.userId.indexOf(":") + 1);
const sessionOf = (u: MatrixUser) => ({ userId: u.userId, deviceId: u.deviceId, homeserver: u.homeserver, accessToken: u.token, refreshToken: u.refreshToken, org: { slug, name: NAME } });

async function openApp(user: MatrixUser): Promise<Page> {
  const br = await launch();
  browsers.push(br);
  await br.context.addInitScript((r) => {
    if (localStorage.getItem("dovrask.sessions")) return;
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
  }, sessionOf(user));
  await br.page.goto(`${WEB}/#/`);
  await br.page.waitForSelector("[data-conversations]", { timeout: 30_000 });
  return br.page;
}

const PL = (users: Record<string, number>, extra: Record<string, unknown> = {}) => ({
  users, users_default: 0, events_default: 0, state_default: 50, invite: 0, kick: 50, ban: 50, redact: 50, notifications: { room: 50 },
  events: { "m.room.name": 50, "m.room.avatar": 50, "m.room.topic": 50, "m.room.power_levels": 100, "m.room.history_visibility": 100, "com.dovrask.dissolved": 100 },
  ...extra,
});

async function makeGroup(by: MatrixUser, name: string, members: MatrixUser[], opts: { version?: string; users?: Record<string, number>; invite?: MatrixUser[]; extra?: Record<string, unknown> } = {}): Promise<string> {
  const version = opts.version ?? "11";
  // A room creator of version 12 and later holds its power outside the power levels.
  const users = version === "11" ? { [by.userId]: 100, ...opts.users } : { ...opts.users };
  const { room_id } = await by.api<{ room_id: string }>("POST", "/_matrix/client/v3/createRoom", {
    name, preset: "private_chat", room_version: version,
    invite: [...members, ...(opts.invite ?? [])].map((u) => u.userId),
    power_level_content_override: PL(users, opts.extra),
  });
  for (const m of members) await m.join(room_id);
  return room_id;
}

async function openPanel(page: Page, room: string, at = "info") {
  await page.evaluate((r) => (location.hash = "#/chat/" + encodeURIComponent(r)), room);
  await page.locator(`[data-chat-view="${room}"]`).waitFor({ timeout: 30_000 });
  await page.evaluate(([r, p]) => window.dispatchEvent(new CustomEvent("dovrask:group-panel", { detail: { roomId: r, page: p } })), [room, at] as const);
  const panel = page.locator("[data-group-panel]");
  await panel.waitFor();
  return panel;
}

const stateOf = <T = Record<string, unknown>>(u: MatrixUser, room: string, type: string, key = "") =>
  u.call<T>("GET", `/_matrix/client/v3/rooms/${enc(room)}/state/${type}/${enc(key)}`);
async function membershipOf(room: string, userId: string, asUser = second): Promise<string | undefined> {
  return (await stateOf<{ membership?: string }>(asUser, room, "m.room.member", userId)).body.membership;
}
async function powerEvents(u: MatrixUser, room: string): Promise<number> {
  const filter = enc(JSON.stringify({ types: ["m.room.power_levels"] }));
  const r = await u.api<{ chunk: unknown[] }>("GET", `/_matrix/client/v3/rooms/${enc(room)}/messages?dir=b&limit=50&filter=${filter}`);
  return r.chunk.length;
}
const toast = (page: Page, text: string) => page.locator("[data-panel-toast]", { hasText: text }).waitFor({ timeout: 15_000 });

// A chat of 1,200 messages takes most of a test's time to write on a busy machine: it is written
// from the start, beside the tests before the one that reads it, by a person of its own so that no
// page of those tests syncs it.
async function writeLongChat(): Promise<{ room: string; by: MatrixUser }> {
  const by = await person("记录员" + run);
  const room = await makeGroup(by, "文件群" + run, []);
  const file = (name: string) => by.send(room, name, { msgtype: "m.file", url: `mxc://${serverOf(by)}/f${name.length}`, info: { size: 2048, mimetype: "application/pdf" } });
  for (let i = 0; i < 5; i++) await file(`old${i}.pdf`);
  // Messages that carry a url but are no files: the server's filter lets them through.
  for (let i = 0; i < 1200; i += 40) {
    await Promise.all(Array.from({ length: 40 }, (_, k) => by.send(room, "链接 " + (i + k), { url: `mxc://${serverOf(by)}/x` })));
  }
  for (let i = 0; i < 3; i++) await file(`new${i}.pdf`);
  return { room, by };
}
let longChat: Promise<{ room: string; by: MatrixUser }>;

beforeAll(async () => {
  slug = await (await CloudUser.signIn()).createWorkspace(NAME);
  [owner, ming, second] = await Promise.all([
    person("群主" + run),
    person("小明" + run),
    person("二当家" + run),
  ]);
  longChat = writeLongChat();
  // Awaited by its test; a failure is that test's.
  longChat.catch(() => {});
});

afterAll(async () => {
  await clearFaults();
  for (const b of browsers) await b.close();
});

describe("group panel", () => {
  test("join approval: one power-levels change; a member files requests; the owner approves; a request for someone who joined goes away", async () => {
    const [xia, yun] = await Promise.all([person("Xia" + run), person("Yun" + run)]);
    const room = await makeGroup(owner, "审批群" + run, [ming, second]);
    const a = await openApp(owner);
    await a.evaluate((r) => (location.hash = "#/chat/" + encodeURIComponent(r)), room);
    await a.getByRole("button", { name: "群资料" }).click();
    const panel = a.locator("[data-group-panel]");
    await expect.poll(() => panel.innerText(), { timeout: 20_000 }).toContain("3 位成员 · 我是群主");

    // Pages stack; Escape goes back, then closes.
    await panel.getByRole("button", { name: "查看全部" }).click();
    await panel.locator("[data-members-page]").waitFor();
    await a.keyboard.press("Escape");
    await panel.locator("[data-group-info]").waitFor();

    const before = await powerEvents(owner, room);
    await panel.locator("[data-setting=join_approval] [role=switch]").click();
    await toast(a, "已保存");
    await expect.poll(() => powerEvents(owner, room)).toBe(before + 1);
    const pl = (await stateOf<{ invite: number; events: Record<string, number> }>(owner, room, "m.room.power_levels")).body;
    expect(pl.invite).toBe(50);
    expect(pl.events["com.dovrask.invite_request"]).toBe(0);

    // The homeserver's user directory takes new accounts in the background.
    for (const who of ["Xia", "Yun"]) {
      await expect.poll(async () => (await ming.api<{ results: unknown[] }>("POST", "/_matrix/client/v3/user_directory/search", { search_term: who + run })).results.length, { timeout: 30_000 }).toBe(1);
    }
    const b = await openApp(ming);
    const mine = await openPanel(b, room);
    await mine.getByRole("button", { name: "申请邀请" }).click();
    const dialog = b.getByRole("dialog", { name: "申请邀请（需群主或管理员同意）" });
    for (const who of [xia, yun]) {
      await dialog.getByPlaceholder("搜索同事").fill((who === xia ? "Xia" : "Yun") + run);
      await dialog.getByRole("checkbox", { name: (who === xia ? "Xia" : "Yun") + run }).click();
    }
    await dialog.getByRole("button", { name: /提交申请/ }).click();
    await toast(b, "已提交申请，等待群主或管理员同意");
    const filed = (await stateOf(owner, room, "com.dovrask.invite_request", "invite:" + xia.userId)).body;
    expect(filed).toMatchObject({ status: "pending", by: ming.userId });

    // Someone invites the second person directly meanwhile.
    await owner.invite(room, yun);
    await yun.join(room);
    const requests = panel.locator("[data-section=requests]");
    await expect.poll(() => requests.innerText(), { timeout: 20_000 }).toContain("入群申请 1");
    const row = requests.locator(`[data-request="${xia.userId}"]`);
    expect(await row.innerText()).toContain("由 小明" + run + " 邀请");
    expect(await requests.locator(`[data-request="${yun.userId}"]`).count()).toBe(0);
    await row.getByRole("button", { name: "同意" }).click();
    await toast(a, "已同意并邀请");
    expect(await membershipOf(room, xia.userId)).toBe("invite");
    expect((await stateOf(owner, room, "com.dovrask.invite_request", "invite:" + xia.userId)).body).toMatchObject({ status: "approved", decided_by: owner.userId });
    await requests.waitFor({ state: "detached" });
  });

  test("a refusal of the homeserver is toasted; the sole owner with members must transfer first; transfer in version 11 swaps, in version 12 the creator leaves", async () => {
    // Photo changes need 50 here while the name does not, so the member sees the control and the server refuses.
    const refusing = await makeGroup(owner, "拒绝群" + run, [ming], { extra: { events: { "m.room.name": 0, "m.room.avatar": 50, "m.room.topic": 0 } } });
    const b = await openApp(ming);
    const mine = await openPanel(b, refusing);
    await mine.locator("input[type=file]").setInputFiles({ name: "p.png", mimeType: "image/png", buffer: Buffer.from("89504e470d0a1a0a", "hex") });
    await toast(b, "没有权限（服务端拒绝）");

    const room = await makeGroup(owner, "转让群" + run, [ming]);
    const a = await openApp(owner);
    const panel = await openPanel(a, room);
    await panel.getByRole("button", { name: "退出群聊" }).click();
    const told = a.getByRole("dialog", { name: "请先转让群主" });
    await told.getByRole("button", { name: "知道了" }).click();

    const before = await powerEvents(owner, room);
    await panel.getByRole("button", { name: "查看全部" }).click();
    await panel.getByRole("button", { name: "管理 小明" + run }).click();
    await panel.getByRole("menuitem", { name: "转让群主" }).click();
    const ask = a.getByRole("dialog", { name: "把群主转让给 小明" + run + "？" });
    expect(await ask.innerText()).toContain("转让后你将成为管理员。");
    await ask.getByRole("button", { name: "转让" }).click();
    await toast(a, "已转让群主");
    await expect.poll(() => powerEvents(owner, room)).toBe(before + 1);
    const pl = (await stateOf<{ users: Record<string, number> }>(owner, room, "m.room.power_levels")).body;
    expect(pl.users).toMatchObject({ [ming.userId]: 100, [owner.userId]: 50 });

    const v12 = await makeGroup(owner, "新版群" + run, [ming], { version: "12" });
    await openPanel(a, v12, "members");
    await panel.getByRole("button", { name: "管理 小明" + run }).click();
    await panel.getByRole("menuitem", { name: "转让群主" }).click();
    const warn = a.getByRole("dialog", { name: "把群主转让给 小明" + run + "？" });
    expect(await warn.innerText()).toContain("这个群创建于旧版本，群主权限不能降级：转让后你将退出该群。");
    await warn.getByRole("button", { name: "转让" }).click();
    await expect.poll(() => a.evaluate(() => location.hash), { timeout: 20_000 }).toBe("#/");
    expect(await membershipOf(v12, owner.userId, ming)).toBe("leave");
    expect((await stateOf<{ users: Record<string, number> }>(ming, v12, "m.room.power_levels")).body.users[ming.userId]).toBe(100);

    // The only owner of a one-person group simply leaves.
    const alone = await makeGroup(owner, "独自群" + run, []);
    await openPanel(a, alone);
    await panel.getByRole("button", { name: "退出群聊" }).click();
    await a.getByRole("dialog", { name: "退出群聊？" }).getByRole("button", { name: "退出" }).click();
    await expect.poll(() => a.evaluate(() => location.hash), { timeout: 20_000 }).toBe("#/");
    const joined = await owner.api<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms");
    expect(joined.joined_rooms).not.toContain(alone);
  });

  test("invitations: a refused person is named with the reason, the others are invited, and a second try goes only to the refused", async () => {
    const [an, bai] = await Promise.all([person("An" + run), person("Bai" + run)]);
    for (const who of ["An", "Bai"]) {
      await expect.poll(async () => (await owner.api<{ results: unknown[] }>("POST", "/_matrix/client/v3/user_directory/search", { search_term: who + run })).results.length, { timeout: 30_000 }).toBe(1);
    }
    const room = await makeGroup(owner, "邀请群" + run, [ming]);
    const a = await openApp(owner);
    const invites: string[] = [];
    a.on("request", (r) => {
      if (r.method() === "POST" && r.url().endsWith(`/rooms/${enc(room)}/invite`)) invites.push(JSON.parse(r.postData() ?? "{}").user_id);
    });
    const panel = await openPanel(a, room);
    await expect.poll(() => panel.innerText(), { timeout: 20_000 }).toContain("2 位成员");
    await panel.getByRole("button", { name: "邀请", exact: true }).click();
    const dialog = a.getByRole("dialog", { name: "邀请成员" });
    for (const who of ["An", "Bai"]) {
      await dialog.getByPlaceholder("搜索同事").fill(who + run);
      await dialog.getByRole("checkbox", { name: who + run }).click();
    }
    // The first invitation of the two is refused.
    await injectFault({ method: "POST", path: `/_matrix/client/v3/rooms/${enc(room)}/invite`, status: 403, errcode: "M_FORBIDDEN", error: "not allowed", times: 1 });
    await dialog.getByRole("button", { name: /^邀请/ }).click();
    await dialog.getByText("已邀请 1 人，1 人没邀请成功").waitFor({ timeout: 20_000 });
    expect(invites).toEqual([an.userId, bai.userId]);
    expect(await membershipOf(room, bai.userId, ming)).toBe("invite");
    expect(await membershipOf(room, an.userId, ming)).toBeUndefined();
    await dialog.getByPlaceholder("搜索同事").fill("An" + run);
    const refused = dialog.getByRole("checkbox", { name: "An" + run });
    expect(await refused.getAttribute("aria-checked")).toBe("true");
    expect(await refused.innerText()).toContain("没有权限（服务端拒绝）");
    await dialog.getByPlaceholder("搜索同事").fill("Bai" + run);
    await dialog.getByText("没有找到「Bai" + run + "」").waitFor();

    await dialog.getByRole("button", { name: /^邀请/ }).click();
    await toast(a, "已邀请 2 人");
    expect(invites).toEqual([an.userId, bai.userId, an.userId]);
    expect(await membershipOf(room, an.userId, ming)).toBe("invite");
  });

  test("a member's menu: one open at a time, a press outside closes it, and Escape closes it before leaving the page", async () => {
    const room = await makeGroup(owner, "菜单群" + run, [ming, second]);
    const a = await openApp(owner);
    const panel = await openPanel(a, room, "members");
    const menus = panel.getByRole("menu");
    await panel.getByRole("button", { name: "管理 小明" + run }).click();
    await menus.waitFor();
    await panel.getByRole("button", { name: "管理 二当家" + run }).click();
    await expect.poll(() => panel.locator(`[data-member="${second.userId}"] [role=menu]`).count()).toBe(1);
    expect(await menus.count()).toBe(1);

    await panel.getByPlaceholder("搜索成员（姓名、拼音、部门）").click();
    await expect.poll(() => menus.count()).toBe(0);

    await panel.getByRole("button", { name: "管理 小明" + run }).click();
    await menus.waitFor();
    await a.keyboard.press("Escape");
    await expect.poll(() => menus.count()).toBe(0);
    expect(await panel.locator("[data-members-page]").count()).toBe(1);
    await a.keyboard.press("Escape");
    await panel.locator("[data-group-info]").waitFor();
  });

  test("a question asked from an invited person's row stays open when they join meanwhile", async () => {
    const room = await makeGroup(owner, "邀请群" + run, [], { invite: [second] });
    const a = await openApp(owner);
    const panel = await openPanel(a, room, "members");
    await panel.locator(`[data-invited] [data-member="${second.userId}"]`).waitFor({ timeout: 20_000 });
    await panel.getByRole("button", { name: "管理 二当家" + run }).click();
    await panel.getByRole("menuitem", { name: "转让群主" }).click();
    const ask = a.getByRole("dialog", { name: "把群主转让给 二当家" + run + "？" });
    await ask.waitFor();
    await second.join(room);
    // The row moves from the invited list to the joined one; the question it asked stays.
    await panel.locator("[data-invited]").waitFor({ state: "detached", timeout: 20_000 });
    expect(await ask.isVisible()).toBe(true);
    await ask.getByRole("button", { name: "取消" }).click();
    await ask.waitFor({ state: "detached" });
  });

  test("disbanding: a failing notice stops everything; then notice, state, kicks below the owner, leave; a second owner stays", async () => {
    const invited = await person("受邀" + run);
    const room = await makeGroup(owner, "解散群" + run, [ming, second], { users: { [second.userId]: 100 }, invite: [invited] });
    const a = await openApp(owner);
    const panel = await openPanel(a, room);
    await expect.poll(() => panel.innerText(), { timeout: 20_000 }).toContain("3 位成员");
    await injectFault({ path: `/_matrix/client/v3/rooms/${enc(room)}/send/*`, method: "PUT", status: 500, error: "发送失败", times: 1 });
    await panel.getByRole("button", { name: "解散群聊" }).click();
    const ask = a.getByRole("dialog", { name: "解散群聊？" });
    expect(await ask.innerText()).toContain("将移出全部 2 位成员");
    await ask.getByRole("button", { name: "解散" }).click();
    await toast(a, "发送失败");
    expect((await stateOf(second, room, "com.dovrask.dissolved")).status).toBe(404);
    expect(await membershipOf(room, ming.userId)).toBe("join");
    expect(await membershipOf(room, owner.userId)).toBe("join");
    await clearFaults();

    await panel.getByRole("button", { name: "解散群聊" }).click();
    await a.getByRole("dialog", { name: "解散群聊？" }).getByRole("button", { name: "解散" }).click();
    await expect.poll(() => a.evaluate(() => location.hash), { timeout: 20_000 }).toBe("#/");
    expect((await stateOf(second, room, "com.dovrask.dissolved")).body).toMatchObject({ by: owner.userId });
    const messages = await second.api<{ chunk: Array<{ type: string; content: Record<string, unknown> }> }>("GET", `/_matrix/client/v3/rooms/${enc(room)}/messages?dir=b&limit=20`);
    expect(messages.chunk.find((e) => e.type === "m.room.message")?.content).toEqual({ msgtype: "m.notice", body: "群主已解散该群", "com.dovrask.dissolved": true });
    const kicked = messages.chunk.filter((e) => e.type === "m.room.member" && e.content.membership === "leave" && e.content.reason === "群已解散");
    expect(kicked).toHaveLength(2);
    expect(await membershipOf(room, ming.userId)).toBe("leave");
    expect(await membershipOf(room, invited.userId)).toBe("leave");
    expect(await membershipOf(room, owner.userId)).toBe("leave");
    expect(await membershipOf(room, second.userId)).toBe("join");
  });

  test("files in a long chat: ten history pages, then earlier files on request without repeats", async () => {
    const { room, by } = await longChat;
    await by.invite(room, owner);
    await owner.join(room);

    const a = await openApp(owner);
    const calls: string[] = [];
    a.on("request", (r) => {
      if (r.url().includes(`/rooms/${enc(room)}/messages`) && r.url().includes("contains_url")) calls.push(r.url());
    });
    const panel = await openPanel(a, room, "files");
    await panel.getByRole("tab", { name: "聊天记录里的文件" }).click();
    const more = panel.getByRole("button", { name: "加载更早的文件" });
    await more.waitFor({ timeout: 30_000 });
    expect(calls).toHaveLength(10);
    expect(await panel.locator("[data-file]").count()).toBe(3);
    expect(await panel.locator("[data-file-group]").first().getAttribute("data-file-group")).toBe("今天");
    await more.click();
    await expect.poll(() => panel.locator("[data-file]").count(), { timeout: 30_000 }).toBe(8);
    await more.waitFor({ state: "detached" });
    const names = await panel.locator("[data-file-name]").allInnerTexts();
    expect(new Set(names).size).toBe(8);

    await panel.getByPlaceholder("搜索文件名").fill("old");
    await expect.poll(() => panel.locator("[data-file]").count()).toBe(5);
    await panel.getByPlaceholder("搜索文件名").fill("zzz");
    await panel.getByText("没有符合条件的文件").waitFor();
  });

  test("a linked site shows on the info page and opens; the files page shows the group space beside the files in chat", async () => {
    const room = await makeGroup(owner, "站点群" + run, [ming]);
    const site = await owner.gateway<{ site: { slug: string } }>("POST", "/sites/", { name: "预算表" + run, files: [{ path: "index.html", content: "<h1>预算</h1>" }], publish: true });
    const siteSlug = site.body.site.slug;
    expect((await owner.gateway("PUT", `/sites/${siteSlug}/rooms`, { add: [{ room_id: room }] })).status).toBe(200);
    await owner.send(room, "会议纪要.pdf", { msgtype: "m.file", url: `mxc://${serverOf(owner)}/minutes`, info: { size: 2048, mimetype: "application/pdf" } });

    const a = await openApp(owner);
    const panel = await openPanel(a, room);
    const row = panel.locator("[data-row=site]");
    await expect.poll(() => row.innerText(), { timeout: 20_000 }).toContain("这件事的站点");
    expect(await row.innerText()).toContain("预算表" + run);

    await panel.locator("[data-row=files]").click();
    await panel.getByRole("tab", { name: "群空间" }).waitFor({ timeout: 20_000 });
    const space = panel.locator("[data-group-space]");
    await space.locator("[role=row]:has-text('聊天文件')").waitFor({ timeout: 20_000 });
    await space.locator("input[aria-label='上传文件']").setInputFiles([{ name: "排期.txt", mimeType: "text/plain", buffer: Buffer.from("第一周") }]);
    await a.locator("[data-upload=done]").waitFor({ timeout: 20_000 });
    await space.locator("[role=row]:has-text('排期.txt')").waitFor({ timeout: 20_000 });
    const root = (await owner.gateway<{ root: { id: string } }>("GET", `/drive/space/room/${enc(room)}`)).body.root.id;
    expect(await space.locator("[data-open-in-drive]").getAttribute("href")).toBe("#/drive/f/" + enc(root));

    await panel.getByRole("tab", { name: "聊天记录里的文件" }).click();
    await panel.locator("[data-file-name]", { hasText: "会议纪要.pdf" }).waitFor({ timeout: 20_000 });

    await panel.getByRole("button", { name: "返回" }).click();
    await row.click();
    await a.waitForFunction((s) => location.hash.startsWith("#/drive/site/" + s), siteSlug, { timeout: 15_000 });
  });

  test("a member with limited directory visibility sees who is hidden", async () => {
    const [lim, seen, unseen] = await Promise.all([
      person("受限" + run),
      person("可见" + run),
      person("不可见" + run),
    ]);
    await testApi("POST", `/orgs/${slug}/directory`, {
      depts: [{ id: "rd", name: "研发部" }, { id: "mk", name: "市场部" }],
      people: [{ mxid: lim.userId, depts: ["rd"] }, { mxid: seen.userId, depts: ["rd"] }, { mxid: unseen.userId, depts: ["mk"] }, { mxid: owner.userId, depts: ["mk"] }],
      visibility: { [lim.userId]: ["rd"] },
    });
    const room = await makeGroup(owner, "可见范围群" + run, [lim, seen, unseen]);
    const page = await openApp(lim);
    const panel = await openPanel(page, room, "members");
    await expect.poll(() => panel.locator("[data-hidden-note]").innerText(), { timeout: 30_000 }).toBe("另有 2 位成员不在你的组织架构可见范围内（组织管理员的设置）");
    const names = await panel.locator("[data-member-name]").allInnerTexts();
    expect(names).toEqual(expect.arrayContaining(["受限" + run + "（我）", "可见" + run]));
    expect(names).toHaveLength(2);
  });
});
