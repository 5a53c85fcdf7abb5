// @vitest-environment happy-dom
import "../../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { ev, makeRoom, ME } from "../../core/fixtures.testutil";

const env = vi.hoisted(() => ({ fetch: vi.fn<(url: string, init?: RequestInit) => Promise<Response>>() }));
vi.mock("../../core/sessions", () => ({ myId: () => "@me:hs.test", getClient: () => null, configureChatCore: () => undefined, bump: () => undefined, getVersion: () => 0, subscribe: () => () => undefined, onSessionSwitch: () => () => undefined }));
vi.mock("../../core/gateway", async (original) => ({ ...(await original<typeof import("../../core/gateway")>()), authFetch: (url: string, init?: RequestInit) => env.fetch(url, init) }));
vi.mock("../../core/people", async (original) => ({ ...(await original<typeof import("../../core/people")>()), userName: (id: string) => id }));

const { InteractiveCard, formatDue, trimmedFields, useCardState, validateAnswer } = await import("./cards");
const { bindToaster } = await import("../../shell/ui");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeEach(() => {
  env.fetch.mockReset();
  env.fetch.mockImplementation(async () => new Response(JSON.stringify({ event_id: "$c", closed: false }), { status: 200 }));
});
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe("card texts and checks", () => {
  test.each([
    [new Date(2026, 5, 10, 9, 5), "今天 09:05"],
    [new Date(2026, 5, 11, 23, 59), "明天 23:59"],
    [new Date(2026, 6, 2, 8, 0), "7月2日 08:00"],
  ])("due %s", (when, text) => {
    expect(formatDue(when.getTime(), new Date(2026, 5, 10, 20, 0).getTime())).toBe(text);
  });

  test("answers: a choice is needed when there are options, required fields must not be blank, and only trimmed values are sent", () => {
    const def = { id: "c", title: "t", options: [{ id: "a", label: "A" }], fields: [{ id: "n", label: "姓名", type: "text", required: true }, { id: "m", label: "备注", type: "text" }] };
    expect(validateAnswer(def, [], { n: "x" })).toBe("请选择一项");
    expect(validateAnswer(def, ["a"], { n: "  " })).toBe("请填写「姓名」");
    expect(validateAnswer(def, ["a"], { n: "x" })).toBe("");
    expect(trimmedFields({ n: " 王 ", m: "  " })).toEqual({ n: "王" });
  });
});

