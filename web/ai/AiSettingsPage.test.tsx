// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";

const api = vi.hoisted(() => ({ setAiGrantScopes: vi.fn(), aiActivityLog: vi.fn(async () => []), revokeAiGrant: vi.fn(async () => ({})) }));
vi.mock("./AiGatewayApi", async (original) => ({ ...(await original<typeof import("./AiGatewayApi")>()), ...api }));

import { GrantCard, ScopeEditor } from "./GrantCard";
import { normalisePolicy } from "./aiPolicy";
import { useSectionScroll } from "./AiSettingsPage";
import { AI_SCOPE_GROUPS } from "./aiSettingsData";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

function mount(node: React.ReactNode): void {
  const host = document.createElement("div");
  document.body.append(host);
  act(() => createRoot(host).render(node));
}

describe("entering with a section", () => {
  function Probe({ section }: { section: string }) {
    useSectionScroll(section);
    return null;
  }
  const target = () => {
    const scroller = document.createElement("div");
    scroller.setAttribute("data-settings-scroll", "");
    const el = document.createElement("section");
    el.id = "me-ai-rules";
    const scrolled = vi.fn();
    el.scrollIntoView = scrolled;
    scroller.append(el);
    return { scroller, scrolled };
  };

  test("a section that appears after 2 s is still scrolled to, and again 500 ms later if nothing moved", () => {
    vi.useFakeTimers();
    mount(<Probe section="rules" />);
    act(() => { vi.advanceTimersByTime(2000); });
    const { scroller, scrolled } = target();
    document.body.append(scroller);
    act(() => { vi.advanceTimersByTime(100); });
    expect(scrolled).toHaveBeenCalledTimes(1);
    act(() => { vi.advanceTimersByTime(500); });
    expect(scrolled).toHaveBeenCalledTimes(2);
  });

  test("one that never appears stops trying after about 3 s", () => {
    vi.useFakeTimers();
    mount(<Probe section="rules" />);
    act(() => { vi.advanceTimersByTime(3100); });
    expect(vi.getTimerCount()).toBe(0);
    const { scroller, scrolled } = target();
    document.body.append(scroller);
    act(() => { vi.advanceTimersByTime(1000); });
    expect(scrolled).not.toHaveBeenCalled();
  });
});

describe("scope editor", () => {
  const box = (scope: string) => document.querySelector<HTMLInputElement>(`[data-scope='${scope}']`)!;
  const save = () => [...document.querySelectorAll("button")].find((b) => b.textContent === "保存")!;

  test("only removes, keeps at least one, and sends the kept scopes in their original order", async () => {
    api.setAiGrantScopes.mockResolvedValue({});
    const onSaved = vi.fn();
    const grant = { id: "g1", scopes: ["drive.read", "messages.read", "messages.send"] };
    mount(<ScopeEditor grant={grant} groups={AI_SCOPE_GROUPS} policy={normalisePolicy({})} onCancel={() => undefined} onSaved={onSaved} onToast={() => undefined} />);
    expect(save().disabled).toBe(true);
    expect(box("drive.write").disabled).toBe(true);
    for (const s of grant.scopes) act(() => box(s).click());
    expect(document.body.textContent).toContain("至少保留一项；都不要了请撤销");
    expect(save().disabled).toBe(true);
    act(() => box("messages.send").click());
    act(() => box("drive.read").click());
    expect(save().disabled).toBe(false);
    await act(async () => save().click());
    expect(api.setAiGrantScopes).toHaveBeenCalledWith("g1", ["drive.read", "messages.send"]);
    expect(onSaved).toHaveBeenCalled();
  });
});

describe("revoking a grant", () => {
  const grant = { id: "g2", client_name: "Claude", client_kind: "claude", client_kind_label: "Claude", via_broker: true, created: 1, scopes: ["messages.read"] };
  const connection = { id: "c1", client_kind: "claude", status: "active", created_at: 1 };
  test.each<[string, boolean, string, string]>([
    ["a connection paired for certain is disconnected with it", true, "会同时断开统一入口上的这条连接", "没法确认"],
    ["an uncertain one is left alone and the text says so", false, "没法确认", "会同时断开统一入口上的这条连接"],
  ])("%s", async (_, sure, says, never) => {
    const toasts: string[] = [];
    mount(<GrantCard grant={grant} connection={connection} sure={sure} groups={AI_SCOPE_GROUPS} policy={normalisePolicy({})} now={2} onToast={(x) => toasts.push(x)} onChanged={() => undefined} />);
    const button = (label: string) => [...document.querySelectorAll("button")].filter((b) => b.textContent === label).at(-1)!;
    await act(async () => button("撤销").click());
    const text = document.querySelector("[role=alertdialog]")!.textContent!;
    expect(text).toContain(says);
    expect(text).not.toContain(never);
    if (sure) return;
    await act(async () => button("确认撤销").click());
    expect(api.revokeAiGrant).toHaveBeenCalledWith("g2");
    expect(toasts).toEqual(["已撤销，立即生效"]);
  });
});
