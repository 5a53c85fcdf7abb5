// @vitest-environment happy-dom
import { afterEach, describe, expect, test } from "vitest";
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { useLatest, type Latest } from "./useLatest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Pending = { key: string; resolve: (v: string) => void; reject: (e: unknown) => void };

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

/** Mounts the hook over a loader whose every call waits to be answered by hand. */
function harness(initial: string) {
  const calls: Pending[] = [];
  const seen: { current: Latest<string> | null } = { current: null };
  let setKey: (k: string) => void = () => undefined;
  function Probe() {
    const [key, set] = useState(initial);
    setKey = set;
    seen.current = useLatest(() => new Promise<string>((resolve, reject) => calls.push({ key, resolve, reject })), [key]);
    return null;
  }
  root = createRoot(document.createElement("div"));
  act(() => root!.render(<Probe />));
  const answer = async (i: number, how: "ok" | "fail", value = `${calls[i]!.key} reply`) => act(async () => (how === "ok" ? calls[i]!.resolve(value) : calls[i]!.reject(new Error(`${calls[i]!.key} failed`))));
  return { calls, state: () => seen.current!, answer, key: (k: string) => act(() => setKey(k)) };
}

describe("useLatest", () => {
  test("only the latest key's reply is shown, whatever order the replies come in", async () => {
    const h = harness("open");
    h.key("fixed");
    expect(h.state()).toMatchObject({ data: null, loading: true });
    await h.answer(1, "ok");
    await h.answer(0, "ok");
    expect(h.state()).toMatchObject({ data: "fixed reply", error: null, loading: false, stale: false });
    h.key("open");
    await h.answer(2, "fail");
    // A failure for a key shows no other key's data.
    expect(h.state()).toMatchObject({ data: null, stale: false });
    expect(String(h.state().error)).toContain("open failed");
  });

  test("a failed reload keeps the older data marked stale; the next good reply clears it; an older reload's late answer is dropped", async () => {
    const h = harness("open");
    await h.answer(0, "ok", "first");
    void act(() => void h.state().reload());
    await h.answer(1, "fail");
    expect(h.state()).toMatchObject({ data: "first", stale: true, loading: false });
    void act(() => void h.state().reload());
    void act(() => void h.state().reload());
    await h.answer(3, "ok", "third");
    await h.answer(2, "ok", "second");
    expect(h.state()).toMatchObject({ data: "third", error: null, stale: false });
  });

  test("an action's own reply set by hand outlives a reload asked before it, whether that answers or fails", async () => {
    const h = harness("open");
    await h.answer(0, "ok", "before");
    void act(() => void h.state().reload());
    void act(() => void h.state().reload());
    act(() => h.state().set("decided"));
    await h.answer(1, "ok", "late");
    await h.answer(2, "fail");
    expect(h.state()).toMatchObject({ data: "decided", error: null, loading: false, stale: false });
  });
});
