// Running a workspace: roles decide who may act on whom, every way in counts seats, invitation
// links keep their limits, and settings refuse what would let strangers in.
import { beforeAll, describe, expect, test } from "vitest";
import { CloudUser, http, testApi, uniqueEmail, WEB, type Reply } from "../src/testkit";

const PNG = Buffer.from("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082", "hex");

let owner: CloudUser;
let slug: string;
let admin: CloudUser;
let member: CloudUser;
const ids: Record<string, string> = {};

async function joinByLink(as: CloudUser, role = "member"): Promise<void> {
  const { url } = await owner.api<{ url: string }>("POST", `/orgs/${slug}/invites`, { kind: "link", expires_in_days: 1, max_uses: 1, role });
  await as.api("POST", `/invites/${url.split("/").pop()}/accept`);
}

async function members(): Promise<Array<{ user_id: string; email: string; role: string; status: string }>> {
  return (await owner.api<{ members: Array<{ user_id: string; email: string; role: string; status: string }> }>("GET", `/orgs/${slug}/members`)).members;
}

beforeAll(async () => {
  owner = await CloudUser.signIn(uniqueEmail("owner", "adm.example"), "创建者");
  slug = await owner.createWorkspace("管理测试");
  admin = await CloudUser.signIn(uniqueEmail("admin", "adm.example"), "管理员甲");
  member = await CloudUser.signIn(uniqueEmail("member", "adm.example"), "成员乙");
  await joinByLink(admin, "admin");
  await joinByLink(member);
  for (const m of await members()) ids[m.email] = m.user_id;
}, 120_000);

