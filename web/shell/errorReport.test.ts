import { describe, expect, it } from "vitest";
import { cloudBaseOf, createReporter, MESSAGE_LIMIT, ROUTE_LIMIT, STACK_LIMIT, type ErrorReport } from "./errorReport";

function reporter(route = "#/chat/!r?x=1", cloudBase = "https://im.example/_cloud") {
  const posts: [string, ErrorReport][] = [];
  const { report } = createReporter({
    cloudBase,
    version: async () => "0.6.2",
    platform: () => "linux",
    org: () => "acme",
    route: () => route,
    post: async (url, body) => void posts.push([url, body]),
  });
  return { report, posts, messages: () => posts.map(([, r]) => r.message) };
}

describe("client error reports", () => {
  it("builds one report per distinct text, without the route's query", async () => {
    const { report, posts, messages } = reporter();
    const err = new TypeError("x is undefined");
    await report("runtime", err);
    await report("runtime", err);
    await report("promise", { code: 7 });
    await report("promise", "plain text");
    expect(messages()).toEqual(["TypeError: x is undefined", 'Error: {"code":7}', "Error: plain text"]);
    expect(posts[0]).toEqual([
      "https://im.example/_cloud/telemetry/error",
      { message: "TypeError: x is undefined", stack: err.stack, source: "runtime", version: "0.6.2", platform: "linux", org: "acme", route: "#/chat/!r" },
    ]);
    expect(posts[1][1].source).toBe("promise");
  });

  it("skips empty texts and the browser's noise, and stops after 20 distinct texts", async () => {
    const { report, messages } = reporter();
    for (const noise of ["Failed to fetch", "NetworkError when attempting", "ResizeObserver loop limit exceeded", "Load failed"]) {
      await report("promise", new TypeError(noise));
    }
    const empty = new Error("");
    empty.name = "";
    await report("runtime", empty);
    expect(messages()).toEqual([]);
    for (let i = 1; i <= 21; i++) await report("runtime", new Error(`e${i}`));
    expect(messages()).toHaveLength(20);
    expect(messages().at(-1)).toBe("Error: e20");
  });

  it("cuts long texts, stacks and routes; keeps a message that already names its error; survives odd values", async () => {
    const { report, posts } = reporter("#/" + "r".repeat(300));
    const long = new RangeError("RangeError: " + "m".repeat(900));
    long.stack = "s".repeat(9000);
    await report("runtime", long);
    const circular: Record<string, unknown> = {};
    circular.self = circular;
    await report("promise", circular);
    await report("promise", undefined);
    const [first] = posts.map(([, r]) => r);
    expect(first.message).toHaveLength(MESSAGE_LIMIT);
    expect(first.message.startsWith("RangeError: mmm")).toBe(true);
    expect(first.stack).toHaveLength(STACK_LIMIT);
    expect(first.route).toHaveLength(ROUTE_LIMIT);
    expect(posts.map(([, r]) => r.message).slice(1)).toEqual(["Error: [object Object]", "Error: undefined"]);
  });

  it("sends nothing without a cloud base, and swallows a failed post", async () => {
    const none = reporter("#/", "");
    await none.report("runtime", new Error("x"));
    expect(none.posts).toEqual([]);
    const { report } = createReporter({
      cloudBase: "https://c/_cloud",
      version: () => Promise.reject(new Error("no config")),
      platform: () => "web",
      org: () => "",
      route: () => "",
      post: () => Promise.reject(new Error("offline")),
    });
    await expect(report("runtime", new Error("y"))).resolves.toBeUndefined();
  });

  it.each([
    ["https://im.example/", "https://im.example/_cloud"],
    ["https://im.example/_cloud/", "https://im.example/_cloud"],
    ["", ""],
  ])("derives the cloud base of %j", (server, base) => {
    expect(cloudBaseOf(server)).toBe(base);
  });
});
