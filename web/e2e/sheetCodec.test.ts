// The spreadsheet codec in Chromium (its XML parser and raw-deflate stream): real workbooks, our own
// template checked by Python's zipfile and openpyxl, and hostile archives that must end in a text.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { constants, createDeflateRaw } from "node:zlib";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launch, type Browser } from "./browser";
import { openpyxlPython, runPython } from "./openpyxl";
import { loadModule } from "./pageBundle";
import { zip, type ZipEntry } from "./zipFixture";

const CORRUPTED = "Excel 文件已损坏";
const NOT_XLSX = "不是有效的 Excel 文件（.xlsx）";
const UNSUPPORTED = "不支持的压缩方式";
const NO_SHEET = "Excel 里没有找到工作表";
const TOO_LARGE = "表格太大，请分成几个文件再导入";
const TEXTS = [CORRUPTED, NOT_XLSX, UNSUPPORTED, NO_SHEET, TOO_LARGE];

let browser: Browser;
let tmp: string;
beforeAll(async () => {
  browser = await launch();
  await loadModule(browser.page, "admin/SheetCodec.ts", "codec");
  tmp = mkdtempSync(join(tmpdir(), "qevo-sheet-"));
}, 60_000);
afterAll(async () => {
  await browser?.close();
  rmSync(tmp, { recursive: true, force: true });
});

// Reads bytes in the page; an error comes back as its message.
async function read(bytes: Buffer, name = "a.xlsx"): Promise<string[][] | string> {
  return browser.page.evaluate(
    async ({ b64, name }) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const codec = (window as never as { codec: typeof import("../admin/SheetCodec") }).codec;
      try {
        return await codec.readSheetFile(new File([bytes], name));
      } catch (e) {
        return e instanceof Error ? e.message : String(e);
      }
    },
    { b64: bytes.toString("base64"), name },
  );
}

// The template the import page offers, written in the page.
async function template(): Promise<Buffer> {
  const b64 = await browser.page.evaluate(async () => {
    const codec = (window as never as { codec: typeof import("../admin/SheetCodec") }).codec;
    const blob = codec.writeXlsx([
      { name: "成员", rows: [["姓名*", "邮箱", "A&B <x> \"q\" 'y'"], ["张三", "=1+1", "a\u0001b\uFFFEc"], ["李四", "li@x.cn", "  "]], widths: [14, 22, 10] },
      { name: "填写说明", rows: [["列", "说明"], ["姓名", "必填"]], widths: [16, 80] },
    ]);
    const bytes = new Uint8Array(await blob.arrayBuffer());
    return btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(""));
  });
  return Buffer.from(b64, "base64");
}

const MAIN = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"';
const sheet = (rows: string) => Buffer.from(`<?xml version="1.0"?><worksheet ${MAIN}><sheetData>${rows}</sheetData></worksheet>`);
const plain = (rows: string, more: ZipEntry[] = []) => zip([{ name: "xl/worksheets/sheet1.xml", data: sheet(rows) }, ...more]);
const ROWS = '<row r="1"><c r="A1" t="inlineStr"><is><t>姓名</t></is></c></row><row r="2"><c r="A2" t="inlineStr"><is><t>张三</t></is></c></row>';

// Raw deflate of `size` zero bytes, made a megabyte at a time.
async function deflatedZeros(size: number): Promise<Buffer> {
  const out: Buffer[] = [];
  const z = createDeflateRaw({ level: constants.Z_BEST_COMPRESSION });
  z.on("data", (b: Buffer) => out.push(b));
  const done = new Promise((resolve) => z.on("end", resolve));
  const mb = Buffer.alloc(1024 * 1024);
  for (let i = 0; i < size / mb.length; i++) if (!z.write(mb)) await new Promise((r) => z.once("drain", r));
  z.end();
  await done;
  return Buffer.concat(out);
}

