// Stand-in for the mobile shell's plugins. A mobile build's native layer injects `__DOVRASK_MOBILE__`;
// in the desktop host and in browsers it is absent and every mobile branch stays off.
export type NativePlatform = "android" | "ios" | "web";

export interface AppInfo {
  version: string;
  build?: string;
}

type Remove = { remove(): void | Promise<void> };

export interface AppPluginApi {
  getInfo(): Promise<AppInfo>;
  minimizeApp(): Promise<void>;
  addListener(event: "backButton" | "resume", cb: () => void): Promise<Remove> | Remove;
}

export interface SecureStoragePlugin {
  keys(): Promise<{ value: string[] }>;
  get(opts: { key: string }): Promise<{ value: string }>;
  set(opts: { key: string; value: string }): Promise<unknown>;
  remove(opts: { key: string }): Promise<unknown>;
}

export interface MobileShell {
  platform: NativePlatform;
  isNative: boolean;
  plugins: { App?: AppPluginApi; SecureStorage?: SecureStoragePlugin; [name: string]: unknown };
}

declare global {
  interface Window {
    __DOVRASK_MOBILE__?: MobileShell;
  }
}

export function mobileShell(): MobileShell | undefined {
  return typeof window === "undefined" ? undefined : window.__DOVRASK_MOBILE__;
}
