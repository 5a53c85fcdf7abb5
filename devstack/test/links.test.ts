// Links between workspaces run by their administrators: asking, answering, whom each side shares,
// ending, and groups of companies connecting every pair, run only by their companies' admins.
import { beforeAll, describe, expect, test } from "vitest";
import { CloudUser, uniqueEmail } from "../src/testkit";

interface WorkspaceLink {
  id: string;
  status: string;
  direction: string;
  partner: { slug: string };
  message: string;
  exposure: { mode: string; count: number };
  partner_visible: number;
  group: { name: string } | null;
  ended_at: string | null;
}

let ownerA: CloudUser;
let ownerB: CloudUser;
let memberB: CloudUser;
let a: string;
let b: string;

const linksOf = async (who: CloudUser, slug: string, other: string) => (await who.api<{ links: WorkspaceLink[] }>("GET", `/orgs/${slug}/links`)).links.filter((l) => l.partner.slug === other);
const people = async (who: CloudUser, slug: string, other: string) =>
  (await who.api<{ orgs: Array<{ org: { slug: string }; people: Array<{ name: string }> }> }>("GET", `/orgs/${slug}/external-contacts`)).orgs.find((o) => o.org.slug === other)?.people.map((p) => p.name);

beforeAll(async () => {
  ownerA = await CloudUser.signIn(uniqueEmail("la", "la.example"), "甲方管理员");
  ownerB = await CloudUser.signIn(uniqueEmail("lb", "lb.example"), "乙方管理员");
  [a, b] = await Promise.all([ownerA.createWorkspace("甲方公司"), ownerB.createWorkspace("乙方公司")]);
  memberB = await CloudUser.signIn(uniqueEmail("mb", "lb.example"), "乙方成员");
  const { url } = await ownerB.api<{ url: string }>("POST", `/orgs/${b}/invites`, { kind: "link", expires_in_days: 1, max_uses: 1 });
  await memberB.api("POST", `/invites/${url.split("/").pop()}/accept`);
  await memberB.enter(b);
}, 120_000);

