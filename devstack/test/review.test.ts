// The review stand-in: who sees which cycle and module, versioned documents, comments that become
// goals, the coach's questions and applied answers, drafts from last quarter and the bot's cards.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { MatrixUser, testApi, timelineOf } from "../src/testkit";

interface ModuleData {
  module: { id: string; status: string; version: number; doc: { sections: Record<string, { html?: string; goals?: { objective: string; krs: { text: string }[]; carried: boolean; from_comment: boolean }[] }> }; score: string };
  perms: Record<string, unknown>;
  comments: { id: string; resolved: boolean; goal_id?: string }[];
  prev: { cycle_name: string } | null;
}
interface Message {
  id: string;
  role: string;
  text: string;
  qkey?: string;
  section?: string;
  patch?: { section: string };
  applied?: boolean;
}

let lead: MatrixUser;
let owner: MatrixUser;
let person: MatrixUser;
let outsider: MatrixUser;
const run = Date.now().toString(36);
beforeAll(async () => {
  [lead, owner, person, outsider] = await Promise.all([MatrixUser.create("acme"), MatrixUser.create("acme", { displayname: "小周" }), MatrixUser.create("acme"), MatrixUser.create("acme")]);
  await testApi("PUT", "/orgs/acme/work/admins", { admins: [lead.userId] });
});
afterAll(() => testApi("PUT", "/orgs/acme/work/admins", { admins: [] }));

async function startCycle(name: string, extra: Record<string, unknown> = {}) {
  const r = await lead.gateway<{ cycle: { id: string } }>("POST", "/work/review/cycles", {
    name, due: Date.now() + 86_400_000, managers: [], prev_id: "", copy_from_prev: false,
    modules: [{ name: "海外投放", kind: "module", owner: owner.userId, members: [] }, { name: "", kind: "person", owner: person.userId, members: [] }],
    ...extra,
  });
  expect(r.status).toBe(200);
  const cycle = await lead.gateway<{ modules: { id: string; name: string; kind: string }[] }>("GET", `/work/review/cycles/${r.body.cycle.id}`);
  return { id: r.body.cycle.id, modules: cycle.body.modules };
}

describe("review cycles", () => {
  test("leads see every module, members only theirs, others nothing; /me counts what to fill in", async () => {
    const { id, modules } = await startCycle(`${run} Q1`);
    expect(modules.map((m) => m.name)).toEqual(["海外投放", expect.any(String)]);
    const seen = await owner.gateway<{ modules: unknown[]; see_all: boolean; manage: boolean }>("GET", `/work/review/cycles/${id}`);
    expect(seen.body).toMatchObject({ see_all: false, manage: false });
    expect(seen.body.modules).toHaveLength(1);
    expect((await outsider.gateway("GET", `/work/review/cycles/${id}`)).status).toBe(403);
    expect((await outsider.gateway("GET", `/work/review/modules/${modules[0]!.id}`)).status).toBe(403);
    const list = await owner.gateway<{ can_create: boolean; cycles: { id: string; my_modules: unknown[] }[] }>("GET", "/work/review/cycles");
    expect(list.body.can_create).toBe(false);
    expect(list.body.cycles.find((c) => c.id === id)?.my_modules).toHaveLength(1);
    const me = await owner.gateway<{ counts: { review: { todo: number; items: { id: string }[] } } }>("GET", "/work/me");
    expect(me.body.counts.review.items.map((i) => i.id)).toContain(modules[0]!.id);
    expect((await owner.gateway("POST", "/work/review/cycles", { name: `${run} x`, modules: [] })).status).toBe(403);
  });

  test("no modules and no reuse is refused; reuse copies the previous cycle's modules", async () => {
    const prev = await startCycle(`${run} Q2`);
    const none = await lead.gateway<{ error: string }>("POST", "/work/review/cycles", { name: `${run} Q3`, due: null, managers: [], prev_id: prev.id, copy_from_prev: false, modules: [] });
    expect(none.body.error).toBe("至少添加一个模块或成员");
    const reused = await startCycle(`${run} Q3`, { prev_id: prev.id, copy_from_prev: true, modules: [] });
    expect(reused.modules.map((m) => m.kind)).toEqual(["module", "person"]);
    expect((await lead.gateway("POST", "/work/review/cycles", { name: `${run} Q3`, modules: [{ name: "a", kind: "module", owner: owner.userId }] })).status).toBe(409);
  });

  test("status moves open → reviewing → archived and back to reviewing; archived modules are read-only", async () => {
    const { id, modules } = await startCycle(`${run} Q4`);
    const status = (s: string) => lead.gateway("PUT", `/work/review/cycles/${id}`, { status: s });
    expect((await status("archived")).status).toBe(400);
    expect((await owner.gateway("PUT", `/work/review/cycles/${id}`, { status: "reviewing" })).status).toBe(403);
    expect((await status("reviewing")).status).toBe(200);
    expect((await status("archived")).status).toBe(200);
    const m = await owner.gateway<ModuleData>("GET", `/work/review/modules/${modules[0]!.id}`);
    expect(m.body.perms).toMatchObject({ edit: false, comment: false });
    expect((await owner.gateway("PUT", `/work/review/modules/${modules[0]!.id}/doc`, { doc: { sections: {} }, version: 1 })).status).toBe(403);
    expect((await status("reviewing")).status).toBe(200);
  });

  test("the review bot posts a card to each owner", async () => {
    const { modules } = await startCycle(`${run} card`);
    const card = await owner.syncUntil((s) => {
      for (const [roomId, room] of Object.entries(s.rooms?.invite ?? {})) if (JSON.stringify(room).includes("_dovrask_review")) return roomId;
      return undefined;
    });
    await owner.join(card);
    const posted = await owner.syncUntil((s) => timelineOf(s, card).find((e) => (e.content as { "com.dovrask.card"?: { module_id?: string } })["com.dovrask.card"]?.module_id === modules[0]!.id));
    expect(posted.sender).toMatch(/^@_dovrask_review:/);
    expect(posted.content["com.dovrask.card"]).toMatchObject({ app: "review", link: `#/work/review/m/${modules[0]!.id}` });
  });
});

