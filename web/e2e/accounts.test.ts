// The session layer in Chromium against a real homeserver: a password sign-in that brings a refresh
// token, a started client that syncs, and what a request refused for an unknown token leads to.
import { afterEach, describe, expect, test } from "vitest";
import type { Browser } from "./browser";
import { HS, login, openCore, type CoreWindow } from "./corePage";
import { MatrixUser, injectFault, timelineOf, type FaultRule } from "./devstack";

let browser: Browser | undefined;

afterEach(async () => {
  await browser?.close();
  browser = undefined;
});

type Person = MatrixUser & { password: string };

// A fresh profile with the session layer on the web app's origin, signed in by password, with the
// faults this sign-in should meet.
async function signIn(me: Person, faults: FaultRule[] = []) {
  browser = await openCore();
  for (const rule of faults) await injectFault(rule);
  return { page: browser.page, first: await login(browser.page, me) };
}

// The client's first sync request after the sign-in is refused as if the token had run out: classic
// sync's first request of its own is its filter, sliding sync's first is its sync itself. Both rules
// are this person's alone, so the clients of files running beside this one never meet them.
const refusedStart = (userId: string): FaultRule[] => [
  { method: "POST", path: `/_matrix/client/v3/user/${encodeURIComponent(userId)}/filter`, status: 401, errcode: "M_UNKNOWN_TOKEN", times: 1 },
  { method: "POST", path: "/_matrix/client/unstable/org.matrix.simplified_msc3575/sync", user: userId, status: 401, errcode: "M_UNKNOWN_TOKEN", times: 1 },
];

describe("accounts against a real homeserver", () => {
  test("a refused request is refreshed once and the client carries on with the new token", async () => {
    const me = await MatrixUser.create("acme", { displayname: "刷新测试" });
    const colleague = await MatrixUser.create("acme", { displayname: "同事" });
    const { page, first } = await signIn(me, refusedStart(me.userId));
    await page.waitForFunction(() => (window as unknown as CoreWindow).qevoCore.sessions.currentLiveClient()?.syncState === "SYNCING");

    const room = await colleague.createRoom({ direct: true, invite: [me] });
    const sent = await colleague.send(room, "令牌刷新后还能收到");
    await page.waitForFunction(
      ({ room, sent }) => !!(window as unknown as CoreWindow).qevoCore.sessions.getClient().getRoom(room)?.findEventById(sent),
      { room, sent },
    );
    const after = await page.evaluate(
      ({ room, sent }) => {
        const { sessions, store } = (window as unknown as CoreWindow).qevoCore;
        const client = sessions.getClient();
        return {
          body: client.getRoom(room)?.findEventById(sent)?.getContent().body,
          membership: client.getRoom(room)?.getMyMembership(),
          record: store.listSessions()[0]!,
          held: client.getAccessToken(),
        };
      },
      { room, sent },
    );
    // Joined on its own: the inviter is on the account's own server.
    expect(after).toMatchObject({ body: "令牌刷新后还能收到", membership: "join", held: after.record.accessToken });
    expect(after.record).toMatchObject({ homeserver: HS, refreshToken: expect.any(String), expiresAt: expect.any(Number) });
    expect(after.record.accessToken).not.toBe(first);
  });

  test("a refresh answered 500 keeps the account", async () => {
    const me = await MatrixUser.create("acme", { displayname: "刷新失败" });
    const { page, first } = await signIn(me, [
      { method: "POST", path: "/_matrix/client/v3/refresh", status: 500, times: 1 },
      ...refusedStart(me.userId),
    ]);
    await page.waitForFunction(() => (window as unknown as CoreWindow).qevoCore.sessions.currentLiveClient()?.syncState === "SYNCING");
    const state = await page.evaluate(() => {
      const { sessions, store } = (window as unknown as CoreWindow).qevoCore;
      return { tokens: store.listSessions().map((r) => r.accessToken), current: sessions.myId(), notice: sessionStorage.getItem("dovrask.notice") };
    });
    expect(state).toEqual({ tokens: [first], current: me.userId, notice: null });
  });

  test("a refresh answered 403 drops the account with the notice", async () => {
    const me = await MatrixUser.create("acme", { displayname: "已停用" });
    const { page } = await signIn(me, [
      { method: "POST", path: "/_matrix/client/v3/refresh", status: 403, times: 1 },
      ...refusedStart(me.userId),
    ]);
    await page.waitForFunction(() => !(window as unknown as CoreWindow).qevoCore.store.hasSessions());
    // The cache is deleted after the client stops, so give it a moment to go.
    await page.waitForFunction(
      async (id) => !(await indexedDB.databases()).some((d) => d.name === "matrix-js-sdk:dovrask:" + id),
      me.userId,
    );
    const state = await page.evaluate(() => ({
      current: (window as unknown as CoreWindow).qevoCore.sessions.myId(),
      notice: sessionStorage.getItem("dovrask.notice"),
    }));
    expect(state).toEqual({ current: "", notice: "你在「acme.qevo.localhost」的登录已失效，可能已被管理员停用，请联系管理员或重新登录。" });
  });

  test("five signed-in accounts run three clients and two pollers, and a poller joins and counts", async () => {
    const people = await Promise.all([1, 2, 3, 4, 5].map((i) => MatrixUser.create("acme", { displayname: "成员" + i })));
    const colleague = await MatrixUser.create("acme", { displayname: "同事" });
    const { page } = await signIn(people[0]!);
    for (const p of people.slice(1)) await login(page, p);
    const ids = people.map((p) => p.userId);

    const roles = await page.evaluate(() => {
      const { sessions } = (window as unknown as CoreWindow).qevoCore;
      return { live: sessions.liveClients().map((c) => c.record.userId), polled: sessions.backgroundSyncs().map((p) => p.record.userId) };
    });
    expect(roles.live.sort()).toEqual(ids.slice(2).sort());
    expect(roles.polled.sort()).toEqual(ids.slice(0, 2).sort());

    // A polled account is invited by someone of its own server: it joins and counts the room unread.
    const room = await colleague.createRoom({ direct: true, invite: [people[0]!] });
    await page.waitForFunction(
      ({ id, room }) => {
        const poller = (window as unknown as CoreWindow).qevoCore.sessions.pollerOf(id);
        return !!poller?.ready && poller.counts.has(room);
      },
      { id: ids[0]!, room },
    );
    // The join is a request of its own after the invite is counted: wait for it on the inviter's sync.
    const joined = await colleague.syncUntil(
      (s) => timelineOf(s, room).find((e) => e.type === "m.room.member" && e.state_key === ids[0] && e.content.membership === "join"),
      12,
    );
    expect(joined.sender).toBe(ids[0]);
  });
});
