// The kit's hooks: the client's version, the route, media URLs, the clock, the phone's back button,
// passing texts, and Escape or a press outside for dialogs and pop-ups.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import { routeSegments, routeSnapshot, subscribeRoute } from "./route";
import { holdMedia } from "../core/people";
import { getVersion, subscribe } from "../core/sessions";
import { isNativeApp } from "./platform";

export function useClientVersion(): number {
  return useSyncExternalStore(subscribe, getVersion);
}

export function useHashRoute(): { segments: string[]; go: (path: string) => void } {
  const hash = useSyncExternalStore(subscribeRoute, routeSnapshot);
  const segments = useMemoArray(routeSegments(hash));
  const go = useCallback((path: string) => {
    window.location.hash = "#/" + path.replace(/^#?\/?/, "");
  }, []);
  return { segments, go };
}

// Keeps the array's identity while its items stay the same, so effects keyed on it stay quiet.
function useMemoArray(next: string[]): string[] {
  const ref = useRef(next);
  if (ref.current.length !== next.length || ref.current.some((s, i) => s !== next[i])) ref.current = next;
  return ref.current;
}

export function useMediaUrl(mxc: string | null | undefined, size?: number): string | undefined {
  const [url, setUrl] = useState<{ key: string; url: string }>();
  const key = mxc ? `${mxc}|${size ?? ""}` : "";
  useEffect(() => {
    if (!mxc) return;
    let live = true;
    const held = holdMedia(mxc, size);
    held.url.then(
      (u) => live && setUrl({ key, url: u }),
      () => live && setUrl(undefined),
    );
    return () => {
      live = false;
      held.release();
    };
  }, [mxc, size, key]);
  return url?.key === key ? url.url : undefined;
}

export function useNow(intervalMs = 30_000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(id);
  }, [intervalMs]);
  return now;
}

// Open layers that the phone's back button closes, newest last: one press closes only the newest,
// so a confirmation over a dialog goes away without taking the dialog with it.
const backLayers: Array<{ current: () => void }> = [];

function onMobileBack(e: Event): void {
  const top = backLayers[backLayers.length - 1];
  if (!top) return;
  e.preventDefault();
  top.current();
}

export function useMobileBack(callback: () => void, enabled = true): void {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => {
    if (!enabled) return;
    if (!backLayers.length) window.addEventListener("mobile-back", onMobileBack);
    backLayers.push(latest);
    return () => {
      const i = backLayers.lastIndexOf(latest);
      if (i >= 0) backLayers.splice(i, 1);
      if (!backLayers.length) window.removeEventListener("mobile-back", onMobileBack);
    };
  }, [enabled]);
}

export function hasFinePointer(): boolean {
  return !isNativeApp && !window.matchMedia("(pointer: coarse)").matches;
}

/** A text that clears itself `durationMs` after it was shown; a newer text restarts the time. */
export function useFlash(durationMs: number): [string, (text: string) => void] {
  const [shown, setShown] = useState({ text: "", seq: 0 });
  useEffect(() => {
    if (!shown.text) return;
    const id = setTimeout(() => setShown((s) => (s.seq === shown.seq ? { text: "", seq: s.seq } : s)), durationMs);
    return () => clearTimeout(id);
  }, [shown, durationMs]);
  const show = useCallback((text: string) => setShown((s) => ({ text, seq: s.seq + 1 })), []);
  return [shown.text, show];
}

/**
 * Calls `onEscape` on the Escape key for as long as the caller is mounted. `first` catches the key
 * before anything else and keeps it from other handlers, so a page under a dialog never sees it.
 */
export function useEscape(onEscape: () => void, first = false): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      if (first) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
      latest.current();
    };
    window.addEventListener("keydown", onKey, first);
    return () => window.removeEventListener("keydown", onKey, first);
  }, [first]);
}

/**
 * Closes a pop-up on a press outside `box` and on Escape, which it takes before other handlers. Presses
 * count from the next task on, so the press that opened the pop-up does not close it.
 */
export function usePopupDismiss(box: RefObject<HTMLElement | null>, onClose: () => void): void {
  const latest = useRef(onClose);
  latest.current = onClose;
  useEffect(() => {
    const outside = (e: Event) => {
      if (!box.current?.contains(e.target as Node)) latest.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopImmediatePropagation();
      latest.current();
    };
    const timer = setTimeout(() => window.addEventListener("pointerdown", outside, true), 0);
    window.addEventListener("keydown", onKey, true);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [box]);
}
