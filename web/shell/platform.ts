// One interface over the three settings the front end runs in: the desktop host, the mobile shell and
// a plain browser. Every host or plugin call here is best effort, except `setAutostart`.
import { hostBridge, type HostBridge } from "./hostBridge";
import { t } from "./i18n";
import { mobileShell, type AppPluginApi, type MobileShell, type NativePlatform } from "./mobile";
import { chatRoute, routeSegments } from "./route";
import { toast } from "./toast";

export type NotifyKind = "message" | "ai_reply" | "scheduled" | "draft" | "call";

export interface NotifyTarget {
  kind: NotifyKind;
  org?: string;
  roomId?: string;
  eventId?: string;
  draftId?: string;
}

/** What the host echoes back on a click: the target (or kind "other") with the notification id. */
export type NotifyPayload = { id: string; kind: string; org?: string; roomId?: string; eventId?: string; draftId?: string };

export type NotifyClick = (target: NotifyTarget | undefined) => void;

import type { PermissionState } from "./push";

export type { PermissionState };

interface Pending {
  onClick: NotifyClick;
  target?: NotifyTarget;
  count: number;
  shown?: Notification;
}

export const PENDING_LIMIT = 200;
const PLUGIN_CLICK_WINDOW_MS = 20_000;

const COLLAPSING = new Set<string>(["message", "ai_reply"]);

export interface PlatformEnv {
  host?: HostBridge;
  mobile?: MobileShell;
  win: Window;
  userAgent: string;
  now: () => number;
  /** The build's version text from the application configuration copy. */
  configVersion: () => Promise<string>;
  /** The mobile push module, loaded on first use. */
  push: () => Promise<PushModule>;
}

export interface PushModule {
  initPush(): void;
  pushPermission(): Promise<PermissionState>;
  registerPush(): Promise<void>;
}

