// What the organisation console adds to the layout: its page over the layout at #/admin.
import { lazy } from "react";
import type { Feature } from "../shell/feature";

export const adminFeature = {
  name: "admin",
  pages: { OrgConsole: lazy(() => import("./OrgConsole")) },
} satisfies Feature;
