import "../core/testEnv.testutil";
import { describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { RichEditor, isRichEmpty, sanitizeRich } from "./RichText";

describe("sanitizeRich", () => {
  it.each([
    ['<a href="javascript:alert(1)">x</a>', "<a>x</a>"],
    ['<a href="/relative">x</a>', "<a>x</a>"],
    ['<a href="data:text/html,hi">x</a>', "<a>x</a>"],
    ['<a href="https://ex.com/a" target="_self" rel="opener">x</a>', '<a href="https://ex.com/a" target="_blank" rel="noopener noreferrer">x</a>'],
    ['<a href="mailto:a@b.c">m</a>', '<a href="mailto:a@b.c" target="_blank" rel="noopener noreferrer">m</a>'],
    ['<p onclick="x()" style="color:red" data-c="3">hi</p>', '<p data-c="3">hi</p>'],
    ["<img src=x onerror=alert(1)><b>ok</b>", "<b>ok</b>"],
    ["<p>a<script>alert(1)</script></p>", "<p>a</p>"],
    ["<h1>t</h1><h4>s</h4><mark>m</mark>", "t<h4>s</h4><mark>m</mark>"],
  ])("%s", (html, clean) => {
    expect(sanitizeRich(html)).toBe(clean);
  });

  it("hands the editor's callers sanitised HTML only", async () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const reports: string[] = [];
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(<RichEditor html='<p>x<a href="javascript:alert(1)">y</a></p>' onChange={(h) => reports.push(h)} />));
    const area = host.querySelector<HTMLElement>("[contenteditable]")!;
    expect(area.innerHTML).toBe("<p>x<a>y</a></p>");
    area.innerHTML = '<p onclick="steal()">typed <a href="vbscript:x">z</a></p><script>bad()</script>';
    await act(async () => area.dispatchEvent(new Event("input", { bubbles: true })));
    expect(reports).toEqual(["<p>typed <a>z</a></p>"]);
    await act(async () => root.unmount());
  });

  it("treats tags and non-breaking spaces as empty", () => {
    expect(isRichEmpty("<p>&nbsp; <br></p>")).toBe(true);
    expect(isRichEmpty("<p>x</p>")).toBe(false);
  });
});
