// The work stand-in runs requests through their template's flow: the steps that apply, one task per
// approver, a card per task, and withdraw; settings and sentences as the workplace screens use them.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { CloudUser, MatrixUser, testApi } from "../src/testkit";

interface Detail {
  instance: { id: string; status: string; step: number; title: string };
  tasks: { id: string; step: number; assignee: string; status: string }[];
  my_task: { id: string } | null;
  can_withdraw: boolean;
}

let applicant: MatrixUser;
let approver: MatrixUser;
beforeAll(async () => {
  applicant = await MatrixUser.create("acme");
  approver = await MatrixUser.create("acme");
  // Nobody has a manager here, so the admins decide: the workspace's creator or this one, any one of them.
  await testApi("PUT", "/orgs/acme/work/admins", { admins: [approver.userId] });
});
afterAll(() => testApi("PUT", "/orgs/acme/work/admins", { admins: [] }));

const submit = (amount: number) =>
  applicant.gateway<Detail>("POST", "/work/approval/instances", { template_id: "tpl_expense", form: { expense_type: "交通", amount, currency: "SGD", reason: "出租车" }, cc: [], ai_filled: true });
const pendingTask = (d: Detail) => d.tasks.find((t) => t.status === "pending" && t.assignee === approver.userId)!;

describe("work stand-in", () => {
  test("a sentence picks the expense template with the amount and currency", async () => {
    const r = await applicant.gateway<{ template_id: string; form: Record<string, unknown> }>("POST", "/work/approval/autofill", { text: "报销上周去新加坡的出租车 320 元" });
    expect(r.body).toMatchObject({ template_id: "tpl_expense", form: { amount: 320, currency: "SGD", expense_type: "交通" } });
    const none = await applicant.gateway<Record<string, unknown>>("POST", "/work/approval/autofill", { text: "今天天气不错" });
    expect(none.body.template_id).toBeUndefined();
  });

  test("6,000 adds the conditional review step; 320 finishes after the first approval", async () => {
    const big = (await submit(6000)).body;
    expect(pendingTask(big)).toMatchObject({ step: 0, assignee: approver.userId });
    const first = await approver.gateway<Detail>("POST", `/work/approval/tasks/${pendingTask(big).id}/approve`, { comment: "ok" });
    expect(first.body.instance).toMatchObject({ status: "pending", step: 1 });
    const second = await approver.gateway<Detail>("POST", `/work/approval/tasks/${pendingTask(first.body).id}/approve`, {});
    expect(second.body.instance.status).toBe("approved");

    const small = (await submit(320)).body;
    const done = await approver.gateway<Detail>("POST", `/work/approval/tasks/${pendingTask(small).id}/approve`, {});
    expect(done.body.instance.status).toBe("approved");
    // The other admin's task is no longer needed.
    expect(new Set(done.body.tasks.map((t) => t.status))).toEqual(new Set(["approved", "skipped"]));
  });

  test("withdraw cancels the open tasks; only the applicant may, and a decided request stays", async () => {
    const filed = (await submit(100)).body;
    expect(filed.can_withdraw).toBe(true);
    expect((await approver.gateway("POST", `/work/approval/instances/${filed.instance.id}/withdraw`, {})).status).toBe(403);
    const gone = await applicant.gateway<Detail>("POST", `/work/approval/instances/${filed.instance.id}/withdraw`, {});
    expect(gone.body.instance.status).toBe("withdrawn");
    expect(gone.body.tasks.every((t) => t.status === "cancelled")).toBe(true);
    expect((await approver.gateway("POST", `/work/approval/tasks/${pendingTask(filed).id}/approve`, {})).status).toBe(409);
  });

  test("a missing required field or an unknown template is refused", async () => {
    expect((await applicant.gateway<{ error: string }>("POST", "/work/approval/instances", { template_id: "tpl_expense", form: {}, cc: [] })).body.error).toBe("请填写「费用类型」");
    expect((await applicant.gateway("POST", "/work/approval/instances", { template_id: "tpl_nope", form: {}, cc: [] })).status).toBe(404);
  });
});

