// @vitest-environment happy-dom
import "../../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import type { MatrixClient } from "matrix-js-sdk";
import type { SessionRecord } from "../../core/index";
import { fakeClient, makeRoom, member } from "../../core/fixtures.testutil";

const ME = "@me:acme.test";
const env = vi.hoisted(() => ({
  api: vi.fn<(method: string, path: string) => Promise<Record<string, unknown>>>(),
  cloud: true,
  record: null as SessionRecord | null,
  client: null as MatrixClient | null,
  filter: null as null | ((inviter: string, record: SessionRecord) => boolean),
  people: null as null | (() => Promise<Array<{ userId: string; name: string }>>),
}));
vi.mock("../../onboarding/cloud", () => ({
  api: (method: string, path: string) => env.api(method, path),
  cloudSession: () => (env.cloud ? { token: "t", user: {} } : null),
}));
vi.mock("../../core/index", () => ({ currentSession: () => env.record, listSessions: () => (env.record ? [env.record] : []) }));
vi.mock("../../core/people", () => ({ setExternalPeople: (p: typeof env.people) => (env.people = p) }));
vi.mock("../../core/sessions", () => ({
  myId: () => env.record?.userId ?? "",
  currentLiveClient: () => (env.client && env.record ? { client: env.client, record: env.record } : null),
  onSessionSwitch: () => () => undefined,
  setInviteFilter: (f: typeof env.filter) => (env.filter = f),
}));

const partners = await import("./partners");
const { externalOrgOf, externalOrgsOf, loadExternalContacts } = partners;

const REPLY = {
  orgs: [{ org: { name: "Beta 设计", slug: "beta", server_name: "beta.test", avatar: null }, people: [{ mxid: "@li:beta.test", name: "李", dept: "设计" }] }],
  ended: [{ name: "Gamma", slug: "gamma", server_name: "gamma.test" }],
};
let slug = 0;

beforeEach(() => {
  // A fresh workspace for every test, so the per-workspace cache starts empty.
  slug++;
  env.record = { userId: ME, deviceId: "D", accessToken: "x", org: { slug: "ws" + slug, name: "Acme" } };
  env.cloud = true;
  env.client = null;
  env.api.mockReset();
  env.api.mockResolvedValue(structuredClone(REPLY));
});

afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe("loading external contacts", () => {
  test("needs a workspace and a cloud session; password accounts ask nothing", async () => {
    env.cloud = false;
    expect(await loadExternalContacts()).toBeNull();
    env.cloud = true;
    env.record = { ...env.record!, org: null };
    expect(await loadExternalContacts()).toBeNull();
    expect(env.api).not.toHaveBeenCalled();
  });

  test("is fresh for a minute, shares the request in flight, and forcing asks again", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const [a, b] = await Promise.all([loadExternalContacts(), loadExternalContacts()]);
    expect(a).toBe(b);
    expect(env.api).toHaveBeenCalledTimes(1);
    expect(env.api).toHaveBeenCalledWith("GET", `/orgs/ws${slug}/external-contacts`);
    vi.setSystemTime(Date.now() + 59_000);
    await loadExternalContacts();
    expect(env.api).toHaveBeenCalledTimes(1);
    await loadExternalContacts(undefined, true);
    vi.setSystemTime(Date.now() + 61_000);
    await loadExternalContacts();
    expect(env.api).toHaveBeenCalledTimes(3);
  });

  test("a failed load keeps the last good entry", async () => {
    const first = await loadExternalContacts();
    env.api.mockRejectedValue(new Error("down"));
    expect(await loadExternalContacts(undefined, true)).toBe(first);
    expect(externalOrgOf("@li:beta.test")?.status).toBe("active");
  });

  test("the people provider lists the current workspace's partner people", async () => {
    await loadExternalContacts();
    expect(await env.people!()).toEqual([{ userId: "@li:beta.test", name: "李", org: "Beta 设计" }]);
  });
});

describe("tags", () => {
  test.each([
    ["@bo:acme.test", null],
    ["@li:beta.test", { name: "Beta 设计", slug: "beta", status: "active" }],
    ["@x:gamma.test", { name: "Gamma", slug: "gamma", status: "ended" }],
    ["@y:delta.example.org", { name: "delta", slug: "", status: "unknown" }],
  ])("%s", async (user, tag) => {
    await loadExternalContacts();
    expect(externalOrgOf(user)).toEqual(tag);
  });

  test("without any entry every other server is unknown; one tag per organisation", () => {
    expect(externalOrgOf("@li:beta.test")).toEqual({ name: "beta", slug: "", status: "unknown" });
    expect(externalOrgOf("@li:beta.test", "")).toBeNull();
    expect(externalOrgsOf(["@a:beta.test", "@b:beta.test", "@me2:acme.test", "@c:gamma.test"]).map((t) => t.name)).toEqual(["beta", "gamma"]);
  });
});

describe("invitations", () => {
  test.each([
    ["", false],
    ["@bo:acme.test", true],
    ["@li:beta.test", true],
    ["@x:gamma.test", false],
    ["@y:other.test", false],
  ])("the chat core joins an invitation from %j by itself: %s", async (inviter, joins) => {
    await loadExternalContacts();
    expect(env.filter!(inviter, env.record!)).toBe(joins);
  });

  test("an invitation from a partner that arrived before the first load is joined when it completes", async () => {
    const client = fakeClient(ME);
    env.client = client;
    const join = vi.spyOn(client, "joinRoom").mockResolvedValue({} as never);
    const rooms = await Promise.all(["@li:beta.test", "@x:gamma.test", "@y:other.test"].map((inviter) =>
      makeRoom({ client, members: ["@li:beta.test"], state: [member(ME, "invite", {}, inviter)] })));
    for (const room of rooms) client.store.storeRoom(room);
    expect(env.filter!("@li:beta.test", env.record!)).toBe(false);
    await loadExternalContacts();
    expect(join.mock.calls.map((c) => c[0])).toEqual([rooms[0]!.roomId]);
  });
});

describe("views", () => {
  test("the banner names active and ended organisations; a room without outsiders has none", async () => {
    await loadExternalContacts();
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    const mixed = await makeRoom({ members: [ME, "@li:beta.test", "@x:gamma.test"] });
    const inside = await makeRoom({ members: [ME, "@bo:acme.test"] });
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    await act(async () => root.render(<><partners.ExternalMembersBanner room={mixed} /><partners.PersonOrgBadge userId="@x:gamma.test" /></>));
    expect(host.textContent).toContain("此会话有 「Beta 设计」 的成员，请注意信息安全");
    expect(host.textContent).toContain("AI 代你发消息前需你确认");
    expect(host.textContent).toContain("与 「Gamma」 的协作关系已解除：对方收不到新消息，历史消息保留");
    const badge = host.querySelector("[data-external-org=ended]") as HTMLElement;
    expect(badge.textContent).toBe("外部 · Gamma");
    expect(badge.title).toBe("Gamma（协作关系已解除）");
    await act(async () => root.render(<partners.ExternalMembersBanner room={inside} />));
    expect(host.textContent).toBe("");
    act(() => root.unmount());
  });
});