describe("card state", () => {
  async function mount(eventId: string, deadline?: number) {
    const room = await makeRoom({ members: [ME] });
    const seen: Array<ReturnType<typeof useCardState>> = [];
    function Probe() {
      seen.push(useCardState(room, eventId, deadline));
      return null;
    }
    const root = createRoot(document.createElement("div"));
    await act(async () => root.render(<Probe />));
    return { room, seen, root };
  }

  test("a local echo is shown as sending and not asked for", async () => {
    const { seen, root } = await mount("~local.1");
    expect(seen.at(-1)!.sending).toBe(true);
    expect(env.fetch).not.toHaveBeenCalled();
    act(() => root.unmount());
  });

  test("reloads on a relation event to the card and 1.5 s after a near deadline; a far deadline sets no timer", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const { room, root } = await mount("$card", Date.now() + 2_000);
    expect(env.fetch).toHaveBeenCalledTimes(1);
    expect(env.fetch.mock.calls[0]![0]).toContain("/_dovrask/cards/" + encodeURIComponent(room.roomId) + "/%24card");
    const relation = (target: string) => ev("com.dovrask.card.response", { "m.relates_to": { rel_type: "m.reference", event_id: target } }, { roomId: room.roomId });
    await act(async () => void (await room.addLiveEvents([relation("$other"), relation("$card")], { addToState: false })));
    expect(env.fetch).toHaveBeenCalledTimes(2);
    await act(async () => void vi.advanceTimersByTime(3_400));
    expect(env.fetch).toHaveBeenCalledTimes(2);
    await act(async () => void vi.advanceTimersByTime(200));
    expect(env.fetch).toHaveBeenCalledTimes(3);
    act(() => root.unmount());

    env.fetch.mockClear();
    const far = await mount("$far", Date.now() + 30 * 86_400_000);
    await act(async () => void vi.advanceTimersByTime(2 ** 31 - 1));
    expect(env.fetch).toHaveBeenCalledTimes(1);
    act(() => far.root.unmount());
  });
  test("closing responses that the service refuses says so, and the card stays open", async () => {
    const state = { event_id: "$card", closed: false, closed_by_sender: false, is_sender: true, is_recipient: false, responded: 0, total: 2, counts: {}, people: [] };
    env.fetch.mockImplementation(async (url, init) =>
      init?.method === "POST" ? new Response(JSON.stringify({ error: "服务暂不可用" }), { status: 503 }) : new Response(JSON.stringify(state), { status: 200 }));
    const toasts: Array<{ text: string; tone: string } | null> = [];
    const unbind = bindToaster((m) => toasts.push(m));
    const room = await makeRoom({ members: [ME] });
    const card = ev("m.room.message", { msgtype: "com.dovrask.card", body: "卡片", "com.dovrask.card": { id: "c", title: "午饭", options: [{ id: "a", label: "A" }], fields: [] } }, { id: "$card", sender: ME, roomId: room.roomId });
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<InteractiveCard event={card} room={room} />));
    const close = () => [...host.querySelectorAll("button")].find((b) => b.textContent === "结束收集");
    await vi.waitFor(() => expect(close()).toBeDefined());
    await act(async () => close()!.click());
    await vi.waitFor(() => expect(toasts).toContainEqual({ text: "服务暂不可用", tone: "err" }));
    expect(close()!.disabled).toBe(false);
    unbind();
    act(() => root.unmount());
  });
  test("a reload asked before an answer and answered after it does not bring the form back", async () => {
    const open = { event_id: "$card", closed: false, closed_by_sender: false, is_sender: false, is_recipient: true, responded: 0, total: 2, counts: {}, people: [], mine: null };
    const answered = { ...open, responded: 1, counts: { a: 1 }, mine: { choices: ["a"] } };
    let late: ((r: Response) => void) | undefined;
    let gets = 0;
    env.fetch.mockImplementation((_url, init) => {
      if (init?.method === "POST") return Promise.resolve(new Response(JSON.stringify(answered), { status: 200 }));
      // The second look (after someone else's answer) is slow and still shows no answer of mine.
      if (++gets === 2) return new Promise((resolve) => (late = resolve));
      return Promise.resolve(new Response(JSON.stringify(open), { status: 200 }));
    });
    const room = await makeRoom({ members: [ME] });
    const card = ev("m.room.message", { msgtype: "com.dovrask.card", body: "卡片", "com.dovrask.card": { id: "c", title: "午饭", options: [{ id: "a", label: "面" }], fields: [] } }, { id: "$card", sender: "@bo:hs.test", roomId: room.roomId });
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<InteractiveCard event={card} room={room} />));
    const radio = () => host.querySelector<HTMLInputElement>("input[type=radio]");
    await vi.waitFor(() => expect(radio()).not.toBeNull());
    const relation = ev("com.dovrask.card.response", { "m.relates_to": { rel_type: "m.reference", event_id: "$card" } }, { roomId: room.roomId });
    await act(async () => void (await room.addLiveEvents([relation], { addToState: false })));
    expect(late).toBeDefined();
    await act(async () => radio()!.click());
    await vi.waitFor(() => expect(host.textContent).toContain("你已提交"));
    await act(async () => late!(new Response(JSON.stringify(open), { status: 200 })));
    expect(host.textContent).toContain("你已提交");
    expect(radio()).toBeNull();
    act(() => root.unmount());
  });
});
