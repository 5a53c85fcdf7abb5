// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";

vi.hoisted(() => localStorage.setItem("qevo.lang", "zh"));
const api = vi.hoisted(() => ({ me: vi.fn(), requests: vi.fn(), pending: vi.fn(), overview: vi.fn(), alerts: vi.fn(), errors: vi.fn() }));
vi.mock("./OpsApi", async (original) => {
  const real = await original<typeof import("./OpsApi")>();
  return { ...real, OpsApi: { ...real.OpsApi, ...api } };
});
const session = vi.hoisted(() => ({ current: { token: "t", user: { email: "op@x.example", name: "" } } as unknown }));
vi.mock("../onboarding/cloud", async (original) => ({ ...(await original<typeof import("../onboarding/cloud")>()), cloudSession: () => session.current }));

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
