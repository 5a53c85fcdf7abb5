import { describe, expect, test, vi } from "vitest";

// The formats are the Chinese display's; the language is picked when i18n loads.
vi.hoisted(() => localStorage.setItem("qevo.lang", "zh"));
import { parseRoute, routeHash } from "./route";
import { bytes, count, money } from "./format";

describe("console route", () => {
  test.each([
    ["#/ops", { page: "overview", slug: "", query: {} }],
    ["#/ops/zzz", { page: "overview", slug: "", query: {} }],
    ["#/ops/orgs/acme%20co?x=1", { page: "orgs", slug: "acme co", query: { x: "1" } }],
    ["#/ops/orgs/%E0%A4%A?x=1", { page: "orgs", slug: "%E0%A4%A", query: { x: "1" } }],
    ["#/ops/requests/acme", { page: "requests", slug: "", query: {} }],
    ["#ops/users", { page: "users", slug: "", query: {} }],
  ])("%s", (hash, want) => expect(parseRoute(hash)).toEqual(want));

  test("a slug goes back encoded and survives the round trip", () => {
    const hash = routeHash("orgs", "a/b c", { status: "failed", q: "" });
    expect(hash).toBe("#/ops/orgs/a%2Fb%20c?status=failed");
    expect(parseRoute(hash).slug).toBe("a/b c");
  });
});

describe("formats", () => {
  test.each([
    [12_345, "1.2 万"],
    [123_456, "12 万"],
    [9_999, "9,999"],
  ])("count %d", (n, want) => expect(count(n)).toBe(want));
  test.each([
    [0, "0"],
    [1_536, "1.5 KB"],
    [150 * 1024 * 1024, "150 MB"],
    [512, "512 B"],
  ])("bytes %d", (n, want) => expect(bytes(n)).toBe(want));
  test.each([
    [null, "CNY", "另议"],
    [1234.567, "CNY", "¥1,234.57"],
    [5, "USD", "$5"],
    [5, "SGD", "S$5"],
    [5, "EUR", "5"],
  ])("money %s %s", (v, c, want) => expect(money(v, c)).toBe(want));
});
