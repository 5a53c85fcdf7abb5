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

describe("workspace form", () => {
  it("keeps only address characters and drops a check reply that arrives for an older address", async () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    vi.resetModules();
    localStorage.clear();
    localStorage.setItem("qevo.lang", "zh");
    localStorage.setItem("dovrask.cloud", JSON.stringify({ token: "t", user: { email: "a@b.co", name: "A" } }));
    let lateReply: (r: Response) => void = () => undefined;
    vi.stubGlobal("fetch", vi.fn((url: string) => {
      const q = new URL(url).searchParams;
      if (!url.includes("/orgs/check")) return Promise.resolve(json({ brand_domain: "example.test" }));
      if (q.get("slug") === "first") return new Promise<Response>((resolve) => (lateReply = resolve));
      if (q.get("slug") === "second") return Promise.resolve(json({ ok: false, problem: "这个地址已被占用" }));
      return Promise.resolve(json({ ok: true }));
    }));
    vi.useFakeTimers();
    const { CreateWorkspace } = await import("./CreateWorkspace");
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(<CreateWorkspace />));
    const address = host.querySelector<HTMLInputElement>('input[aria-label="空间地址"]')!;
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
