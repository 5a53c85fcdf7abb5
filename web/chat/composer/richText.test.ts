// @vitest-environment happy-dom
import { describe, expect, test, vi } from "vitest";
import { htmlFragment, plainTextFragment } from "./richText";

const html = (frag: DocumentFragment) => {
  const div = document.createElement("div");
  div.append(frag);
  return div;
};

describe("message text", () => {
  test("plain text links are elements with checked addresses; markup in the text stays text", () => {
    const div = html(plainTextFragment('see https://a.example/x?y=1"><img src=x onerror=alert(1)> and http://b.example'));
    const links = [...div.querySelectorAll("a")];
    expect(links.map((a) => a.getAttribute("href"))).toEqual(['https://a.example/x?y=1%22%3E', "http://b.example/"]);
    expect(links.every((a) => a.rel === "noopener noreferrer" && a.target === "_blank")).toBe(true);
    expect(div.querySelector("img")).toBeNull();
    expect(div.textContent).toContain("<img src=x onerror=alert(1)>");
  });

  test("an unparseable address stays text", () => {
    const div = html(plainTextFragment("go http://[bad"));
    expect(div.querySelector("a")).toBeNull();
    expect(div.textContent).toBe("go http://[bad");
  });

  test("a matrix.to link to the user becomes a strong chip; pre blocks get a copy button", () => {
    const copied = vi.fn();
    const div = html(
      htmlFragment('<p>hi <a href="https://matrix.to/#/@me:hs.test">me</a> <a href="https://matrix.to/#/@bo:hs.test">x</a></p><pre><code>a=1</code></pre>', {
        me: "@me:hs.test",
        nameOf: (id) => (id === "@me:hs.test" ? "我自己" : "Bo"),
        resolveImage: () => undefined,
        copied,
      }),
    );
    expect(div.querySelector("a")).toBeNull();
    const chips = [...div.querySelectorAll(".mention-chip")].map((c) => [c.textContent, c.classList.contains("mention-me")]);
    expect(chips).toEqual([["@我自己", true], ["@Bo", false]]);
    (div.querySelector(".code-copy") as HTMLButtonElement).click();
    expect(copied).toHaveBeenCalledWith("a=1");
  });
});
