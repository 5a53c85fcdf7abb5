// @vitest-environment happy-dom
import "../../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { ev } from "../../core/fixtures.testutil";

const env = vi.hoisted(() => ({ fetch: vi.fn<(url: string, init?: RequestInit) => Promise<Response>>() }));
vi.mock("../../core/sessions", () => ({ myId: () => "@me:hs.test", getClient: () => null, configureChatCore: () => undefined, bump: () => undefined, getVersion: () => 0, subscribe: () => () => undefined, onSessionSwitch: () => () => undefined }));
vi.mock("../../core/gateway", async (original) => ({ ...(await original<typeof import("../../core/gateway")>()), authFetch: (url: string, init?: RequestInit) => env.fetch(url, init) }));

const { ApprovalCard, approvalCardOf, workLink } = await import("./ApprovalCard");
const { workFetch } = await import("../../work/WorkApi");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeEach(() => {
  env.fetch.mockReset();
  env.fetch.mockImplementation(async () => new Response("{}", { status: 200 }));
});
afterEach(() => {
  document.body.replaceChildren();
});

describe("approval card", () => {
  test.each([
    ["#/work/approval/i1", "#/work/approval/i1"],
    ["#/work/a%20b", "#/work/a%20b"],
    ["#/work/%2e%2e/x", null],
    ["#/work/../x", null],
    ["#/work/%zz", null],
    ["#/chat/x", null],
    ["#/work/a?b=1", null],
    ["https://evil.example/#/work/", null],
    [42, null],
  ])("link %j opens %j", (link, route) => {
    expect(workLink(link)).toBe(route);
  });

  test("only bots of our own server make approval cards", () => {
    const notice = (sender: string, key: Record<string, unknown>) => ev("m.room.message", { msgtype: "m.notice", body: "审批", "com.dovrask.card": key }, { sender });
    expect(approvalCardOf(notice("@_dovrask_approval:hs.test", { app: "approval", type: "task" }))).toMatchObject({ type: "task" });
    expect(approvalCardOf(notice("@_dovrask_review:hs.test", { app: "review" }))).toMatchObject({ app: "review" });
    expect(approvalCardOf(notice("@_dovrask_approval:beta.test", { app: "approval" }))).toBeNull();
    expect(approvalCardOf(notice("@someone:hs.test", { app: "approval" }))).toBeNull();
    expect(approvalCardOf(notice("@_dovrask_approval:hs.test", { app: "other" }))).toBeNull();
  });

  test("a look asked before the decision and answered after it does not bring the buttons back", async () => {
    const pending = { instance: { id: "i1", status: "pending" }, tasks: [{ id: "t1", status: "pending" }] };
    const approved = { instance: { id: "i1", status: "approved" }, tasks: [{ id: "t1", status: "approved" }] };
    let late: ((r: Response) => void) | undefined;
    env.fetch.mockImplementation((url, init) =>
      init?.method === "POST" ? Promise.resolve(new Response(JSON.stringify(approved), { status: 200 })) : new Promise((resolve) => (late = resolve)));
    const card = { app: "approval", type: "task", instance_id: "i1", task_id: "t1", state: "pending", title: "年假" };
    const event = ev("m.room.message", { msgtype: "m.notice", body: "审批", "com.dovrask.card": card }, { sender: "@_dovrask_approval:hs.test" });
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<ApprovalCard event={event} card={approvalCardOf(event)!} />));
    const approve = () => [...host.querySelectorAll("button")].find((b) => b.textContent === "同意");
    await act(async () => approve()!.click());
    await vi.waitFor(() => expect(host.textContent).toContain("你已同意"));
    await act(async () => late!(new Response(JSON.stringify(pending), { status: 200 })));
    expect(host.textContent).toContain("你已同意");
    expect(approve()).toBeUndefined();
    act(() => root.unmount());
  });
});

describe("work client", () => {
  test.each([
    [{ body: { a: 1 } }, "POST"],
    [{ body: { a: 1 }, method: "PUT" }, "PUT"],
    [{}, "GET"],
  ])("%j is sent as %s with the JSON content type", async (options, method) => {
    await workFetch("/x", options);
    const init = env.fetch.mock.calls[0]![1]!;
    expect(init.method).toBe(method);
    expect(init.headers).toEqual({ "content-type": "application/json" });
  });

  test("a failing reply carries the server's text and status, else the status text", async () => {
    env.fetch.mockResolvedValueOnce(new Response(JSON.stringify({ error: "无权审批" }), { status: 403 }));
    await expect(workFetch("/approval/tasks/t1/approve", { body: {} })).rejects.toMatchObject({ status: 403, message: "无权审批" });
    env.fetch.mockResolvedValueOnce(new Response("<html>", { status: 500 }));
    await expect(workFetch("/me")).rejects.toMatchObject({ status: 500, message: "请求失败（500）" });
  });
});