describe("reading workbooks", () => {
  const rels = (target: string) =>
    Buffer.from(`<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId7" Type="worksheet" Target="${target}"/></Relationships>`);
  const workbook = Buffer.from(
    `<workbook ${MAIN} xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="x" sheetId="1" r:id="rId7"/></sheets></workbook>`,
  );
  const viaRels = (target: string, path: string) =>
    zip([
      { name: "xl/workbook.xml", data: workbook },
      { name: "xl/_rels/workbook.xml.rels", data: rels(target) },
      { name: "xl/worksheets/sheet1.xml", data: sheet('<row><c t="inlineStr"><is><t>wrong sheet</t></is></c></row>') },
      { name: path, data: sheet(ROWS) },
    ]);
  const shared = Buffer.from(`<sst ${MAIN}><si><t>部门</t></si><si><r><t>市场</t></r><r><rPr><b/></rPr><t xml:space="preserve"> 部</t></r></si></sst>`);

  test.each([
    ["a relative Target", viaRels("worksheets/roster.xml", "xl/worksheets/roster.xml"), [["姓名"], ["张三"]]],
    ["an absolute Target", viaRels("/xl/worksheets/a.xml", "xl/worksheets/a.xml"), [["姓名"], ["张三"]]],
    [
      "shared strings with rich runs, booleans, numbers and dates",
      plain('<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c><c t="s"><v>9</v></c></row><row><c t="b"><v>1</v></c><c t="b"><v>0</v></c><c><v>45291</v></c><c t="str"><v> x </v></c></row>', [
        { name: "xl/sharedStrings.xml", data: shared },
      ]),
      [["部门", "市场 部", ""], ["是", "否", "45291", "x"]],
    ],
    [
      "references that skip columns, and ones that count as absent",
      plain('<row r="3"><c r="A3"><v>a</v></c><c r="D3"><v>d</v></c><c><v>e</v></c></row><row r="0"><c r="12"><v>x</v></c><c><v>y</v></c></row><row r="z"><c r="B9"><v>b</v></c></row>'),
      [["a", "", "", "d", "e"], ["x", "y"], ["", "b"]],
    ],
    ["a 60,000-byte archive comment", zip([{ name: "xl/worksheets/sheet1.xml", data: sheet(ROWS) }], { comment: Buffer.alloc(60_000, 0x20) }), [["姓名"], ["张三"]]],
    ["a file named .csv that starts with PK", plain(ROWS), [["姓名"], ["张三"]], "roster.csv"],
  ])("%s", async (_, bytes, rows, name?: string) => {
    expect(await read(bytes, name)).toEqual(rows);
  });

  test("our own template reads back as written", async () => {
    expect(await read(await template())).toEqual([
      ["姓名*", "邮箱", "A&B <x> \"q\" 'y'"],
      ["张三", "=1+1", "abc"],
      ["李四", "li@x.cn", ""],
    ]);
  });
});

describe("hostile files end in a text", () => {
  const many = Array.from({ length: 10_001 }, (_, i) => ({ name: `f${i}`, data: Buffer.alloc(0), method: 0 }));
  const flipped = zip([{ name: "xl/worksheets/sheet1.xml", data: sheet(ROWS), method: 0 }]);
  flipped[100] ^= 0xff;
  const laughs =
    '<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;"><!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">' +
    '<!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;"><!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">]>' +
    `<worksheet ${MAIN}><sheetData><row><c t="inlineStr"><is><t>&lol5;&lol5;&lol5;</t></is></c></row></sheetData></worksheet>`;
  // Well-formed parts padded with white space, each under the cap of one entry.
  const padded = (head: string, tail: string) => Buffer.concat([Buffer.from(head), Buffer.alloc(45 * 1024 * 1024, 0x20), Buffer.from(tail)]);
  const stored = (name: string, data: Buffer, more: Partial<ZipEntry> = {}) => zip([{ name, data, method: 0, ...more }]);
  const offsetPast = plain(ROWS);
  offsetPast.writeUInt32LE(0x7fffffff, offsetPast.length - 22 - 46 - "xl/worksheets/sheet1.xml".length + 42);

  test.each([
    ["a flipped byte (CRC-32 mismatch)", () => flipped, CORRUPTED],
    ['<row r="999999999">', () => plain('<row r="999999999"><c><v>1</v></c></row>'), CORRUPTED],
    ["a column past XFD", () => plain('<row><c r="XFE1"><v>1</v></c></row>'), CORRUPTED],
    ["billion laughs", () => zip([{ name: "xl/worksheets/sheet1.xml", data: Buffer.from(laughs) }]), CORRUPTED],
    ["an XML syntax error", () => plain('<row><c><v>1</c></row>'), CORRUPTED],
    ["over 10,000 entries", () => zip(many), CORRUPTED],
    ["a directory offset past the file", () => zip([{ name: "xl/worksheets/sheet1.xml", data: sheet(ROWS) }], { dirOffset: 1 << 30 }), CORRUPTED],
    ["a local header offset past the file", () => offsetPast, CORRUPTED],
    ["a deflate stream that is not one", () => zip([{ name: "xl/worksheets/sheet1.xml", data: sheet(ROWS), raw: Buffer.from("not deflate at all") }]), CORRUPTED],
    ["ZIP64 marks", () => zip([{ name: "xl/worksheets/sheet1.xml", data: sheet(ROWS) }], { count: 0xffff }), UNSUPPORTED],
    ["an encrypted entry", () => stored("xl/worksheets/sheet1.xml", sheet(ROWS), { flags: 1 }), UNSUPPORTED],
    ["another compression method", () => stored("xl/worksheets/sheet1.xml", sheet(ROWS), { method: 12 }), UNSUPPORTED],
    ["an end record further back than a comment can reach", () => zip([{ name: "xl/worksheets/sheet1.xml", data: sheet(ROWS) }], { trailing: 65_600 }), NOT_XLSX],
    ["no worksheet", () => zip([{ name: "docProps/app.xml", data: Buffer.from("<x/>") }]), NO_SHEET],
    [
      "parts that together inflate past 128 MiB",
      () =>
        zip([
          { name: "xl/sharedStrings.xml", data: padded(`<sst ${MAIN}>`, "</sst>") },
          { name: "xl/workbook.xml", data: padded(`<workbook ${MAIN} xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet r:id="rId1"/></sheets>`, "</workbook>") },
          { name: "xl/_rels/workbook.xml.rels", data: padded('<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/>', "</Relationships>") },
          { name: "xl/worksheets/sheet1.xml", data: sheet(ROWS) },
        ]),
      TOO_LARGE,
    ],
  ])("%s", async (_, make, text) => {
    expect(await read(make())).toBe(text);
  });

  test("a bomb far past the cap is stopped while inflating", async () => {
    const bomb = zip([{ name: "xl/worksheets/sheet1.xml", data: Buffer.alloc(0), raw: await deflatedZeros(256 * 1024 * 1024) }]);
    expect(await read(bomb)).toBe(TOO_LARGE);
  }, 120_000);

  test("seeded random flips and cuts end in a table or one of the texts", async () => {
    const bases = [await template(), plain(ROWS, [{ name: "xl/sharedStrings.xml", data: Buffer.from(`<sst ${MAIN}><si><t>a</t></si></sst>`) }])];
    let seed = 1234;
    const rnd = (n: number) => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n);
    for (let round = 0; round < 150; round++) {
      const base = bases[round % bases.length]!;
      let bytes = Buffer.from(base);
      if (round % 3 === 0) bytes = bytes.subarray(0, rnd(bytes.length));
      else for (let k = 0, flips = 1 + rnd(4); k < flips; k++) bytes[rnd(bytes.length)] ^= 1 << rnd(8);
      const got = await read(bytes);
      if (typeof got === "string") expect(TEXTS, `round ${round}`).toContain(got);
      else expect(Array.isArray(got)).toBe(true);
    }
  }, 120_000);
});

