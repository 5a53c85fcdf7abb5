// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";

const env = vi.hoisted(() => ({ me: vi.fn<() => Response>(), fetch: vi.fn<(url: string, init?: RequestInit) => Promise<Response>>() }));
vi.mock("../core/sessions", async (original) => ({ ...(await original<typeof import("../core/sessions")>()), myId: () => "@me:hs.test" }));
vi.mock("../core/gateway", async (original) => ({ ...(await original<typeof import("../core/gateway")>()), authFetch: (url: string, init?: RequestInit) => env.fetch(url, init) }));

const { default: Workbench, greeting, ME_POLL_MS } = await import("./Workbench");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
const me = (todo: number, cc: number, admin = false) => ({ counts: { approval: { todo, cc_unread: cc }, review: { todo: 0, to_review: 0, items: [], review_items: [] } }, roles: { admin, review_viewer: false }, bot: true });

beforeEach(() => {
  env.me.mockReset();
  env.fetch.mockReset();
  env.fetch.mockImplementation(async (url) => (url.endsWith("/work/me") ? env.me() : json({ items: [{ title: "请假申请" }] })));
});
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
  window.location.hash = "";
});

async function open(hash: string) {
  window.location.hash = hash;
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => root.render(<Workbench />));
  await act(async () => await new Promise((r) => setTimeout(r, 0)));
  return { host, text: () => host.textContent ?? "", unmount: () => act(() => root.unmount()) };
}

describe("greeting", () => {
  test.each([
    [0, "夜深了"],
    [5, "夜深了"],
    [6, "早上好"],
    [12, "中午好"],
    [15, "下午好"],
    [18, "晚上好"],
  ])("at %i o'clock", (hour, text) => {
    expect(greeting(hour)).toBe(text);
  });
});

describe("workbench", () => {
  test("badges cap at 99+, the summary counts the to-dos, and non-admins get no settings entry", async () => {
    env.me.mockImplementation(() => json(me(120, 3)));
    const view = await open("#/work");
    const nav = view.host.querySelector("nav")!;
    expect(nav.textContent).toContain("99+");
    expect(nav.textContent).not.toContain("工作台设置");
    expect(view.text()).toContain("你有 120 件事要处理");
    expect(view.text()).toContain("· 请假申请");
    view.unmount();
  });

  test("admins see the settings entry; nothing to do reads all clear", async () => {
    env.me.mockImplementation(() => json(me(0, 0, true)));
    const view = await open("#/work");
    expect(view.host.querySelector("nav")!.textContent).toContain("工作台设置");
    expect(view.text()).toContain("待办都清空了，享受一下 ☕");
    expect(view.host.querySelectorAll("[data-testid=work-badge]")).toHaveLength(0);
    view.unmount();
  });

  test("a failing /me keeps the counts loading until a later poll, and showing the window reloads at once", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    env.me.mockImplementation(() => json({ error: "down" }, 500));
    const view = await open("#/work");
    expect(view.text()).toContain("正在加载待办…");
    expect(view.host.querySelectorAll("[data-testid=work-badge]")).toHaveLength(0);
    env.me.mockImplementation(() => json(me(2, 0)));
    await act(async () => vi.advanceTimersByTime(ME_POLL_MS));
    await act(async () => await new Promise((r) => setTimeout(r, 0)));
    expect(view.text()).toContain("你有 2 件事要处理");
    const calls = env.me.mock.calls.length;
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    expect(env.me.mock.calls.length).toBe(calls + 1);
    view.unmount();
  });

  test.each([
    ["#/work/sites", "#/drive/sites"],
    ["#/work/sites/budget/p/a", "#/drive/site/budget/p/a"],
  ])("the sites route %s is replaced by the drive's %s", async (from, to) => {
    env.me.mockImplementation(() => json(me(0, 0)));
    const replace = vi.spyOn(window.location, "replace").mockImplementation(() => undefined);
    const view = await open(from);
    expect(replace).toHaveBeenCalledWith(to);
    view.unmount();
  });
});
