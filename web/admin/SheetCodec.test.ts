// The parts of the codec that need no XML parser (sheets without workbook parts read here; real
// workbooks and hostile archives run in Chromium, e2e/sheetCodec.test.ts).
import { describe, expect, test } from "vitest";
import { columnIndex, columnLetters, normaliseHeader, parseDelimited, readSheetFile } from "./SheetCodec";
import { t } from "../shell/i18n";
import { deflateRawSync } from "node:zlib";
import { zip } from "../e2e/zipFixture";

const bytes = (text: string) => new TextEncoder().encode(text);

describe("parseDelimited", () => {
  test.each([
    ["comma wins a tie with tabs", "a\tb,c\n1\t2,3", [["a\tb", "c"], ["1\t2", "3"]]],
    ["tabs outnumbering commas", "a\tb\tc,d\n1\t2\t3", [["a", "b", "c,d"], ["1", "2", "3"]]],
    ["quotes, doubled quotes, a quote inside a field", 'a,"b,c","d""e"\nx"y,z', [["a", "b,c", 'd"e'], ['x"y', "z"]]],
    ["line breaks inside quotes and CRLF as one break", '"a\r\nb",c\r\n1,2\r\n', [["a\r\nb", "c"], ["1", "2"]]],
    ["a lone CR ends the row", "a,b\r1,2", [["a", "b"], ["1", "2"]]],
    ["byte order mark and blank rows dropped", "\uFEFFname\n\n , \n  x  \n", [["name"], ["  x  "]]],
    ["last row without a break", "a,b\n1,", [["a", "b"], ["1", ""]]],
  ])("%s", (_, text, rows) => {
    expect(parseDelimited(text)).toEqual(rows);
  });
});

describe("readSheetFile", () => {
  test.each([
    ["a GBK CSV", "roster.csv", new Uint8Array([0xd0, 0xd5, 0xc3, 0xfb, 0x2c, 0xd3, 0xca, 0xcf, 0xe4]), [["姓名", "邮箱"]]],
    ["a UTF-8 CSV with a byte order mark", "a.csv", bytes("\uFEFF姓名,邮箱\n张三,z@x.cn"), [["姓名", "邮箱"], ["张三", "z@x.cn"]]],
  ])("%s", async (_, name, data, rows) => {
    expect(await readSheetFile(new File([data as BlobPart], name))).toEqual(rows);
  });

  test.each([
    ["old .xls", "ROSTER.XLS", bytes("\xD0\xCF"), t("不支持旧版 .xls，请在 Excel 里另存为 .xlsx 或 CSV", "Old .xls isn’t supported. Save as .xlsx or CSV in Excel")],
    [".xlsx that is not a ZIP", "a.xlsx", bytes("姓名,邮箱"), t("不是有效的 Excel 文件（.xlsx）", "Not a valid Excel file (.xlsx)")],
    ["over 20 MB", "a.csv", new Uint8Array(20 * 1024 * 1024 + 1), t("表格太大（最多 20 MB）", "The sheet is too large (20 MB at most)")],
  ])("refuses %s", async (_, name, data, text) => {
    await expect(readSheetFile(new File([data as BlobPart], name))).rejects.toThrow(text);
  });
});

test("column letters and indexes are inverse, references without letters give -1", () => {
  for (const [index, letters] of [[0, "A"], [25, "Z"], [26, "AA"], [701, "ZZ"], [702, "AAA"], [16383, "XFD"]] as const) {
    expect(columnLetters(index)).toBe(letters);
    expect(columnIndex(letters + "12")).toBe(index);
  }
  expect(columnIndex("12")).toBe(-1);
  expect(columnIndex("a1")).toBe(-1);
});

test.each([
  ["姓名（必填）", "姓名"],
  ["Name *", "name"],
  ["name", "name"],
  ["A B (x)", "a"],
  ["部门＊（多个用 ; 分隔）", "部门"],
])("header %s is recognised as %s", (header, key) => {
  expect(normaliseHeader(header)).toBe(key);
});

