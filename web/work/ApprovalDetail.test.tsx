// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";

const env = vi.hoisted(() => ({ fetch: vi.fn<(url: string, init?: RequestInit) => Promise<Response>>() }));
vi.mock("../core/sessions", async (original) => ({ ...(await original<typeof import("../core/sessions")>()), myId: () => "@b:hs.test" }));
vi.mock("../core/people", async (original) => ({
  ...(await original<typeof import("../core/people")>()),
  directory: async () => [{ userId: "@a:hs.test", name: "甲" }, { userId: "@c:hs.test", name: "丙" }],
  userName: (id: string) => id,
}));
vi.mock("../core/gateway", async (original) => ({ ...(await original<typeof import("../core/gateway")>()), authFetch: (url: string, init?: RequestInit) => env.fetch(url, init) }));

localStorage.setItem("qevo.lang", "zh");
const { RequestDetail } = await import("./ApprovalDetail");
const { stepDot } = await import("./approvalValues");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const task = (id: string, step: number, assignee: string, status: string, extra: Record<string, unknown> = {}) => ({ id, step, mode: "or", assignee, status, comment: "", decided: null, ...extra });
const record = {
  instance: {
    id: "i1", serial: 1001, template_id: "tpl_custom", title: "<b>出差</b>", applicant: "@a:hs.test", created: Date.now(), finished: null, status: "pending", step: 1,
    flow: [{ id: "n1", name: "主管", type: "manager", mode: "or" }, { id: "n2", name: "复核", type: "user", mode: "or", note: "超过预算时复核" }, { id: "n3", name: "财务", type: "admin", mode: "or" }],
    fields: [{ key: "f1", label: "事由", type: "textarea" }, { key: "f2", label: "预算", type: "money" }, { key: "f3", label: "附件", type: "attachment" }],
    form: { f1: "<img src=x onerror=alert(1)>", f2: 6000 }, ai_filled: true,
  },
  tasks: [task("t1", 0, "@m:hs.test", "approved", { comment: "可以" }), task("t2", 0, "@n:hs.test", "skipped"), task("t3", 1, "@b:hs.test", "pending", { added_by: "@m:hs.test" })],
  events: [{ action: "approve", actor: "@m:hs.test", at: Date.now(), comment: "可以" }, { action: "comment", actor: "@a:hs.test", at: Date.now(), comment: "补充说明", via: "ai" }, { action: "approve", actor: "@x:hs.test", at: Date.now(), comment: "" }],
  names: { "@a:hs.test": "甲", "@m:hs.test": "主管", "@b:hs.test": "乙", "@c:hs.test": "丙" },
  cc: [{ user_id: "@c:hs.test" }],
  my_task: task("t3", 1, "@b:hs.test", "pending"),
  can_withdraw: false,
};
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
const gets = () => env.fetch.mock.calls.filter(([url, init]) => url.endsWith("/approval/instances/i1") && (init?.method ?? "GET") === "GET").length;

beforeEach(() => {
  env.fetch.mockReset();
  env.fetch.mockImplementation(async (url, init) => (init?.method === "POST" ? json({ ok: true }) : json(record)));
});
afterEach(() => document.body.replaceChildren());

async function open() {
  const host = document.createElement("div");
  document.body.append(host);
  await act(async () => createRoot(host).render(<RequestDetail id="i1" />));
  await act(async () => await new Promise((r) => setTimeout(r, 0)));
  const button = (label: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === label)!;
  return { host, button };
}

describe("request detail", () => {
  test("the timeline shows settled and open steps, signing hints, who forwarded; values and comments stay text", async () => {
    const { host } = await open();
    expect([...host.querySelectorAll("[data-dot]")].map((e) => e.getAttribute("data-dot"))).toEqual(["green", "green", "ring", "gray", "gray"]);
    const steps = host.querySelectorAll("[data-timeline] > li");
    expect(steps[1]!.textContent).toContain("或签：一人同意即可");
    expect(steps[2]!.textContent).not.toContain("或签");
    expect(steps[2]!.textContent).toContain("超过预算时复核");
    expect(steps[2]!.textContent).toContain("（主管 转交/加签）");
    expect(steps[1]!.textContent).toContain("「可以」");
    expect(host.textContent).toContain("编号 1001");
    expect(host.textContent).toContain("¥6,000");
    expect(host.textContent).toContain("<b>出差</b>");
    expect(host.querySelector("img")).toBeNull();
    // A decision without a text is no comment.
    expect([...host.querySelectorAll("[data-comment]")].map((c) => c.textContent)).toEqual([expect.stringContaining("可以"), expect.stringContaining("✦ 经 AI")]);
    expect(host.textContent).toContain("丙");
  });

  test("forwarding needs a person and carries the typed comment; a reply without the request reloads it", async () => {
    const { host, button } = await open();
    const comment = host.querySelector<HTMLTextAreaElement>("textarea")!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(comment, "请你看看");
      comment.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => button("转交").click());
    const dialog = document.querySelector("[role=dialog]")!;
    expect(dialog.textContent).toContain("转交给其他人审批");
    expect(button("确定").disabled).toBe(true);
    await act(async () => dialog.querySelector<HTMLInputElement>("input")!.focus());
    await act(async () => await new Promise((r) => setTimeout(r, 0)));
    const options = [...dialog.querySelectorAll("[role=option]")].map((o) => o.textContent);
    expect(options).toHaveLength(1);
    expect(options[0]).toContain("丙");
    await act(async () => dialog.querySelector<HTMLButtonElement>("[role=option]")!.click());
    const before = gets();
    await act(async () => button("确定").click());
    const sent = env.fetch.mock.calls.find(([url]) => url.endsWith("/approval/tasks/t3/transfer"))!;
    expect(JSON.parse(String(sent[1]!.body))).toEqual({ to: "@c:hs.test", comment: "请你看看" });
    expect(gets()).toBeGreaterThan(before);
    expect(document.querySelector("[role=dialog]")).toBeNull();
  });
});

test.each([
  [[task("a", 0, "x", "rejected")], "pending", 0, "red"],
  [[task("a", 0, "x", "transferred"), task("b", 0, "y", "approved")], "pending", 1, "green"],
  [[task("a", 0, "x", "transferred"), task("b", 0, "y", "pending")], "pending", 0, "ring"],
  [[task("a", 0, "x", "cancelled")], "withdrawn", 0, "gray"],
  [[], "pending", 1, "gray"],
] as const)("step dots %#", (tasks, status, step, dot) => expect(stepDot(0, tasks as never, { status, step })).toBe(dot));
