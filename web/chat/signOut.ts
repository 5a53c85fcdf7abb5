// The Me menu's sign-out: the current account goes; with the last one, the cloud session and the
// messaging data kept on this device go too.
import { listSessions } from "../core/index";
import { logout } from "../core/sessions";
import { cloudLogout } from "../onboarding/cloud";

export const DEVICE_MESSAGING_KEYS = ["dovrask.recalled", "dovrask.emojiUse"] as const;

export async function signOutCurrent(): Promise<void> {
  await logout();
  if (listSessions().length) return;
  await cloudLogout().catch(() => undefined);
  for (const key of DEVICE_MESSAGING_KEYS) localStorage.removeItem(key);
}
