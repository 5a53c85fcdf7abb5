import "./testEnv.testutil";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { MatrixClient } from "matrix-js-sdk";

const env = vi.hoisted(() => ({
  client: null as unknown as MatrixClient,
  current: null as unknown,
  shown: [] as Array<{ title: string; body: string; target: unknown; click: () => void }>,
  opened: [] as unknown[][],
}));
vi.mock("../shell/platform", () => ({
  showNotification: async (title: string, body: string, click: () => void, target: unknown) => {
    env.shown.push({ title, body, target, click });
  },
}));
vi.mock("./sessions", () => ({
  getClient: () => env.client,
  myId: () => env.client.getUserId(),
  getVersion: () => 0,
  bump: () => undefined,
  configureChatCore: () => undefined,
  currentLiveClient: () => env.current,
  liveClientOf: () => undefined,
  pollerOf: () => undefined,
  openInOrg: async (...args: unknown[]) => void env.opened.push(args),
}));
vi.mock("./gateway", () => ({ authFetch: vi.fn() }));

import { ME, accountData, ev, fakeClient, makeRoom, state, text } from "./fixtures.testutil";
import { getSettings, notifyLive, notifyPolled, quietAt, saveSettings } from "./notifications";

const PEER = "@peer:hs.test";

function liveClient(client: MatrixClient, org?: string) {
  return { record: { userId: client.getUserId()!, deviceId: "D", accessToken: "t", org: org ? { slug: "o", name: org } : null }, client, liveReady: true };
}

function storeSessions(n: number): void {
  const list = [ME, "@me:b.test", "@me:c.test"].slice(0, n).map((userId) => ({ userId, deviceId: "D", accessToken: "t" }));
  localStorage.setItem("dovrask.sessions", JSON.stringify(list));
}

const fresh = (body: string, extra: Record<string, unknown> = {}) =>
  ev("m.room.message", { msgtype: "m.text", body, ...extra }, { sender: PEER, ts: Date.now(), unsigned: { age: 100 } });

let focused = false;
beforeEach(() => {
  env.client = fakeClient();
  vi.spyOn(env.client, "getProfileInfo").mockResolvedValue({});
  vi.spyOn(env.client, "getPushActionsForEvent").mockReturnValue({ notify: true, tweaks: {} });
  env.current = liveClient(env.client, "Acme");
  env.shown = [];
  env.opened = [];
  focused = false;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  localStorage.clear();
  storeSessions(1);
});

describe("quiet hours", () => {
  it.each([
    ["22:00", "08:00", "23:30", true],
    ["22:00", "08:00", "07:59", true],
    ["22:00", "08:00", "08:00", false],
    ["22:00", "08:00", "12:00", false],
    ["09:00", "18:00", "18:00", false],
    ["09:00", "18:00", "09:00", true],
    ["9", "18:30", "18:29", true],
    ["bad", "08:00", "03:00", false],
  ])("%s–%s at %s quiet=%s", (from, to, at, quiet) => {
    const [h, m] = at.split(":").map(Number);
    expect(quietAt({ on: true, from, to }, new Date(2026, 0, 1, h, m))).toBe(quiet);
  });

  it("is off unless switched on", () => {
    expect(quietAt({ on: false, from: "00:00", to: "23:59" }, new Date(2026, 0, 1, 12, 0))).toBe(false);
  });

  it("merges stored settings over the defaults and keeps other keys on save", async () => {
    env.client.store.storeAccountDataEvents([accountData("com.dovrask.settings", { quiet: { on: true }, frequent_contacts: true })]);
    expect(getSettings()).toEqual({ quiet: { on: true, from: "22:00", to: "08:00" }, frequent_contacts: true });
    const write = vi.spyOn(env.client, "setAccountData").mockResolvedValue({});
    await saveSettings({ quiet: { on: false, from: "23:00", to: "07:00" } });
    expect(write).toHaveBeenCalledWith("com.dovrask.settings", { quiet: { on: false, from: "23:00", to: "07:00" }, frequent_contacts: true });
  });
});

