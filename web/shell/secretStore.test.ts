import { describe, expect, it } from "vitest";
import type { MobileShell, SecureStoragePlugin } from "./mobile";
import { chooseSecretBackend } from "./secretStore";

function mobileStore(init: Record<string, string>) {
  const map = new Map(Object.entries(init));
  const removed: string[] = [];
  const plugin: SecureStoragePlugin = {
    keys: async () => ({ value: [...map.keys()] }),
    get: async ({ key }) => {
      if (!map.has(key)) throw new Error("Item with given key does not exist");
      return { value: map.get(key)! };
    },
    set: async ({ key, value }) => map.set(key, value),
    remove: async ({ key }) => {
      if (!map.has(key)) throw new Error("Item with given key does not exist");
      removed.push(key);
      return map.delete(key);
    },
  };
  const shell: MobileShell = { platform: "android", isNative: true, plugins: { SecureStorage: plugin } };
  return { shell, removed };
}

describe("secret-store backend", () => {
  it.each([
    [true, "Linux x86_64", undefined, true],
    [true, "Win32", undefined, true],
    [true, "MacIntel", undefined, false],
    [false, "Linux x86_64", undefined, false],
    [false, "iPhone", mobileStore({}).shell, true],
    [false, "Linux", { platform: "web", isNative: false, plugins: {} } as MobileShell, false],
  ])("host %j on %j with mobile shell %#: a backend %j", (hasHost, navigatorPlatform, mobile, has) => {
    expect(chooseSecretBackend({ hasHost, navigatorPlatform, mobile }) !== null).toBe(has);
  });

  it("asks the mobile store for present keys only", async () => {
    const { shell, removed } = mobileStore({ "dovrask.vault": "{}" });
    const backend = chooseSecretBackend({ hasHost: false, navigatorPlatform: "", mobile: shell })!;
    expect(await backend.get("dovrask.vault")).toBe("{}");
    expect(await backend.get("missing")).toBeNull();
    await backend.remove("missing");
    await backend.remove("dovrask.vault");
    expect(removed).toEqual(["dovrask.vault"]);
    expect(await backend.get("dovrask.vault")).toBeNull();
  });
});
