import { describe, expect, it } from "vitest";
import { compareNames, fieldKey, keyScore, matchScore, nameGroupLetter, nameInitials, nameQuery, pinyinConverter, SearchIndex, setPinyinConverter } from "./names";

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

const NAMES = ["王伟", "王芳", "汪洋", "张伟", "张小明", "Wang Li", "Anna", "wanda", "李娜"];
const searchIndex = () => new SearchIndex(NAMES, (name) => fieldKey(name)!, keyScore);
const searched = (index: ReturnType<typeof searchIndex>, q: string) => index.search(nameQuery(q)!).map((x) => `${x.item}:${x.score}`);
const scanned = (q: string) => NAMES.filter((name) => matchScore(q, name) > 0).map((name) => `${name}:${matchScore(q, name)}`);

describe("names without the pinyin converter", () => {
  it("prepares an index that is out of date once the converter arrives", async () => {
    setPinyinConverter(null);
    const index = searchIndex();
    expect(searched(index, "wf")).toEqual([]);
    setPinyinConverter(pinyinConverter(await import("pinyin-pro")));
    expect(index.current).toBe(false);
    expect(searched(searchIndex(), "wf")).toEqual(["王芳:50"]);
  });
});

describe("names with the pinyin converter", () => {
  // Each list is typed into one index in turn; every step must find what a scan of all names finds.
  it.each([
    [["a", "an"]], // one letter is not looked for inside the pinyin, two are: 王伟 and 张伟 only match the second
    [["w", "wa", "wan", "wang", "wangw", "wangwei"]],
    [["wang", "wang ", "wang w", "wang wei"]],
    [["wa", "wan", "wa", "w"]],
    [["zh", "zha", "zhang", "li", "lina"]],
    [["王", "王伟", "张", "张小"]],
    [["Wa", "WANG", "wang l"]],
  ])("%j gives what a full scan gives", async (queries) => {
    setPinyinConverter(pinyinConverter(await import("pinyin-pro")));
    const index = searchIndex();
    for (const q of queries) expect(searched(index, q), q).toEqual(scanned(q));
  });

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
