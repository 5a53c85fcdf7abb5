import { describe, expect, it } from "vitest";
import { compareNames, matchScore, nameGroupLetter, nameInitials, pinyinConverter, setPinyinConverter } from "./names";

// Run in order: the collation fallback first, then the same functions with the converter installed.
describe("names without the pinyin converter", () => {
  it("falls back to the boundary characters for group letters", () => {
    setPinyinConverter(null);
    const cases: Array<[string, string]> = [
      ["座位", "Z"], // sorts after the boundary of Z
      ["阿明", "A"], // between the boundaries of A and B
      ["张三", "Z"],
      ["李四", "L"],
      ["😀 smile", "#"],
      ["@alice", "A"],
      ["  bob", "B"],
      ["42", "#"],
      ["", "#"],
    ];
    for (const [name, letter] of cases) expect(nameGroupLetter(name), name).toBe(letter);
  });

  it("scores plain text only", () => {
    const cases: Array<[string, string[], number]> = [
      ["", ["anything"], 1],
      ["  ", [], 1],
      ["Alice", ["alice"], 100],
      ["ali", ["Alice"], 80],
      ["lic", ["Alice"], 60],
      ["xyz", ["Alice"], 0],
      ["ae", ["Alice"], 20],
      ["zs", ["张三"], 0],
      ["bo", ["", "Alice", "@bob:x"], 60],
    ];
    for (const [q, fields, score] of cases) expect(matchScore(q, ...fields), `${q} ${fields}`).toBe(score);
  });

  it("builds initials from Latin runs and group letters", () => {
    expect(nameInitials(" Tom Lee-2 ")).toBe("TL2");
    expect(nameInitials("张三 Tom")).toBe("ZST");
  });
});

describe("names with the pinyin converter", () => {
  it("scores pinyin prefixes, initials and in-order characters", async () => {
    setPinyinConverter(pinyinConverter(await import("pinyin-pro")));
    const cases: Array<[string, string, number]> = [
      ["wf", "王芳", 50], // initials prefix
      ["wangf", "王芳", 55], // full pinyin prefix
      ["wang fang", "王芳", 55], // spaces are ignored against full pinyin
      ["fang", "王芳", 45], // inside the full pinyin
      ["xm", "张小明", 40], // initials contain the query
      ["zm", "张小明", 0], // first and third initials only: the in-order test looks at the characters
      ["张明", "张小明", 20],
      ["王芳", "王芳", 100],
    ];
    for (const [q, field, score] of cases) expect(matchScore(q, field), `${q} ${field}`).toBe(score);
  });

  it("uses the converter for letters and initials", () => {
    expect(nameGroupLetter("单雄信")).toBe("S"); // surname reading
    expect(nameGroupLetter("座位")).toBe("Z");
    expect(nameInitials("王芳")).toBe("WF");
    expect(nameInitials("Tom")).toBe("T");
  });

  it("orders names by pinyin", () => {
    expect(["张三", "阿明", "李四"].sort(compareNames)).toEqual(["阿明", "李四", "张三"]);
  });
});