describe("workspace administration", () => {
  test("an administrator acts on plain members only; a member may not administer at all", async () => {
    const other = await CloudUser.signIn(uniqueEmail("admin2", "adm.example"), "管理员丙");
    await joinByLink(other, "admin");
    const otherId = (await members()).find((m) => m.email === other.email)!.user_id;
    const cases: Array<[string, CloudUser, string, unknown, number]> = [
      ["admin demotes another admin", admin, `members/${otherId}/role`, { role: "member" }, 403],
      ["admin deactivates the owner", admin, `members/${ids[owner.email]}/deactivate`, undefined, 403],
      ["admin changes their own role", admin, `members/${ids[admin.email]}/role`, { role: "member" }, 403],
      ["member promotes themselves", member, `members/${ids[member.email]}/role`, { role: "admin" }, 403],
      ["member lists invites", member, "invites", undefined, 403],
      ["admin deletes the workspace", admin, "", { confirm: slug }, 403],
      ["owner demotes an admin", owner, `members/${otherId}/role`, { role: "member" }, 200],
      ["admin promotes a plain member", admin, `members/${otherId}/role`, { role: "admin" }, 200],
    ];
    for (const [name, who, path, body, status] of cases) {
      const method = path === "" ? "DELETE" : path === "invites" ? "GET" : "POST";
      expect([name, (await who.call(method, `/orgs/${slug}${path ? "/" + path : ""}`, body)).status]).toEqual([name, status]);
    }
  });

  test("the member list names the homeserver account of each member who has one, for matching by e-mail", async () => {
    const matrix = await member.enter(slug);
    const listed = (await owner.api<{ members: Array<{ email: string; mxid?: string }> }>("GET", `/orgs/${slug}/members`)).members;
    expect(listed.find((m) => m.email === member.email)?.mxid).toBe(matrix.userId);
  });

  test("deactivating a member ends their homeserver account and their way back in", async () => {
    const gone = await CloudUser.signIn(uniqueEmail("gone", "adm.example"), "要停用的人");
    await joinByLink(gone);
    const matrix = await gone.enter(slug);
    const id = (await members()).find((m) => m.email === gone.email)!.user_id;
    await admin.api("POST", `/orgs/${slug}/members/${id}/deactivate`);
    expect((await members()).find((m) => m.user_id === id)?.status).toBe("deactivated");
    expect((await gone.call("POST", `/orgs/${slug}/login`)).body).toMatchObject({ error: "MEMBER_DISABLED" });
    expect((await http("GET", `${matrix.homeserver}/_matrix/client/v3/account/whoami`, { token: matrix.token })).status).toBe(401);
    expect((await admin.call("POST", `/orgs/${slug}/members/${id}/role`, { role: "admin" })).status).toBe(403);
  });

  test("join requests: public mail is flagged, seats are counted, one call declines many", async () => {
    const askers = await Promise.all(
      [["a", "corp.example"], ["b", "qq.com"], ["c", "corp.example"]].map(([p, d]) => CloudUser.signIn(uniqueEmail(p, d), `申请人${p}`)),
    );
    for (const a of askers) await a.api("POST", `/orgs/${slug}/join-request`, { note: "你好" });
    const list = async () => (await admin.api<{ requests: Array<{ id: string; email: string; public_email: boolean }>; seats_left: number | null }>("GET", `/orgs/${slug}/join-requests`));
    const before = await list();
    expect(before.requests.map((q) => [q.email, q.public_email])).toEqual(askers.map((a) => [a.email, a.email.endsWith("qq.com")]));

    const used = (await admin.api<{ seats_used: number }>("GET", `/orgs/${slug}/billing`)).seats_used;
    await testApi("POST", `/orgs/${slug}/billing`, { seat_limit: used + 1 });
    try {
      expect(before.seats_left).not.toBe(null);
      const all = before.requests.map((q) => q.id);
      expect((await admin.call("POST", `/orgs/${slug}/join-requests/decide`, { ids: all, approve: true })).body.message).toBe(`席位只剩 1 个，选中了 3 人`);
      expect((await list()).seats_left).toBe(1);
      await admin.api("POST", `/orgs/${slug}/join-requests/decide`, { ids: [all[0]], approve: true });
      expect((await admin.call("POST", `/orgs/${slug}/join-requests/decide`, { ids: [all[1]], approve: true })).body.message).toBe("「管理测试」的席位已满，请先升级套餐");
      const declined = await admin.api<{ error?: string }>("POST", `/orgs/${slug}/join-requests/decide`, { ids: all, approve: false, note: "不认识" });
      expect(declined.error).toBe("这些申请已经处理过了");
      expect((await list()).requests).toEqual([]);
      expect((await askers[2]!.api<{ blocked: { code: string } }>("GET", `/orgs/${slug}/join-request`)).blocked.code).toBe("COOLDOWN");
      expect((await admin.call("POST", `/orgs/${slug}/join-requests/decide`, { ids: all, approve: false })).body.message).toBe("没有待审批的申请");
    } finally {
      await testApi("POST", `/orgs/${slug}/billing`, { seat_limit: 50 });
    }
  });

  test("invitation links keep their limits; an admin link is single use and short-lived", async () => {
    const post = (body: Record<string, unknown>) => admin.call<{ url: string; expires_at: string | null }>("POST", `/orgs/${slug}/invites`, { kind: "link", ...body });
    const refused: Array<Record<string, unknown>> = [
      { role: "admin", expires_in_days: 7, max_uses: null },
      { role: "admin", expires_in_days: 30, max_uses: 1 },
      { role: "admin", expires_in_days: null, max_uses: 1 },
      { role: "owner", expires_in_days: 1, max_uses: 1 },
    ];
    for (const body of refused) expect([body, (await post(body)).status]).toEqual([body, 400]);

    const forever = await post({ role: "member", expires_in_days: null, max_uses: null });
    expect(forever.body.expires_at).toBe(null);
    const adminLink = await post({ role: "admin", expires_in_days: 7, max_uses: 1 });
    const code = adminLink.body.url.split("/").pop()!;
    const first = await CloudUser.signIn(uniqueEmail("first", "adm.example"));
    const second = await CloudUser.signIn(uniqueEmail("second", "adm.example"));
    await first.api("POST", `/invites/${code}/accept`);
    expect((await second.call("POST", `/invites/${code}/accept`)).status).toBe(410);
    expect((await members()).find((m) => m.email === first.email)?.role).toBe("admin");

    const { invites } = await admin.api<{ invites: Array<{ id: string; expires_at: string | null; by: string; expired: boolean }> }>("GET", `/orgs/${slug}/invites`);
    const listed = invites.find((i) => forever.body.url.endsWith(i.id))!;
    expect(listed).toMatchObject({ expires_at: null, expired: false, by: "管理员甲" });
    expect(invites.some((i) => i.id === code)).toBe(false);
    await admin.api("DELETE", `/orgs/${slug}/invites/${listed.id}`);
    expect((await http("GET", `${WEB}/_cloud/invites/${listed.id}`)).body.problem).toBe("邀请链接已被管理员撤销");
  });

  test("an administrator may invite by e-mail as administrator, as they may promote a member; a member may not invite", async () => {
    const invite = (who: CloudUser, role: string) => who.call<{ results: Array<{ status: string }> }>("POST", `/orgs/${slug}/invites`, { kind: "email", emails: [uniqueEmail("mailed", "elsewhere.example")], role });
    const cases: Array<[string, CloudUser, string, number]> = [
      ["admin invites an admin", admin, "admin", 200],
      ["owner invites an admin", owner, "admin", 200],
      ["admin invites an owner", admin, "owner", 400],
      ["member invites a member", member, "member", 403],
    ];
    for (const [name, who, role, status] of cases) expect([name, (await invite(who, role)).status]).toEqual([name, status]);
    const { invites } = await admin.api<{ invites: Array<{ kind: string; role: string; by: string }> }>("GET", `/orgs/${slug}/invites`);
    expect(invites.some((i) => i.kind === "email" && i.role === "admin" && i.by === "管理员甲")).toBe(true);
  });

  test("every way in counts the seats: invitation links, e-mail invitations and domain joins stop at the limit", async () => {
    await admin.api("PATCH", `/orgs/${slug}`, { allow_domain_join: true, approved_domains: ["adm.example"] });
    const { code } = await admin.api<{ code: string }>("POST", `/orgs/${slug}/invites`, { kind: "link", expires_in_days: 1, max_uses: null });
    const byLink = await CloudUser.signIn(uniqueEmail("bylink", "elsewhere.example"));
    const byMail = await CloudUser.signIn(uniqueEmail("bymail", "elsewhere.example"));
    const byDomain = await CloudUser.signIn(uniqueEmail("bydomain", "adm.example"));
    await admin.api("POST", `/orgs/${slug}/invites`, { kind: "email", emails: [byMail.email] });
    const used = (await admin.api<{ seats_used: number }>("GET", `/orgs/${slug}/billing`)).seats_used;
    const ways: Array<[string, () => Promise<Reply>]> = [
      ["invitation link", () => byLink.call("POST", `/invites/${code}/accept`)],
      ["e-mail invitation", () => byMail.call("POST", `/orgs/${slug}/join`)],
      ["domain join", () => byDomain.call("POST", `/orgs/${slug}/join`)],
    ];
    const full = `「管理测试」的席位已满（${used} 人），请联系管理员升级套餐`;
    await testApi("POST", `/orgs/${slug}/billing`, { seat_limit: used });
    try {
      for (const [name, join] of ways) expect([name, (await join()).body]).toEqual([name, { error: "SEATS_FULL", message: full }]);
      expect((await http("GET", `${WEB}/_cloud/invites/${code}`)).body.problem).toBe(full);
      expect((await admin.call("POST", `/orgs/${slug}/invites`, { kind: "link", expires_in_days: 1, max_uses: 1 })).body.message).toBe("「管理测试」的席位已满，请先升级套餐");
      expect((await admin.api<{ seats_used: number }>("GET", `/orgs/${slug}/billing`)).seats_used).toBe(used);

      // One seat more lets exactly one more in.
      await testApi("POST", `/orgs/${slug}/billing`, { seat_limit: used + 1 });
      expect((await byLink.call("POST", `/invites/${code}/accept`)).status).toBe(200);
      expect((await byDomain.call("POST", `/orgs/${slug}/join`)).body.error).toBe("SEATS_FULL");
    } finally {
      await testApi("POST", `/orgs/${slug}/billing`, { seat_limit: 50 });
    }
  });

  test("the billing rules' free seat cap holds while the workspace is free, and not once it pays", async () => {
    const opsEmail = uniqueEmail("ops", "adm.example");
    const ops = await CloudUser.signIn(opsEmail);
    await testApi("POST", "/platform", { owners: opsEmail });
    const { policy } = await ops.api<{ policy: Record<string, unknown> }>("GET", "/platform/pricing");
    const used = (await admin.api<{ seats_used: number }>("GET", `/orgs/${slug}/billing`)).seats_used;
    const rules = (free: boolean, cap: number | null) => ops.api("POST", "/platform/actions/set_pricing_policy", { ...policy, free_seats: null, early_bird: null, promo_until: free ? "2999-12-31" : null, free_seat_cap: cap });
    // Made while seats are left: a full workspace takes no new invitations.
    const { code } = await owner.api<{ code: string }>("POST", `/orgs/${slug}/invites`, { kind: "link", expires_in_days: 1, max_uses: null });
    const join = async () => (await (await CloudUser.signIn(uniqueEmail("capped", "elsewhere.example"))).call("POST", `/invites/${code}/accept`)).body;
    try {
      await rules(true, used + 1);
      expect((await admin.api<{ seat_limit: number }>("GET", `/orgs/${slug}/billing`)).seat_limit).toBe(used + 1);
      expect(await join()).toMatchObject({ ok: true });
      expect(await join()).toEqual({ error: "SEATS_FULL", message: `「管理测试」的席位已满（${used + 1} 人），请联系管理员升级套餐` });
      await rules(false, used + 1);
      expect(await join()).toMatchObject({ ok: true });
    } finally {
      await ops.api("POST", "/platform/actions/set_pricing_policy", policy);
      await testApi("POST", "/platform", { owners: "" });
    }
  });

  test("settings refuse a public mail domain for auto-join and anything but a real image as avatar", async () => {
    const gmailAdmin = await CloudUser.signIn(uniqueEmail("g", "gmail.com"), "公共邮箱管理员");
    await joinByLink(gmailAdmin, "admin");
    expect((await gmailAdmin.call("PATCH", `/orgs/${slug}`, { allow_domain_join: true, approved_domains: ["gmail.com"] })).body.error).toBe("PUBLIC_DOMAIN");
    expect((await admin.call("PATCH", `/orgs/${slug}`, { allow_domain_join: true, approved_domains: ["other.example"] })).status).toBe(400);
    await admin.api("PATCH", `/orgs/${slug}`, { allow_domain_join: true, approved_domains: ["adm.example"] });
    await admin.api("PATCH", `/orgs/${slug}`, { allow_join_requests: false });
    expect((await admin.api<{ settings: unknown; my_domain: string }>("GET", `/orgs/${slug}/settings`))).toMatchObject({
      settings: { allow_domain_join: true, allow_join_requests: false, approved_domains: ["adm.example"] },
      my_domain: "adm.example",
    });
    expect((await admin.call("PATCH", `/orgs/${slug}`, { name: "x" })).status).toBe(400);

    const put = (body: Buffer, type: string) => http("PUT", `${WEB}/_cloud/orgs/${slug}/avatar`, { body, token: admin.session, headers: { "content-type": type } });
    expect((await put(Buffer.from("<svg xmlns='http://www.w3.org/2000/svg'/>"), "image/png")).body.error).toBe("AVATAR_INVALID");
    expect((await put(PNG, "image/gif")).body.error).toBe("AVATAR_INVALID");
    expect((await put(Buffer.alloc(3 << 20, 0xff), "image/jpeg")).status).toBe(413);
    const ok = await put(PNG, "image/png");
    const path = String(ok.body.avatar);
    const served = await fetch(`${WEB}${path}`);
    expect([served.headers.get("content-type"), Buffer.from(await served.arrayBuffer()).equals(PNG)]).toEqual(["image/png", true]);
    expect((await admin.api<{ orgs: Array<{ slug: string; avatar: string }> }>("GET", "/me")).orgs.find((o) => o.slug === slug)?.avatar).toBe(path);
  });

  test("plan requests: a seat request needs a limit and only one waits at a time", async () => {
    await admin.api("POST", `/orgs/${slug}/requests`, { kind: "seat_increase", seats: 80, reason: "全公司迁移" });
    expect((await admin.call("POST", `/orgs/${slug}/requests`, { kind: "seat_increase", seats: 90 })).status).toBe(409);
    expect((await admin.call("POST", `/orgs/${slug}/requests`, { kind: "seat_increase", seats: 10 })).status).toBe(400);
    await admin.api("POST", `/orgs/${slug}/requests`, { kind: "verification", company_name: "管理测试有限公司", reg_no: "91110000X" });
    const { requests } = await admin.api<{ requests: Array<{ kind: string; status: string; payload: Record<string, unknown> }> }>("GET", `/orgs/${slug}/requests`);
    expect(requests.map((q) => [q.kind, q.status])).toEqual([["verification", "pending"], ["seat_increase", "pending"]]);
    await testApi("POST", `/orgs/${slug}/billing`, { seat_limit: null });
    try {
      expect((await admin.call("POST", `/orgs/${slug}/requests`, { kind: "seat_increase", seats: 90 })).body.error).toBe("NO_LIMIT");
    } finally {
      await testApi("POST", `/orgs/${slug}/billing`, { seat_limit: 50 });
    }
  });
});