export function createPlatform(env: PlatformEnv) {
  const { host, win } = env;
  const isDesktopHost = host !== undefined;
  const isWindowsDesktop = isDesktopHost && env.userAgent.includes("Windows");
  // The host draws the count itself (tray, window icon, attention) everywhere but on macOS,
  // whose dock badge is the shell's window badge.
  const isMacDesktop = isDesktopHost && /Macintosh|Mac OS X/.test(env.userAgent);
  const isNativeApp = env.mobile?.isNative === true;
  const nativePlatform: NativePlatform = env.mobile?.platform ?? "web";
  const app: AppPluginApi | undefined = isNativeApp ? env.mobile?.plugins.App : undefined;

  const pending = new Map<string, Pending>();
  let counter = 0;
  let mode: Promise<"native" | "plugin"> | undefined;
  let lastPlugin: { id: string; at: number } | undefined;

  const call = (cmd: string, args?: Record<string, unknown>) =>
    host ? host.invoke(cmd, args) : Promise.reject(new Error("no desktop host"));

  function notifyMode(): Promise<"native" | "plugin"> {
    mode ??= call("notify_supported").then(
      (ok) => (ok === true ? "native" : "plugin"),
      () => "plugin",
    );
    return mode;
  }

  function notifyId(target?: NotifyTarget): string {
    if (!target) return "n:" + ++counter;
    if (target.kind === "draft") return "draft:" + (target.org ?? "");
    const head = COLLAPSING.has(target.kind) ? "room" : target.kind;
    return `${head}:${target.org ?? ""}:${target.roomId || target.draftId || ++counter}`;
  }

  function remember(id: string, entry: Pending): void {
    pending.set(id, entry);
    if (pending.size > PENDING_LIMIT) pending.delete(pending.keys().next().value!);
  }

  async function pluginGranted(): Promise<boolean> {
    return (await call("notification.is_permission_granted")) === true;
  }

  async function appVersion(): Promise<string> {
    if (app) {
      try {
        const info = await app.getInfo();
        return info.build ? `${info.version}（${info.build}）` : info.version;
      } catch {
        // Fall through to the build's own version.
      }
    }
    try {
      return await env.configVersion();
    } catch {
      return "";
    }
  }

  async function notifyPermissionState(): Promise<PermissionState> {
    try {
      if (isDesktopHost) {
        if ((await notifyMode()) === "native") {
          const state = await call("notify_permission", { request: false });
          return state === "granted" || state === "denied" || state === "default" ? state : "unsupported";
        }
        return (await pluginGranted()) ? "granted" : "default";
      }
      if (isNativeApp) return await (await env.push()).pushPermission();
      const N = (win as Window & { Notification?: typeof Notification }).Notification;
      return N ? N.permission : "unsupported";
    } catch {
      return "unsupported";
    }
  }

  async function requestNotifyPermission(): Promise<void> {
    try {
      if (isDesktopHost) {
        if ((await notifyMode()) === "native") await call("notify_permission", { request: true });
        else if (!(await pluginGranted())) await call("notification.request_permission");
        return;
      }
      if (isNativeApp) return await (await env.push()).registerPush();
      const N = (win as Window & { Notification?: typeof Notification }).Notification;
      if (N && N.permission === "default") await N.requestPermission();
    } catch {
      // Permission prompts are best effort; the settings page shows the resulting state.
    }
  }

  async function showNotification(title: string, body: string, onClick: NotifyClick, target?: NotifyTarget): Promise<void> {
    if (isNativeApp) return;
    const id = notifyId(target);
    const count = target && COLLAPSING.has(target.kind) ? (pending.get(id)?.count ?? 0) + 1 : 1;
    const shownBody = count > 1 ? t("[{n} 条新消息]", "[{n} new messages]", { n: count }) + " " + body : body;
    const entry: Pending = { onClick, target, count };
    remember(id, entry);
    const payload: NotifyPayload = { ...(target ?? { kind: "other" }), id };

    if (isDesktopHost) {
      if ((await notifyMode()) === "native") {
        await call("notify_show", { args: { id, title, body: shownBody, payload } }).catch((e) =>
          console.warn("[notify] 发送失败", e),
        );
        return;
      }
      try {
        if (!(await pluginGranted())) return;
        await call("notification.notify", { options: { title, body: shownBody } });
        lastPlugin = { id, at: env.now() };
      } catch (e) {
        console.warn("[notify] 发送失败", e);
      }
      return;
    }

    const N = (win as Window & { Notification?: typeof Notification }).Notification;
    if (!N || N.permission !== "granted") return;
    try {
      const shown = new N(title, { body: shownBody, tag: id, renotify: true } as NotificationOptions);
      shown.onclick = () => {
        win.focus();
        shown.close();
        routeClick(payload);
      };
      entry.shown = shown;
    } catch (e) {
      console.warn("[notify] 发送失败", e);
    }
  }

  function routeClick(payload: NotifyPayload): void {
    const entry = pending.get(payload.id);
    pending.delete(payload.id);
    const target = entry ? entry.target : payload;
    if (entry) {
      try {
        entry.onClick(entry.target);
        return;
      } catch (e) {
        console.warn("[notify] 点击处理失败", e);
      }
    }
    // A click on a toast of an earlier run, or a failed action: the target alone says where to go.
    if (!target) return;
    if (target.kind === "draft") win.location.hash = "#/ai";
    else if (target.roomId) win.location.hash = chatRoute(target.roomId, target.eventId);
  }

  function takeClick(): void {
    call("notify_take_click").then(
      (reply) => {
        if (reply && typeof reply === "object" && typeof (reply as { id?: unknown }).id === "string") {
          routeClick(reply as NotifyPayload);
        }
      },
      () => undefined,
    );
  }

  /** Drops the notifications of what is now on screen: the open chat's room, or the AI drafts page. */
  function clearVisible(): void {
    if (win.document.visibilityState !== "visible" || !win.document.hasFocus()) return;
    const [first, second] = routeSegments(win.location.hash);
    for (const [id, entry] of [...pending]) {
      const target = entry.target;
      const onScreen =
        (target?.kind === "draft" && first === "ai") ||
        (target !== undefined && COLLAPSING.has(target.kind) && first === "chat" && target.roomId === second);
      if (!onScreen) continue;
      pending.delete(id);
      entry.shown?.close();
      if (isDesktopHost) call("notify_clear", { id }).catch(() => undefined);
    }
  }

  function setUnreadCount(count: number): void {
    if (!isDesktopHost) return;
    const done = isMacDesktop
      ? call("window.set_badge_count", { count: count > 0 ? count : null })
      : call("win_set_unread", { count });
    done.catch(() => undefined);
  }

  async function setAutostart(enabled?: boolean): Promise<boolean> {
    return (await call("win_autostart", { enabled: enabled ?? null })) === true;
  }

  /** The full address of an outside link (http, https, mailto on another origin), else null. */
  function outsideLink(href: string): string | null {
    let url: URL;
    try {
      url = new URL(href, win.location.href);
    } catch {
      return null;
    }
    if (url.protocol === "mailto:") return url.href;
    if (url.protocol !== "http:" && url.protocol !== "https:") return null;
    return url.origin === win.location.origin ? null : url.href;
  }

  function openExternal(url: string): void {
    call("open_external", { url }).catch((e) => console.warn("[link] 打开失败", e));
  }

  function installLinks(): void {
    win.addEventListener("click", (e) => {
      if (e.defaultPrevented || e.button !== 0) return;
      // Links only: an icon's <use href> inside a link must not hide the link's own address.
      const el = (e.target as Element | null)?.closest?.("a[href], area[href]");
      const href = el?.getAttribute("href");
      const url = href == null ? null : outsideLink(href);
      if (!url) return;
      e.preventDefault();
      openExternal(url);
    });
    const original = win.open.bind(win);
    win.open = (address?: string | URL, target?: string, features?: string) => {
      const url = address == null ? null : outsideLink(String(address));
      if (!url) return original(address, target, features);
      openExternal(url);
      return null;
    };
  }

  function installClicks(): void {
    void notifyMode().then((m) => {
      if (m !== "native") return;
      host?.listen("notify-click", takeClick).catch(() => undefined);
      // The click that launched the program waits in the host until the page asks for it.
      takeClick();
    });
    win.addEventListener("focus", () => {
      const last = lastPlugin;
      lastPlugin = undefined;
      // Clicks on the plugin's notifications are not reported; a focus shortly after one stands in.
      if (last && env.now() - last.at < PLUGIN_CLICK_WINDOW_MS) routeClick({ id: last.id, kind: "other" });
    });
  }

  // The host saves downloads itself and tells the page of each, saved or not: its desktop
  // notification shows nothing where no notification daemon runs.
  function installDownloads(): void {
    host
      ?.listen("download-failed", (payload) => {
        const name = String((payload as { name?: unknown } | null)?.name ?? "");
        toast(t("{name} 下载失败", "Couldn’t download {name}", { name }), "err");
      })
      .catch(() => undefined);
    host
      ?.listen("download-finished", (payload) => {
        const { name, path } = (payload ?? {}) as { name?: unknown; path?: unknown };
        if (typeof path !== "string") return;
        toast(t("{name} 已下载", "{name} downloaded", { name: String(name ?? "") }), "ok", {
          label: t("打开所在文件夹", "Open containing folder"),
          run: () => void call("download_open_folder", { path }).catch((e) => console.warn("[download] 打开失败", e)),
        });
      })
      .catch(() => undefined);
  }

  function installMobile(): void {
    void env.push().then((p) => p.initPush(), () => undefined);
    if (nativePlatform !== "android" || !app) return;
    void app.addListener("backButton", () => {
      const ev = new Event("mobile-back", { cancelable: true });
      if (!win.dispatchEvent(ev)) return;
      const segs = routeSegments(win.location.hash);
      if (segs[0] === "me" && segs.length > 1) win.location.hash = "#/me";
      else if (segs.length > 1 || segs[0] !== "chat") win.location.hash = "#/chat";
      else void app.minimizeApp().catch(() => undefined);
    });
  }

  /** Sets up the listeners of this setting; the page does it once when the module loads. */
  function install(): void {
    if (isNativeApp) {
      installMobile();
      return;
    }
    win.addEventListener("hashchange", clearVisible);
    win.addEventListener("focus", () => setTimeout(clearVisible, 0));
    if (isDesktopHost) {
      installClicks();
      installLinks();
      installDownloads();
    }
  }

  return {
    isDesktopHost,
    isWindowsDesktop,
    isMacDesktop,
    isNativeApp,
    nativePlatform,
    AppPlugin: app,
    appVersion,
    notifyPermissionState,
    requestNotifyPermission,
    showNotification,
    setUnreadCount,
    setAutostart,
    routeClick,
    install,
    /** For tests: the ids of pending notifications in order. */
    pendingIds: () => [...pending.keys()],
  };
}

