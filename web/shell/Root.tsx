// The root decides which top-level area is drawn: the operator console, sign-in, or the main application.
import { lazy, Suspense, useSyncExternalStore, type ComponentType } from "react";
import { listSessions, subscribeSessions } from "../core/index";
import { ready } from "./i18n";
import { isOnboardingRoute, routeSegments, routeSnapshot, subscribeRoute } from "./route";
import { Splash } from "./Splash";
import { SavedListSplash } from "../chat/conversations/SavedListSplash";

export { Splash };

type AreaModule = () => Promise<{ default: ComponentType }>;

export interface RootAreas {
  main: AreaModule;
  onboarding: AreaModule;
  ops: AreaModule;
  updateBanner: AreaModule;
}

// Areas wait for the language pack so that their first texts are already translated; the banner does not.
const pageAreas: RootAreas = {
  main: () => ready.then(() => import("./App")),
  onboarding: () => ready.then(() => import("../onboarding/Onboarding")),
  ops: () => ready.then(() => import("../ops/OpsConsole")),
  updateBanner: () => import("./UpdateBanner").then((m) => ({ default: m.UpdateBanner })),
};

export type RootArea = "ops" | "onboarding" | "main";

/** First matching row wins; once the main application is mounted it stays for the page's life. */
export function rootArea(hash: string, mainMounted: boolean, hasAccount: boolean): RootArea {
  if (mainMounted) return "main";
  if (routeSegments(hash)[0] === "ops") return "ops";
  if (!hasAccount || isOnboardingRoute(hash)) return "onboarding";
  return "main";
}

const hasAccounts = () => listSessions().length > 0;

/** The root over a set of lazily loaded areas; the page uses `Root`. */
export function makeRoot(areas: RootAreas): ComponentType {
  const AppShell = lazy(areas.main);
  const Onboarding = lazy(areas.onboarding);
  const OpsConsole = lazy(areas.ops);
  const UpdateBanner = lazy(areas.updateBanner);
  let mainMounted = false;

  return function Root() {
    const hash = useSyncExternalStore(subscribeRoute, routeSnapshot);
    const hasAccount = useSyncExternalStore(subscribeSessions, hasAccounts);
    const area = rootArea(hash, mainMounted, hasAccount);

    if (area === "ops") {
      return (
        <Suspense fallback={<Splash />}>
          <OpsConsole />
          <UpdateBanner />
        </Suspense>
      );
    }
    if (area === "onboarding") {
      return (
        <Suspense fallback={<Splash />}>
          <Onboarding />
        </Suspense>
      );
    }
    mainMounted = true;
    // The console is laid over the main application, so its clients, calls and timers keep running.
    // While its code loads, the list saved in the last run is drawn in its place.
    return (
      <>
        <Suspense fallback={<SavedListSplash />}>
          <AppShell />
        </Suspense>
        {routeSegments(hash)[0] === "ops" ? (
          <div data-ops-layer style={{ position: "fixed", inset: 0, zIndex: 60, background: "var(--surface)", overflow: "auto" }}>
            <Suspense fallback={<Splash />}>
              <OpsConsole />
            </Suspense>
          </div>
        ) : null}
      </>
    );
  };
}

export const Root = makeRoot(pageAreas);
