// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import type { SearchPage } from "../core/messageSearch";

const search = vi.hoisted(() => ({ page: vi.fn() }));
vi.mock("../core/messageSearch", async (original) => ({ ...(await original<typeof import("../core/messageSearch")>()), searchMessagesPage: search.page }));
vi.mock("../core/people", async (original) => ({ ...(await original<typeof import("../core/people")>()), directory: () => Promise.resolve([]), userName: (id: string) => id }));
vi.mock("../core/sessions", async (original) => ({ ...(await original<typeof import("../core/sessions")>()), isReady: () => false, myId: () => "@me:hs", getClient: () => ({ getRoom: () => null }) }));

import { GlobalSearch, SEARCH_DELAY_MS } from "./GlobalSearch";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLElement;
const page = (body: string, over: Partial<SearchPage> = {}): SearchPage => ({
  hits: [{ roomId: "!r", eventId: "$" + body, sender: "@a:hs", ts: 1, body }], count: 1, rooms: { "!r": 1 }, senders: { "@a:hs": 1 }, cursor: null, source: "gateway", ...over,
});

beforeEach(() => {
  vi.useFakeTimers();
  search.page.mockReset();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  vi.useRealTimers();
});

const show = (q: string) => act(() => root.render(<GlobalSearch q={q} onOpen={() => undefined} onOpenPerson={() => undefined} />));

test("typing quickly asks once, 200 ms after the last key, and a slower earlier reply is dropped", async () => {
  let answerFirst: (p: SearchPage) => void = () => undefined;
  search.page.mockImplementationOnce(() => new Promise<SearchPage>((resolve) => (answerFirst = resolve)));
  search.page.mockResolvedValue(page("新的结果"));
  show("计");
  await act(async () => vi.advanceTimersByTime(SEARCH_DELAY_MS));
  for (const q of ["计划", "计划书"]) {
    show(q);
    await act(async () => vi.advanceTimersByTime(SEARCH_DELAY_MS - 50));
  }
  expect(search.page.mock.calls.map((c) => c[0])).toEqual(["计"]);
  await act(async () => vi.advanceTimersByTime(50));
  expect(search.page.mock.calls.map((c) => c[0])).toEqual(["计", "计划书"]);
  await act(async () => answerFirst(page("旧的结果")));
  expect(host.textContent).toContain("新的结果");
  expect(host.textContent).not.toContain("旧的结果");
});

test("a failing call gives an empty local result, which with nothing else found says so", async () => {
  search.page.mockRejectedValue(new Error("offline"));
  show("无此词");
  await act(async () => vi.advanceTimersByTime(SEARCH_DELAY_MS));
  expect(host.textContent).toContain("无此词");
  expect(host.querySelector("[data-hit]")).toBeNull();
});
