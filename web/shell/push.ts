// Mobile push registration; in builds without push the permission reads as not configured.
import type { PermissionState } from "./platform";

export function initPush(): void {}

export async function pushPermission(): Promise<PermissionState> {
  return "unconfigured";
}

export async function registerPush(): Promise<void> {}
