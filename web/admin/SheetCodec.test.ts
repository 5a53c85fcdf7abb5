// The parts of the codec that need no XML parser; reading XLSX runs in Chromium (e2e/sheetCodec.test.ts).
import { describe, expect, test } from "vitest";
import { columnIndex, columnLetters, crc32, normaliseHeader, parseDelimited, readSheetFile, zipStored } from "./SheetCodec";
import { t } from "../shell/i18n";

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

test("crc32 of the standard check string", () => {
  expect(crc32(bytes("123456789"))).toBe(0xcbf43926);
  expect(crc32(new Uint8Array())).toBe(0);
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

test("zipStored writes headers, data and an end record that point at each other", async () => {
  const zip = new Uint8Array(await zipStored([{ name: "a.txt", data: "hi" }, { name: "目录/b.xml", data: "<x/>" }]).arrayBuffer());
  const view = new DataView(zip.buffer);
  const end = zip.length - 22;
  expect(view.getUint32(end, true)).toBe(0x06054b50);
  expect(view.getUint16(end + 10, true)).toBe(2);
  const dir = view.getUint32(end + 16, true);
  expect(dir + view.getUint32(end + 12, true)).toBe(end);
  const second = dir + 46 + 5;
  expect(view.getUint32(second, true)).toBe(0x02014b50);
  expect(view.getUint16(second + 8, true)).toBe(0x0800);
  const local = view.getUint32(second + 42, true);
  expect(view.getUint32(local, true)).toBe(0x04034b50);
  expect(view.getUint32(local + 14, true)).toBe(crc32(bytes("<x/>")));
  const nameLen = view.getUint16(local + 26, true);
  expect(new TextDecoder().decode(zip.subarray(local + 30, local + 30 + nameLen))).toBe("目录/b.xml");
  expect(new TextDecoder().decode(zip.subarray(local + 30 + nameLen, local + 34 + nameLen))).toBe("<x/>");
});
