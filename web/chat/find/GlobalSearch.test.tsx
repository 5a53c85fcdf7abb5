// @vitest-environment happy-dom
import "../../core/testEnv.testutil";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import type { SearchPage } from "../../core/messageSearch";

const search = vi.hoisted(() => ({ page: vi.fn() }));
vi.mock("../../core/messageSearch", async (original) => ({ ...(await original<typeof import("../../core/messageSearch")>()), searchMessagesPage: search.page }));
vi.mock("../../core/people", async (original) => ({ ...(await original<typeof import("../../core/people")>()), directory: () => Promise.resolve([]), userName: (id: string) => id }));
vi.mock("../../core/sessions", async (original) => ({ ...(await original<typeof import("../../core/sessions")>()), isReady: () => false, myId: () => "@me:hs", getClient: () => ({ getRoom: () => null }) }));

const drive = vi.hoisted(() => ({ available: vi.fn(), search: vi.fn() }));
vi.mock("../../drive/DriveApi", async (original) => {
  const real = await original<typeof import("../../drive/DriveApi")>();
  return { ...real, driveAvailable: drive.available, DriveApi: { ...real.DriveApi, search: drive.search } };
});

import { DRIVE_SEARCH_DELAY_MS, GlobalSearch, SEARCH_DELAY_MS } from "./GlobalSearch";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLElement;
const page = (body: string, over: Partial<SearchPage> = {}): SearchPage => ({
  hits: [{ roomId: "!r", eventId: "$" + body, sender: "@a:hs", ts: 1, body }], count: 1, rooms: { "!r": 1 }, senders: { "@a:hs": 1 }, cursor: null, source: "gateway", ...over,
});

beforeEach(() => {
  vi.useFakeTimers();
  search.page.mockReset();
  drive.available.mockReset().mockResolvedValue(false);
  drive.search.mockReset().mockResolvedValue({ items: [] });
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

test("drive hits come 250 ms after the last change: a site opens at its slug, content shows its snippet, a failure shows nothing", async () => {
  search.page.mockResolvedValue(page("x", { hits: [], count: 0 }));
  drive.available.mockResolvedValue(true);
  drive.search.mockResolvedValue({
    items: [
      { id: "s1", kind: "site", name: "预算台账", site_slug: "budget", site_kind_text: "应用", location: "我的" },
      { id: "f1", kind: "file", file_kind: "pdf", name: "报告.pdf", match: "content", snippet: "今年预算", highlights: [[2, 4]] },
    ],
  });
  show("预算");
  await act(async () => vi.advanceTimersByTime(DRIVE_SEARCH_DELAY_MS - 1));
  expect(drive.search).not.toHaveBeenCalled();
  await act(async () => vi.advanceTimersByTime(1));
  expect(drive.search.mock.calls.map((c) => c[0])).toEqual(["预算"]);
  expect(host.textContent).toContain("空间 · 文件、站点");
  // With drive rows, an empty message result is no "nothing found" notice.
  expect(host.textContent).not.toContain("没有找到");
  const site = host.querySelector<HTMLElement>("[data-drive-hit=s1]")!;
  expect(site.textContent).toContain("应用 · 我的");
  expect(host.querySelector("[data-drive-hit=f1]")!.textContent).toContain("内容：今年预算");
  expect(host.querySelector("[data-drive-hit=f1] mark")!.textContent).toBe("预算");
  act(() => site.click());
  expect(location.hash).toBe("#/drive/site/budget");

  drive.search.mockRejectedValue(new Error("down"));
  show("预算表");
  await act(async () => vi.advanceTimersByTime(DRIVE_SEARCH_DELAY_MS));
  expect(host.querySelector("[data-drive-hit]")).toBeNull();
});
