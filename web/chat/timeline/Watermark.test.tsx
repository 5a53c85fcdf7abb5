// @vitest-environment happy-dom
import "../../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, it, test, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";

const net = vi.hoisted(() => ({ reply: vi.fn(), switched: [] as Array<() => void> }));
vi.mock("../../core/gateway", () => ({ authFetch: () => net.reply() }));
vi.mock("../../core/sessions", () => ({ onSessionSwitch: (l: () => void) => (net.switched.push(l), () => undefined) }));

import { readSetting, Watermark, watermarkTile, WATERMARK_KEY } from "./Watermark";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLElement;
const json = (body: unknown) => Promise.resolve(new Response(JSON.stringify(body)));
// happy-dom drops data addresses from styles; the tile itself is tested apart.
const shown = () => host.querySelector("[data-watermark]") !== null;

beforeEach(() => {
  sessionStorage.clear();
  net.reply.mockReset();
  net.switched = [];
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => act(() => root.unmount()));

test("a switch to another account drops the cached mark and shows only the new workspace's", async () => {
  sessionStorage.setItem(WATERMARK_KEY, JSON.stringify({ watermark: true, text: "甲公司" }));
  let answer: (r: Response) => void = () => undefined;
  net.reply.mockImplementationOnce(() => new Promise<Response>((resolve) => (answer = resolve)));
  await act(async () => root.render(<Watermark />));
  expect(shown()).toBe(true);

  net.reply.mockImplementationOnce(() => json({ watermark: false }));
  await act(async () => net.switched.forEach((l) => l()));
  // The first account's reply arrives after the switch and is not used.
  await act(async () => answer(new Response(JSON.stringify({ watermark: true, text: "甲公司" }))));
  expect(shown()).toBe(false);
  expect(JSON.parse(sessionStorage.getItem(WATERMARK_KEY) ?? "null")).toEqual({ watermark: false, text: null });
});

test("a failed or malformed reply keeps the last known setting", async () => {
  sessionStorage.setItem(WATERMARK_KEY, JSON.stringify({ watermark: true, text: "保密" }));
  net.reply.mockImplementationOnce(() => json({ watermark: "yes", text: "别的" }));
  await act(async () => root.render(<Watermark />));
  expect(shown()).toBe(true);
  net.reply.mockImplementationOnce(() => Promise.reject(new TypeError("offline")));
  await act(async () => document.dispatchEvent(new Event("visibilitychange")));
  expect(shown()).toBe(true);
});

describe("watermark", () => {
  it.each([
    [{ watermark: true, text: "张三 1234" }, { watermark: true, text: "张三 1234" }],
    [{ watermark: false }, { watermark: false, text: null }],
    [{ watermark: true, text: "" }, { watermark: true, text: null }],
    [{ watermark: "yes", text: "x" }, null],
    [null, null],
  ])("%j reads as %j", (body, want) => expect(readSetting(body)).toEqual(want));

  it("draws the escaped text in an encoded SVG tile with the light or dark fill", () => {
    const light = watermarkTile(`<b>&"李"`, false);
    expect(light.startsWith("data:image/svg+xml;charset=utf-8,")).toBe(true);
    const svg = decodeURIComponent(light.slice(light.indexOf(",") + 1));
    expect(svg).toContain(`width="260" height="160"`);
    expect(svg).toContain(`x="130" y="88"`);
    expect(svg).toContain(`rotate(-22 130 80)`);
    expect(svg).toContain(`&lt;b&gt;&amp;&quot;李&quot;</text>`);
    expect(svg).toContain("rgba(0,0,0,0.08)");
    expect(decodeURIComponent(watermarkTile("x", true))).toContain("rgba(255,255,255,0.085)");
    expect(light).not.toMatch(/[<>"# ]/);
  });
});