describe("forward and add approvers", () => {
  test("a forwarded task goes to the new approver, marked with who sent it; added approvers must all agree", async () => {
    const third = await MatrixUser.create("acme");
    const fourth = await MatrixUser.create("acme");
    const filed = (await submit(100)).body;
    const mine = pendingTask(filed);
    expect((await approver.gateway("POST", `/work/approval/tasks/${mine.id}/transfer`, { to: applicant.userId })).status).toBe(400);
    const moved = (await approver.gateway<Detail & { tasks: { added_by?: string }[] }>("POST", `/work/approval/tasks/${mine.id}/transfer`, { to: third.userId, comment: "你来" })).body;
    expect(moved.tasks.find((t) => t.id === mine.id)!.status).toBe("transferred");
    const theirs = moved.tasks.find((t) => t.assignee === third.userId)!;
    expect(theirs).toMatchObject({ status: "pending", added_by: approver.userId });

    await third.gateway("POST", `/work/approval/tasks/${theirs.id}/addsign`, { users: [fourth.userId] });
    const half = (await third.gateway<Detail>("POST", `/work/approval/tasks/${theirs.id}/approve`, {})).body;
    expect(half.instance.status).toBe("pending");
    const added = half.tasks.find((t) => t.assignee === fourth.userId)!;
    expect(added.status).toBe("pending");
    const done = (await fourth.gateway<Detail>("POST", `/work/approval/tasks/${added.id}/approve`, {})).body;
    expect(done.instance.status).toBe("approved");
  });
});

describe("copies and templates", () => {
  test("a copied colleague sees the request unread in the CC box until opening it; others may not look", async () => {
    const copied = await MatrixUser.create("acme");
    const stranger = await MatrixUser.create("acme");
    const filed = (await applicant.gateway<Detail>("POST", "/work/approval/instances", { template_id: "tpl_expense", form: { expense_type: "交通", amount: 80, reason: "地铁" }, cc: [copied.userId] })).body;
    const unread = async () => (await copied.gateway<{ counts: { approval: { cc_unread: number } } }>("GET", "/work/me")).body.counts.approval.cc_unread;
    const box = async () => (await copied.gateway<{ items: { id: string; cc_read: boolean }[] }>("GET", "/work/approval/list?box=cc")).body.items.find((i) => i.id === filed.instance.id);
    expect(await unread()).toBe(1);
    expect(await box()).toMatchObject({ cc_read: false });
    const seen = await copied.gateway<{ cc: { user_id: string }[]; my_task: unknown }>("GET", `/work/approval/instances/${filed.instance.id}`);
    expect(seen.body).toMatchObject({ cc: [{ user_id: copied.userId }], my_task: null });
    expect(await unread()).toBe(0);
    expect(await box()).toMatchObject({ cc_read: true });
    expect((await stranger.gateway("GET", `/work/approval/instances/${filed.instance.id}`)).status).toBe(403);
  });

  test("only admins save templates; a saved condition must name a number or money field and decides the steps", async () => {
    const template = {
      name: "出差", icon: "custom", color: "#6d5efc", category: "其他", description: "", title_tpl: "",
      fields: [{ key: "f1", label: "事由", type: "textarea", required: true }, { key: "f2", label: "预算", type: "money" }],
      flow: [{ id: "n1", name: "复核", type: "user", users: [approver.userId], mode: "or", when: { field: "f2", op: ">", value: 5000 } }, { id: "n2", name: "管理员", type: "admin", mode: "or" }],
      cc: [], enabled: true,
    };
    expect((await applicant.gateway("POST", "/work/approval/templates", template)).status).toBe(403);
    const onText = { ...template, flow: [{ ...template.flow[0], when: { field: "f1", op: ">", value: 1 } }] };
    expect((await approver.gateway("POST", "/work/approval/templates", onText)).status).toBe(400);
    expect((await approver.gateway("POST", "/work/approval/templates", template)).status).toBe(200);
    const saved = (await applicant.gateway<{ templates: { id: string; name: string }[] }>("GET", "/work/approval/templates")).body.templates.find((t) => t.name === "出差")!;
    const file = (f2: number) => applicant.gateway<Detail>("POST", "/work/approval/instances", { template_id: saved.id, form: { f1: "去深圳", f2 }, cc: [] });
    expect((await file(6000)).body.instance.step).toBe(0);
    expect((await file(100)).body.instance.step).toBe(1);
    expect((await applicant.gateway("PUT", `/work/approval/templates/${saved.id}`, { ...template, enabled: false })).status).toBe(403);
    await approver.gateway("PUT", `/work/approval/templates/${saved.id}`, { ...template, enabled: false });
    expect((await file(100)).status).toBe(404);
  });
});

