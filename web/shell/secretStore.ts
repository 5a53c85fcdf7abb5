// The secret-store backend of the vault, chosen once at load. The macOS host and browsers have none,
// and the vault then keeps tokens in browser storage.
import { hostBridge, invoke } from "./hostBridge";
import { mobileShell, type MobileShell } from "./mobile";

export interface SecretBackend {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  remove(key: string): Promise<void>;
}

export interface BackendEnv {
  hasHost: boolean;
  navigatorPlatform: string;
  mobile?: MobileShell;
}

function hostBackend(): SecretBackend {
  return {
    get: async (key) => (await invoke<string | null>("secret_get", { key })) ?? null,
    set: async (key, value) => void (await invoke("secret_set", { key, value })),
    remove: async (key) => void (await invoke("secret_delete", { key })),
  };
}

function mobileBackend(store: NonNullable<MobileShell["plugins"]["SecureStorage"]>): SecretBackend {
  const has = async (key: string) => (await store.keys()).value.includes(key);
  return {
    get: async (key) => ((await has(key)) ? (await store.get({ key })).value : null),
    set: async (key, value) => void (await store.set({ key, value })),
    remove: async (key) => {
      if (await has(key)) await store.remove({ key });
    },
  };
}

export function chooseSecretBackend(env: BackendEnv): SecretBackend | null {
  if (env.hasHost && !/mac/i.test(env.navigatorPlatform)) return hostBackend();
  const store = env.mobile?.isNative ? env.mobile.plugins.SecureStorage : undefined;
  return store ? mobileBackend(store) : null;
}

export const secretBackend: SecretBackend | null = chooseSecretBackend({
  hasHost: hostBridge() !== undefined,
  navigatorPlatform: typeof navigator === "undefined" ? "" : navigator.platform,
  mobile: mobileShell(),
});
