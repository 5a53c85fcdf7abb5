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

export type PushPermissionState = "prompt" | "prompt-with-rationale" | "granted" | "denied";

export interface DeliveredNotification {
  id: string;
  tag?: string;
  title?: string;
  body?: string;
  data?: Record<string, unknown>;
}

/** The shell's push plugin: permission, the device token and the notifications it delivered. */
export interface PushPluginApi {
  checkPermissions(): Promise<{ receive: PushPermissionState }>;
  requestPermissions(): Promise<{ receive: PushPermissionState }>;
  /** Asks the system for a token; it arrives through the "registration" listener. */
  register(): Promise<void>;
  addListener(event: "registration", cb: (token: { value: string }) => void): Promise<Remove> | Remove;
  addListener(event: "registrationError", cb: (err: { error: string }) => void): Promise<Remove> | Remove;
  addListener(event: "pushNotificationReceived", cb: (n: DeliveredNotification) => void): Promise<Remove> | Remove;
  addListener(event: "pushNotificationActionPerformed", cb: (tap: { actionId: string; notification: DeliveredNotification }) => void): Promise<Remove> | Remove;
  getDeliveredNotifications(): Promise<{ notifications: DeliveredNotification[] }>;
  removeDeliveredNotifications(opts: { notifications: DeliveredNotification[] }): Promise<void>;
}

/** Our own Android plugin: whether the build carries push configuration and full-screen call alerts. */
export interface DovraskPushPlugin {
  status(): Promise<{ firebase: boolean; fullScreenIntent: boolean }>;
}

export interface MobileShell {
  platform: NativePlatform;
  isNative: boolean;
  plugins: {
    App?: AppPluginApi;
    SecureStorage?: SecureStoragePlugin;
    PushNotifications?: PushPluginApi;
    DovraskPush?: DovraskPushPlugin;
    [name: string]: unknown;
  };
}

declare global {
  interface Window {
    __DOVRASK_MOBILE__?: MobileShell;
  }
}

export function mobileShell(): MobileShell | undefined {
  return typeof window === "undefined" ? undefined : window.__DOVRASK_MOBILE__;
}
