// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import type { ReviewModuleData } from "./reviewDoc";

const env = vi.hoisted(() => ({ fetch: vi.fn<(url: string, init?: RequestInit) => Promise<Response>>() }));
vi.mock("../core/gateway", async (original) => ({ ...(await original<typeof import("../core/gateway")>()), authFetch: (url: string, init?: RequestInit) => env.fetch(url, init) }));

const { ReviewCoach } = await import("./ReviewCoach");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
const question = { id: "a1", role: "ai", text: "这季度的指标？", qkey: "data:1", section: "data", at: 1 };
const calls = () => env.fetch.mock.calls.map(([url, init]) => `${init?.method ?? "GET"} ${String(url).replace(/^.*\/review\/modules\/m1/, "")}`);
const data = (perms: ReviewModuleData["perms"]): ReviewModuleData => ({ module: { id: "m1", name: "m", kind: "module", owner: "@o:hs", status: "drafting", version: 1 }, cycle: { id: "c1", name: "c", status: "open" }, perms });

async function render(perms: ReviewModuleData["perms"]) {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => root.render(<ReviewCoach id="m1" data={data(perms)} apply={async () => undefined} onDraft={() => undefined} />));
  await act(async () => await new Promise((r) => setTimeout(r, 0)));
  return host;
}

beforeEach(() => env.fetch.mockReset());
afterEach(() => document.body.replaceChildren());

describe("the coach", () => {
  test.each<[string, unknown[], string[]]>([
    ["an empty history asks for a question once", [], ["GET /ai", "POST /ai/next"]],
    ["a history is shown as it is", [question], ["GET /ai"]],
  ])("%s", async (_, history, expected) => {
    env.fetch.mockImplementation(async (url) => json({ messages: String(url).endsWith("/ai") ? history : [question] }));
    const host = await render({ edit: true, role: "owner" });
    expect(calls()).toEqual(expected);
    expect(host.textContent).toContain("关于「数据回顾」");
    expect(host.querySelector("textarea")!.placeholder).toBe("回答 AI 的问题（Enter 发送）");
  });

  test("a failed answer goes back into the field, with the question's key sent", async () => {
    env.fetch.mockImplementation(async (url) => (String(url).endsWith("/answer") ? json({ error: "AI 忙" }, 503) : json({ messages: [question] })));
    const host = await render({ edit: true, role: "owner" });
    const field = host.querySelector("textarea")!;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
      set.call(field, "3% 转化");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => {
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      await new Promise((r) => setTimeout(r, 0));
    });
    const answer = env.fetch.mock.calls.find(([url]) => String(url).endsWith("/answer"))!;
    expect(JSON.parse(String(answer[1]!.body))).toEqual({ text: "3% 转化", qkey: "data:1" });
    expect(field.value).toBe("3% 转化");
  });

  test.each<[string, ReviewModuleData["perms"], string]>([
    ["a member of a submitted page", { edit: false, role: "participant" }, "这一页已提交，AI 共建暂停"],
    ["a reviewer", { edit: false, role: "all" }, "AI 共建只对模块成员开放"],
  ])("without edit rights, %s asks nothing", async (_, perms, text) => {
    const host = await render(perms);
    expect(host.textContent).toContain(text);
    expect(env.fetch).not.toHaveBeenCalled();
  });
});
