// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { LoadEarlier, useAuditPages } from "./ConsoleKit";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Reply = Record<string, unknown>;
const flush = () => act(async () => await new Promise((r) => setTimeout(r, 0)));
const shown = () => [...document.querySelectorAll("li")].map((li) => li.textContent);
const earlier = () => [...document.querySelectorAll("button")].find((b) => b.textContent === "加载更早的");

function Log({ fetchPage, query }: { fetchPage: (before: string | undefined) => Promise<Reply>; query: string }) {
  const pages = useAuditPages<string>(fetchPage, query);
  return (
    <>
      <ul>{pages.items?.map((x) => <li key={x}>{x}</li>)}</ul>
      {pages.error && <p role="alert">{pages.error}</p>}
      <LoadEarlier pages={pages} />
    </>
  );
}

afterEach(() => document.body.replaceChildren());

test("pages load earlier with the last cursor, a failed page keeps the list, and an old query's reply is dropped", async () => {
  const replies: Record<string, (before: string | undefined) => Promise<Reply>> = {
    a: (before) => Promise.resolve(before === undefined ? { items: ["a3", "a2"], next: 2 } : before === "2" ? { items: ["a1"], next: "1" } : Promise.reject(new Error("断了"))),
    b: () => new Promise(() => {}),
  };
  const fetchPage = vi.fn((before: string | undefined) => replies[query](before));
  let query = "a";
  const host = document.body.appendChild(document.createElement("div"));
  const root = createRoot(host);
  await act(async () => root.render(<Log fetchPage={fetchPage} query={query} />));
  await flush();
  expect(shown()).toEqual(["a3", "a2"]);

  // A numeric cursor is sent back as text.
  await act(async () => earlier()!.click());
  await flush();
  expect(fetchPage).toHaveBeenLastCalledWith("2");
  expect(shown()).toEqual(["a3", "a2", "a1"]);

  await act(async () => earlier()!.click());
  await flush();
  expect(fetchPage).toHaveBeenLastCalledWith("1");
  expect(shown()).toEqual(["a3", "a2", "a1"]);
  expect(earlier()).toBeDefined();

  // While the new query's first page is on its way, the list is empty and a late earlier page of the old one is ignored.
  let late: (r: Reply) => void = () => {};
  replies.a = () => new Promise((resolve) => (late = resolve));
  await act(async () => earlier()!.click());
  query = "b";
  await act(async () => root.render(<Log fetchPage={fetchPage} query={query} />));
  await act(async () => late({ items: ["old"], next: "0" }));
  await flush();
  expect(shown()).toEqual([]);
  expect(earlier()).toBeUndefined();
  act(() => root.unmount());
});
