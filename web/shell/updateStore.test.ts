import { describe, expect, it } from "vitest";
import { fakeHost, found, type Handler } from "./updateStore.testutil";
import { createUpdateStore, type UpdateState } from "./updateStore";

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("checkUpdateNow", () => {
  it("does nothing outside the desktop host", async () => {
    const store = createUpdateStore({ now: () => 1 });
    expect(await store.checkUpdateNow()).toEqual({ kind: "idle" });
    expect(store.inHost).toBe(false);
  });

  it("shows checking, then the time of a check that found nothing, also for silent checks", async () => {
    let clock = 1000;
    const { host } = fakeHost({ "updater.check": () => null });
    const store = createUpdateStore({ host, now: () => clock });
    const seen: UpdateState[] = [];
    store.subscribe(() => seen.push(store.getSnapshot()));

    await store.checkUpdateNow();
    clock = 2000;
    await store.checkUpdateNow(true);
    expect(seen).toEqual([{ kind: "checking" }, { kind: "latest", at: 1000 }, { kind: "latest", at: 2000 }]);
  });

  it("downloads a found update and then stays ready without asking again", async () => {
    const { host, calls, names } = fakeHost({ "updater.check": () => found, "updater.download": () => null });
    const store = createUpdateStore({ host, now: () => 0 });

    const state = await store.checkUpdateNow(true);
    expect(state.kind === "ready" && state.ready.version).toBe("0.7.0");
    expect(calls[1]).toEqual(["updater.download", { rid: 7 }]);
    expect(await store.checkUpdateNow()).toBe(state);
    expect(names()).toEqual(["updater.check", "updater.download"]);
  });

  it("shares one running check between a silent and a manual caller", async () => {
    const answer = deferred<null>();
    const { host, names } = fakeHost({ "updater.check": () => answer.promise });
    const store = createUpdateStore({ host, now: () => 5 });

    const silent = store.checkUpdateNow(true);
    const manual = store.checkUpdateNow();
    answer.resolve(null);
    expect(await manual).toEqual(await silent);
    expect(names()).toEqual(["updater.check"]);
    await store.checkUpdateNow(true);
    expect(names()).toEqual(["updater.check", "updater.check"]);
  });

  it.each([
    ["the check", { "updater.check": () => Promise.reject("the update manifest is not valid JSON") }, "the update manifest is not valid JSON"],
    [
      "the download",
      {
        "updater.check": () => found,
        "updater.download": () => Promise.reject("the update signature does not match the package"),
        "resources.close": () => null,
      },
      "the update signature does not match the package",
    ],
  ])("reports a failure of %s to a visible check only", async (_name, handlers: Record<string, Handler>, message) => {
    const visible = createUpdateStore({ host: fakeHost(handlers).host, now: () => 0 });
    expect(await visible.checkUpdateNow()).toEqual({ kind: "error", message });

    // A silent check after a good one keeps the time of the good one.
    let failing = false;
    const check = handlers["updater.check"];
    const quiet = createUpdateStore({
      host: fakeHost({ ...handlers, "updater.check": (a) => (failing ? check(a) : null) }).host,
      now: () => 9,
    });
    await quiet.checkUpdateNow(true);
    failing = true;
    expect(await quiet.checkUpdateNow(true)).toEqual({ kind: "latest", at: 9 });
  });

  it("lets go of an update whose download failed", async () => {
    const { host, calls } = fakeHost({
      "updater.check": () => found,
      "updater.download": () => Promise.reject(new Error("the update download was cut short")),
      "resources.close": () => null,
    });
    await createUpdateStore({ host, now: () => 0 }).checkUpdateNow();
    expect(calls.at(-1)).toEqual(["resources.close", { rid: 7 }]);
  });
});

describe("the restart operation", () => {
  it("saves the window state, installs and restarts, even when saving fails", async () => {
    const { host, calls } = fakeHost({
      "updater.check": () => found,
      "updater.download": () => null,
      save_window_state: () => Promise.reject("window state unavailable"),
      "updater.install": () => null,
      "process.restart": () => null,
    });
    const state = await createUpdateStore({ host, now: () => 0 }).checkUpdateNow();
    if (state.kind !== "ready") throw new Error("not ready");
    await state.ready.restart();
    expect(calls.slice(2)).toEqual([
      ["save_window_state", undefined],
      ["updater.install", { rid: 7 }],
      ["process.restart", undefined],
    ]);
  });

  it("stops at a failed install and gives its text", async () => {
    const { host, names } = fakeHost({
      "updater.check": () => found,
      "updater.download": () => null,
      save_window_state: () => null,
      "updater.install": () => Promise.reject("the update could not be installed: replacing /opt/qevo: Permission denied"),
    });
    const state = await createUpdateStore({ host, now: () => 0 }).checkUpdateNow();
    if (state.kind !== "ready") throw new Error("not ready");
    await expect(state.ready.restart()).rejects.toBe("the update could not be installed: replacing /opt/qevo: Permission denied");
    expect(names()).not.toContain("process.restart");
  });
});
