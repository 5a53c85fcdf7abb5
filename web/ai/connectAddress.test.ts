import "../core/testEnv.testutil";
import { describe, expect, test } from "vitest";
import { defaultRuleLevels, limitToSend, orgLimit, parseThreshold, splitDomains } from "./aiRulesData";
import { callbackError, connectorName, shellSafe, unifiedAddress } from "./connectAddress";

describe("unified MCP address", () => {
  test.each([
    ["mcp_url without its trailing slash", { mcp_url: "https://mcp.acme.example/mcp/", brand_domain: "acme.example" }, "https://cloud.example", "https://mcp.acme.example/mcp"],
    ["brand domain on a non-default port", { brand_domain: "acme.example" }, "http://localhost:8008/_cloud", "http://mcp.acme.example:8008/mcp"],
    ["brand domain on the default port", { brand_domain: "acme.example" }, "https://cloud.example/_cloud", "https://mcp.acme.example/mcp"],
    ["no brand domain", {}, "https://cloud.example", null],
    ["a malformed cloud address", { brand_domain: "acme.example" }, "not a url", null],
  ])("%s", (_name, config, base, expected) => {
    expect(unifiedAddress(config, base)).toBe(expected);
  });
  test("no configuration, no address", () => expect(unifiedAddress(null, "https://cloud.example")).toBeNull());
});

test.each([
  [{ brand_domain: "My_Brand.example" }, "MyBrand"],
  [{ brand_domain: "___.example" }, "dovrask"],
  [null, "dovrask"],
])("connector name of %o is %s", (config, name) => {
  expect(connectorName(config)).toBe(name);
});

test.each([
  ["https://x.example/mcp", true],
  ["http://localhost:8010/mcp", true],
  ["https://x.example/mcp;rm -rf ~", false],
  ["https://x.example/mcp$(id)", false],
  ["https://x.example/m cp", false],
  ['https://x.example/"mcp', false],
  ["https://x.example/mcp|sh", false],
  ["ftp://x.example/mcp", false],
  ["x.example/mcp", false],
])("%s may go into a command: %s", (address, ok) => {
  expect(shellSafe(address)).toBe(ok);
});

test.each([
  ["https://chat.openai.com/aip/callback", true],
  ["http://localhost:3000/cb", true],
  ["http://127.0.0.1/cb", true],
  ["http://evil.example/cb", false],
  ["javascript:alert(1)", false],
  ["not a url", false],
])("callback %s allowed: %s", (url, ok) => {
  expect(callbackError(url) === "").toBe(ok);
});

describe("typed values", () => {
  test.each([
    ["abc", 20],
    ["0", 20],
    ["", 20],
    ["1", 2],
    ["15.6", 16],
    ["20000", 20000],
  ])("threshold %s saves %d", (text, n) => {
    expect(parseThreshold(text)).toBe(n);
  });
  test("trusted domains split at full-width commas, spaces and trailing commas", () => {
    expect(splitDomains("a.example，b.example c.example, d.example,")).toEqual(["a.example", "b.example", "c.example", "d.example"]);
  });
  test.each([
    ["", 10, null],
    ["0", 10, null],
    ["10", 10, null],
    ["12.4", 10, 12],
    ["-3", 10, null],
  ])("limit %s over %d sends %s", (text, current, sent) => {
    expect(limitToSend(text, current)).toBe(sent);
  });
  test("the organisation limit shows only when stricter", () => {
    expect(orgLimit("auto", "ask")).toBe("ask");
    expect(orgLimit("deny", "ask")).toBeNull();
    expect(orgLimit("ask", undefined)).toBeNull();
  });
  test("defaults restore rule levels only, never data-flow levels", () => {
    const levels = defaultRuleLevels();
    expect(levels.dm).toBe("auto");
    expect(Object.keys(levels)).not.toContain("other_triggered");
  });
});
