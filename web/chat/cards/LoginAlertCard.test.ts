import { describe, expect, it } from "vitest";
import { alertRows, loginAlertOf } from "./LoginAlertCard";

const alert = { "com.dovrask.login_alert": { device_id: "NEWDEV", name: "Chrome", os: "Linux", browser: "Chrome 140", at: Date.UTC(2026, 0, 2, 3, 4) } };

describe("login alerts", () => {
  it.each([
    ["the own server's bot", "@_dovrask_security:acme.test", alert, true],
    ["another server's bot", "@_dovrask_security:beta.test", alert, false],
    ["anyone else", "@mallory:acme.test", alert, false],
    ["no device id", "@_dovrask_security:acme.test", { "com.dovrask.login_alert": { name: "x" } }, false],
    ["a number for a device id", "@_dovrask_security:acme.test", { "com.dovrask.login_alert": { device_id: 7 } }, false],
  ])("%s", (_name, sender, content, card) => {
    expect(loginAlertOf(sender, content as Record<string, unknown>, "@me:acme.test") !== null).toBe(card);
  });

  it("lists the system only when known and fills unknown places", () => {
    const rows = Object.fromEntries(alertRows({ device_id: "D", name: "Chrome", os: "Linux", browser: "Chrome 140" }));
    expect(rows).toMatchObject({ Device: "Chrome", System: "Linux · Chrome 140", "IP address": "Unknown", Location: "Unknown" });
    expect(Object.keys(Object.fromEntries(alertRows({ device_id: "D", os: "未知系统" })))).not.toContain("System");
  });
});
