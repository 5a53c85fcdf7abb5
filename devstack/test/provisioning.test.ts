// Creating a workspace: the status advances step by step over several polls, ends with a running
// homeserver on which the owner can sign in, and a failed step can be retried.
import { afterEach, describe, expect, test } from "vitest";
import { CloudUser, testApi } from "../src/testkit";

interface Status {
  status: string;
  steps: Array<{ key: string; label: string; status: string }>;
  error: string;
}

const slugFor = (tag: string) => `${tag}-${Date.now().toString(36)}`;
const RANK: Record<string, number> = { pending: 0, running: 1, failed: 1, done: 2 };

async function watch(owner: CloudUser, slug: string): Promise<Status[]> {
  const seen: Status[] = [];
  for (let i = 0; i < 600; i++) {
    const s = await owner.api<Status>("GET", `/orgs/${slug}/status`);
    seen.push(s);
    if (s.status !== "provisioning") return seen;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${slug} still provisioning`);
}

afterEach(() => testApi("POST", "/provisioning", { fail_step: null }));

describe("workspace provisioning", () => {
  test("advances one step at a time to a homeserver the owner signs in to", async () => {
    const owner = await CloudUser.signIn(undefined, "创建者");
    const slug = slugFor("prov");
    const created = await owner.api<{ org: { status: string }; steps: Status["steps"] }>("POST", "/orgs", { name: "开通测试", slug, my_name: "创建者" });
    expect(created.org.status).toBe("provisioning");
    expect(created.steps.map((s) => s.label)).toEqual(["生成服务器配置", "启动专属服务器", "等待服务器就绪", "初始化管理机器人", "创建默认群", "为你开通账号"]);

    const seen = await watch(owner, slug);
    expect(seen.at(-1)!.status).toBe("active");
    expect(seen.length).toBeGreaterThan(2);
    // Steps only move forward, in order: no step runs before the one above it is done.
    for (let i = 1; i < seen.length; i++) {
      seen[i]!.steps.forEach((s, k) => expect(RANK[s.status]).toBeGreaterThanOrEqual(RANK[seen[i - 1]!.steps[k]!.status]!));
    }
    for (const s of seen) {
      const ranks = s.steps.map((x) => RANK[x.status]!);
      expect(ranks).toEqual([...ranks].sort((a, b) => b - a));
    }

    const me = await owner.api<{ orgs: Array<{ slug: string; role: string; user_id: string }> }>("GET", "/me");
    const entry = me.orgs.find((o) => o.slug === slug)!;
    expect(entry).toMatchObject({ role: "owner", user_id: expect.stringMatching(new RegExp(`:${slug}\\.qevo\\.localhost$`)) });
    const mx = await owner.enter(slug);
    expect(mx.userId).toBe(entry.user_id);
    const joined = await mx.api<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms");
    expect(joined.joined_rooms).toHaveLength(1);

    // The slug stays taken until the workspace is deleted.
    expect(await owner.api("GET", `/orgs/check?slug=${slug}`)).toMatchObject({ ok: false, problem: "这个地址已被占用" });
    expect((await owner.call("DELETE", `/orgs/${slug}`)).status).toBe(200);
    expect(await owner.api("GET", `/orgs/check?slug=${slug}`)).toEqual({ ok: true });
    expect((await mx.call("GET", "/_matrix/client/v3/account/whoami")).status).toBe(404);
  });

  test("a failed step is reported and a retry by the owner finishes the work", async () => {
    const owner = await CloudUser.signIn();
    const other = await CloudUser.signIn();
    const slug = slugFor("retry");
    await testApi("POST", "/provisioning", { fail_step: "bot" });
    await owner.api("POST", "/orgs", { name: "重试测试", slug });

    const failed = (await watch(owner, slug)).at(-1)!;
    expect(failed.status).toBe("failed");
    expect(failed.steps.map((s) => s.status)).toEqual(["done", "done", "done", "failed", "pending", "pending"]);
    expect(failed.error).not.toBe("");
    expect((await owner.call("POST", `/orgs/${slug}/login`)).body).toMatchObject({ error: "ORG_UNAVAILABLE", message: "组织当前不可用" });

    expect((await other.call("POST", `/orgs/${slug}/retry`)).body).toMatchObject({ error: "NOT_OWNER", message: "只有创建者可以重试" });
    await owner.api("POST", `/orgs/${slug}/retry`);
    expect((await watch(owner, slug)).at(-1)!.status).toBe("active");
    const mx = await owner.enter(slug);
    expect(mx.userId.endsWith(`:${slug}.qevo.localhost`)).toBe(true);
    await owner.api("DELETE", `/orgs/${slug}`);
  });
});