describe("against Python's zipfile and openpyxl", () => {
  let py = "";
  beforeAll(async () => {
    py = await openpyxlPython();
  });

  test("our template passes zipfile and opens in openpyxl with row 1 bold and frozen at A2", async () => {
    const file = join(tmp, "template.xlsx");
    writeFileSync(file, await template());
    const out = await runPython(
      py,
      `import json, sys, zipfile, openpyxl
path = json.loads(sys.argv[1])
z = zipfile.ZipFile(path)
assert z.testzip() is None
wb = openpyxl.load_workbook(path)
ws = wb.worksheets[0]
print(json.dumps({"names": z.namelist(), "sheets": wb.sheetnames, "freeze": ws.freeze_panes,
  "bold": [c.font.b for c in ws[1]], "body_bold": [c.font.b for c in ws[2]],
  "rows": [[c.value for c in r] for r in ws.iter_rows()], "width": ws.column_dimensions["B"].width,
  "formulas": [c.data_type for c in ws[2]]}))`,
      file,
    );
    const got = JSON.parse(out);
    expect(got.names).toEqual(["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"]);
    expect(got.sheets).toEqual(["成员", "填写说明"]);
    expect(got.freeze).toBe("A2");
    expect(got.bold).toEqual([true, true, true]);
    expect(got.body_bold).toEqual([false, false, false]);
    expect(got.rows[1]).toEqual(["张三", "=1+1", "abc"]);
    // A cell starting with "=" stays text, never a formula.
    expect(got.formulas).toEqual(["s", "s", "s"]);
    expect(got.width).toBe(22);
  });

  test("workbooks openpyxl writes read right", async () => {
    const file = join(tmp, "openpyxl.xlsx");
    await runPython(
      py,
      `import json, sys, datetime, zipfile, openpyxl
from openpyxl.cell.rich_text import CellRichText, TextBlock
from openpyxl.cell.text import InlineFont
path = json.loads(sys.argv[1])
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "人员"
ws.append(["姓名", "在职", "入职", "工号"])
ws.append([CellRichText(["王", TextBlock(InlineFont(b=True), "五")]), True, datetime.date(2024, 1, 2), 7])
ws.append(["  赵六 ", False, None, 3.5])
wb.save(path)
with zipfile.ZipFile(path, "a") as z:
    z.comment = b"c" * 60000`,
      file,
    );
    expect(await read(readFileSync(file))).toEqual([
      ["姓名", "在职", "入职", "工号"],
      ["王五", "是", "45293", "7"],
      ["赵六", "否", "", "3.5"],
    ]);
  });
});
