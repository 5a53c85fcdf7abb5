import { describe, expect, it } from "vitest";
import { readSetting, watermarkTile } from "./Watermark";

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
