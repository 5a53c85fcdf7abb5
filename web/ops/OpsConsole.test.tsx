// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";

vi.hoisted(() => localStorage.setItem("qevo.lang", "zh"));
const api = vi.hoisted(() => ({ me: vi.fn(), requests: vi.fn(), pending: vi.fn(), overview: vi.fn(), alerts: vi.fn(), errors: vi.fn(), action: vi.fn() }));
// The real calls, for cases that go through the module's own wrapper down to the cloud client.
const real = vi.hoisted(() => ({ ops: null as null | typeof import("./OpsApi").OpsApi, cloud: vi.fn() }));
vi.mock("./OpsApi", async (original) => {
  const mod = await original<typeof import("./OpsApi")>();
  real.ops = mod.OpsApi;
  return { ...mod, OpsApi: { ...mod.OpsApi, ...api } };
});
const session = vi.hoisted(() => ({ current: { token: "t", user: { email: "op@x.example", name: "" } } as unknown }));
vi.mock("../onboarding/cloud", async (original) => ({ ...(await original<typeof import("../onboarding/cloud")>()), cloudSession: () => session.current, api: real.cloud }));

import { CloudError } from "../onboarding/cloud";
import OpsConsole, { OpsPageBoundary } from "./OpsConsole";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const identity = (perms: string[]) => ({
  user: { email: "op@x.example" },
  role: "ops",
  role_name: "运营",
  perms,
  modules: [{ id: "watch", name: "监控", desc: "" }],
  otp_required: false,
  twofa: false,
  brand: "Acme",
});

let root: Root | null = null;
async function mount(node: React.ReactNode): Promise<HTMLElement> {
  const host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(node));
  await act(async () => await new Promise((r) => setTimeout(r, 0)));
  return host;
}

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.clearAllMocks();
  session.current = { token: "t", user: { email: "op@x.example", name: "" } };
});