describe("live notifications", () => {
  it("raises one notification for a fresh message and opens its room on click", async () => {
    const room = await makeRoom({ client: env.client, members: [ME, PEER] });
    const event = fresh("hello\n there");
    notifyLive(env.current as never, event, room);
    expect(env.shown).toHaveLength(1);
    expect(env.shown[0]).toMatchObject({ title: "peer", body: "hello there", target: { kind: "message", roomId: room.roomId, eventId: event.getId(), org: ME } });
    env.shown[0].click();
    expect(env.opened).toEqual([[ME, room.roomId, event.getId()]]);
  });

  it.each([
    ["before the first live sync", (lc: { liveReady: boolean }) => (lc.liveReady = false), fresh("x")],
    ["three minutes old", () => undefined, ev("m.room.message", { msgtype: "m.text", body: "x" }, { sender: PEER, ts: Date.now() - 180_000, unsigned: { age: 180_000 } })],
    ["an edit", () => undefined, fresh("* x", { "m.new_content": { body: "x" }, "m.relates_to": { rel_type: "m.replace", event_id: "$o" } })],
    ["push rules say no", () => vi.spyOn(env.client, "getPushActionsForEvent").mockReturnValue({ notify: false, tweaks: {} }), fresh("x")],
    ["the window has focus", () => (focused = true), fresh("x")],
    ["quiet hours", () => env.client.store.storeAccountDataEvents([accountData("com.dovrask.settings", { quiet: { on: true, from: "00:00", to: "23:59:59" } })]), fresh("x")],
  ])("stays silent %s", async (_n, setup, event) => {
    const lc = env.current as { liveReady: boolean };
    setup(lc);
    if (_n === "quiet hours") vi.useFakeTimers({ now: new Date(2026, 0, 1, 12, 0), toFake: ["Date"] });
    notifyLive(lc as never, event, await makeRoom({ client: env.client, members: [ME, PEER] }));
    vi.useRealTimers();
    expect(env.shown).toHaveLength(0);
  });

  it("shows a focused message from another live workspace, titled with its workspace", async () => {
    focused = true;
    storeSessions(2);
    const other = fakeClient("@me:b.test");
    vi.spyOn(other, "getPushActionsForEvent").mockReturnValue({ notify: true, tweaks: {} });
    const room = await makeRoom({ client: other, members: ["@me:b.test", PEER, "@c:hs.test"], state: [state("m.room.name", { name: "Ops" })] });
    notifyLive(liveClient(other) as never, fresh("**deploy** done"), room);
    expect(env.shown[0]).toMatchObject({ title: "Ops · b.test", body: "@peer:hs.test: deploy done", target: { org: "@me:b.test" } });
  });

  it("adds the workspace to the title only when several accounts are stored", async () => {
    storeSessions(2);
    const room = await makeRoom({ client: env.client, members: [ME, PEER] });
    notifyLive(env.current as never, fresh("x", { "com.dovrask.via": { agent: "Claude" } }), room);
    expect(env.shown[0]).toMatchObject({ title: "peer · Acme", body: "✦ x" });
  });

  it("marks a reply to a message my AI sent", async () => {
    const mine = text("draft", ME, Date.now(), { "com.dovrask.via": { agent: "Claude", confirmed: false } });
    const room = await makeRoom({ client: env.client, members: [ME, PEER], timeline: [mine] });
    notifyLive(env.current as never, fresh("> quote\n\nthanks", { "m.relates_to": { "m.in_reply_to": { event_id: mine.getId() } } }), room);
    expect(env.shown[0]).toMatchObject({ body: "[回复了你的 Claude 代发的消息] thanks", target: { kind: "ai_reply" } });
  });
});

describe("polled notifications", () => {
  const poller = { record: { userId: "@me:c.test", deviceId: "D", accessToken: "t", org: { slug: "c", name: "Crew" } } };
  const message = { userId: "@me:c.test", roomId: "!r:c.test", eventId: "$p", senderId: "@x:c.test", title: "Room", body: "" };

  it("cuts long bodies to 200 characters and skips old ones", () => {
    notifyPolled(poller as never, { ...message, body: "a  b " + "x".repeat(300), ts: Date.now() });
    expect(env.shown[0].title).toBe("Room · Crew");
    expect(env.shown[0].body).toBe(("a b " + "x".repeat(300)).slice(0, 200));
    expect(env.shown[0].target).toEqual({ kind: "message", roomId: "!r:c.test", eventId: "$p", org: "@me:c.test" });
    notifyPolled(poller as never, { ...message, body: "old", ts: Date.now() - 121_000 });
    expect(env.shown).toHaveLength(1);
  });
});
