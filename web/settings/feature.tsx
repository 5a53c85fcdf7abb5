// What settings add to the layout: the Me menu and its pages, the getting-started card above the
// conversation list's filter tabs, and the time zone published once a client is ready.
import { lazy, Suspense } from "react";
import type { Feature } from "../shell/feature";
import { publishZoneOnce } from "./tz";

const GetStarted = lazy(() => import("./GetStarted"));

export const settingsFeature = {
  name: "settings",
  lists: {
    listEntries: [[40, () => (
      <Suspense fallback={null}>
        <GetStarted variant="list" />
      </Suspense>
    )]],
  },
  pages: {
    MeMenu: lazy(() => import("./MeMenu")),
    SettingsPane: lazy(() => import("./SettingsPane")),
  },
  ready: publishZoneOnce,
} satisfies Feature;
