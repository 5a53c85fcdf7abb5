// A person signs in through the cloud, enters a workspace with the homeserver login it issues,
// syncs and sees what a colleague sent; the built page loads in Chromium and reaches the
// homeserver and the gateway from its own origin.
import { afterAll, describe, expect, test } from "vitest";
import { launch, type Browser } from "./browser";
import { CloudUser, MatrixUser, timelineOf, uniqueEmail, workspaceUrl } from "./devstack";

let browser: Browser | undefined;
afterAll(() => browser?.close());

describe("smoke", () => {
  test("sign in, enter a workspace, sync, see a colleague's message", async () => {
    const person = await CloudUser.signIn(uniqueEmail("smoke"), "冒烟测试");
    const me = await person.api<{ joinable: Array<{ slug: string; via: string }> }>("GET", "/me");
    expect(me.joinable).toContainEqual(expect.objectContaining({ slug: "acme", via: "domain" }));
    const mx = await person.enter("acme");
    expect(mx.refreshToken).toBeTruthy();

    const colleague = await MatrixUser.create("acme", { displayname: "同事" });
    const room = await colleague.createRoom({ direct: true, invite: [mx] });
    await mx.join(room);
    const sent = await colleague.send(room, "你好，欢迎加入！");
    const seen = await mx.syncUntil((s) => timelineOf(s, room).find((e) => e.event_id === sent));
    expect(seen).toMatchObject({ sender: colleague.userId, content: { body: "你好，欢迎加入！" } });

    browser = await launch();
    const page = browser.page;
    const res = await page.goto("http://localhost:8008/");
    expect(res?.status()).toBe(200);
    await page.waitForFunction(() => !!document.getElementById("root")?.firstElementChild);
    expect(await page.locator("#root").innerText()).not.toContain("启动出错");

    // From the page's origin: the homeserver through the stand-in's proxy, and the gateway on 8010.
    const fromPage = await page.evaluate(
      async ({ hs, token, room }) => {
        const auth = { authorization: `Bearer ${token}` };
        const sync = await (await fetch(`${hs}/_matrix/client/v3/sync?timeout=0`, { headers: auth })).json();
        const hello = await fetch(`${hs.replace(":8008", ":8010")}/_dovrask/hello`, {
          method: "POST",
          headers: { ...auth, "content-type": "application/json" },
          body: JSON.stringify({ platform: "web", version: "e2e" }),
        });
        const events = sync.rooms?.join?.[room]?.timeline?.events ?? [];
        return { bodies: events.map((e: { content: { body?: string } }) => e.content.body), hello: hello.status };
      },
      { hs: workspaceUrl("acme"), token: mx.token, room },
    );
    expect(fromPage).toEqual({ bodies: expect.arrayContaining(["你好，欢迎加入！"]), hello: 200 });
  });
});