describe("the bounds of what the directory service takes, just inside and just outside", () => {
  const MAIN = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"';
  const sheetXml = (rows: string, tail = "") => Buffer.from(`<worksheet ${MAIN}><sheetData>${rows}</sheetData>${tail}</worksheet>`);
  const xlsx = (rows: string, shared?: string) =>
    zip([{ name: "xl/worksheets/sheet1.xml", data: sheetXml(rows) }, ...(shared ? [{ name: "xl/sharedStrings.xml", data: Buffer.from(`<sst ${MAIN}>${shared}</sst>`) }] : [])]);
  const inline = (ref: string, text: string) => `<c r="${ref}" t="inlineStr"><is><t>${text}</t></is></c>`;
  const repeat = (n: number, text: string) => Array.from({ length: n }, () => text).join("");
  // A well-formed sheet part of exactly `size` bytes: one cell, then a comment for the rest. A part
  // that hides its size is only caught while it is inflated.
  const sized = (size: number, hidden = false) => {
    const head = sheetXml(`<row>${inline("A1", "名")}</row>`, "<!--");
    const data = Buffer.concat([head, Buffer.alloc(size - head.length - 3 - "</worksheet>".length, 0x20), Buffer.from("--></worksheet>")]);
    return zip([{ name: "xl/worksheets/sheet1.xml", data: hidden ? Buffer.alloc(0) : data, raw: hidden ? deflateRawSync(data) : undefined }]);
  };
  const long = "长".repeat(2_000);
  // One shared text of 2,000 characters named by every cell, 200 cells a row.
  const named = (cells: number) => xlsx(repeat(Math.floor(cells / 200), `<row>${repeat(200, '<c t="s"><v>0</v></c>')}</row>`) + `<row>${repeat(cells % 200, '<c t="s"><v>0</v></c>')}</row>`, `<si><t>${long}</t></si>`);

  const TOO_LARGE = t("表格太大，请分成几个文件再导入", "The sheet is too large. Split it into several files and import them one at a time");
  const TOO_MANY_ROWS = t("表格最多 20,000 行（不含表头），请分成几个文件再导入", "A sheet can have at most 20,000 rows besides the header. Split it into several files");
  const tooWide = (row: number) => t("第 {row} 行超过 200 列", "Row {row} has more than 200 columns", { row });
  const tooLong = (cell: string) => t("单元格 {cell} 超过 2,000 个字", "Cell {cell} is longer than 2,000 characters", { cell });

  // What a read gives, in short: the row count and the widths of the first and last rows, or the text.
  const shape = async (name: string, data: Uint8Array | string) => {
    try {
      const rows = await readSheetFile(new File([typeof data === "string" ? data : (data as BlobPart)], name));
      return { rows: rows.length, first: rows[0]!.length, last: rows.at(-1)!.length };
    } catch (e) {
      return (e as Error).message;
    }
  };

  test.each<[string, string, () => Uint8Array | string, unknown]>([
    ["a filled cell in column 200 (GR)", "a.xlsx", () => xlsx(`<row>${inline("A1", "名")}${inline("GR1", "x")}</row>`), { rows: 1, first: 200, last: 200 }],
    ["a filled cell in column 201 (GS)", "a.xlsx", () => xlsx(`<row r="3">${inline("A3", "名")}${inline("GS3", "x")}</row>`), tooWide(3)],
    ["a filled cell in the last column (XFD)", "a.xlsx", () => xlsx(`<row r="2">${inline("XFD2", "x")}</row>`), tooWide(2)],
    ["blank cells out to XFD, kept short", "a.xlsx", () => xlsx(repeat(3, `<row>${inline("A1", "名")}<c r="XFD1" s="1"/><c r="XFC1"><v> </v></c></row>`)), { rows: 3, first: 1, last: 1 }],
    ["200 CSV fields", "a.csv", () => repeat(199, "a,") + "a", { rows: 1, first: 200, last: 200 }],
    ["201 CSV fields", "a.csv", () => "名\n" + repeat(200, "a,") + "a", tooWide(2)],
    ["a CSV header of a million commas", "a.csv", () => "名" + ",".repeat(1_000_000) + "\n1", { rows: 2, first: 200, last: 1 }],
    ["a header and 20,000 rows", "a.csv", () => repeat(20_001, "a\n"), { rows: 20_001, first: 1, last: 1 }],
    ["a header and 20,001 rows", "a.csv", () => repeat(20_002, "a\n"), TOO_MANY_ROWS],
    ["a header and 20,000 rows among blank ones", "a.xlsx", () => xlsx(repeat(20_001, `<row>${inline("A1", "a")}</row><row><c><v> </v></c></row>`)), { rows: 20_001, first: 1, last: 1 }],
    ["a header and 20,001 rows", "a.xlsx", () => xlsx(repeat(20_002, `<row>${inline("A1", "a")}</row>`)), TOO_MANY_ROWS],
    ["2,000 characters in a cell", "a.csv", () => `名,部门\n张,${long}`, { rows: 2, first: 2, last: 2 }],
    ["2,001 characters in a cell", "a.csv", () => `名,部门\n张,${long}长`, tooLong("B2")],
    ["2,000 characters in a cell, trimmed", "a.xlsx", () => xlsx(`<row>${inline("A1", "名")}</row><row>${inline("C2", ` ${long} `)}</row>`), { rows: 2, first: 1, last: 3 }],
    ["2,001 characters in a cell", "a.xlsx", () => xlsx(`<row>${inline("A1", "名")}</row><row r="7">${inline("C7", long + "长")}</row>`), tooLong("C7")],
    // The table must stay small enough to be sent at all (it is held by reference here, not copied).
    ["one long shared text in 33,554 cells", "a.xlsx", () => named(33_554), { rows: 168, first: 200, last: 154 }],
    ["one long shared text in 33,555 cells", "a.xlsx", () => named(33_555), TOO_LARGE],
    ["a sheet part of 64 MiB", "a.xlsx", () => sized(64 * 1024 * 1024), { rows: 1, first: 1, last: 1 }],
    ["a sheet part of 64 MiB and a byte", "a.xlsx", () => sized(64 * 1024 * 1024 + 1), TOO_LARGE],
    ["a sheet part of 64 MiB and a byte that says it holds nothing", "a.xlsx", () => sized(64 * 1024 * 1024 + 1, true), TOO_LARGE],
  ])(
    "%s in %s",
    async (_, name, make, want) => {
      expect(await shape(name, make())).toEqual(want);
    },
    // A sheet part of 64 MiB takes a few seconds to write and read on a busy machine.
    60_000,
  );
});
