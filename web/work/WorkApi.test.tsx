// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";

const env = vi.hoisted(() => ({ fetch: vi.fn<(url: string, init?: RequestInit) => Promise<Response>>() }));
vi.mock("../core/gateway", async (original) => ({ ...(await original<typeof import("../core/gateway")>()), authFetch: (url: string, init?: RequestInit) => env.fetch(url, init) }));

const { approvalApi, emitWorkChanged, reviewApi, settingsApi, useWorkQuery } = await import("./WorkApi");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const sent = () => env.fetch.mock.calls.map(([url, init]) => [init?.method, url.replace(/^.*\/_dovrask\/work/, ""), init?.body ?? null]);

beforeEach(() => {
  env.fetch.mockReset();
  env.fetch.mockImplementation(async () => new Response("{}", { status: 200 }));
});
afterEach(() => document.body.replaceChildren());

describe("operation paths", () => {
  test.each<[string, () => Promise<unknown>, [string, string, string | null]]>([
    ["todo box without a query", () => approvalApi.list("todo"), ["GET", "/approval/list?box=todo", null]],
    ["cc box with a query", () => approvalApi.list("cc", "a b"), ["GET", "/approval/list?box=cc&q=a%20b", null]],
    ["a crafted instance id stays one segment", () => approvalApi.get("../templates?all=1"), ["GET", "/approval/instances/..%2Ftemplates%3Fall%3D1", null]],
    ["a crafted task id stays one segment", () => approvalApi.decide("t/../x", "transfer", { to: "@c:hs" }), ["POST", "/approval/tasks/t%2F..%2Fx/transfer", '{"to":"@c:hs"}']],
    ["template edit", () => approvalApi.saveTemplate({ name: "n" }, "tpl/1"), ["PUT", "/approval/templates/tpl%2F1", '{"name":"n"}']],
    ["template create", () => approvalApi.saveTemplate({ name: "n" }), ["POST", "/approval/templates", '{"name":"n"}']],
    ["resolve off", () => reviewApi.resolve("c1", false), ["POST", "/review/comments/c1/unresolve", "{}"]],
    ["resolve on by default", () => reviewApi.resolve("c1"), ["POST", "/review/comments/c1/resolve", "{}"]],
    ["answer without a question key", () => reviewApi.aiAnswer("m1", "hi"), ["POST", "/review/modules/m1/ai/answer", '{"text":"hi"}']],
    ["answer with a question key", () => reviewApi.aiAnswer("m1", "hi", "q2"), ["POST", "/review/modules/m1/ai/answer", '{"text":"hi","qkey":"q2"}']],
    ["save a document", () => reviewApi.saveDoc("m1", { a: 1 }, 3), ["PUT", "/review/modules/m1/doc", '{"doc":{"a":1},"version":3}']],
    ["a module id from a crafted link stays one segment", () => reviewApi.saveDoc("x/../settings", {}, 1), ["PUT", "/review/modules/x%2F..%2Fsettings/doc", '{"doc":{},"version":1}']],
    ["settings save", () => settingsApi.put({ admins: ["@a:hs"], review_viewers: [] }), ["PUT", "/settings", '{"admins":["@a:hs"],"review_viewers":[]}']],
  ])("%s", async (_, call, expected) => {
    await call();
    expect(sent()).toEqual([expected]);
  });

  test("comment, withdraw and remind hand back a detail only when the reply has an instance", async () => {
    expect(await approvalApi.withdraw("i1")).toBeUndefined();
    env.fetch.mockImplementation(async () => new Response(JSON.stringify({ instance: { id: "i1", status: "withdrawn" } }), { status: 200 }));
    expect(await approvalApi.urge("i1")).toMatchObject({ instance: { status: "withdrawn" } });
  });
});

describe("useWorkQuery", () => {
  function mount(loader: (dep: number) => Promise<string>) {
    const seen: { loading: boolean; data?: string; error?: unknown }[] = [];
    let setDep: (n: number) => void = () => undefined;
    function View({ dep }: { dep: number }) {
      const q = useWorkQuery(() => loader(dep), [dep]);
      seen.push({ loading: q.loading, data: q.data, error: q.error });
      return null;
    }
    const root = createRoot(document.createElement("div"));
    setDep = (n) => act(() => root.render(<View dep={n} />));
    return { seen, setDep, last: () => seen[seen.length - 1]!, unmount: () => act(() => root.unmount()) };
  }

  test("a work change reloads while the old data stays; a failure clears it", async () => {
    let answer: Promise<string> = Promise.resolve("one");
    const view = mount(() => answer);
    await act(async () => view.setDep(1));
    expect(view.last()).toEqual({ loading: false, data: "one", error: undefined });
    let fail: (e: Error) => void = () => undefined;
    answer = new Promise((_, reject) => (fail = reject));
    await act(async () => emitWorkChanged());
    expect(view.last()).toMatchObject({ loading: true, data: "one" });
    await act(async () => fail(new Error("down")));
    expect(view.last()).toMatchObject({ loading: false, data: undefined, error: new Error("down") });
    view.unmount();
  });

  test("only the newest of quick dependency changes reaches the view", async () => {
    const pending = new Map<number, (v: string) => void>();
    const view = mount((dep) => new Promise((resolve) => pending.set(dep, resolve)));
    await act(async () => view.setDep(1));
    await act(async () => view.setDep(2));
    await act(async () => pending.get(2)!("two"));
    await act(async () => pending.get(1)!("one"));
    expect(view.last()).toMatchObject({ loading: false, data: "two" });
    expect(view.seen.some((s) => s.data === "one")).toBe(false);
    view.unmount();
  });
});
