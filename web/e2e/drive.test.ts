// The drive in Chromium against devstack: uploads that resume, byte-exact downloads, previews,
// sharing into a group with the card, and crafted ids that never leave the drive service.
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import type { Browser } from "./browser";
import { MatrixUser, clearFaults, gatewayUrl, http, injectFault, testApi } from "./devstack";
import { docx, pptx } from "./officeFixture";
import { pdf } from "./pdfFixture";
import { openSignedIn } from "./signedIn";

const dir = mkdtempSync(join(tmpdir(), "qevo-drive-"));
const browsers: Browser[] = [];
const sha = (b: Buffer) => createHash("sha256").update(b).digest("hex");

afterEach(async () => {
  await clearFaults();
  await testApi("DELETE", "/drive/switches");
});
afterAll(async () => {
  for (const b of browsers) await b.close();
  rmSync(dir, { recursive: true, force: true });
});

async function open(user: MatrixUser, hash: string, ready = "[aria-label='搜索空间']", viewport?: { width: number; height: number }): Promise<Page> {
  const b = await openSignedIn(user, hash, ready);
  if (viewport) await b.page.setViewportSize(viewport);
  browsers.push(b);
  return b.page;
}

function fixture(name: string, bytes: Buffer): string {
  const path = join(dir, name);
  writeFileSync(path, bytes);
  return path;
}

// The SHA-256 of an item's content as the page's own origin downloads it.
const contentHash = (page: Page, id: string) =>
  page.evaluate(async (itemId) => {
    const s = JSON.parse(localStorage.getItem("dovrask.session")!) as { accessToken: string; homeserver: string };
    const base = s.homeserver.replace(/:8008$/, ":8010");
    const res = await fetch(`${base}/_dovrask/drive/items/${encodeURIComponent(itemId)}/content`, { headers: { authorization: "Bearer " + s.accessToken } });
    const digest = await crypto.subtle.digest("SHA-256", await res.arrayBuffer());
    return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
  }, id);

const itemId = (page: Page, name: string) => page.locator(`[role=row]:has-text("${name}")`).first().getAttribute("data-item");

let me: MatrixUser;
beforeAll(async () => {
  me = await MatrixUser.create("acme", { displayname: "网盘甲" });
});