describe("links between workspaces", () => {
  test("asked by address, accepted with a list, each side sees only what the other shares, then ended", async () => {
    await ownerA.api("POST", `/orgs/${a}/links`, { target: `http://${b}.qevo.localhost:8008/`, message: "一起做项目" });
    expect((await ownerA.call("POST", `/orgs/${a}/links`, { target: b })).status).toBe(409);
    expect((await ownerA.call("POST", `/orgs/${a}/links`, { target: a })).status).toBe(400);
    const [incoming] = await linksOf(ownerB, b, a);
    expect(incoming).toMatchObject({ status: "pending", direction: "in", message: "一起做项目" });
    expect((await linksOf(ownerA, a, b))[0]).toMatchObject({ status: "pending", direction: "out" });
    expect((await memberB.call("POST", `/orgs/${b}/links/${incoming!.id}/accept`, { exposure: { mode: "all" } })).status).toBe(403);
    expect((await ownerA.call("POST", `/orgs/${a}/links/${incoming!.id}/accept`, { exposure: { mode: "all" } })).status).toBe(409);

    const { members } = await ownerB.api<{ mode: string; members: Array<{ user_id: string; email: string }> }>("GET", `/orgs/${b}/links/${incoming!.id}/exposure`);
    const shared = members.find((m) => m.email === memberB.email)!.user_id;
    await ownerB.api("POST", `/orgs/${b}/links/${incoming!.id}/accept`, { exposure: { mode: "list", user_ids: [shared, "someone-else"] } });
    await ownerA.api("PUT", `/orgs/${a}/links/${incoming!.id}/exposure`, { mode: "all", user_ids: [] });

    expect(await people(ownerA, a, b)).toEqual(["乙方成员"]);
    expect(await people(ownerB, b, a)).toEqual(["甲方管理员"]);
    expect((await linksOf(ownerA, a, b))[0]).toMatchObject({ status: "active", exposure: { mode: "all", count: 1 }, partner_visible: 1 });
    expect((await ownerB.api<{ members: Array<{ listed: boolean }> }>("GET", `/orgs/${b}/links/${incoming!.id}/exposure`)).members.filter((m) => m.listed)).toHaveLength(1);

    await ownerA.api("DELETE", `/orgs/${a}/links/${incoming!.id}`);
    expect((await linksOf(ownerB, b, a))[0]).toMatchObject({ status: "ended", ended_at: expect.any(String) });
    const contacts = await ownerA.api<{ orgs: Array<{ org: { slug: string } }>; ended: Array<{ slug: string }> }>("GET", `/orgs/${a}/external-contacts`);
    expect([contacts.orgs.some((o) => o.org.slug === b), contacts.ended.some((o) => o.slug === b)]).toEqual([false, true]);
  });

  test("a declined and a withdrawn request end as such; a group of companies connects its members", async () => {
    await ownerA.api("POST", `/orgs/${a}/links`, { target: b });
    await ownerB.api("POST", `/orgs/${b}/links/${(await linksOf(ownerB, b, a)).at(-1)!.id}/decline`);
    await ownerA.api("POST", `/orgs/${a}/links`, { target: `${b}.qevo.localhost` });
    const pending = (await linksOf(ownerA, a, b)).at(-1)!;
    await ownerA.api("PUT", `/orgs/${a}/links/${pending.id}/exposure`, { mode: "none" });
    expect((await ownerB.call("DELETE", `/orgs/${b}/links/${pending.id}`)).status).toBe(409);
    await ownerA.api("DELETE", `/orgs/${a}/links/${pending.id}`);
    expect((await linksOf(ownerA, a, b)).map((l) => l.status)).toEqual(["ended", "declined", "cancelled"]);

    const { id } = await ownerA.api<{ id: string }>("POST", "/groups", { name: "星海集团", orgs: [a] });
    expect((await ownerB.call("POST", `/groups/${id}/orgs`, { target: a })).status).toBe(403);
    await ownerA.api("POST", `/groups/${id}/orgs`, { target: b });
    const invited = (await ownerB.api<{ groups: Array<{ id: string; orgs: Array<{ slug: string; status: string }>; is_admin: boolean }> }>("GET", "/groups")).groups.find((g) => g.id === id);
    expect(invited).toMatchObject({ is_admin: false, orgs: [{ slug: a, status: "active" }, { slug: b, status: "invited" }] });
    await ownerB.api("POST", `/orgs/${b}/groups/${id}/accept`);
    const before = await ownerA.api<{ linked: number; pairs: number }>("POST", `/groups/${id}/link-all`, { exposure: "all" });
    expect([before.linked, before.pairs]).toEqual([1, 1]);
    expect((await linksOf(ownerA, a, b)).at(-1)).toMatchObject({ status: "active", group: { name: "星海集团" }, exposure: { mode: "all" } });
    expect(await people(ownerA, a, b)).toEqual(expect.arrayContaining(["乙方管理员", "乙方成员"]));
  });

  test("a group's administrator runs it only while an active administrator of one of its companies", async () => {
    const memberId = (await ownerB.api<{ members: Array<{ user_id: string; email: string }> }>("GET", `/orgs/${b}/members`)).members.find((m) => m.email === memberB.email)!.user_id;
    const setRole = (role: string) => ownerB.api("POST", `/orgs/${b}/members/${memberId}/role`, { role });
    await setRole("admin");
    const { id } = await memberB.api<{ id: string }>("POST", "/groups", { name: "乙方集团", orgs: [b] });
    await memberB.api("POST", `/groups/${id}/orgs`, { target: a });
    await ownerA.api("POST", `/orgs/${a}/groups/${id}/accept`);
    const runs = async () => (await memberB.api<{ groups: Array<{ id: string; is_admin: boolean }> }>("GET", "/groups")).groups.find((g) => g.id === id)?.is_admin ?? false;
    const linkAll = () => memberB.call("POST", `/groups/${id}/link-all`, { exposure: "all" });
    const dropA = () => memberB.call("DELETE", `/groups/${id}/orgs/${a}`);

    await setRole("member");
    expect([await runs(), (await linkAll()).status, (await dropA()).status]).toEqual([false, 403, 403]);
    await setRole("admin");
    expect([await runs(), (await linkAll()).status]).toEqual([true, 200]);
    // Taking their own company out of the group ends their part in it.
    expect((await memberB.call("DELETE", `/groups/${id}/orgs/${b}`)).status).toBe(200);
    expect([await runs(), (await linkAll()).status, (await dropA()).status]).toEqual([false, 403, 403]);
    await setRole("member");
  });
});
