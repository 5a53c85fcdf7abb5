import { describe, expect, it } from "vitest";
import { chatRoute, isOnboardingRoute, routeSegments } from "./route";

describe("route functions", () => {
  it.each([
    ["", []],
    ["#", []],
    ["#/", []],
    ["#/chat/!r%3Ahs/%24e", ["chat", "!r:hs", "$e"]],
    ["#/drive/%E6%96%87%E4%BB%B6", ["drive", "文件"]],
    ["#/drive/%E6%96%87%ZZ/x", ["drive", "%E6%96%87%ZZ", "x"]],
    ["#/chat//room///", ["chat", "room"]],
    ["#me/profile", ["me", "profile"]],
  ])("reads %j as %j", (hash, segments) => {
    expect(routeSegments(hash)).toEqual(segments);
  });

  it.each([
    ["#/join/abc", true],
    ["#/o/acme", true],
    ["#/auth/error", true],
    ["#/chat", false],
    ["#/joined", false],
    ["#/", false],
  ])("%j is an onboarding route: %j", (hash, yes) => {
    expect(isOnboardingRoute(hash)).toBe(yes);
  });

  it("escapes room and event ids in chat routes, and reads them back", () => {
    const hash = chatRoute("!a/b:hs", "$e?1");
    expect(hash).toBe("#/chat/!a%2Fb%3Ahs/%24e%3F1");
    expect(routeSegments(hash)).toEqual(["chat", "!a/b:hs", "$e?1"]);
    expect(chatRoute("!r:hs")).toBe("#/chat/!r%3Ahs");
  });
});