describe("uploads", () => {
  test("1 MiB and 8,388,609 bytes upload and download byte-exact", async () => {
    const page = await open(me, "#/drive/s/me");
    const small = randomBytes(1024 * 1024);
    const large = randomBytes(8_388_609);
    await page.locator("input[type=file][aria-label='上传文件']").setInputFiles([fixture("small.bin", small), fixture("large.bin", large)]);
    await page.getByText("上传完成").waitFor({ timeout: 60_000 });
    await page.locator("[role=row]:has-text('large.bin')").waitFor();
    expect(await contentHash(page, (await itemId(page, "small.bin"))!)).toBe(sha(small));
    expect(await contentHash(page, (await itemId(page, "large.bin"))!)).toBe(sha(large));
  });

  test("a part failing twice is stored; four failures offer Resume, and after a reload only the missing parts go", async () => {
    const page = await open(me, "#/drive/s/me");
    const bytes = randomBytes(8_388_609);
    const path = fixture("resume.bin", bytes);
    const puts: string[] = [];
    const asks: string[] = [];
    page.on("request", (r) => {
      if (r.method() === "PUT" && r.url().includes("/_dovrask/drive/uploads/")) puts.push(r.url().replace(/^.*\/uploads\//, ""));
      if (r.method() === "GET" && /\/_dovrask\/drive\/uploads\/[^/]+$/.test(r.url())) asks.push(r.url());
    });

    await testApi("POST", "/drive/switches", { fail_part: { part: 2, times: 2 } });
    await page.locator("input[type=file][aria-label='上传文件']").setInputFiles(fixture("twice.bin", randomBytes(8_388_609)));
    await page.getByText("上传完成").waitFor({ timeout: 60_000 });
    expect(puts.map((p) => p.split("/")[1])).toEqual(["1", "2", "2", "2", "3"]);

    puts.length = 0;
    await testApi("POST", "/drive/switches", { fail_part: { part: 2, times: 4 } });
    await page.locator("input[type=file][aria-label='上传文件']").setInputFiles(path);
    await page.getByRole("button", { name: "续传" }).waitFor({ timeout: 60_000 });
    expect(puts.map((p) => p.split("/")[1])).toEqual(["1", "2", "2", "2", "2"]);
    const uploadId = puts[0]!.split("/")[0]!;

    await page.reload();
    await page.locator("[aria-label='搜索空间']").waitFor();
    puts.length = 0;
    await page.locator("input[type=file][aria-label='上传文件']").setInputFiles(path);
    await page.getByText("上传完成").waitFor({ timeout: 60_000 });
    expect(asks.some((u) => u.endsWith("/uploads/" + uploadId))).toBe(true);
    expect(puts).toEqual([`${uploadId}/2`, `${uploadId}/3`]);
    await page.locator("[role=row]:has-text('resume.bin')").waitFor();
    expect(await contentHash(page, (await itemId(page, "resume.bin"))!)).toBe(sha(bytes));
  });

  test("a file changed on disk after it was picked stops with the notice instead of joining old and new bytes; the same file dropped twice makes two uploads", async () => {
    const page = await open(me, "#/drive/s/me");
    const puts: string[] = [];
    page.on("request", (r) => r.method() === "PUT" && r.url().includes("/_dovrask/drive/uploads/") && puts.push(r.url().replace(/^.*\/uploads\//, "")));
    const input = page.locator("input[type=file][aria-label='上传文件']");
    const path = fixture("changing.bin", randomBytes(8_388_609));
    // The first part is held long enough to change the file under the upload.
    await injectFault({ method: "PUT", path: "/_dovrask/drive/uploads/*", delay_ms: 2500, times: 1 });
    await input.setInputFiles(path);
    await expect.poll(() => puts.length).toBe(1);
    writeFileSync(path, randomBytes(8_388_609));
    await page.getByText("文件在选择后被改动过，请重新选择后上传").waitFor({ timeout: 30_000 });
    expect(puts).toHaveLength(1);
    await page.getByText("1 个上传失败").waitFor();
    expect(await page.locator("[role=row]:has-text('changing.bin')").count()).toBe(0);

    await page.getByRole("button", { name: "关闭上传面板" }).click();
    puts.length = 0;
    const twice = fixture("dropped-twice.bin", randomBytes(8_388_609));
    await injectFault({ method: "PUT", path: "/_dovrask/drive/uploads/*", delay_ms: 1500, times: 1 });
    await input.setInputFiles(twice);
    await expect.poll(() => puts.length).toBe(1);
    await input.setInputFiles(twice);
    await page.getByText("上传完成").waitFor({ timeout: 60_000 });
    expect(new Set(puts.map((p) => p.split("/")[0])).size).toBe(2);
    await expect.poll(() => page.locator("[role=row]:has-text('dropped-twice')").count()).toBe(2);
  });

  test("a cancel during the wait between tries sends no more parts", async () => {
    const page = await open(me, "#/drive/s/me");
    const puts: string[] = [];
    page.on("request", (r) => r.method() === "PUT" && puts.push(r.url()));
    await testApi("POST", "/drive/switches", { fail_part: { part: 1, times: 1 } });
    await page.locator("input[type=file][aria-label='上传文件']").setInputFiles(fixture("cancel.bin", randomBytes(8_388_609)));
    await expect.poll(() => puts.length).toBe(1);
    await page.getByRole("button", { name: "取消", exact: true }).click();
    await page.getByText("已取消").waitFor();
    await page.waitForTimeout(1500);
    expect(puts).toHaveLength(1);
  });
});

describe("previews", () => {
  test("a long PDF holds canvases only near the view, and moving to another file cancels its download", async () => {
    const reader = await MatrixUser.create("acme", { displayname: "长文读者" });
    const page = await open(reader, "#/drive/s/me");
    await page.locator("input[type=file][aria-label='上传文件']").setInputFiles([fixture("long.pdf", pdf(30)), fixture("next.txt", Buffer.from("下一个文件"))]);
    await page.getByText("上传完成").waitFor({ timeout: 60_000 });
    const openPdf = () => page.locator("[role=row]:has-text('long.pdf') button", { hasText: "long.pdf" }).click();
    await openPdf();
    await page.getByText("共 30 页").waitFor({ timeout: 30_000 });
    const drawn = () => page.evaluate(() => [...document.querySelectorAll("[data-page]")].filter((p) => p.querySelector("canvas")).map((p) => Number(p.getAttribute("data-page"))));
    await expect.poll(drawn).toContain(1);
    await page.evaluate(() => {
      const pane = document.querySelector("[data-page='1']")!.parentElement!;
      pane.scrollTop = pane.scrollHeight;
    });
    await expect.poll(drawn, { timeout: 20_000 }).toContain(30);
    await expect.poll(drawn).not.toContain(1);
    expect((await drawn()).length).toBeLessThan(10);
    await page.getByRole("button", { name: "关闭预览" }).click();

    const aborted: string[] = [];
    page.on("requestfailed", (r) => r.url().includes("/_dovrask/drive/p/") && aborted.push(r.failure()?.errorText ?? ""));
    await injectFault({ method: "GET", path: "/_dovrask/drive/p/*", delay_ms: 10_000, times: 1 });
    const asked = page.waitForRequest((r) => r.url().includes("/_dovrask/drive/p/"));
    await openPdf();
    await asked;
    await page.keyboard.press("ArrowRight");
    await page.getByText("下一个文件").waitFor();
    await expect.poll(() => aborted).toEqual(["net::ERR_ABORTED"]);
  });

  test("a multi-page PDF paints and its zoom stops at 30 % and 400 %; Markdown scripts never run; a restore bumps the version", async () => {
    const page = await open(me, "#/drive/s/me");
    const input = page.locator("input[type=file][aria-label='上传文件']");
    await input.setInputFiles([fixture("doc.pdf", pdf(5)), fixture("note.md", Buffer.from("# 标题\n\n第一行\n第二行\n\n<script>window.__ran = 1</script><img src=x onerror=\"window.__ran = 2\">"))]);
    await page.getByText("上传完成").waitFor({ timeout: 60_000 });

    await page.locator("[role=row]:has-text('doc.pdf') button", { hasText: "doc.pdf" }).click();
    await page.getByText("共 5 页").waitFor({ timeout: 30_000 });
    const painted = () =>
      page.evaluate(() => {
        const c = document.querySelector<HTMLCanvasElement>("[data-page='1'] canvas");
        if (!c || !c.width) return false;
        const px = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
        for (let i = 0; i < px.length; i += 4) if (px[i]! < 200 || px[i + 1]! < 200) return true;
        return false;
      });
    await expect.poll(painted, { timeout: 20_000 }).toBe(true);
    const zoom = page.getByTestId("pdf-zoom");
    for (let i = 0; i < 12; i++) await page.getByRole("button", { name: "缩小" }).click();
    expect(await zoom.innerText()).toBe("30%");
    for (let i = 0; i < 20; i++) await page.getByRole("button", { name: "放大" }).click();
    expect(await zoom.innerText()).toBe("400%");

    // the worker outlives the closed document and serves the next one
    await page.getByRole("button", { name: "关闭预览" }).click();
    await page.locator("[role=row]:has-text('doc.pdf') button", { hasText: "doc.pdf" }).click();
    await expect.poll(painted, { timeout: 20_000 }).toBe(true);
    await page.getByRole("button", { name: "关闭预览" }).click();
    await page.locator("[role=row]:has-text('note.md') button", { hasText: "note.md" }).click();
    await page.locator("h1", { hasText: "标题" }).waitFor();
    expect(await page.locator(".drive-markdown").innerHTML()).toContain("第一行<br>第二行");
    expect(await page.evaluate(() => (window as { __ran?: number }).__ran)).toBeUndefined();
    await page.getByRole("button", { name: "关闭预览" }).click();

    // a second version, then restoring the first makes version 3
    await page.getByLabel("同名文件存为新版本（不勾选则自动改名）").check();
    await input.setInputFiles(fixture("note.md", Buffer.from("second")));
    await expect.poll(() => page.locator("[role=row]:has-text('note.md')").count()).toBe(1);
    await page.locator("[role=row]:has-text('note.md') button", { hasText: "note.md" }).click();
    await page.getByRole("tab", { name: "历史版本" }).click();
    await page.locator("[data-version='2']").waitFor();
    await page.locator("[data-version='1']").getByRole("button", { name: "恢复" }).click();
    await page.locator("[data-version='3']").waitFor();
  });

  test("a Word document shows its headings, list items and table; a deck shows one card per slide; cell markup stays text", async () => {
    // a folder of its own: the deck comes right before the document
    const page = await open(await MatrixUser.create("acme", { displayname: "文档读者" }), "#/drive/s/me");
    const report = docx([
      { h: 1, text: "季度报告" },
      { text: "第一段\n换行后" },
      { text: "要点一", li: true },
      { rows: [["项目", "数量"], ["<b>粗</b>", "3"]] },
    ]);
    const deck = pptx([{ title: "开场", body: ["欢迎"] }, { title: "计划", body: ["第一步", "第二步"] }]);
    await page.locator("input[type=file][aria-label='上传文件']").setInputFiles([fixture("report.docx", report), fixture("deck.pptx", deck)]);
    await page.getByText("上传完成").waitFor({ timeout: 60_000 });

    await page.locator("[role=row]:has-text('report.docx') button", { hasText: "report.docx" }).click();
    await page.getByRole("heading", { name: "季度报告", level: 1 }).waitFor();
    await page.getByText("• 要点一").waitFor();
    expect(await page.locator("td").allInnerTexts()).toEqual(["项目", "数量", "<b>粗</b>", "3"]);
    expect(await page.locator("td b").count()).toBe(0);
    expect(await page.getByText("第一段").innerText()).toBe("第一段\n换行后");

    await page.getByRole("button", { name: "上一个" }).click();
    await page.getByText("第 2 页").waitFor();
    expect(await page.getByText("第 1 页").count()).toBe(1);
    await page.getByText("计划", { exact: true }).waitFor();
    expect(await page.getByText("第一步").innerText()).toBe("第一步\n第二步");
  });
});

describe("sharing", () => {
  test("a viewer can't comment; a group member opens the card; without the grant a request is approved", async () => {
    const owner = await MatrixUser.create("acme", { displayname: "分享者" });
    const member = await MatrixUser.create("acme", { displayname: "群成员" });
    const room = await owner.createRoom({ name: "网盘群", invite: [member] });
    await member.join(room);
    await testApi("POST", "/orgs/acme/directory", { depts: [{ id: "d1", name: "网盘部" }], people: [{ mxid: member.userId, name: "群成员", title: "工程师", depts: ["d1"] }] });
    const ownerPage = await open(owner, "#/drive/s/me");
    await ownerPage.locator("input[type=file][aria-label='上传文件']").setInputFiles([fixture("shared.txt", Buffer.from("共享的内容")), fixture("asked.txt", Buffer.from("申请"))]);
    await ownerPage.getByText("上传完成").waitFor({ timeout: 60_000 });

    // share as viewer with the member
    await ownerPage.getByRole("button", { name: "shared.txt 更多操作" }).click();
    await ownerPage.getByRole("menuitem", { name: "分享 / 发到聊天" }).click();
    await ownerPage.getByLabel("搜索分享对象").fill("群成员");
    await ownerPage.getByRole("option", { name: /群成员/ }).first().click();
    await ownerPage.getByRole("button", { name: "分享", exact: true }).click();
    await ownerPage.getByText("已分享").waitFor();

    // send to the group with the box on
    await ownerPage.getByRole("tab", { name: "发到聊天" }).click();
    await ownerPage.locator(`[data-room="${room}"]`).click();
    await ownerPage.getByText("已发到「网盘群」").waitFor({ timeout: 20_000 });
    await ownerPage.getByRole("button", { name: "关闭", exact: true }).click();

    const memberPage = await open(member, "#/drive/shared");
    await memberPage.locator("[role=row]:has-text('shared.txt') button", { hasText: "shared.txt" }).click();
    await memberPage.getByRole("tab", { name: "评论" }).click();
    await memberPage.getByText("你是「只读」，不能评论").waitFor();
    await memberPage.getByRole("button", { name: "关闭预览" }).click();

    // the card in the group opens the file
    await memberPage.evaluate((r) => (location.hash = "#/chat/" + encodeURIComponent(r)), room);
    await memberPage.locator("[data-drive-card]").first().click({ timeout: 30_000 });
    await memberPage.getByRole("button", { name: "关闭预览" }).click();

    // the box off: the member has no access, asks, the owner approves
    await ownerPage.getByRole("button", { name: "asked.txt 更多操作" }).click();
    await ownerPage.getByRole("menuitem", { name: "分享 / 发到聊天" }).click();
    await ownerPage.getByRole("tab", { name: "发到聊天" }).click();
    await ownerPage.getByLabel(/同时允许会话成员查看/).uncheck();
    await ownerPage.locator(`[data-room="${room}"]`).click();
    await ownerPage.getByText("已发到「网盘群」").waitFor({ timeout: 20_000 });
    await ownerPage.getByRole("button", { name: "关闭", exact: true }).click();

    await expect.poll(() => memberPage.locator("[data-drive-card]").count(), { timeout: 30_000 }).toBe(2);
    await memberPage.locator("[data-drive-card]").nth(1).click();
    await memberPage.getByText("你没有权限访问「asked.txt」").waitFor();
    await memberPage.getByRole("button", { name: "申请权限" }).click();
    await memberPage.getByText("已申请，等 分享者 同意").waitFor();
    await memberPage.keyboard.press("Escape");

    await ownerPage.evaluate(() => (location.hash = "#/drive/shared"));
    await ownerPage.getByText(/群成员 申请「只读」：asked.txt/).waitFor();
    await ownerPage.getByRole("button", { name: "同意" }).click();
    // The request leaves the owner's list once the service has granted it.
    await ownerPage.getByText(/群成员 申请「只读」：asked.txt/).waitFor({ state: "detached" });
    await memberPage.locator("[data-drive-card]").nth(1).click();
    await memberPage.getByRole("button", { name: "关闭预览" }).waitFor();
  });

  test("an org link opens for a colleague until it is turned off; a public link downloads signed out", async () => {
    const owner = await MatrixUser.create("acme", { displayname: "链接主人" });
    const colleague = await MatrixUser.create("acme");
    const page = await open(owner, "#/drive/s/me");
    await page.locator("input[type=file][aria-label='上传文件']").setInputFiles(fixture("linked.txt", Buffer.from("linked text")));
    await page.getByText("上传完成").waitFor({ timeout: 60_000 });
    const id = (await itemId(page, "linked.txt"))!;
    const access = async () => (await owner.gateway<{ links: Array<{ scope: string; token: string; path?: string; visits: number }> }>("GET", `/drive/items/${id}/access`)).body.links;

    await page.getByRole("button", { name: "linked.txt 更多操作" }).click();
    await page.getByRole("menuitem", { name: "分享 / 发到聊天" }).click();
    await page.getByRole("switch", { name: "组织内链接" }).click();
    await page.getByText(/已打开 0 次/).waitFor();
    const token = (await access()).find((l) => l.scope === "org")!.token;

    const other = await open(colleague, `#/drive/l/${token}`, "[aria-label='搜索空间']");
    await other.getByRole("button", { name: "关闭预览" }).waitFor({ timeout: 20_000 });
    expect(other.url()).toContain(`#/drive/f/${id}`);
    await page.getByRole("switch", { name: "组织内链接" }).click();
    await page.getByText("关闭：只有上面列出的人能访问").waitFor();
    await other.evaluate((t) => (location.hash = "#/drive/l/" + t), token);
    await other.getByText("链接已关闭或不存在").waitFor();
    // Having opened it once is no way in any more either.
    await other.evaluate((i) => (location.hash = "#/drive/f/" + i), id);
    await other.getByText("你没有权限访问「linked.txt」").waitFor();

    await testApi("POST", "/drive/switches", { public_links: true });
    await page.getByRole("button", { name: "关闭", exact: true }).click();
    await page.getByRole("button", { name: "linked.txt 更多操作" }).click();
    await page.getByRole("menuitem", { name: "分享 / 发到聊天" }).click();
    await page.getByRole("button", { name: "生成公开链接" }).click();
    await page.getByText(/公开链接 · .* 到期/).waitFor();
    const path = (await access()).find((l) => l.scope === "public")!.path!;
    const signedOut = await http<{ text: string }>("GET", gatewayUrl("acme") + path);
    expect(signedOut.status).toBe(200);
    expect(signedOut.body.text).toBe("linked text");
  });

  test("a drop on a group's chat archive sends nothing and says why", async () => {
    const room = await me.createRoom({ name: "归档群" });
    const page = await open(me, "#/drive/s/room/" + encodeURIComponent(room));
    const uploads: string[] = [];
    page.on("request", (r) => r.url().includes("/_dovrask/drive/upload") && uploads.push(r.url()));
    await page.locator("[role=row]:has-text('聊天文件') button", { hasText: "聊天文件" }).click();
    await page.getByText("群里发的文件会自动出现在这里").waitFor();
    await page.evaluate(() => {
      const target = document.querySelector("[role=grid]")!;
      const data = new DataTransfer();
      data.items.add(new File(["x"], "dropped.txt", { type: "text/plain" }));
      for (const type of ["dragover", "drop"]) target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
    });
    await page.getByText("「聊天文件」由群聊自动归档，请传到其他文件夹").waitFor();
    expect(uploads).toEqual([]);
  });

  test("a file sent in a group chat shows in the group space's chat archive, marked as sent in chat", async () => {
    const peer = await MatrixUser.create("acme", { displayname: "归档同事" });
    const room = await me.createRoom({ name: "文件群", invite: [peer] });
    await peer.join(room);
    const page = await open(me, "#/chat/" + encodeURIComponent(room), "[aria-label='消息输入框']");
    await page.locator("input[type=file]").setInputFiles([{ name: "../周报.txt", mimeType: "text/plain", buffer: Buffer.from("本周完成") }]);
    await page.getByRole("button", { name: "发送（1）" }).click();
    await page.locator("[data-timeline] [data-file]").waitFor({ timeout: 20_000 });

    // The archive is filled beside the send; the peer opens it once the service has the file.
    const root = (await peer.gateway<{ root: { id: string } }>("GET", `/drive/space/room/${encodeURIComponent(room)}`)).body.root.id;
    const archive = (await peer.gateway<{ items: Array<{ id: string; system?: string }> }>("GET", `/drive/items/${root}/children`)).body.items.find((i) => i.system === "chat")!;
    await expect.poll(async () => (await peer.gateway<{ items: unknown[] }>("GET", `/drive/items/${archive.id}/children`)).body.items.length, { timeout: 20_000 }).toBe(1);
    const peerPage = await open(peer, "#/drive/f/" + archive.id);
    await peerPage.locator("[role=row]:has-text('周报.txt')").waitFor();
    await peerPage.locator("[role=row]:has-text('周报.txt') button", { hasText: "周报.txt" }).click();
    await peerPage.getByText("聊天中发送（自动归档）").waitFor();
    await peerPage.getByText("本周完成").waitFor();
  });

  test("crafted ids in a route send nothing outside the drive service", async () => {
    const page = await open(me, "#/drive/s/me");
    const sent: string[] = [];
    page.on("request", (r) => r.url().includes("/_dovrask/") && sent.push(new URL(r.url()).pathname));
    await page.evaluate(() => (location.hash = "#/drive/f/..%2F..%2Fconv%2Fdone"));
    await page.getByText(/不存在/).waitFor();
    // The page's own pollers (call banners, badges) may ask other services meanwhile: what matters
    // is where the crafted id went.
    const carried = sent.filter((p) => p.includes("done"));
    expect(carried).toContain("/_dovrask/drive/items/..%2F..%2Fconv%2Fdone");
    expect(carried.filter((p) => !p.startsWith("/_dovrask/drive/"))).toEqual([]);
  });
});

describe("phone width", () => {
  test("the sidebar is a page with the tab bar; a folder has its own header without sort or grid; the preview's panel is a sheet", async () => {
    const phone = { width: 390, height: 800 };
    const page = await open(me, "#/drive", "[aria-label='搜索空间']", phone);
    const tabBar = page.getByRole("button", { name: "通讯录" });
    await tabBar.waitFor();
    await page.getByRole("button", { name: /我的$/ }).click();
    await page.getByRole("button", { name: "返回" }).waitFor();
    expect(await tabBar.count()).toBe(0);
    expect(await page.locator("header").first().innerText()).toContain("我的");
    expect(await page.getByLabel("排序").count()).toBe(0);
    expect(await page.getByLabel("网格视图").count()).toBe(0);

    await page.locator("input[type=file][aria-label='上传文件']").setInputFiles([fixture("phone.pdf", pdf(2)), fixture("phone-note-with-a-rather-long-name.txt", Buffer.from("窄屏"))]);
    await page.getByText("上传完成").waitFor({ timeout: 60_000 });
    const panel = await page.getByText("上传完成").boundingBox();
    expect(panel!.y + panel!.height).toBeLessThanOrEqual(phone.height - 48);

    // the item menu stays inside the window
    await page.getByRole("button", { name: "phone-note-with-a-rather-long-name.txt 更多操作" }).click();
    const menu = (await page.getByRole("menu").boundingBox())!;
    expect(menu.x).toBeGreaterThanOrEqual(8);
    expect(menu.x + menu.width).toBeLessThanOrEqual(phone.width - 8);
    await page.keyboard.press("Escape");
    await page.mouse.click(10, 400);

    await page.locator("[role=row]:has-text('phone.pdf') button", { hasText: "phone.pdf" }).click();
    await page.getByText("共 2 页").waitFor({ timeout: 30_000 });
    expect(await page.getByRole("tab", { name: "信息" }).count()).toBe(0);
    await page.getByRole("button", { name: "文件信息" }).click();
    const sheet = (await page.getByRole("tab", { name: "信息" }).boundingBox())!;
    expect(sheet.y).toBeGreaterThan(phone.height * 0.3);
    await page.getByRole("button", { name: "关闭预览" }).click();
    await page.getByRole("button", { name: "返回" }).click();
    await tabBar.waitFor();
  });
});
