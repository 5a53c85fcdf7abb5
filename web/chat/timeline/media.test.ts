import { describe, expect, test } from "vitest";
import { formatSize, imageBox, safeFileName, waveformBars } from "./media";

describe("message media", () => {
  test.each([
    [1023, "1023 B"],
    [1536, "2 KB"],
    [1_572_864, "1.5 MB"],
  ])("formatSize(%i) is %s", (n, text) => expect(formatSize(n)).toBe(text));

  test("image boxes keep the width limit and clamp the height", () => {
    expect(imageBox({ w: 2000, h: 100 })).toEqual({ width: 240, height: 40, cover: true });
    expect(imageBox({ w: 100, h: 2000 })).toEqual({ width: 100, height: 320, cover: true });
    expect(imageBox({ w: 200 })).toEqual({ width: 240, height: 180, cover: false });
  });

  test("a short waveform still gives 36 bars, reusing values", () => {
    const bars = waveformBars([0, 1024, 512, 0, 0, 0, 0, 0, 0, 2048]);
    expect(bars).toHaveLength(36);
    expect(bars.filter((b) => b === 1)).toHaveLength(7);
    expect(Math.min(...bars)).toBe(0.12);
  });

  test.each([
    ["../../etc/passwd", "_.._etc_passwd"],
    ["a\\b\u0000c\n.txt", "a_bc.txt"],
    ["report\u202egnp.exe", "reportgnp.exe"],
    ["", "file"],
  ])("file name %j is saved as %j", (name, saved) => expect(safeFileName(name)).toBe(saved));
});