export type Platform = ReturnType<typeof createPlatform>;

/** The platform name of reports and pings: the mobile platform, the desktop host's system, or "web". */
export function platformName(p: Pick<Platform, "isNativeApp" | "nativePlatform" | "isDesktopHost">, userAgent: string): string {
  if (p.isNativeApp) return p.nativePlatform;
  if (!p.isDesktopHost) return "web";
  return userAgent.includes("Windows") ? "windows" : userAgent.includes("Mac") ? "mac" : "linux";
}

/** The build's own version, from the configuration copy loaded on first use (no mobile build number). */
export async function buildVersion(): Promise<string> {
  const { default: text } = await import("./AppConfigCopy");
  return String((JSON.parse(text) as { version?: unknown }).version ?? "");
}

const platform = createPlatform({
  host: hostBridge(),
  mobile: mobileShell(),
  win: window,
  userAgent: navigator.userAgent,
  now: () => Date.now(),
  configVersion: buildVersion,
  push: () => import("./push"),
});
platform.install();

export const {
  isDesktopHost,
  isWindowsDesktop,
  isMacDesktop,
  isNativeApp,
  nativePlatform,
  AppPlugin,
  appVersion,
  notifyPermissionState,
  requestNotifyPermission,
  showNotification,
  setUnreadCount,
  setAutostart,
} = platform;

export const clientPlatform: string = platformName(platform, navigator.userAgent);
