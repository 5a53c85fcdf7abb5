// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";

vi.hoisted(() => localStorage.setItem("qevo.lang", "zh"));

import { DirectoryError } from "../chat/people/DirectoryClient";
import { MovedNote, clearPolicyDrafts, usePolicyRecord, type PolicyRecord } from "./PolicyKit";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

interface Rules {
  create_group: string;
  max_members: number;
  recall_minutes: number;
}

/** A stand-in for the stored record with its version, refusing a save sent with an older version. */
function storedRules() {
  const server = { rules: { create_group: "all", max_members: 200, recall_minutes: 2 } as Rules, version: 1, saves: [] as unknown[] };
  return {
    server,
    load: async () => ({ rules: { ...server.rules }, version: String(server.version) }),
    put: async (body: Rules & { version?: string }) => {
      server.saves.push(body);
      if (body.version !== String(server.version)) throw new DirectoryError("群管控在你打开之后被别人改过，请刷新看看最新的设置再改", 409);
      const { version: _, ...rules } = body;
      server.rules = rules;
      server.version++;
      return {};
    },
    saveElsewhere: (patch: Partial<Rules>) => {
      server.rules = { ...server.rules, ...patch };
      server.version++;
    },
  };
}

let root: Root | null = null;
let host: HTMLElement;
const seen: { current: PolicyRecord<{ rules: Rules; version: string }, Rules> | null } = { current: null };
const rec = () => seen.current!;
const settle = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

async function mount(stored: ReturnType<typeof storedRules>) {
  function Page() {
    seen.current = usePolicyRecord(stored.load, (r) => ({ ...r.rules }), "rules");
    return <MovedNote<Rules> moved={seen.current.moved} labels={{ max_members: "普通群人数上限", recall_minutes: "撤回时限" }} />;
  }
  host = document.createElement("div");
  root = createRoot(host);
  await act(async () => root!.render(<Page />));
  await settle();
}
const unmount = () => {
  act(() => root?.unmount());
  root = null;
};

afterEach(() => {
  unmount();
  clearPolicyDrafts();
});

describe("a policy page's edits", () => {
  test("a save refused because someone saved first reloads their record and version, keeps the edits on top, says what moved; the next save goes through", async () => {
    const stored = storedRules();
    await mount(stored);
    act(() => rec().setEdit({ max_members: 500 }));
    stored.saveElsewhere({ recall_minutes: 10 });
    const send = () => stored.put({ ...rec().edit!, version: rec().reply!.version });
    await act(() => rec().save(send, "已保存"));
    await settle();
    expect(rec().edit).toEqual({ create_group: "all", max_members: 500, recall_minutes: 10 });
    expect(host.querySelector("[data-policy-moved]")?.textContent).toBe("别人在你之前保存了这一页，没有存你的修改。 已换成最新的设置，别人改了：撤回时限。你的修改还在，确认后再保存。");
    await act(() => rec().save(send, "已保存"));
    await settle();
    expect(stored.server.rules).toEqual({ create_group: "all", max_members: 500, recall_minutes: 10 });
    expect(rec().edit).toEqual(rec().loaded);
    expect(host.querySelector("[data-policy-moved]")).toBeNull();
  });

  test("an edit typed while the saved record is read back stays, over the record as stored", async () => {
    const stored = storedRules();
    let answer!: () => void;
    const load = stored.load;
    await mount(stored);
    act(() => rec().setEdit({ max_members: 500 }));
    // The read that follows the save is slow to answer.
    stored.load = () => new Promise((resolve) => (answer = () => void load().then(resolve)));
    await act(() => rec().save(() => stored.put({ ...rec().edit!, version: rec().reply!.version }), "已保存"));
    act(() => rec().setEdit({ recall_minutes: 30 }));
    await act(async () => answer());
    await settle();
    expect(stored.server.rules).toEqual({ create_group: "all", max_members: 500, recall_minutes: 2 });
    expect(rec().edit).toEqual({ create_group: "all", max_members: 500, recall_minutes: 30 });
    expect(host.querySelector("[data-policy-moved]")).toBeNull();
  });

  test("leaving the page keeps the edits, carried onto what was stored meanwhile; once saved, coming back shows the stored record", async () => {
    const stored = storedRules();
    await mount(stored);
    act(() => rec().setEdit({ max_members: 50 }));
    unmount();
    stored.saveElsewhere({ create_group: "admins" });
    await mount(stored);
    expect(rec().edit).toEqual({ create_group: "admins", max_members: 50, recall_minutes: 2 });
    expect(rec().loaded).toEqual({ create_group: "admins", max_members: 200, recall_minutes: 2 });
    await act(() => rec().save(() => stored.put({ ...rec().edit!, version: rec().reply!.version }), "已保存"));
    await settle();
    unmount();
    stored.saveElsewhere({ recall_minutes: 60 });
    await mount(stored);
    expect(rec().edit).toEqual({ create_group: "admins", max_members: 50, recall_minutes: 60 });
    expect(rec().edit).toEqual(rec().loaded);
  });

  test("a reload after a side action (the emergency stop) keeps unsaved edits; revert drops them", async () => {
    const stored = storedRules();
    await mount(stored);
    act(() => rec().setEdit({ recall_minutes: 1440 }));
    act(() => rec().reload());
    await settle();
    expect(rec().edit?.recall_minutes).toBe(1440);
    expect(host.querySelector("[data-policy-moved]")).toBeNull();
    act(() => rec().revert());
    unmount();
    await mount(stored);
    expect(rec().edit).toEqual(rec().loaded);
  });
});
