// Mobile push registration: the device token becomes a Matrix pusher of the signed-in account,
// taps on notifications become routes and call actions, and the viewed room's notifications go.
// Loaded only in the mobile app; elsewhere the permission reads as not configured.
import type { MatrixClient } from "matrix-js-sdk";
import { getClient, isReady, subscribe } from "../core/sessions";
import { locale, t } from "./i18n";
import { mobileShell, type DeliveredNotification, type MobileShell } from "./mobile";
/** What the platform allows for notifications and push. */
export type PermissionState = "granted" | "denied" | "default" | "unsupported" | "unconfigured";
import { routeSegments } from "./route";

export const PUSH_KEY = "dovrask.push";
export const APP_ID_BASE = "com.quenmar.dovrask";
const TAP_ROUTES: ReadonlySet<string> = new Set(["chat", "ai", "ai-feed", "meet"]);

export interface PushStatus {
  firebase: boolean;
  fullScreenIntent: boolean;
}

interface StoredPusher {
  app_id: string;
  pushkey: string;
  user: string;
}

export interface PushEnv {
  shell?: MobileShell;
  win: Window;
  userAgent: string;
  client: () => MatrixClient | null;
  ready: () => boolean;
  subscribe: (listener: () => void) => () => void;
}

/** The phone's name for the pusher list: the model the user agent gives after the Android version. */
export function deviceDisplayName(platform: string, userAgent: string): string {
  if (platform === "ios") return userAgent.includes("iPad") ? "iPad" : "iPhone";
  const model = /Android [\d.]+; ([^;)]+)/.exec(userAgent)?.[1]?.split(" Build")[0]?.trim();
  return model || t("Android 手机", "Android phone");
}

export function tokenType(platform: string, token: string): "apns" | "fcm" {
  return platform === "ios" && /^[0-9a-f]{64}$/i.test(token) ? "apns" : "fcm";
}

/** Where a tap leads: its own route for the app's main pages, else the room it names. */
export function tapRoute(data: Record<string, unknown>): string | null {
  const route = data.route;
  if (typeof route === "string" && route.startsWith("#/") && TAP_ROUTES.has(routeSegments(route)[0] ?? "")) return route;
  const room = typeof data.room_id === "string" ? data.room_id : "";
  return room ? "#/chat/" + encodeURIComponent(room) : null;
}

