import "../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const gate = vi.hoisted(() => ({
  fetch: vi.fn<(url: string) => Promise<Response>>(),
  switchListeners: [] as Array<(r: unknown) => void>,
}));
vi.mock("../core/gateway", () => ({ authFetch: (url: string) => gate.fetch(url) }));
vi.mock("../core/sessions", () => ({
  onSessionSwitch: (l: (r: unknown) => void) => {
    gate.switchListeners.push(l);
    return () => undefined;
  },
}));

import { ME, makeRoom, state } from "../core/fixtures.testutil";
import {
  currentAnnouncement, fetchOrgRules, groupPermissions, groupSettings, orgRulesNow, pendingInviteRequests,
  recallWindowMs, roleOf, DEFAULT_ORG_RULES,
} from "./GroupModel";

const PL = (content: Record<string, unknown>) => state("m.room.power_levels", content);
const create = (version: string | undefined, sender: string, extra: Record<string, unknown> = {}) =>
  state("m.room.create", { ...(version ? { room_version: version } : {}), ...extra }, "", sender);

describe("roles and permissions", () => {
  it.each([
    ["power 100 without being creator", "11", { users: { [ME]: 100 } }, "owner"],
    ["creator of a version-12 room with power 0", "12", { users: { [ME]: 0 } }, "owner"],
    ["additional creator of a version-12 room", "12", {}, "owner"],
    ["creator of a version-11 room with power 0", "11", { users: { [ME]: 0 } }, "member"],
    ["missing version counts as 1", undefined, { users: { [ME]: 50 } }, "admin"],
    ["users_default applies", "11", { users_default: 60 }, "admin"],
    ["non-integer power ignored", "11", { users: { [ME]: "100" } }, "member"],
  ])("%s", async (_n, version, pl, role) => {
    const creator = _n.startsWith("additional") ? "@other:hs.test" : ME;
    const room = await makeRoom({ state: [create(version, creator, { additional_creators: [ME] }), PL(pl)] });
    expect(roleOf(room, ME)).toBe(role);
  });

  it("without power levels everyone invites but only a creator kicks", async () => {
    const room = await makeRoom({ members: [ME, "@b:hs.test"], state: [create("12", "@b:hs.test")] });
    expect(groupPermissions(room, ME)).toMatchObject({ invite: true, kick: false, is_owner: false, edit_info: false });
    expect(groupPermissions(room, "@b:hs.test")).toMatchObject({ invite: true, kick: true, is_owner: true });
  });

  it("reads settings from the levels and history visibility", async () => {
    const room = await makeRoom({
      state: [
        PL({ events: { "m.room.name": 0 }, notifications: { room: 0 }, invite: 50 }),
        state("m.room.history_visibility", { history_visibility: "joined" }),
      ],
    });
    expect(groupSettings(room)).toEqual({ info_admin_only: false, mention_all_admin_only: false, history_visible: false, join_approval: true });
    const plain = await makeRoom();
    expect(groupSettings(plain)).toEqual({ info_admin_only: true, mention_all_admin_only: true, history_visible: true, join_approval: false });
  });
});

describe("room state", () => {
  it("treats a cleared announcement as none", async () => {
    expect(currentAnnouncement(await makeRoom({ state: [state("com.dovrask.announcement", {})] }))).toBeNull();
    const a = { id: "a1", text: "hello" };
    expect(currentAnnouncement(await makeRoom({ state: [state("com.dovrask.announcement", a)] }))).toEqual(a);
  });

  it("lists pending invitation requests only for people not yet in the room, by their sender", async () => {
    const req = (user: string, content: Record<string, unknown>) => state("com.dovrask.invite_request", content, "invite:" + user, "@asker:hs.test");
    const room = await makeRoom({
      members: [ME, "@joined:hs.test", ["@invited:hs.test", "invite"]],
      state: [
        req("@new:hs.test", { status: "pending", by: "@b:hs.test", ts: 5 }),
        req("@joined:hs.test", { status: "pending" }),
        req("@invited:hs.test", { status: "pending" }),
        req("@done:hs.test", { status: "approved" }),
        req("@nobody:hs.test", { status: "pending" }),
      ],
    });
    const list = pendingInviteRequests(room);
    expect(list.map((r) => r.userId).sort()).toEqual(["@new:hs.test", "@nobody:hs.test"]);
    // The content's `by` is whatever the writer put there: the inviter is who sent the request.
    expect(list.find((r) => r.userId === "@new:hs.test")).toEqual({ userId: "@new:hs.test", by: "@asker:hs.test", ts: 5 });
    expect(list.find((r) => r.userId === "@nobody:hs.test")?.by).toBe("@asker:hs.test");
  });
});

