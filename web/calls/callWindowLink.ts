// The main window's side of the desktop call window: where this window has no WebRTC, the host
// carries calls in a browser window of their own and relays what happens there as
// "call-window" events. Only the media session's needs go over: never a Matrix or cloud token.
import { useSyncExternalStore } from "react";
import { isBrowserSupported } from "livekit-client";
import { hostBridge } from "../shell/hostBridge";

export interface CallWindowSession {
  url: string;
  token: string;
  call_id: string;
  kind: string;
  mode: string;
  title: string;
  peer?: string;
  peer_name?: string;
  me?: string;
  me_name?: string;
  lang?: string;
  theme?: string;
  camera?: boolean;
  /** The devices chosen in earlier calls, by label. */
  devices?: Partial<Record<"audioinput" | "videoinput" | "audiooutput", string>>;
  names?: Record<string, string>;
}

/** What the call window reports: its page came up (with whether it found a microphone), an update, its own end, closed by the user, lost, or a browser that could not start. */
export type CallWindowEvent =
  | { type: "ready"; microphone?: boolean }
  | { type: "update"; remotes?: string[]; reconnecting?: boolean; shared?: boolean; connected?: boolean; metadata?: string }
  | { type: "ended"; reason?: string; error?: string }
  | { type: "action"; action?: string; raised?: boolean; mid?: string; text?: string; host_action?: string; target?: string; by_host?: boolean; users?: unknown; user_id?: string; name?: string; query?: string; kind?: string; label?: string }
  | { type: "closed" }
  | { type: "lost" }
  | { type: "unstartable"; browser?: string };

// null until the host has answered.
let offered: boolean | null = null;
let asking: Promise<boolean> | null = null;

/** Asks the host once whether a browser for the call window is installed. */
export function callWindowAnswer(): Promise<boolean> {
  const host = hostBridge();
  if (!host) return Promise.resolve(false);
  const settle = (value: boolean) => {
    offered = value;
    for (const l of [...answerListeners]) l();
    return value;
  };
  asking ??= host.invoke("call_window_supported").then(
    (reply) => settle((reply as { available?: unknown } | null)?.available === true),
    () => settle(false),
  );
  return asking;
}

const answerListeners = new Set<() => void>();

/** Redraws its component once the host has said whether the call window is available. */
export function useCallWindowOffered(): boolean | null {
  return useSyncExternalStore(
    (cb) => {
      answerListeners.add(cb);
      return () => answerListeners.delete(cb);
    },
    callWindowOffered,
  );
}

/** Whether calls here go to the host's call window: the window has no WebRTC and runs in the host. */
export function usesCallWindow(): boolean {
  return !isBrowserSupported() && hostBridge() !== undefined;
}

/** The host's answer on a browser for the call window; null while it has not come. */
export function callWindowOffered(): boolean | null {
  void callWindowAnswer(); // the answer lands in `offered`; failures count as "no browser"
  return offered;
}

let listening: Promise<() => void> | null = null;
let handler: ((event: CallWindowEvent) => void) | null = null;

/** The one receiver of the call window's events (the call engine). */
export function onCallWindowEvent(receive: (event: CallWindowEvent) => void): void {
  handler = receive;
  const host = hostBridge();
  if (!host || listening) return;
  listening = host.listen("call-window", (payload) => {
    if (payload && typeof payload === "object" && typeof (payload as { type?: unknown }).type === "string") handler?.(payload as CallWindowEvent);
  });
  listening.catch((e: unknown) => console.warn("[call] 无法接收通话窗口的消息", e));
}

function invokeHost(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  const host = hostBridge();
  return host ? host.invoke(cmd, args) : Promise.reject(new Error("no desktop host"));
}

/** Starts the call window's browser, with no window, while a call rings; opening it then only opens the window and its page. */
export const prepareCallWindow = (lang: string) => invokeHost("call_window_prepare", { lang });
export const openCallWindow = (session: CallWindowSession) => invokeHost("call_window_open", { ...session });
export const closeCallWindow = () => invokeHost("call_window_close");
export const focusCallWindow = () => invokeHost("call_window_focus");
export const tellCallWindow = (message: Record<string, unknown>) => invokeHost("call_window_send", { message });
