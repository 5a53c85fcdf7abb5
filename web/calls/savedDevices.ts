// The devices chosen for calls, kept in this window's storage: their ids, and for the desktop's
// call window (a browser of its own) their labels.
const DEVICES_KEY = "dovrask.call.devices";

export function savedDevices(): { audioinput?: string; videoinput?: string; audiooutput?: string; labels?: unknown } {
  try {
    const raw = JSON.parse(localStorage.getItem(DEVICES_KEY) ?? "{}") as unknown;
    return raw && typeof raw === "object" ? (raw as Record<string, string>) : {};
  } catch {
    return {};
  }
}

export function saveDevice(kind: "audioinput" | "videoinput" | "audiooutput", deviceId: string): void {
  try {
    localStorage.setItem(DEVICES_KEY, JSON.stringify({ ...savedDevices(), [kind]: deviceId }));
  } catch {
    // storage blocked: the choice lasts for this call only
  }
}

export function savedDevice(kind: "audioinput" | "videoinput" | "audiooutput"): string | undefined {
  const id = savedDevices()[kind];
  return typeof id === "string" ? id : undefined;
}

type DeviceLabels = Partial<Record<"audioinput" | "videoinput" | "audiooutput", string>>;

// The desktop's call window runs in a browser of its own, whose device ids are not this window's:
// its choices are kept by label, beside the ids, under "labels".
export function savedLabels(): DeviceLabels {
  const labels = (savedDevices() as { labels?: unknown }).labels;
  if (!labels || typeof labels !== "object") return {};
  const out: DeviceLabels = {};
  for (const kind of ["audioinput", "videoinput", "audiooutput"] as const) {
    const label = (labels as Record<string, unknown>)[kind];
    if (typeof label === "string" && label) out[kind] = label;
  }
  return out;
}

export function saveDeviceLabel(kind: "audioinput" | "videoinput" | "audiooutput", label: string): void {
  try {
    localStorage.setItem(DEVICES_KEY, JSON.stringify({ ...savedDevices(), labels: { ...savedLabels(), [kind]: label } }));
  } catch {
    // storage blocked: the choice lasts for this call only
  }
}