describe("organisation rules", () => {
  const reply = (status: number, body: unknown) => Promise.resolve(new Response(JSON.stringify(body), { status }));
  beforeEach(() => {
    gate.switchListeners.forEach((l) => l({}));
    gate.fetch.mockReset();
  });
  afterEach(() => vi.useRealTimers());

  it("shares one request, caches for 300 s and overlays the defaults", async () => {
    gate.fetch.mockImplementation(() => reply(200, { rules: { create_group: "admins", recall_minutes: 2 }, is_org_admin: 1 }));
    const [a, b] = await Promise.all([fetchOrgRules(), fetchOrgRules()]);
    expect(gate.fetch).toHaveBeenCalledTimes(1);
    expect(a).toBe(b);
    expect(a).toEqual({ ...DEFAULT_ORG_RULES, create_group: "admins", recall_minutes: 2, is_org_admin: false });
    expect(recallWindowMs()).toBe(120_000);
    await fetchOrgRules();
    expect(gate.fetch).toHaveBeenCalledTimes(1);
    await fetchOrgRules(true);
    expect(gate.fetch).toHaveBeenCalledTimes(2);
  });

  it("asks again once the rules are older than 300 s, answering with the old ones meanwhile", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    gate.fetch.mockImplementationOnce(() => reply(200, { rules: { recall_minutes: 5 } }));
    await fetchOrgRules();
    vi.setSystemTime(Date.now() + 299_000);
    expect(orgRulesNow().recall_minutes).toBe(5);
    expect(gate.fetch).toHaveBeenCalledTimes(1);
    vi.setSystemTime(Date.now() + 2_000);
    gate.fetch.mockImplementationOnce(() => reply(200, { rules: { recall_minutes: 9 } }));
    expect(orgRulesNow().recall_minutes).toBe(5);
    expect(gate.fetch).toHaveBeenCalledTimes(2);
    await vi.waitFor(() => expect(recallWindowMs()).toBe(9 * 60_000));
    expect(gate.fetch).toHaveBeenCalledTimes(2);
  });

  it("keeps the last rules on an error status, and retries after a network failure", async () => {
    gate.fetch.mockImplementationOnce(() => reply(200, { rules: { max_members: 30 }, is_org_admin: true }));
    await fetchOrgRules();
    gate.fetch.mockImplementationOnce(() => reply(500, {}));
    expect((await fetchOrgRules(true)).max_members).toBe(30);
    await fetchOrgRules();
    expect(gate.fetch).toHaveBeenCalledTimes(2);
    gate.fetch.mockImplementationOnce(() => Promise.reject(new TypeError("offline")));
    expect((await fetchOrgRules(true)).is_org_admin).toBe(true);
    gate.fetch.mockImplementationOnce(() => reply(200, { rules: {} }));
    await fetchOrgRules();
    expect(gate.fetch).toHaveBeenCalledTimes(4);
  });

  it("forgets the rules of the previous account at a switch", async () => {
    gate.fetch.mockImplementation(() => reply(200, { rules: { create_group: "admins" }, is_org_admin: true }));
    await fetchOrgRules();
    expect(orgRulesNow().create_group).toBe("admins");
    gate.fetch.mockImplementation(() => new Promise(() => undefined));
    gate.switchListeners.forEach((l) => l({}));
    expect(orgRulesNow()).toEqual(DEFAULT_ORG_RULES);
  });
});
