// The desktop host injects one object into the page; everything the page asks of the host goes through it.
export interface HostBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __DOVRASK_HOST__?: HostBridge;
  }
}

export function hostBridge(): HostBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__DOVRASK_HOST__;
}

/** Calls a host or plugin command; rejects outside the desktop host. */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const host = hostBridge();
  if (!host) return Promise.reject(new Error(`no desktop host for ${cmd}`));
  return host.invoke(cmd, args) as Promise<T>;
}
