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