describe("module pages", () => {
  test("saves carry the version: a stale one is 409, the first save starts drafting; crafted ids stay in their path", async () => {
    const { modules } = await startCycle(`${run} doc`);
    const id = modules[0]!.id;
    const doc = { sections: { good: { html: "<p>转化率提升</p>" } }, attachments: [] };
    const saved = await owner.gateway<{ version: number; status: string }>("PUT", `/work/review/modules/${id}/doc`, { doc, version: 1 });
    expect(saved.body).toEqual({ version: 2, status: "drafting" });
    expect((await owner.gateway("PUT", `/work/review/modules/${id}/doc`, { doc, version: 1 })).status).toBe(409);
    expect((await lead.gateway("PUT", `/work/review/modules/${id}/doc`, { doc, version: 2 })).status).toBe(403);
    expect((await owner.gateway("PUT", `/work/review/modules/${id}/doc`, { doc: { sections: { evil: {} } }, version: 2 })).status).toBe(400);
    expect((await owner.gateway("PUT", `/work/review/modules/x%2F..%2Fsettings/doc`, { doc, version: 1 })).status).toBe(404);
    const after = await owner.gateway<ModuleData>("GET", `/work/review/modules/${id}`);
    expect(after.body.module.doc.sections.good!.html).toBe("<p>转化率提升</p>");
  });

  test("submit, send back, submit and rate; only a lead rates", async () => {
    const { modules } = await startCycle(`${run} rate`);
    const id = modules[0]!.id;
    expect((await owner.gateway<ModuleData>("POST", `/work/review/modules/${id}/submit`, {})).body.module.status).toBe("submitted");
    expect((await owner.gateway("POST", `/work/review/modules/${id}/review`, { score: "A", note: "" })).status).toBe(403);
    expect((await lead.gateway<ModuleData>("POST", `/work/review/modules/${id}/reopen`, {})).body.module.status).toBe("drafting");
    await owner.gateway("POST", `/work/review/modules/${id}/submit`, {});
    expect((await lead.gateway("POST", `/work/review/modules/${id}/review`, { score: "X", note: "" })).status).toBe(400);
    const rated = await lead.gateway<ModuleData>("POST", `/work/review/modules/${id}/review`, { score: "A", note: "稳" });
    expect(rated.body.module).toMatchObject({ status: "reviewed", score: "A" });
  });

  test("a lead who owns or works on a module cannot rate it", async () => {
    const r = await lead.gateway<{ cycle: { id: string } }>("POST", "/work/review/cycles", {
      name: `${run} self`, due: Date.now() + 86_400_000, managers: [], prev_id: "", copy_from_prev: false,
      modules: [{ name: "我的模块", kind: "module", owner: lead.userId, members: [] }, { name: "一起做", kind: "module", owner: owner.userId, members: [lead.userId] }],
    });
    const modules = (await lead.gateway<{ modules: { id: string }[] }>("GET", `/work/review/cycles/${r.body.cycle.id}`)).body.modules;
    for (const m of modules) {
      const submitted = await lead.gateway<ModuleData>("POST", `/work/review/modules/${m.id}/submit`, {});
      expect(submitted.body.perms.review).toBe(false);
      const rating = await lead.gateway<{ error: string }>("POST", `/work/review/modules/${m.id}/review`, { score: "S", note: "" });
      expect([rating.status, rating.body.error]).toEqual([403, "不能评审自己的模块"]);
    }
    const me = await lead.gateway<{ counts: { review: { review_items: { id: string }[] } } }>("GET", "/work/me");
    const toRate = me.body.counts.review.review_items.map((i) => i.id);
    for (const m of modules) expect(toRate).not.toContain(m.id);
  });

  test("a comment turns into a goal in the plan, and the document's version moves on", async () => {
    const { modules } = await startCycle(`${run} goal`);
    const id = modules[0]!.id;
    const c = await lead.gateway<ModuleData>("POST", `/work/review/modules/${id}/comments`, { section: "problems", quote: "x".repeat(400), body: "下季度要提高转化率" });
    const comment = c.body.comments[0]!;
    const reply = await owner.gateway<ModuleData & { comments: { parent?: string }[] }>("POST", `/work/review/modules/${id}/comments`, { section: "problems", body: "好", parent: comment.id });
    expect(reply.body.comments[1]!.parent).toBe(comment.id);
    expect((await lead.gateway<ModuleData>("POST", `/work/review/comments/${comment.id}/resolve`, {})).body.comments[0]!.resolved).toBe(true);
    expect((await lead.gateway<ModuleData>("POST", `/work/review/comments/${comment.id}/unresolve`, {})).body.comments[0]!.resolved).toBe(false);
    const goal = await lead.gateway<ModuleData>("POST", `/work/review/comments/${comment.id}/to-goal`, { objective: "提高转化率", krs: ["转化 3% → 5%", " "] });
    expect(goal.body.module.version).toBe(2);
    expect(goal.body.module.doc.sections.plan!.goals![0]).toMatchObject({ objective: "提高转化率", from_comment: true, krs: [{ text: "转化 3% → 5%" }] });
    expect(goal.body.comments[0]!.goal_id).toBeTruthy();
    expect((await lead.gateway("POST", `/work/review/comments/${comment.id}/to-goal`, { objective: "再来", krs: [] })).status).toBe(409);
  });

  test("the coach asks about an empty section, and an applied answer lands in it", async () => {
    const { modules } = await startCycle(`${run} coach`);
    const id = modules[0]!.id;
    const asked = await owner.gateway<{ messages: Message[] }>("POST", `/work/review/modules/${id}/ai/next`, {});
    const q = asked.body.messages[0]!;
    expect(q).toMatchObject({ role: "ai", section: "data" });
    const answered = await owner.gateway<{ messages: Message[] }>("POST", `/work/review/modules/${id}/ai/answer`, { text: "新增用户 1.2万，目标 1.5万", qkey: q.qkey });
    const proposal = answered.body.messages.find((m) => m.patch && !m.applied)!;
    expect(proposal.patch!.section).toBe("data");
    // The next question is about the next empty section.
    expect(answered.body.messages.at(-1)).toMatchObject({ section: "good" });
    const applied = await owner.gateway<{ version: number; doc: ModuleData["module"]["doc"]; messages: Message[] }>("POST", `/work/review/modules/${id}/ai/apply`, { id: proposal.id });
    expect(applied.body.version).toBe(2);
    expect(applied.body.doc.sections.data!.html).toContain("新增用户 1.2万");
    expect((await owner.gateway("POST", `/work/review/modules/${id}/ai/apply`, { id: proposal.id })).status).toBe(409);
    const m = await owner.gateway<ModuleData & { module: { updated_via: string } }>("GET", `/work/review/modules/${id}`);
    expect(m.body.module).toMatchObject({ status: "drafting", updated_via: "ai" });
    expect((await lead.gateway("POST", `/work/review/modules/${id}/ai/next`, {})).status).toBe(403);
  });

  test("a draft carries last quarter's goals and metrics, and compare lines the cycles up by module key", async () => {
    const prev = await startCycle(`${run} P1`);
    const prevId = prev.modules[0]!.id;
    const doc = {
      sections: {
        data: { html: "", table: { columns: ["指标", "目标", "实际", "上季度", "备注"], rows: [["新增", "1万", "8000", "", ""]] } },
        plan: { goals: [{ id: "g1", objective: "拓展东南亚", owner: "", krs: [], carried: false, from_comment: false }] },
      },
      attachments: [],
    };
    await owner.gateway("PUT", `/work/review/modules/${prevId}/doc`, { doc, version: 1 });
    const next = await startCycle(`${run} P2`, { prev_id: prev.id, copy_from_prev: true, modules: [] });
    const id = next.modules.find((m) => m.kind === "module")!.id;
    expect((await owner.gateway<ModuleData>("GET", `/work/review/modules/${id}`)).body.prev?.cycle_name).toBe(`${run} P1`);
    const draft = await owner.gateway<{ used_prev: boolean; doc: { sections: { plan: { goals: { objective: string; carried: boolean }[] }; data: { table: { rows: string[][] } }; problems: { html: string } } } }>("POST", `/work/review/modules/${id}/ai/draft`, { notes: "项目延期是最大的问题\n下季度要上线新版" });
    expect(draft.body.used_prev).toBe(true);
    expect(draft.body.doc.sections.plan.goals).toEqual([expect.objectContaining({ objective: "拓展东南亚", carried: true }), expect.objectContaining({ objective: "上线新版", carried: false })]);
    expect(draft.body.doc.sections.data.table.rows[0]).toEqual(["新增", "", "", "8000", ""]);
    expect(draft.body.doc.sections.problems.html).toContain("项目延期");
    const cmp = await lead.gateway<{ key: string; items: { cycle_name: string }[] }>("GET", `/work/review/modules/${id}/compare`);
    expect(cmp.body.key).toBe("海外投放");
    expect(cmp.body.items.map((i) => i.cycle_name)).toEqual(expect.arrayContaining([`${run} P1`, `${run} P2`]));
  });
});
