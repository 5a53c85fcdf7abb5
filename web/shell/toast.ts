// Toasts: short messages that any module can raise, shown by whichever view bound itself last.
export type ToastTone = "ok" | "err";
export interface ToastMessage {
  text: string;
  tone: ToastTone;
}

export const TOAST_MS = 2600;
let toastSink: ((message: ToastMessage | null) => void) | null = null;
let toastTimer: ReturnType<typeof setTimeout> | undefined;

/** Points toasts at a view; a later binding takes over. Gives the function that lets go. */
export function bindToaster(sink: (message: ToastMessage | null) => void): () => void {
  toastSink = sink;
  return () => {
    if (toastSink === sink) toastSink = null;
  };
}

export function toast(text: string, tone: ToastTone = "ok"): void {
  const sink = toastSink;
  if (!sink) return;
  sink({ text, tone });
  // Only the newest message owns the timer, so an older one's time never clears it.
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => sink(null), TOAST_MS);
}
