// The user's published time zone: the stored mode, the zone list and the once-per-load publication
// that keeps the profile zone in step with this device.
import type { MatrixClient } from "matrix-js-sdk";
import { fetchProfile, isTimeZone, setMyTimezone, type Profile } from "../core/people";
import { getClient } from "../core/sessions";
import { locale } from "../shell/i18n";

export const TZ_PREF_TYPE = "com.dovrask.tz_pref";

export type TzMode = "auto" | "manual" | "hidden";

export const TIMEZONE_CHOICES = [
  "Asia/Singapore",
  "Asia/Shanghai",
  "Asia/Hong_Kong",
  "Asia/Tokyo",
  "Asia/Jakarta",
  "Asia/Bangkok",
  "Asia/Kolkata",
  "Asia/Dubai",
  "Europe/London",
  "Europe/Berlin",
  "America/New_York",
  "America/Los_Angeles",
  "Australia/Sydney",
] as const;

/** "Asia/Hong_Kong" → "Asia/Hong Kong (UTC+8)"; a zone the platform does not know is its name. */
export function zoneLabel(zone: string): string {
  const name = zone.replace(/_/g, " ");
  try {
    // eslint-disable-next-line qevo/page-locale -- the offset is read as English "GMT+8" to be written "UTC+8" in every language
    const part = new Intl.DateTimeFormat("en", { timeZone: zone, timeZoneName: "shortOffset" }).formatToParts(new Date()).find((p) => p.type === "timeZoneName");
    return part ? `${name} (${part.value.replace("GMT", "UTC")})` : zone;
  } catch {
    return zone;
  }
}

export function deviceZone(): string | undefined {
  try {
    const zone = Intl.DateTimeFormat(locale).resolvedOptions().timeZone;
    return isTimeZone(zone) ? zone : undefined;
  } catch {
    return undefined;
  }
}

export function profileZone(profile: Profile | undefined): string | undefined {
  const tz = profile?.["m.tz"] ?? profile?.["us.cloke.msc4175.tz"];
  return isTimeZone(tz) ? tz : undefined;
}

function modeOf(content: unknown): TzMode | undefined {
  const mode = (content as { mode?: unknown } | null | undefined)?.mode;
  return mode === "auto" || mode === "manual" || mode === "hidden" ? mode : undefined;
}

export function tzMode(): TzMode | undefined {
  return modeOf(getClient().getAccountData(TZ_PREF_TYPE as never)?.getContent());
}

/** The stored mode as the server has it; a missing object is "not set", other failures throw. */
async function serverMode(client: MatrixClient): Promise<TzMode | undefined> {
  try {
    // The client answers from its cache once synced; ask the server itself.
    const path = `/user/${encodeURIComponent(client.getUserId() ?? "")}/account_data/${TZ_PREF_TYPE}`;
    return modeOf(await client.http.authedRequest("GET" as never, path));
  } catch (err) {
    if ((err as { httpStatus?: number } | null)?.httpStatus === 404) return undefined;
    throw err;
  }
}

async function storeMode(client: MatrixClient, mode: TzMode): Promise<void> {
  await client.setAccountData(TZ_PREF_TYPE as never, { mode } as never);
}

export async function setTzMode(mode: TzMode, zone?: string): Promise<void> {
  await storeMode(getClient(), mode);
  if (mode === "auto") await setMyTimezone(deviceZone());
  else if (mode === "hidden") await setMyTimezone(undefined);
  else if (zone) await setMyTimezone(zone);
}

export interface PublishDeps {
  client: MatrixClient;
  /** The stored mode, read fresh: a cached copy may lag behind another device's choice. */
  storedMode: () => Promise<TzMode | undefined>;
  deviceZone: () => string | undefined;
  freshProfile: () => Promise<Profile>;
  publish: (zone: string) => Promise<void>;
}

/** One pass of keeping the profile zone current; a zone someone set elsewhere is kept. */
export async function publishZone(deps: PublishDeps): Promise<void> {
  const mode = await deps.storedMode();
  if (mode === "manual" || mode === "hidden") return;
  const current = profileZone(await deps.freshProfile());
  const device = deps.deviceZone();
  if (!device) return;
  if (!mode) {
    if (current && current !== device) {
      await storeMode(deps.client, "manual").catch(() => undefined);
      return;
    }
    await storeMode(deps.client, "auto").catch(() => undefined);
  }
  if (current !== device) await deps.publish(device);
}

let published = false;

/** Runs the publication once per page load, when the chat core is ready. */
export function publishZoneOnce(): void {
  if (published) return;
  published = true;
  const client = getClient();
  const me = client.getUserId() ?? "";
  void publishZone({ client, storedMode: () => serverMode(client), deviceZone, freshProfile: () => fetchProfile(me, true), publish: (zone) => setMyTimezone(zone) }).catch((err) =>
    console.warn("[tz] 发布时区失败", err),
  );
}
