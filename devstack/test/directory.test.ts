// The directory service reads the workspace's structure; a limited viewer gets only the people of
// the departments they may see. Administrators see pending join requests and incoming links.
import { describe, expect, test } from "vitest";
import { CloudUser, MatrixUser, testApi, uniqueEmail } from "../src/testkit";

describe("directory", () => {
  test("tree, people and one person's details; a limited viewer misses the hidden people and their details", async () => {
    const [boss, dev, viewer] = await Promise.all([MatrixUser.create("beta", { displayname: "老板" }), MatrixUser.create("beta"), MatrixUser.create("beta")]);
    await testApi("POST", "/orgs/beta/directory", {
      depts: [{ id: "top", name: "总部", leaders: [boss.userId] }, { id: "eng", name: "研发", parent_id: "top" }, { id: "ops", name: "运维", parent_id: "top" }],
      people: [
        { mxid: boss.userId, title: "CEO", depts: ["top"] },
        { mxid: dev.userId, name: "小开", title: "工程师", depts: ["eng", "ops"], manager: boss.userId, phone: "+86 138-0000 0000" },
        { mxid: viewer.userId, depts: ["ops"] },
      ],
      disabled: [viewer.userId],
      visibility: { [viewer.userId]: ["ops"] },
    });
    const tree = await dev.gateway<{ depts: Array<{ id: string; total: number }>; me: { role: string } }>("GET", "/directory/tree");
    expect(tree.body.depts.map((d) => [d.id, d.total])).toEqual([["top", 2], ["eng", 1], ["ops", 1]]);
    expect(tree.body.me.role).toBe("member");

    const all = await dev.gateway<{ people: Array<{ u: string; n: string }>; disabled: string[]; limited: boolean }>("GET", "/directory/people");
    expect(all.body.limited).toBe(false);
    expect(all.body.people.map((p) => p.u)).toEqual(expect.arrayContaining([boss.userId, dev.userId, viewer.userId]));
    expect(all.body.disabled).toEqual([viewer.userId]);

    const detail = await dev.gateway<{ person: Record<string, unknown> }>("GET", `/directory/person/${encodeURIComponent(dev.userId)}`);
    expect(detail.body.person).toMatchObject({
      title: "工程师",
      depts: [{ id: "eng", path: [{ name: "总部" }, { name: "研发" }], primary: true }, { id: "ops", primary: false }],
      manager: { user_id: boss.userId, name: "老板", title: "CEO" },
      phone: "+86 138-0000 0000",
    });
    const lead = await dev.gateway<{ person: Record<string, unknown> }>("GET", `/directory/person/${encodeURIComponent(boss.userId)}`);
    expect(lead.body.person).toMatchObject({ leads: [{ path: "总部" }], reports: [dev.userId] });

    const limited = await viewer.gateway<{ people: Array<{ u: string }>; limited: boolean }>("GET", "/directory/people");
    expect(limited.body.limited).toBe(true);
    expect(limited.body.people.map((p) => p.u).sort()).toEqual([dev.userId, viewer.userId].sort());
    expect((await viewer.gateway("GET", `/directory/person/${encodeURIComponent(boss.userId)}`)).status).toBe(404);
  });

  test("member field visibility: each level keeps its fields from the people it does not reach", async () => {
    const names = ["本人", "同组", "上级部门", "下级部门", "别的部门", "字段管理员"];
    const [me, mate, upper, lower, other, admin] = await Promise.all(names.map((displayname) => MatrixUser.create("beta", { displayname })));
    await testApi("POST", "/orgs/beta/directory", {
      depts: [{ id: "v-top", name: "总部" }, { id: "v-eng", name: "研发", parent_id: "v-top" }, { id: "v-fe", name: "前端", parent_id: "v-eng" }, { id: "v-ops", name: "运维", parent_id: "v-top" }],
      people: [
        { mxid: me!.userId, depts: ["v-eng"], phone: "13800000000", email: "me@beta.example", employee_no: "E7", location: "上海" },
        { mxid: mate!.userId, depts: ["v-eng"] },
        { mxid: upper!.userId, depts: ["v-top"] },
        { mxid: lower!.userId, depts: ["v-fe"] },
        { mxid: other!.userId, depts: ["v-ops"] },
      ],
    });
    await testApi("POST", "/orgs/beta/admins", { admins: [{ user_id: admin!.userId, role: "super" }] });
    const M = "/directory/manage/visibility";
    const put = async (fields: Record<string, string>) => {
      const v = (await admin!.gateway<{ settings: Record<string, unknown>; version: string }>("GET", M)).body;
      expect((await admin!.gateway("PUT", M, { ...v.settings, fields, version: v.version })).status).toBe(200);
    };
    try {
      await put({ phone: "dept", email: "all", employee_no: "admins", hire_date: "admins", location: "dept" });
      const all = { phone: "13800000000", email: "me@beta.example", employee_no: "E7", location: "上海" };
      const near = { ...all, employee_no: "" };
      for (const [viewer, fields] of [
        [me, all],
        [admin, all],
        [mate, near],
        [upper, near],
        [lower, near],
        [other, { phone: "", email: "me@beta.example", employee_no: "", location: "" }],
      ] as const) {
        const r = await viewer!.gateway<{ person: Record<string, unknown> }>("GET", `/directory/person/${encodeURIComponent(me!.userId)}`);
        expect(r.body.person, names[[me, mate, upper, lower, other, admin].indexOf(viewer)]).toMatchObject(fields);
      }
      // Saved, in effect at once.
      await put({ phone: "all", email: "admins", employee_no: "all", hire_date: "admins", location: "all" });
      expect((await other!.gateway<{ person: Record<string, unknown> }>("GET", `/directory/person/${encodeURIComponent(me!.userId)}`)).body.person).toMatchObject({ ...all, email: "" });
    } finally {
      await put({ phone: "dept", email: "all", employee_no: "admins", hire_date: "admins", location: "all" });
    }
  });

  test("owners see real pending join requests and incoming links; members may not ask", async () => {
    const owner = await CloudUser.as("admin@beta.example");
    const asker = await CloudUser.signIn(uniqueEmail("asker", "elsewhere.example"), "申请人");
    await asker.api("POST", "/orgs/beta/join-request", { note: "想加入" });
    const reqs = await owner.api<{ requests: Array<{ email: string; note: string }> }>("GET", "/orgs/beta/join-requests");
    expect(reqs.requests).toContainEqual(expect.objectContaining({ email: asker.email, note: "想加入", public_email: false }));

    await testApi("POST", "/orgs/acme/partners", { partner: "beta", status: "pending" });
    const links = await owner.api<{ links: Array<{ partner: { slug: string }; status: string; direction: string }> }>("GET", "/orgs/beta/links");
    expect(links.links).toContainEqual(expect.objectContaining({ partner: expect.objectContaining({ slug: "acme", name: "Acme 科技" }), status: "pending", direction: "in" }));
    const acmeOwner = await CloudUser.as("admin@acme.example");
    const theirs = await acmeOwner.api<{ links: Array<{ direction: string }> }>("GET", "/orgs/acme/links");
    expect(theirs.links.find((l) => l.direction === "in")).toBeUndefined();
    expect((await acmeOwner.api<{ orgs: Array<{ org: { slug: string } }> }>("GET", "/orgs/acme/external-contacts")).orgs.some((o) => o.org.slug === "beta")).toBe(false);
    await testApi("POST", "/orgs/acme/partners", { partner: "beta", status: "active" });

    const member = await CloudUser.signIn(uniqueEmail("member", "beta.example"));
    await member.enter("beta");
    expect((await member.call("GET", "/orgs/beta/join-requests")).status).toBe(403);
  });
});
