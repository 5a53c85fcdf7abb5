import "../core/testEnv.testutil";
import { afterEach, describe, expect, test, vi } from "vitest";

const fetched = vi.hoisted(() => ({ urls: [] as string[], reply: { status: 200, body: {} as unknown } }));
vi.mock("../core/gateway", () => ({
  apiBase: "https://acme.example",
  authFetch: async (url: string) => {
    fetched.urls.push(url);
    return new Response(JSON.stringify(fetched.reply.body), { status: fetched.reply.status });
  },
}));

vi.mock("../core/sessions", () => ({ myId: () => "@me:x", subscribe: () => () => undefined }));

import { aiColor, feedSummaryText, loadFeed, localMidnight, mergeFeed, type FeedItem } from "./aiFeedData";

const MIN = 60_000;
const read = (id: string, at: number, extra: Partial<FeedItem> = {}): FeedItem => ({ id, at, ai: "claude", ai_label: "Claude", category: "read", rooms: [id], ...extra });

afterEach(() => {
  fetched.urls.length = 0;
  fetched.reply = { status: 200, body: {} };
});

describe("feed rows", () => {
  const noon = new Date(2026, 5, 2, 12, 0).getTime();
  test.each([
    ["20 minutes apart merge", [read("a", noon), read("b", noon - 20 * MIN)], [2]],
    ["40 minutes apart stay apart", [read("a", noon), read("b", noon - 40 * MIN)], [1, 1]],
    ["across midnight stay apart", [read("a", localMidnight(new Date(noon)) + 5 * MIN), read("b", localMidnight(new Date(noon)) - 5 * MIN)], [1, 1]],
    ["another AI stays apart", [read("a", noon), read("b", noon - 5 * MIN, { ai: "chatgpt" })], [1, 1]],
    ["a done item between breaks the run", [read("a", noon), { ...read("x", noon - 2 * MIN), category: "done" }, read("b", noon - 4 * MIN)], [1, 1, 1]],
  ])("%s", (_, items, counts) => {
    expect(mergeFeed(items).map((r) => r.count)).toEqual(counts);
  });

  test("a merged row unites its rooms, newest first", () => {
    const [row] = mergeFeed([read("b", noon - 10 * MIN, { rooms: ["!1", "!2"] }), read("a", noon, { rooms: ["!1"] })]);
    expect(row!.item.id).toBe("a");
    expect(row!.rooms).toEqual(["!1", "!2"]);
  });
});

describe("feed request and texts", () => {
  test("the query starts with today's local midnight and leaves out empty parameters", async () => {
    fetched.reply.body = { items: [] };
    await loadFeed({ ai: "n:Claude & co", cat: "", limit: 60, before: null });
    const url = new URL(fetched.urls[0]!);
    expect(url.pathname).toBe("/_dovrask/aifeed");
    expect([...url.searchParams.keys()]).toEqual(["today", "ai", "limit"]);
    expect(url.searchParams.get("today")).toBe(String(localMidnight()));
    expect(url.searchParams.get("ai")).toBe("n:Claude & co");
  });

  test.each([
    [{ error: "AI 服务已停用" }, "AI 服务已停用"],
    [{}, "加载失败（503）"],
  ])("a failure with body %j reads %s", async (body, text) => {
    fetched.reply = { status: 503, body };
    await expect(loadFeed({})).rejects.toThrow(text);
  });

  test("colours and the summary", () => {
    expect(aiColor("My-Claude")).toBe("#d97757");
    expect(aiColor("chatgpt")).toBe("#10a37f");
    // h = 31·'a' + 'b' = 3105; 3105 mod 8 = 1
    expect(aiColor("ab")).toBe("#10a37f");
    expect(aiColor("x".repeat(40))).toMatch(/^#/);
    expect(feedSummaryText(null, 2)).toBe("你的 AI 替你做了什么、等你确认什么");
    expect(feedSummaryText({ today: 3, read_rooms: 0, blocked: 0, by_ai: [] }, 0)).toBe("今天替你办了 3 件");
    expect(feedSummaryText({ today: 3, read_rooms: 0, blocked: 1, by_ai: [] }, 2)).toBe("今天替你办了 3 件 · 2 件等你确认 · 拦下 1 次");
  });
});