describe("what a request may not do", () => {
  test("form values are checked against their fields before any condition reads them", async () => {
    const file = (form: Record<string, unknown>) => applicant.gateway<{ error: string }>("POST", "/work/approval/instances", { template_id: "tpl_expense", form: { expense_type: "交通", amount: 320, reason: "出租车", ...form }, cc: [] });
    const cases: Array<[Record<string, unknown>, number, string?]> = [
      [{ amount: "9000" }, 400, "「金额」要填数字"],
      [{ amount: -50000 }, 400, "「金额」不能是负数"],
      [{ expense_type: "奢侈" }, 400, "「费用类型」要从选项里选"],
      [{ date: "昨天" }, 400, "「发生日期」要填日期"],
      [{ reason: { text: "x" } }, 400],
      [{ date: "2026-03-01", currency: "CNY" }, 200],
    ];
    for (const [form, status, error] of cases) {
      const r = await file(form);
      expect([form, r.status]).toEqual([form, status]);
      if (error) expect(r.body.error).toBe(error);
    }
  });

  test("nobody approves their own request: the applicant leaves a step, an empty step goes to the admins, with none left the submit is refused", async () => {
    const admin = await (await CloudUser.as("admin@acme.example")).enter("acme");
    const template = {
      name: "自审", icon: "custom", color: "#6d5efc", category: "其他", description: "", title_tpl: "",
      fields: [{ key: "f1", label: "事由", type: "text", required: true }],
      flow: [{ id: "n1", name: "同组", type: "user", users: [applicant.userId, approver.userId], mode: "or" }, { id: "n2", name: "本人", type: "user", users: [applicant.userId], mode: "or" }],
      cc: [], enabled: true,
    };
    const made = (await approver.gateway<{ template: { id: string } }>("POST", "/work/approval/templates", template)).body.template;
    const filed = (await applicant.gateway<Detail>("POST", "/work/approval/instances", { template_id: made.id, form: { f1: "x" }, cc: [] })).body;
    expect(filed.tasks.map((t) => [t.step, t.assignee, t.status])).toEqual([[0, approver.userId, "pending"]]);
    // The step that named only the applicant goes to the admins instead (the creator and this one).
    const next = (await approver.gateway<Detail>("POST", `/work/approval/tasks/${pendingTask(filed).id}/approve`, {})).body;
    expect(next.tasks.filter((t) => t.step === 1).map((t) => t.assignee).sort()).toEqual([admin.userId, approver.userId].sort());
    expect(next.instance.status).toBe("pending");

    // The workspace's creator, as the only admin, has nobody to approve an expense.
    await testApi("PUT", "/orgs/acme/work/admins", { admins: [] });
    const own = await admin.gateway<{ error: string; errcode: string }>("POST", "/work/approval/instances", { template_id: "tpl_expense", form: { expense_type: "交通", amount: 320, reason: "出租车" }, cc: [] });
    expect([own.status, own.body.errcode]).toEqual([409, "DOVRASK_NO_APPROVER"]);
    await testApi("PUT", "/orgs/acme/work/admins", { admins: [approver.userId] });
    const routed = (await admin.gateway<Detail>("POST", "/work/approval/instances", { template_id: "tpl_expense", form: { expense_type: "交通", amount: 320, reason: "出租车" }, cc: [] })).body;
    expect(routed.tasks.map((t) => t.assignee)).toEqual([approver.userId]);
  });

  test("a deactivated manager is passed over for the department's head, a deactivated head for the admins", async () => {
    const [boss, head] = await Promise.all([MatrixUser.create("acme"), MatrixUser.create("acme")]);
    const structure = (disabled: MatrixUser[]) =>
      testApi("POST", "/orgs/acme/directory", {
        depts: [{ id: "acme-product", name: "产品部" }, { id: "acme-eng", name: "研发部", leaders: [head.userId] }],
        people: [{ mxid: applicant.userId, depts: ["acme-eng"], manager: boss.userId }],
        disabled: disabled.map((u) => u.userId),
      });
    try {
      for (const [disabled, expected] of [[[], boss], [[boss], head], [[boss, head], approver]] as const) {
        await structure([...disabled]);
        const assignees = (await submit(320)).body.tasks.map((t) => t.assignee);
        expect(assignees, `${disabled.length} deactivated`).toContain(expected.userId);
        expect(assignees.filter((u) => disabled.some((d) => d.userId === u)), `${disabled.length} deactivated`).toEqual([]);
      }
    } finally {
      await testApi("POST", "/orgs/acme/directory", { depts: [{ id: "acme-product", name: "产品部" }, { id: "acme-eng", name: "研发部" }] });
    }
  });
});
