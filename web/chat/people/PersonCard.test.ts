import { describe, expect, test } from "vitest";
import { cardPlacement, mailHref, telHref } from "./PersonCard";

describe("person card", () => {
  const win = { w: 1280, h: 800 };
  const size = { w: 320, h: 300 };
  test.each([
    [{ x: 100, y: 200 }, { left: 112, top: 160 }],
    [{ x: 1276, y: 796 }, { left: 1280 - 320 - 8, top: 800 - 300 - 8 }],
    [{ x: -50, y: 10 }, { left: 8, top: 8 }],
  ])("placed beside %j, 8 px inside the window", (at, want) => {
    expect(cardPlacement(at, size, win)).toEqual(want);
  });

  test("phone and mail links", () => {
    expect(telHref("+86 138-0000 0000")).toBe("tel:+8613800000000");
    expect(telHref("(010) 6552-1234 ext. 9")).toBe("tel:01065521234" + "9");
    expect(mailHref("a+b@x.cn?cc=evil@y")).toBe("mailto:a%2Bb%40x.cn%3Fcc%3Devil%40y");
  });
});
