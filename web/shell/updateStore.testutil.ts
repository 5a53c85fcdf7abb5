// A desktop-host bridge for the update tests: answers from handlers and records every call in order.
import type { HostBridge } from "./hostBridge";

export type Handler = (args?: Record<string, unknown>) => unknown;

export function fakeHost(handlers: Record<string, Handler>) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const host: HostBridge = {
    async invoke(cmd, args) {
      calls.push([cmd, args]);
      const handler = handlers[cmd];
      if (!handler) throw `unexpected ${cmd}`;
      return handler(args);
    },
    listen: async () => () => undefined,
  };
  return { host, calls, names: () => calls.map(([cmd]) => cmd) };
}

export const found = { rid: 7, version: "0.7.0", currentVersion: "0.6.2", date: null, body: null };
