// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";

vi.mock("../ai/AssistApi", () => ({ assistConfig: async () => ({ enabled: true, is_admin: true, features: {} }) }));

const { AiServiceSection } = await import("./AppearancePage");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => document.body.replaceChildren());

describe("built-in AI service section", () => {
  test("my language shows the translation target, not the interface language; an admin gets the row of the AI service's settings", async () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("ja-JP");
    const host = document.createElement("div");
    document.body.append(host);
    await act(async () => createRoot(host).render(<AiServiceSection onToast={() => undefined} />));
    await act(async () => await new Promise((r) => setTimeout(r, 0)));
    expect(host.querySelector<HTMLSelectElement>("select[aria-label='我的语言']")!.value).toBe("ja");
    expect(host.textContent).toContain("（当前按系统语言）");
    expect(host.textContent).toContain("组织 AI 服务设置（管理员）");
  });
});
