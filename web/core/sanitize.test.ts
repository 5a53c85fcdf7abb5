import "./testEnv.testutil";
import { describe, expect, it } from "vitest";
import { permalinkUser, safeDecode, safeLink, safeMediaType, sanitizeFragment, sanitizeHtml } from "./sanitize";

describe("sanitizeHtml", () => {
  it.each([
    ["script scheme link keeps text", '<a href="javascript:alert(1)">x</a>', "<a>x</a>"],
    ["relative link loses href", '<a href="/local">x</a>', "<a>x</a>"],
    ["data link loses href", '<a href="data:text/html,hi">x</a>', "<a>x</a>"],
    ["mail link stays", '<a href=" mailto:a@b.c ">m</a>', '<a href="mailto:a@b.c" target="_blank" rel="noopener noreferrer">m</a>'],
    ["https link normalised", '<a href="HTTPS://Example.com" target="_self" rel="opener">e</a>', '<a href="https://example.com/" target="_blank" rel="noopener noreferrer">e</a>'],
    ["external image blocked", '<img src="https://e.com/a.png">', "[外链图片已屏蔽]"],
    ["external image with alt", '<img src="https://e.com/a.png" alt="cat">', "[图片：cat]"],
    ["mxc image keeps its uri in src", '<img src="mxc://hs.example/abc_1" width="40" height="12345">', '<img width="40" src="mxc://hs.example/abc_1">'],
    ["mxc with a path is not media", '<img src="mxc://hs.example/a/b">', "[外链图片已屏蔽]"],
    ["inline png stays", '<img src="data:image/png;base64,iVBO">', '<img src="data:image/png;base64,iVBO">'],
    ["inline svg blocked", '<img src="data:image/svg+xml;base64,PHN2Zz4=">', "[外链图片已屏蔽]"],
    ["language class kept", '<code class="language-c++">x</code>', '<code class="language-c++">x</code>'],
    ["two classes dropped", '<code class="language-js evil">x</code>', "<code>x</code>"],
    ["class on other tag dropped", '<span class="language-js">x</span>', "<span>x</span>"],
    ["ol start too long", '<ol start="1234567"><li>a</li></ol>', "<ol><li>a</li></ol>"],
    ["ol start kept", '<ol start="3"><li>a</li></ol>', '<ol start="3"><li>a</li></ol>'],
    ["svg removed with content", "<p>a<svg><text>b</text></svg></p>", "<p>a</p>"],
    ["script removed with content", "<b>x</b><script>alert(1)</script>", "<b>x</b>"],
    ["style removed with content", "<style>p{}</style>ok", "ok"],
    ["mx-reply removed with content", "<mx-reply><blockquote>old</blockquote></mx-reply>new", "new"],
    ["object removed with content", '<object data="x.swf"><b>fallback</b></object>t', "t"],
    ["event handlers dropped", '<b onclick="x()" style="color:red">b</b>', "<b>b</b>"],
    ["unknown tag unwrapped", "<marquee>hi</marquee>", "hi"],
    ["aria and data dropped", '<span aria-label="a" data-x="1" data-mx-spoiler="r" title="t">s</span>', '<span data-mx-spoiler="r" title="t">s</span>'],
    ["title not on div", '<div title="t">d</div>', "<div>d</div>"],
    ["font without color", '<font color="red">f</font>', "<font>f</font>"],
    ["textarea content dropped", "<textarea>&lt;b&gt;</textarea>z", "z"],
    ["attribute named constructor", '<b constructor="x">粗体</b>', "<b>粗体</b>"],
    ["attributes named after object properties", '<a href="https://e.com" __proto__="x" toString="y" hasOwnProperty="z">l</a>', '<a href="https://e.com/" target="_blank" rel="noopener noreferrer">l</a>'],
  ])("%s", (_name, input, expected) => {
    expect(sanitizeHtml(input)).toBe(expected);
  });

  it("leaves the prototypes alone whatever the attribute names", () => {
    sanitizeHtml('<span __proto__="polluted" constructor="c" valueOf="v" title="t">s</span>');
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.prototype.hasOwnProperty.call(Object.prototype, "polluted")).toBe(false);
    expect(sanitizeHtml('<span title="t">s</span>')).toBe('<span title="t">s</span>');
  });

  it("fragment keeps mxc images in data-mxc for the authenticated loader", () => {
    const frag = sanitizeFragment('<img src="mxc://hs/abc">');
    const img = frag.querySelector("img")!;
    expect(img.getAttribute("src")).toBeNull();
    expect(img.getAttribute("data-mxc")).toBe("mxc://hs/abc");
  });
});

describe("link and media rules", () => {
  it.each([
    ["text/html", "application/octet-stream"],
    ["image/svg+xml", "application/octet-stream"],
    [" Image/PNG ; charset=x", "image/png"],
    ["audio/x-m4a", "audio/x-m4a"],
    ["", "application/octet-stream"],
  ])("safeMediaType(%j) = %j", (input, expected) => {
    expect(safeMediaType(input)).toBe(expected);
  });

  it.each([
    ["javascript:alert(1)", null],
    ["//evil.com", null],
    ["ftp://x", null],
    ["http://a.b/c d", "http://a.b/c%20d"],
  ])("safeLink(%j) = %j", (input, expected) => {
    expect(safeLink(input)).toBe(expected);
  });

  it.each([
    ["https://matrix.to/#/@alice%3Ahs.example", "@alice:hs.example"],
    ["https://matrix.to/#/@bob:hs.example:8448?via=x", "@bob:hs.example:8448"],
    ["https://matrix.to/#/@bad name:hs", null],
    ["https://matrix.to/#/!room:hs", null],
    ["https://matrix.to/#/@x:hs<b>", null],
    ["http://matrix.to/#/@a:hs", null],
  ])("permalinkUser(%j) = %j", (input, expected) => {
    expect(permalinkUser(input)).toBe(expected);
  });

  it("safeDecode leaves invalid escapes alone", () => {
    expect(safeDecode("%E0%A4%A")).toBe("%E0%A4%A");
    expect(safeDecode("a%20b")).toBe("a b");
  });
});
