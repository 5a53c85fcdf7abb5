// @vitest-environment happy-dom
import { describe, expect, test } from "vitest";
import { fillSurface, insideFence, mentionQuery, readSegments } from "./editorSurface";

describe("composer surface", () => {
  test.each([
    ["a@b", null],
    ["你好@张", { q: "张", at: 2 }],
    ["@", { q: "", at: 0 }],
    ["hi @" + "x".repeat(16), { q: "x".repeat(16), at: 3 }],
    ["hi @" + "x".repeat(17), null],
    ["@a b", null],
  ])("mention query of %j", (text, want) => expect(mentionQuery(text)).toEqual(want));

  test("fences: Enter inside an open fence is a line break", () => {
    expect(insideFence("```\ncode")).toBe(true);
    expect(insideFence("```\ncode\n```")).toBe(false);
  });

  test("reads chips, breaks and blocks back as segments, and a filled surface reads the same", () => {
    const root = document.createElement("div");
    root.innerHTML = 'a\u00a0b<span data-user-id="@bo:hs" data-name="Bo">@Bo</span> c<br>d<div>e</div><br>';
    expect(readSegments(root)).toEqual(["a b", { userId: "@bo:hs", name: "Bo" }, " c\nd\ne"]);
    const segs = ["x\n", { userId: "@bo:hs", name: "Bo" }, " y\n"];
    fillSurface(root, segs);
    expect(readSegments(root)).toEqual(segs);
  });
});
