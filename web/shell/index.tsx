// Entry module: backend, error reporter and account restore run in this order, then the root is drawn.
import { createRoot } from "react-dom/client";
import { restoreSecureSession, setSecretBackend } from "../core/index";
import { preloadListCache } from "../core/listCache";
import { reportClientError } from "./errorReport";
import { Root } from "./Root";
import { secretBackend } from "./secretStore";
import "./theme.css";
import { installCloudMigration } from "../onboarding/cloud";

export { Root, Splash } from "./Root";
export { isOnboardingRoute, routeSegments, routeSnapshot, subscribeRoute, useOnboardingRoute } from "./route";

async function boot(): Promise<void> {
  performance.mark("boot");
  // A later start draws the saved conversation list before the main area's code is in: its read
  // starts now, beside the vault's restore. That code is not preloaded here: compiling it ahead
  // took one long task before the saved rows could be drawn.
  preloadListCache();
  setSecretBackend(secretBackend);
  installCloudMigration();
  reportClientError();
  try {
    await restoreSecureSession();
  } catch (e) {
    // The start goes on with what the session store has.
    console.warn("[secure] 初始化失败", e);
  }
  performance.mark("restored");
  createRoot(document.getElementById("root")!).render(<Root />);
}

void boot();
