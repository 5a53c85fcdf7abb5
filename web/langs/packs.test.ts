// @vitest-environment node
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { checkPack, compareKeys, faultReport, readPack, type Fault } from "./check";
import { extract, extractFile, type Extracted, type TextUse } from "./extract";

const web = join(import.meta.dirname, "..");
const locales = join(import.meta.dirname, "locales");

describe("the front end's texts", () => {
  const extracted = extract(web);

  it("are all literal pairs or come from marked tables", () => {
    if (extracted.faults.length) expect.fail(`${extracted.faults.length} texts cannot be read:\n${extracted.faults.join("\n")}`);
    expect(extracted.texts.get("席位只剩 {left} 个，选中了 {n} 人")?.[0]?.en).toBe("Only {left} seat(s) left, but {n} people are selected");
  });

  // A pack lands when its file exists; from then on it must hold every text under every rule.
  it("are kept by every landed pack", () => {
    const files = existsSync(locales) ? readdirSync(locales).filter((f) => f.endsWith(".ts")) : [];
    const faults = files.flatMap((f) => checkPack(f.replace(/\.ts$/, ""), readPack(f, readFileSync(join(locales, f), "utf8")), extracted.texts));
    if (faults.length) expect.fail(`${faults.length} faults in the language packs:\n${faultReport(faults)}`);
  });
});

describe("reading texts", () => {
  it("reads literal calls, marked tables and marked calls, and names every other call", () => {
    const into: Extracted = { texts: new Map(), faults: [] };
    const source = `
const a = t("打开", "Open") + tx("共 {n} " + "人", \`{n} people\`, {});
// text-pairs
const STATUS = { done: ["green", "已完成", "Done"], wait: { zh: "等待", en: "Waiting" }, more: pick("更多", "More"), "知道了": "Got it" };
const shown = t(...STATUS.done); // text-pairs
const bad = t(name, "Name");
// text-pairs
const half = ["缺英文", other];
`;
    extractFile("/src/x.ts", source, into, "/src");
    const texts = Object.fromEntries([...into.texts].map(([zh, uses]) => [zh, uses.map((u: TextUse) => `${u.en} @${u.site}`)]));
    expect(texts).toEqual({
      打开: ["Open @x.ts:2"],
      "共 {n} 人": ["{n} people @x.ts:2"],
      已完成: ["Done @x.ts:4"],
      等待: ["Waiting @x.ts:4"],
      更多: ["More @x.ts:4"],
      知道了: ["Got it @x.ts:4"],
    });
    expect(into.faults).toEqual([
      "x.ts:6: t() whose texts are neither literals nor from a marked table",
      "x.ts:8: Chinese text in a marked table without its English beside it",
    ]);
  });
  it("fails marked calls whose table is not marked, and keys without Chinese", () => {
    const into: Extracted = { texts: new Map(), faults: [] };
    const source = `
const ROWS = [["一", "One"]];
const row = t(...ROWS[0]); // text-pairs
const rows = ROWS.map(([zh, en]) => t(zh, en)); // text-pairs
const local = () => { const pair = ROWS[1]; return t(pair[0], pair[1]); }; // text-pairs
// text-pairs
const OK = { a: ["好", "Good"] };
const fine = OK.a ? t(...OK.a) : t(...([code, code] as const)); // text-pairs
const helper = (zh: string, en: string) => t(zh, en); // text-pairs
const english = t("OK", "OK") + t("，", ", ");
`;
    extractFile("/src/y.ts", source, into, "/src");
    expect([...into.texts.keys()]).toEqual(["好", "OK", "，"]);
    expect(into.faults).toEqual([
      "y.ts:3: t() marked as reading a table, but its table (line 2) is not marked",
      "y.ts:4: t() marked as reading a table, but its table (line 2) is not marked",
      "y.ts:5: t() marked as reading a table, but its table (line 2) is not marked",
      'y.ts:10: t() whose key "OK" has no Chinese in it',
    ]);
  });
});

