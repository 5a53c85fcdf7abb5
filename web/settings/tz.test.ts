import { describe, expect, test } from "vitest";
import type { MatrixClient } from "matrix-js-sdk";
import { publishZone, zoneLabel } from "./tz";

function run(stored: unknown, profileTz: string | undefined, device: string | undefined) {
  let pref = stored;
  const writes: unknown[] = [];
  const published: string[] = [];
  const client = {
    setAccountData: async (_: string, content: unknown) => {
      pref = content;
      writes.push(content);
    },
  } as unknown as MatrixClient;
  return publishZone({
    client,
    storedMode: async () => (pref as { mode?: string } | undefined)?.mode as never,
    deviceZone: () => device,
    freshProfile: async () => (profileTz ? { "m.tz": profileTz } : {}),
    publish: async (zone) => void published.push(zone),
  }).then(() => ({ writes, published }));
}

describe("time-zone publication", () => {
  test.each([
    ["first start, zone set elsewhere: kept, mode manual", undefined, "Asia/Tokyo", "Europe/Berlin", [{ mode: "manual" }], []],
    ["first start, no profile zone: mode auto, device zone published", undefined, undefined, "Europe/Berlin", [{ mode: "auto" }], ["Europe/Berlin"]],
    ["first start, same zone: mode auto, nothing published", undefined, "Europe/Berlin", "Europe/Berlin", [{ mode: "auto" }], []],
    ["auto after travelling: republished", { mode: "auto" }, "Europe/Berlin", "America/New_York", [], ["America/New_York"]],
    ["manual: untouched", { mode: "manual" }, "Asia/Tokyo", "Europe/Berlin", [], []],
    ["hidden: untouched", { mode: "hidden" }, undefined, "Europe/Berlin", [], []],
    ["no device zone: nothing", undefined, undefined, undefined, [], []],
  ])("%s", async (_, stored, profileTz, device, writes, published) => {
    expect(await run(stored, profileTz, device)).toEqual({ writes, published });
  });

  test("labels show the offset in UTC and names with spaces", () => {
    expect(zoneLabel("Asia/Hong_Kong")).toBe("Asia/Hong Kong (UTC+8)");
    expect(zoneLabel("Not/AZone")).toBe("Not/AZone");
  });
});
