// Demo data for `devstack/up --seed`: a few people in both workspaces, groups, a direct chat and
// some messages, written through the homeservers' own client API.
import { randomBytes } from "node:crypto";
import type { Cloud } from "./cloud";
import type { Homeserver, MatrixLogin } from "./homeserver";
import type { Org } from "./orgs";

export interface SeedInfo {
  password: string;
  people: Array<{ name: string; email: string; workspaces: Record<string, string> }>;
}

const PEOPLE = [
  { name: "陈静", email: "chen.jing@acme.example", orgs: ["acme", "beta"] },
  { name: "王磊", email: "wang.lei@acme.example", orgs: ["acme"] },
  { name: "李娜", email: "li.na@acme.example", orgs: ["acme"] },
  { name: "张伟", email: "zhang.wei@acme.example", orgs: ["acme"] },
  { name: "赵敏", email: "zhao.min@beta.example", orgs: ["beta"] },
];

export async function seed(cloud: Cloud, acme: Org, beta: Org): Promise<SeedInfo> {
  // One password per devstack instance, for the self-hosted password sign-in.
  const password = randomBytes(6).toString("hex");
  const logins = new Map<string, Map<string, MatrixLogin>>(); // slug -> email -> login
  const info: SeedInfo = { password, people: [] };
  for (const p of PEOPLE) {
    const { user } = cloud.ensureUser(p.email, p.name);
    const entry = { name: p.name, email: p.email, workspaces: {} as Record<string, string> };
    for (const org of [acme, beta].filter((o) => p.orgs.includes(o.slug))) {
      const m = await cloud.orgs.addMember(org, user, p.name === "陈静" ? "admin" : "member");
      const hs = org.hs!;
      const userId = hs.userId(m.localpart);
      await hs.call("PUT", `/_synapse/admin/v2/users/${encodeURIComponent(userId)}`, hs.adminToken, { password, logout_devices: false });
      if (!logins.has(org.slug)) logins.set(org.slug, new Map());
      logins.get(org.slug)!.set(p.email, await hs.jwtLogin(m.localpart, "devstack seed"));
      entry.workspaces[org.slug] = userId;
    }
    info.people.push(entry);
  }

  const a = logins.get("acme")!;
  const [chen, wang, li, zhang] = ["chen.jing", "wang.lei", "li.na", "zhang.wei"].map((n) => a.get(`${n}@acme.example`)!);
  const ahs = acme.hs!;
  await say(ahs, acme.defaultRoom, chen!, "欢迎大家来到 Acme 科技的工作空间！");
  await say(ahs, acme.defaultRoom, wang!, "收到，下午三点的周会照常。");
  const product = await group(ahs, chen!, "产品讨论", [wang!, li!, zhang!]);
  await say(ahs, product, chen!, "新版本的登录流程已经可以试用了，大家有空看看。");
  await say(ahs, product, li!, "二维码登录在桌面端也能用吗？");
  await say(ahs, product, zhang!, "可以，手机扫一下就进来了。");
  const dm = await direct(ahs, chen!, wang!);
  await say(ahs, dm, wang!, "陈静，周报我放到共享盘了。");

  const b = logins.get("beta")!;
  const bhs = beta.hs!;
  const review = await group(bhs, b.get("chen.jing@acme.example")!, "设计评审", [b.get("zhao.min@beta.example")!]);
  await say(bhs, review, b.get("zhao.min@beta.example")!, "新图标的初稿在这里，请看一下。");

  for (const [slug, byEmail] of logins) {
    const hs = slug === "acme" ? ahs : bhs;
    for (const l of byEmail.values()) await hs.call("POST", "/_matrix/client/v3/logout", l.access_token, {});
  }
  return info;
}

let txn = 0;
async function say(hs: Homeserver, room: string, who: MatrixLogin, body: string): Promise<void> {
  await hs.call("PUT", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/send/m.room.message/seed${++txn}`, who.access_token, { msgtype: "m.text", body });
}

async function group(hs: Homeserver, owner: MatrixLogin, name: string, others: MatrixLogin[]): Promise<string> {
  const { room_id } = await hs.call<{ room_id: string }>("POST", "/_matrix/client/v3/createRoom", owner.access_token, {
    name,
    preset: "private_chat",
    room_version: "11",
    invite: others.map((o) => o.user_id),
  });
  for (const o of others) await hs.call("POST", `/_matrix/client/v3/join/${encodeURIComponent(room_id)}`, o.access_token, {});
  return room_id;
}

async function direct(hs: Homeserver, from: MatrixLogin, to: MatrixLogin): Promise<string> {
  const { room_id } = await hs.call<{ room_id: string }>("POST", "/_matrix/client/v3/createRoom", from.access_token, {
    is_direct: true,
    preset: "trusted_private_chat",
    invite: [to.user_id],
  });
  await hs.call("POST", `/_matrix/client/v3/join/${encodeURIComponent(room_id)}`, to.access_token, {});
  for (const [me, peer] of [[from, to], [to, from]] as const) {
    await hs.call("PUT", `/_matrix/client/v3/user/${encodeURIComponent(me.user_id)}/account_data/m.direct`, me.access_token, { [peer.user_id]: [room_id] });
  }
  return room_id;
}
