// The local services restarted on their kept state (as scripts/run does): a person's session still
// works, and their messages, drive files, meetings and sites are where they left them.
import { afterAll, afterEach, describe, expect, test } from "vitest";
import type { Browser } from "./browser";
import { CloudUser, gatewayUrl, http, restartDevstack } from "./devstack";
import { chatHash, openSignedIn } from "./signedIn";

let browser: Browser | undefined;
afterEach(async () => {
  await browser?.close();
  browser = undefined;
});
// Later tests get a fresh stand-in again.
afterAll(() => restartDevstack());

describe("a kept restart", () => {
  test("the message, the drive file, the meeting and the site are still there after a restart", async () => {
    const me = await (await CloudUser.signIn(undefined, "留存者")).enter("acme");
    const room = await me.createRoom({ name: "重启前的群" });
    await me.send(room, "重启以后这条还在");
    const root = (await me.gateway<{ root: { id: string } }>("GET", "/drive/space/me")).body.root.id;
    const q = new URLSearchParams({ parent: root, name: "重启前的文件.txt" });
    expect((await http("POST", `${gatewayUrl("acme")}/_dovrask/drive/upload?${q}`, { body: "kept", token: me.token, headers: { "content-type": "application/octet-stream" } })).status).toBe(200);
    expect((await me.gateway("POST", "/meet/schedule", { room_id: room, title: "重启前约的会", start_ts: Date.now() + 3_600_000, duration_min: 30, kind: "video" })).status).toBe(200);
    expect((await me.gateway("POST", "/sites/", { name: "重启前的站点", files: [{ path: "index.html", content: "<p>x</p>" }] })).status).toBe(200);

    browser = await openSignedIn(me, chatHash(room), "text=重启以后这条还在");
    const page = browser.page;
    restartDevstack({ keep: true });

    await page.reload();
    await page.getByText("重启以后这条还在", { exact: true }).waitFor({ timeout: 30_000 });
    await page.evaluate(() => (location.hash = "#/drive/s/me"));
    await page.getByText("重启前的文件.txt").first().waitFor();
    await page.evaluate(() => (location.hash = "#/work/meetings"));
    await page.getByText("重启前约的会").first().waitFor();
    await page.evaluate(() => (location.hash = "#/drive/sites"));
    await page.getByText("重启前的站点").first().waitFor();
  });
});
