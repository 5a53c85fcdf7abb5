// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";

const env = vi.hoisted(() => ({ fetch: vi.fn<(url: string, init?: RequestInit) => Promise<Response>>() }));
vi.mock("../core/sessions", async (original) => ({ ...(await original<typeof import("../core/sessions")>()), myId: () => "@me:hs.test" }));
vi.mock("../core/people", async (original) => ({ ...(await original<typeof import("../core/people")>()), directory: async () => [], userName: (id: string) => id }));
vi.mock("../core/gateway", async (original) => ({ ...(await original<typeof import("../core/gateway")>()), authFetch: (url: string, init?: RequestInit) => env.fetch(url, init) }));

const { NewRequest } = await import("./ApprovalForm");
const { currencySymbol, flowStepText, valueText } = await import("./approvalValues");
const { AUTOFILL_KEY } = await import("./OneSentence");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const expense = {
  id: "tpl_expense", name: "报销", icon: "expense", color: "#f59e0b",
  fields: [
    { key: "amount", label: "金额", type: "money", required: true },
    { key: "currency", label: "币种", type: "select", options: ["CNY", "SGD", "USD"] },
    { key: "reason", label: "事由", type: "textarea" },
  ],
  flow: [
    { id: "n1", name: "直属主管", type: "manager", mode: "or" },
    { id: "n2", name: "复核", type: "user", users: ["@a:hs.test", "@b:hs.test"], mode: "and", when: { field: "amount", op: ">", value: 5000 } },
  ],
};
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

beforeEach(() => {
  sessionStorage.clear();
  env.fetch.mockReset();
  env.fetch.mockImplementation(async (url) => (url.includes("/approval/templates") ? json({ templates: [expense] }) : json({ error: "审批人未设置" }, 400)));
});
afterEach(() => document.body.replaceChildren());

async function openForm(id = "tpl_expense") {
  const host = document.createElement("div");
  document.body.append(host);
  const submitted = vi.fn();
  await act(async () => createRoot(host).render(<NewRequest templateId={id} onBack={() => undefined} onSubmitted={submitted} />));
  await act(async () => await new Promise((r) => setTimeout(r, 0)));
  return { host, submitted, input: (label: string) => host.querySelector<HTMLInputElement | HTMLTextAreaElement>(`input[aria-label="${label}"], textarea[aria-label="${label}"]`)! };
}

function type(el: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  const setter = Object.getOwnPropertyDescriptor(proto, "value")!.set!;
  setter.call(el, value);
  el.dispatchEvent(new Event("input", { bubbles: true }));
}

describe("values", () => {
  test.each([
    ["CNY", "¥"], ["SGD", "S$"], ["USD", "$"], ["EUR", ""], [undefined, "¥"],
  ])("currency %s reads %s", (code, symbol) => expect(currencySymbol(code)).toBe(symbol));

  test("money groups digits with at most two decimals; empty values read as a dash", () => {
    const money = { key: "amount", label: "金额", type: "money" as const };
    expect(valueText(money, 1234567.891, { currency: "SGD" })).toBe("S$1,234,567.89");
    expect(valueText(money, "", {})).toBe("—");
    expect(valueText({ key: "m", label: "m", type: "multiselect" }, ["甲", "乙"], {})).toBe("甲、乙");
  });

  test("flow steps tell who signs how, and when", () => {
    expect(flowStepText(expense.flow[0] as never, expense.fields as never)).toBe("你的直属主管");
    expect(flowStepText(expense.flow[1] as never, expense.fields as never, { "@a:hs.test": "甲", "@b:hs.test": "乙" })).toBe("甲、乙 · 会签 · 仅当金额>5000");
  });
});

describe("new request form", () => {
  test("a one-sentence hand-over fills its own template, marks the fields and counts the untouched ones", async () => {
    sessionStorage.setItem(AUTOFILL_KEY, JSON.stringify({ template_id: "tpl_expense", form: { amount: 320, reason: "出租车" }, notes: ["票据需要手动上传", "请核对日期"], text: "报销出租车 320 元" }));
    const form = await openForm();
    expect(form.host.textContent).toContain("根据「报销出租车 320 元」填好了 2 项");
    expect(form.host.textContent).toContain("票据需要手动上传；请核对日期");
    expect(form.host.querySelectorAll("[data-ai-mark]")).toHaveLength(2);
    expect(form.host.querySelector("[data-currency]")!.textContent).toBe("S$");
    await act(async () => type(form.input("事由"), "出租车费"));
    expect(form.host.textContent).toContain("填好了 1 项");
    await act(async () => type(form.input("金额"), "330"));
    await act(async () => [...form.host.querySelectorAll("button")].find((b) => b.textContent === "提交")!.click());
    const sent = env.fetch.mock.calls.find(([url]) => url.endsWith("/approval/instances"))!;
    expect(JSON.parse(String(sent[1]!.body))).toEqual({ template_id: "tpl_expense", form: { amount: 330, reason: "出租车费", currency: "SGD" }, cc: [], ai_filled: false });
    // Refused: the form and the hand-over stay.
    expect(form.submitted).not.toHaveBeenCalled();
    expect((form.input("事由") as HTMLTextAreaElement).value).toBe("出租车费");
    expect(sessionStorage.getItem(AUTOFILL_KEY)).not.toBeNull();
  });

  test("a hand-over for another template is ignored; a missing template says so", async () => {
    sessionStorage.setItem(AUTOFILL_KEY, JSON.stringify({ template_id: "tpl_leave", form: { amount: 9 }, notes: [], text: "请假" }));
    const form = await openForm();
    expect(form.host.textContent).not.toContain("填好了");
    expect(form.input("金额").value).toBe("");
    const missing = await openForm("tpl_gone");
    expect(missing.host.textContent).toContain("模板不存在或已停用");
  });
});
