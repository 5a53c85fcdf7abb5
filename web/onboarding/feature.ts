// What onboarding adds to the layout: the sign-in pages and the approval of a QR sign-in.
import { lazy } from "react";
import type { Feature } from "../shell/feature";

export const onboardingFeature = {
  name: "onboarding",
  pages: {
    Onboarding: lazy(() => import("./Onboarding")),
    QrApproval: lazy(() => import("./QrApproval")),
  },
} satisfies Feature;
