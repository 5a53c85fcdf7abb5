// An in-memory mobile shell with a push plugin, for tests. Self-contained, so that a browser test
// can pass it to the page as an init script.
import type { DeliveredNotification, MobileShell, PushPermissionState } from "./mobile";

export interface FakePushControl {
  emit(event: string, payload: unknown): void;
  delivered: DeliveredNotification[];
  registerCalls: number;
  permission: PushPermissionState;
}

export function installFakeMobile(opts: { platform: "android" | "ios"; permission?: PushPermissionState; firebase?: boolean }): void {
  const listeners = new Map<string, Array<(payload: unknown) => void>>();
  const control: FakePushControl = {
    emit(event, payload) {
      for (const cb of listeners.get(event) ?? []) cb(payload);
    },
    delivered: [],
    registerCalls: 0,
    permission: opts.permission ?? "granted",
  };
  const shell: MobileShell = {
    platform: opts.platform,
    isNative: true,
    plugins: {
      PushNotifications: {
        checkPermissions: async () => ({ receive: control.permission }),
        requestPermissions: async () => {
          if (control.permission !== "denied") control.permission = "granted";
          return { receive: control.permission };
        },
        register: async () => void control.registerCalls++,
        addListener: (event: string, cb: (payload: never) => void) => {
          listeners.set(event, [...(listeners.get(event) ?? []), cb as (payload: unknown) => void]);
          return { remove: () => undefined };
        },
        getDeliveredNotifications: async () => ({ notifications: [...control.delivered] }),
        removeDeliveredNotifications: async ({ notifications }: { notifications: DeliveredNotification[] }) => {
          const ids = new Set(notifications.map((n) => n.id));
          control.delivered = control.delivered.filter((n) => !ids.has(n.id));
        },
      },
      DovraskPush: { status: async () => ({ firebase: opts.firebase ?? true, fullScreenIntent: true }) },
    },
  };
  const w = window as unknown as { __DOVRASK_MOBILE__?: MobileShell; __fakePush?: FakePushControl };
  w.__DOVRASK_MOBILE__ = shell;
  w.__fakePush = control;
}