describe("checking a pack", () => {
  const uses = (...en: string[]) => en.map((e) => ({ en: e, site: "x.ts:1" }));
  const texts = new Map<string, TextUse[]>([
    ["{n} 条未读", uses("{n} unread")],
    ["个", uses("chats")],
    ["修改｜时间", uses("Modified")],
    ["打开 Qevo", uses("Open Qevo")],
    ["设置", uses("Settings")],
    ["转入「我的网盘」", uses("Moved to “我的网盘”")],
    ["站｜徽标", uses("SITE")],
    ["收藏", uses("Favorites")],
  ]);
  const good: Record<string, Record<string, string>> = {
    ja: { "{n} 条未读": "未読 {n} 件", 个: "件", "修改｜时间": "更新日時", "打开 Qevo": "Qevo を開く", 设置: "設定", "转入「我的网盘」": "「我的网盘」に移動", "站｜徽标": "サイト", 收藏: "お気に入り" },
    ko: { "{n} 条未读": "읽지 않음 {n}개", 个: "개", "修改｜时间": "수정 시간", "打开 Qevo": "Qevo 열기", 设置: "설정", "转入「我的网盘」": "“我的网盘”(으)로 이동", "站｜徽标": "사이트", 收藏: "즐겨찾기" },
    de: { "{n} 条未读": "{n} ungelesen", 个: "", "修改｜时间": "Geändert", "打开 Qevo": "Qevo öffnen", 设置: "Einstellungen", "转入「我的网盘」": "Nach „我的网盘“ verschoben", "站｜徽标": "WEB", 收藏: "Lieblings\u00adstücke" },
    "zh-Hant": { "{n} 条未读": "{n} 則未讀", 个: "個", "修改｜时间": "修改時間", "打开 Qevo": "開啟 Qevo", 设置: "設定", "转入「我的网盘」": "移入「我的网盘」", "站｜徽标": "站", 收藏: "收藏" },
    fr: { "{n} 条未读": "{n} non lus", 个: "", "修改｜时间": "Modifié", "打开 Qevo": "Ouvrir Qevo", 设置: "Paramètres", "转入「我的网盘」": "Déplacé vers « 我的网盘 »", "站｜徽标": "SITE", 收藏: "Favoris" },
  };
  const entries = (pack: Record<string, string>) =>
    Object.keys(pack)
      .sort(compareKeys)
      .map((key, i) => ({ key, value: pack[key]!, line: i + 1 }));

  it("passes packs that keep every rule", () => {
    expect(Object.entries(good).flatMap(([lang, pack]) => checkPack(lang, entries(pack), texts))).toEqual([]);
  });

  it.each<[string, string, Record<string, string | undefined>, string]>([
    ["ja", "a placeholder renamed", { "{n} 条未读": "未読 {count} 件" }, "placeholders {count} instead of {n}"],
    ["ko", "a placeholder dropped", { "{n} 条未读": "읽지 않음" }, "placeholders {} instead of {n}"],
    ["ko", "the note shown", { "修改｜时间": "수정｜시간" }, 'value shows the note bar "｜"'],
    ["de", "an empty text", { 设置: "" }, "empty value"],
    ["ko", "a counter left empty", { 个: "" }, "empty counter"],
    ["de", "a counter kept where German has none", { 个: "Chats" }, 'must read "", not "Chats"'],
    ["ja", "a telling row worded otherwise", { "修改｜时间": "変更日時" }, 'must read "更新日時", not "変更日時"'],
    ["zh-Hant", "the note kept in the conversion", { "修改｜时间": "修改" }, 'must read "修改時間", not "修改"'],
    ["de", "the product name lost", { "打开 Qevo": "App öffnen" }, 'value does not name "Qevo"'],
    ["ko", "Han characters in Korean", { 设置: "設定" }, "Han characters in the value"],
    ["ja", "a simplified form in Japanese", { 设置: "设定" }, "Simplified characters 设"],
    ["zh-Hant", "a Japanese form that is not Taiwan usage", { "{n} 条未读": "{n} 条未讀" }, "Simplified characters 条"],
    ["fr", "English quotes in French", { "转入「我的网盘」": "Déplacé vers “我的网盘”" }, "quotes other than « »"],
    ["de", "a badge of five letters", { "站｜徽标": "SEITE" }, "badge of 5 letters, more than 4"],
    ["de", "a rail label with a word too wide for the rail", { 收藏: "Lieblingsstücke" }, "rail label runs 92 px without a break, more than 60"],
    ["ko", "a text missing", { 设置: undefined }, "missing"],
    ["ja", "a text the front end does not have", { 旧文字: "古い" }, "not a text of the front end"],
  ])("in %s finds %s", (lang, _what, change, fault) => {
    const pack: Record<string, string> = { ...good[lang]! };
    for (const [k, v] of Object.entries(change)) {
      if (v === undefined) delete pack[k];
      else pack[k] = v;
    }
    const faults = checkPack(lang, entries(pack), texts);
    expect(faults).toEqual([{ lang, key: Object.keys(change)[0]!, fault } satisfies Fault]);
  });

  it("reads a pack module's entries in file order and finds repeats and disorder", () => {
    const file = `// glossary\nconst pack: Record<string, string> = {\n  "设置": "設定",\n  "个": "件",\n  "设置": "設定",\n};\nexport default pack;\n`;
    const read = readPack("ja.ts", file);
    expect(read.map((e) => [e.key, e.line])).toEqual([["设置", 3], ["个", 4], ["设置", 5]]);
    expect(faultReport(checkPack("ja", read, new Map([["设置", uses("Settings")], ["个", uses("chats")]])))).toBe(
      'ja\t"个"\tout of order: comes after "设置" (line 4)\nja\t"设置"\tgiven twice (line 5)',
    );
  });
});
