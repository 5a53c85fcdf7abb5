// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, expect, test } from "vitest";
import { act, type ComponentProps } from "react";
import { createRoot, type Root } from "react-dom/client";
import { DefaultLimit } from "./StoragePage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

const GIB = 1024 ** 3;
type Report = ComponentProps<typeof DefaultLimit>["report"];
const report = (bytes: number | null) => ({ per_user_bytes: bytes }) as unknown as Report;

test("the default limit keeps a custom value typed while the reload after a save comes in, and follows the store when untouched", async () => {
  const host = document.createElement("div");
  root = createRoot(host);
  const draw = (r: Report) => act(async () => root!.render(<DefaultLimit report={r} onSaved={() => undefined} />));
  const select = () => host.querySelector("select")!;
  const custom = () => host.querySelector<HTMLInputElement>("input[type=number]");
  const change = (el: HTMLSelectElement | HTMLInputElement, value: string) =>
    act(async () => {
      const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value")!.set!;
      setter.call(el, value);
      el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
    });
  await draw(report(null));
  await change(select(), "5");
  // Saved; before the reload answers, the admin goes on to a custom 0.5 GB.
  await change(select(), "custom");
  await change(custom()!, "0.5");
  await draw(report(5 * GIB));
  // Shown and kept alike: the save still has 0.5 GB to send.
  const save = () => [...host.querySelectorAll("button")].find((b) => b.textContent === "保存")!;
  expect([select().value, custom()?.value, save().disabled]).toEqual(["custom", "0.5", false]);
  // Saved again and reloaded: nothing of the admin's own left, so another admin's change shows.
  await draw(report(GIB / 2));
  await draw(report(10 * GIB));
  expect([select().value, custom()]).toEqual(["10", null]);
});
