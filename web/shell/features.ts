// The features the layout installs, in this order. Adding a feature is one line in FEATURES (and one
// in `pages` when it brings pages); their renderers take their places in the chat pages by rank.
import { adminFeature } from "../admin/feature";
import { aiFeature } from "../ai/feature";
import { callsFeature } from "../calls/feature";
import { chatFeature } from "../chat/feature";
import { installNotifications } from "../core/notifications";
import { driveFeature } from "../drive/feature";
import { onboardingFeature } from "../onboarding/feature";
import { settingsFeature } from "../settings/feature";
import { workFeature } from "../work/feature";
import type { Feature } from "./feature";

/** The chat core's notification decisions come first, so messages notify before any chat page has loaded. */
const notifications: Feature = { name: "notifications", start: installNotifications };

export const FEATURES: readonly Feature[] = [notifications, chatFeature, callsFeature, aiFeature, workFeature, driveFeature, settingsFeature, onboardingFeature, adminFeature];

/** The pages and layers the layout places, by name. */
export const pages = {
  ...chatFeature.pages,
  ...callsFeature.pages,
  ...aiFeature.pages,
  ...workFeature.pages,
  ...driveFeature.pages,
  ...settingsFeature.pages,
  ...onboardingFeature.pages,
  ...adminFeature.pages,
};