describe("console states", () => {
  test.each([
    ["401", new CloudError(401, "UNAUTHORIZED", "登录已失效"), "登录平台运营后台"],
    ["not an operator", new CloudError(403, "NOT_OPERATOR", "你不是平台运营人员"), "你不是平台运营人员"],
    ["anything else", new CloudError(500, "ERROR", "服务器开小差"), "服务器开小差重试"],
  ])("identity failing with %s", async (_name, err, text) => {
    api.me.mockRejectedValue(err);
    const host = await mount(<OpsConsole />);
    expect(host.textContent).toContain(text);
  });

  test("signed out: the sign-in page and no request", async () => {
    session.current = null;
    const host = await mount(<OpsConsole />);
    expect(host.textContent).toContain("登录平台运营后台");
    expect(api.me).not.toHaveBeenCalled();
  });

  test("a page behind a module the operator lacks names the module; its entries are not listed; badges count pending items and survive a failure", async () => {
    window.location.hash = "#/ops/errors";
    api.me.mockResolvedValue(identity(["read"]));
    api.requests.mockResolvedValue({ requests: [{ id: 1 }, { id: 2 }], org_review: null });
    api.pending.mockRejectedValue(new CloudError(500, "ERROR", "x"));
    const host = await mount(<OpsConsole />);
    expect(host.textContent).toContain("你没有「监控」的管理权限");
    expect(host.querySelector("[data-ops-nav=errors]")).toBeNull();
    expect(host.querySelector("[data-ops-nav=feedback]")).toBeNull();
    expect(host.querySelector("[data-badge=requests]")?.textContent).toBe("2");
    expect(host.querySelector("[data-badge=pending]")).toBeNull();
    expect(document.title).toBe("平台运营 · Acme");
  });
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}
const flush = () => act(async () => await new Promise((r) => setTimeout(r, 0)));
const click = (el: Element | null | undefined) => act(async () => void (el as HTMLElement).click());
const button = (host: HTMLElement, text: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === text);

describe("pages keep the reply to their latest request", () => {
  test("a slow reply for the tab left behind never replaces the tab now open", async () => {
    window.location.hash = "#/ops/errors";
    api.me.mockResolvedValue(identity(["read", "watch"]));
    api.requests.mockResolvedValue({ requests: [], org_review: null });
    api.pending.mockResolvedValue({ pending: [] });
    const open = deferred<{ errors: unknown[] }>();
    const row = (fp: string, status: string) => ({ fp, status, message: `${fp} message`, count: 1 });
    api.errors.mockImplementation((status: string) => (status === "open" ? open.promise : Promise.resolve({ errors: [row(`fp-${status}`, status)] })));
    const host = await mount(<OpsConsole />);
    expect(host.querySelector("[data-error]")).toBeNull();
    await click(button(host, "已修复"));
    expect(host.querySelector("[data-error=fp-fixed]")).not.toBeNull();
    open.resolve({ errors: [row("fp-open", "open")] });
    await flush();
    expect([...host.querySelectorAll("[data-error]")].map((e) => e.getAttribute("data-error"))).toEqual(["fp-fixed"]);
    expect(button(host, "已修复")?.getAttribute("aria-selected")).toBe("true");
  });
});

describe("refusals", () => {
  test.each([
    ["the code trust ran out", new CloudError(403, "OTP_REQUIRED", "请先输入二次验证动态码"), "[data-ops-otp]", "二次验证"],
    ["a module the server refuses", new CloudError(403, "NO_PERMISSION", "你没有这项管理权限"), "[data-ops-page=errors]", "你没有这项管理权限"],
  ])("%s: the page says why", async (_name, err, where, text) => {
    window.location.hash = "#/ops/errors";
    api.me.mockResolvedValue(identity(["read", "watch"]));
    api.requests.mockResolvedValue({ requests: [], org_review: null });
    api.pending.mockResolvedValue({ pending: [] });
    // Through the module's own call, as every page's request goes.
    real.cloud.mockRejectedValue(err);
    api.errors.mockImplementation((status: string) => real.ops!.errors(status));
    const host = await mount(<OpsConsole />);
    await flush();
    expect(host.querySelector(where)?.textContent).toContain(text);
  });

  test("an approval someone else decided meanwhile: the card reloads, the dialog closes, and the toast says who", async () => {
    window.location.hash = "#/ops/requests";
    api.me.mockResolvedValue(identity(["read", "requests"]));
    api.pending.mockResolvedValue({ pending: [] });
    const pending = { id: 7, kind: "seat_increase", kind_name: "增加席位", status: "pending", payload: { seats: 20 }, org: { name: "Beta", slug: "beta" }, created_at: "2026-12-01T10:00:00Z" };
    const decided = { ...pending, status: "approved", decided_by: "other@x.example", decided_at: "2026-12-01T11:00:00Z" };
    let stored = pending;
    api.requests.mockImplementation(async (status: string) => ({ requests: !status || status === stored.status ? [stored] : [], org_review: null }));
    api.action.mockImplementation(async () => {
      stored = decided;
      throw new CloudError(409, "DECIDED", "这个申请已经处理过了");
    });
    const host = await mount(<OpsConsole />);
    await click(button(host, "批准"));
    await click(button(host, "确定批准"));
    await flush();
    expect(host.querySelector("[data-request]")).toBeNull();
    expect(button(host, "确定批准")).toBeUndefined();
    expect(host.querySelector("[role=status]")?.textContent).toMatch(/^other@x\.example 已于 .+ 处理过这个申请：已批准$/);
  });
});

describe("page boundary", () => {
  test("a page that throws shows its message cut to 300 characters and logs it", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const Broken = () => {
      throw new Error("坏".repeat(400));
    };
    const host = await mount(
      <OpsPageBoundary>
        <Broken />
      </OpsPageBoundary>,
    );
    expect(host.textContent).toContain("这一页出错了");
    expect(host.querySelector("pre")?.textContent).toBe("坏".repeat(300));
    expect(logged.mock.calls.some((c) => c[0] === "[ops] 页面出错")).toBe(true);
    logged.mockRestore();
  });
});
