import "../core/testEnv.testutil";
import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function type(input: HTMLInputElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

const json = (body: unknown) => new Response(JSON.stringify(body), { status: 200 });

async function mount(fetchFn: (url: string) => Promise<Response>) {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  vi.resetModules();
  localStorage.clear();
  localStorage.setItem("qevo.lang", "zh");
  localStorage.setItem("dovrask.cloud", JSON.stringify({ token: "t", user: { email: "a@b.co", name: "A" } }));
  vi.stubGlobal("fetch", vi.fn(fetchFn));
  vi.useFakeTimers();
  const { CreateWorkspace } = await import("./CreateWorkspace");
  const host = document.createElement("div");
  const root = createRoot(host);
  await act(async () => root.render(<CreateWorkspace />));
  const input = (label: string) => host.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
  return { host, root, name: input("企业空间名称"), address: input("空间地址") };
}

describe("workspace form", () => {
  it("a suggestion still on its way when the address is edited by hand leaves the address alone", async () => {
    let suggest: (r: Response) => void = () => undefined;
    const asked: string[] = [];
    const { root, name, address } = await mount((url) => {
      const q = new URL(url).searchParams;
      if (!url.includes("/orgs/check")) return Promise.resolve(json({}));
      if (q.get("slug") === "") {
        asked.push(q.get("name")!);
        if (q.get("name") === "蓝山") return new Promise<Response>((resolve) => (suggest = resolve));
        return Promise.resolve(json({ ok: true, suggestion: "" }));
      }
      return Promise.resolve(json({ ok: true }));
    });
    await act(async () => type(name, "蓝山"));
    await act(async () => void vi.advanceTimersByTime(250));
    await act(async () => type(address, "mine"));
    await act(async () => suggest(json({ ok: true, suggestion: "blue-hill" })));
    expect(address.value).toBe("mine");
    await act(async () => type(name, "蓝山科技"));
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(address.value).toBe("mine");
    expect(asked.filter((n) => n === "蓝山科技")).toEqual([]);
    await act(async () => root.unmount());
  });

  it("keeps only address characters and drops a check reply that arrives for an older address", async () => {
    let lateReply: (r: Response) => void = () => undefined;
    const { host, root, address } = await mount((url) => {
      const q = new URL(url).searchParams;
      if (!url.includes("/orgs/check")) return Promise.resolve(json({ brand_domain: "example.test" }));
      if (q.get("slug") === "first") return new Promise<Response>((resolve) => (lateReply = resolve));
      if (q.get("slug") === "second") return Promise.resolve(json({ ok: false, problem: "这个地址已被占用" }));
      return Promise.resolve(json({ ok: true }));
    });
    const status = () => host.querySelector("[data-slug-status]")!.getAttribute("data-slug-status");

    await act(async () => type(address, "Ab C!-" + "x".repeat(40)));
    expect(address.value).toBe("abc-" + "x".repeat(26));

    await act(async () => type(address, "first"));
    await act(async () => void vi.advanceTimersByTime(300));
    await act(async () => type(address, "second"));
    await act(async () => void vi.advanceTimersByTime(300));
    expect(status()).toBe("problem");
    await act(async () => lateReply(json({ ok: true })));
    expect(status()).toBe("problem");
    expect(host.textContent).toContain("这个地址已被占用");
    await act(async () => root.unmount());
  });
});

const reply = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
const refused = () => reply(401, { error: "UNAUTHORIZED", message: "登录已失效，请重新登录" });

describe("a workspace that cannot go on", () => {
  it("a refused session on the form leads back to the e-mail step with the address kept", async () => {
    const { host, root, address } = await mount((url) => Promise.resolve(url.includes("/orgs/check") ? refused() : json({})));
    await act(async () => type(address, "blue"));
    await act(async () => void vi.advanceTimersByTime(300));
    expect(host.querySelector("[data-step]")!.getAttribute("data-step")).toBe("1");
    expect(host.querySelector<HTMLInputElement>('input[type="email"]')!.value).toBe("a@b.co");
    expect(host.querySelector('[role="alert"]')!.textContent).toBe("登录已失效，请重新登录");
    expect(localStorage.getItem("dovrask.cloud")).toBeNull();
    await act(async () => root.unmount());
  });

  // Through the form to the provisioning step, whose status requests get `status`.
  async function provisioning(status: () => Response) {
    const page = await mount(async (url) => {
      if (url.includes("/orgs/check")) return json({ ok: true });
      if (url.endsWith("/status")) return status();
      if (url.endsWith("/orgs")) return json({ org: { slug: "blue", name: "蓝山", status: "provisioning", host: "blue.test" }, steps: [] });
      return json({});
    });
    await act(async () => type(page.name, "蓝山"));
    await act(async () => type(page.address, "blue"));
    await act(async () => void vi.advanceTimersByTime(300));
    await act(async () => page.host.querySelector("form")!.requestSubmit());
    await act(async () => void vi.advanceTimersByTime(10));
    return page;
  }

  it.each([
    ["suspended", () => json({ status: "suspended", steps: [] }), "这个企业空间已被停用"],
    ["deleted", () => json({ status: "deleted", steps: [], error: "已由管理员删除" }), "这个企业空间已被删除"],
    ["an unknown state", () => json({ status: "frozen", steps: [] }), "这个企业空间当前不可用（frozen）"],
    ["gone (404)", () => reply(404, { error: "NOT_FOUND", message: "找不到这个组织" }), "找不到这个组织"],
    ["refused (403)", () => reply(403, { error: "FORBIDDEN", message: "x" }), "你没有权限查看这个企业空间"],
  ])("provisioning that is %s shows why and a way back to the form", async (_name, status, text) => {
    const { host, root } = await provisioning(status);
    expect(host.querySelector("h1")?.textContent).toBe(text);
    const back = [...host.querySelectorAll("button")].find((b) => b.textContent === "返回重新填写")!;
    await act(async () => back.click());
    expect(host.querySelector("[data-step]")!.getAttribute("data-step")).toBe("2");
    await act(async () => root.unmount());
  });

  it("a refused session while provisioning leads back to the e-mail step", async () => {
    const { host, root } = await provisioning(refused);
    expect(host.querySelector("[data-step]")!.getAttribute("data-step")).toBe("1");
    expect(host.querySelector<HTMLInputElement>('input[type="email"]')!.value).toBe("a@b.co");
    await act(async () => root.unmount());
  });
});