export function createPush(env: PushEnv) {
  const { shell, win } = env;
  const native = shell?.isNative === true;
  const platform = shell?.platform ?? "web";
  const plugin = native ? shell?.plugins.PushNotifications : undefined;
  let token: string | undefined;
  let running: Promise<void> | undefined;
  let available: Promise<PushStatus> | undefined;
  let installed = false;
  // Pusher writes run one after another: a token that follows quickly must see the one before stored, to delete it.
  let writing: Promise<void> = Promise.resolve();

  /** Push availability, asked once: Android asks our own plugin, iOS always has it. */
  function status(): Promise<PushStatus> {
    available ??= (async () => {
      const none = { firebase: false, fullScreenIntent: false };
      if (!native) return none;
      if (platform === "ios") return { firebase: true, fullScreenIntent: true };
      if (platform !== "android") return none;
      try {
        const s = await shell?.plugins.DovraskPush?.status();
        return { firebase: s?.firebase === true, fullScreenIntent: s?.fullScreenIntent === true };
      } catch {
        return none;
      }
    })();
    return available;
  }
  const pushAvailable = async () => plugin !== undefined && (await status()).firebase;

  function readStored(): StoredPusher | null {
    try {
      const value = JSON.parse(win.localStorage.getItem(PUSH_KEY) ?? "null") as StoredPusher | null;
      return value && typeof value.pushkey === "string" && typeof value.app_id === "string" ? value : null;
    } catch {
      return null;
    }
  }

  function setPusher(value: string): Promise<void> {
    const run = writing.then(() => writePusher(value));
    writing = run.catch(() => undefined);
    return run;
  }

  async function writePusher(value: string): Promise<void> {
    const client = env.client();
    if (!client) return;
    const me = client.getUserId() ?? "";
    const appId = `${APP_ID_BASE}.${platform}`;
    const old = readStored();
    if (old && old.user === me && old.pushkey !== value) {
      await client.setPusher({ kind: null, app_id: old.app_id, pushkey: old.pushkey } as never).catch(() => undefined);
    }
    let lang = "zh-CN";
    try {
      lang = win.navigator.language || lang;
    } catch {
      // keep the default
    }
    await client.setPusher({
      kind: "http",
      app_id: appId,
      pushkey: value,
      app_display_name: "Qevo",
      device_display_name: deviceDisplayName(platform, env.userAgent),
      lang,
      append: false,
      data: {
        url: `${client.baseUrl.replace(/\/+$/, "")}/_matrix/push/v1/notify`,
        platform,
        token_type: tokenType(platform, value),
        tz: Intl.DateTimeFormat(locale).resolvedOptions().timeZone,
      } as never,
    } as never);
    try {
      win.localStorage.setItem(PUSH_KEY, JSON.stringify({ app_id: appId, pushkey: value, user: me } satisfies StoredPusher));
    } catch {
      // without storage the next token change cannot delete this pusher; Synapse replaces it per key
    }
  }

  async function register(): Promise<void> {
    if (!native || !plugin) return;
    if (!(await pushAvailable())) {
      console.warn(t("推送未配置：缺 google-services.json（docs/推送.md）", "Push not configured: google-services.json is missing (docs/推送.md)"));
      return;
    }
    let state = (await plugin.checkPermissions()).receive;
    if (state === "prompt" || state === "prompt-with-rationale") state = (await plugin.requestPermissions()).receive;
    if (state !== "granted") return;
    if (token) await setPusher(token);
    else await plugin.register();
  }

  /** One run at a time; callers during a run share it. */
  function registerPush(): Promise<void> {
    running ??= register().finally(() => {
      running = undefined;
    });
    return running;
  }

  async function pushPermission(): Promise<PermissionState> {
    if (!plugin || !(await pushAvailable())) return "unconfigured";
    try {
      const state = (await plugin.checkPermissions()).receive;
      return state === "granted" || state === "denied" ? state : "default";
    } catch {
      return "default";
    }
  }

  function handleTap(data: Record<string, unknown>, actionId: string): void {
    const room = typeof data.room_id === "string" ? data.room_id : "";
    if (data.type === "call" && typeof data.call_id === "string") {
      const wanted = typeof data.push_action === "string" ? data.push_action : actionId;
      const action = wanted === "answer" || wanted === "decline" ? wanted : "tap";
      win.dispatchEvent(new CustomEvent("push-call", { detail: { call_id: data.call_id, room_id: room, action } }));
    }
    const route = tapRoute(data);
    if (route) win.location.hash = route;
  }

  async function clearViewedRoom(): Promise<void> {
    if (!plugin) return;
    const [first, id] = routeSegments(win.location.hash);
    if (first !== "chat" || !id) return;
    const { notifications } = await plugin.getDeliveredNotifications();
    const gone = notifications.filter((n: DeliveredNotification) => n.data?.room_id === id || n.tag === id);
    if (gone.length) await plugin.removeDeliveredNotifications({ notifications: gone });
  }

  function initPush(): void {
    if (installed || !native || !plugin) return;
    installed = true;
    void plugin.addListener("registration", ({ value }) => {
      token = value;
      if (env.ready()) setPusher(value).catch((err) => console.warn(t("登记推送失败", "Couldn’t register for push"), err));
    });
    void plugin.addListener("registrationError", (err) => console.warn(t("推送注册失败", "Push registration failed"), err));
    // Received while open: the app shows its own state.
    void plugin.addListener("pushNotificationReceived", () => undefined);
    void plugin.addListener("pushNotificationActionPerformed", (tap) => handleTap(tap.notification.data ?? {}, tap.actionId));
    let lastUser: string | undefined;
    const onStore = () => {
      if (!env.ready()) return;
      const me = env.client()?.getUserId() ?? undefined;
      if (!me || me === lastUser) return;
      lastUser = me;
      registerPush().catch((err) => console.warn(t("推送注册失败", "Push registration failed"), err));
    };
    env.subscribe(onStore);
    onStore();
    const clear = () => void clearViewedRoom().catch(() => undefined);
    win.addEventListener("hashchange", clear);
    void shell?.plugins.App?.addListener("resume", clear);
    clear();
  }

  return { initPush, pushPermission, registerPush, status };
}

const push = createPush({
  shell: mobileShell(),
  win: window,
  userAgent: navigator.userAgent,
  client: () => {
    try {
      return getClient();
    } catch {
      return null;
    }
  },
  ready: isReady,
  subscribe,
});

export const { initPush, pushPermission, registerPush, status } = push;
