// Toasts: short messages that any module can raise, shown by whichever view bound itself last.
export type ToastTone = "ok" | "err";
/** A button in the toast, for the one thing to do next (open what was just saved). */
export interface ToastAction {
  label: string;
  run: () => void;
}
export interface ToastMessage {
  text: string;
  tone: ToastTone;
  action?: ToastAction;
}

export const TOAST_MS = 2600;
/** A toast with a button stays long enough to reach it. */
export const TOAST_ACTION_MS = 8000;
let toastSink: ((message: ToastMessage | null) => void) | null = null;
let toastTimer: ReturnType<typeof setTimeout> | undefined;

/** Points toasts at a view; a later binding takes over. Gives the function that lets go. */
export function bindToaster(sink: (message: ToastMessage | null) => void): () => void {
  toastSink = sink;
  return () => {
    if (toastSink === sink) toastSink = null;
  };
}

export function toast(text: string, tone: ToastTone = "ok", action?: ToastAction): void {
  const sink = toastSink;
  if (!sink) return;
  sink(action ? { text, tone, action } : { text, tone });
  // Only the newest message owns the timer, so an older one's time never clears it.
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => sink(null), action ? TOAST_ACTION_MS : TOAST_MS);
}
