// While a call rings and none runs, the call window's browser starts with no window, so that
// answering does not wait for a browser to start.
import { lang } from "../shell/i18n";
import { running, state } from "./callStore";
import { callWindowOffered, closeCallWindow, prepareCallWindow } from "./callWindowLink";

// A ring that ends unanswered lets it go after a moment: answering takes the ring away a little
// before the call takes over the window.
const WARM_RELEASE_MS = 1_500;
// A ring, not a meeting's quiet notice: those come for every meeting started in a group.
const rings = () => state.incoming.some((c) => c.mode === "direct" || c.ring);
let warm = false;
let releaseTimer: ReturnType<typeof setTimeout> | undefined;

function cancelRelease(): void {
  clearTimeout(releaseTimer);
  releaseTimer = undefined;
}

export function keepCallWindowWarm(): void {
  if (state.active?.external) {
    warm = false; // the call owns the window now, and closes it at its end
    cancelRelease();
    return;
  }
  if (rings() && !running() && callWindowOffered() !== false) {
    cancelRelease();
    if (!warm) {
      warm = true;
      prepareCallWindow(lang).catch((e: unknown) => {
        warm = false;
        console.warn("[call] 无法预先打开通话窗口", e);
      });
    }
    return;
  }
  if (warm && releaseTimer === undefined)
    releaseTimer = setTimeout(() => {
      releaseTimer = undefined;
      if (!warm || state.active?.external || rings()) return;
      warm = false;
      closeCallWindow().catch(() => undefined);
    }, WARM_RELEASE_MS);
}
