// Reads the spreadsheets admins upload (XLSX, CSV, tab-separated) and writes the structure template,
// over our own ZIP reader and writer (zipArchive.ts): the platform gives the XML parser (for the small
// parts) and the text decoders, nothing else.
import { t } from "../shell/i18n";
import { XmlError, scanXml, type XmlEvents } from "./xmlScan";
import { MAX_ENTRY_BYTES, ZipError, openZip, zipStored, type ZipFault, type ZipReader } from "./zipArchive";

export type SheetTable = string[][];

export interface SheetSpec {
  name: string;
  rows: string[][];
  widths: number[];
}

export const XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Limits for files nobody made by hand: they bound memory and time, never a real roster.
const MAX_FILE = 20 * 1024 * 1024;
const MAX_ROWS = 1_048_576;
const MAX_COLUMNS = 16_384;

// What the directory service takes in one preview (a header and 20,000 rows, 200 cells a row, 2,000
// characters a cell). A table past them is refused while it is read, before it is built.
export const MAX_TABLE_ROWS = 20_001;
export const MAX_ROW_CELLS = 200;
export const MAX_CELL_CHARS = 2_000;
// Shared strings let a small sheet name one long text in every cell; the table stays as small as a
// sheet part could spell out, so it can always be sent.
const MAX_TABLE_CHARS = MAX_ENTRY_BYTES;

/** A failure of reading a sheet, with a text for the admin. */
export class SheetError extends Error {}

const corrupted = () => new SheetError(t("Excel 文件已损坏", "The Excel file is corrupted"));
const notXlsx = () => new SheetError(t("不是有效的 Excel 文件（.xlsx）", "Not a valid Excel file (.xlsx)"));
const unsupported = () => new SheetError(t("不支持的压缩方式", "Unsupported compression method"));
const tooLarge = () => new SheetError(t("表格太大，请分成几个文件再导入", "The sheet is too large. Split it into several files and import them one at a time"));
const tooManyRows = () => new SheetError(t("表格最多 20,000 行（不含表头），请分成几个文件再导入", "A sheet can have at most 20,000 rows besides the header. Split it into several files"));
const tooWide = (row: number) => new SheetError(t("第 {row} 行超过 200 列", "Row {row} has more than 200 columns", { row }));
const tooLong = (column: number, row: number) =>
  new SheetError(t("单元格 {cell} 超过 2,000 个字", "Cell {cell} is longer than 2,000 characters", { cell: columnLetters(column) + row }));
const ZIP_FAULTS: Record<ZipFault, () => SheetError> = {
  notZip: notXlsx,
  corrupted,
  unsupported,
  tooLarge,
  noInflate: () => new SheetError(t("当前浏览器不支持读取 Excel，请另存为 CSV 再上传", "This browser can’t read Excel. Save as CSV and upload again")),
};

export async function readSheetFile(file: File): Promise<SheetTable> {
  if (file.size > MAX_FILE) throw new SheetError(t("表格太大（最多 20 MB）", "The sheet is too large (20 MB at most)"));
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (bytes[0] === 0x50 && bytes[1] === 0x4b) return readXlsx(bytes);
  const name = file.name.toLowerCase();
  if (name.endsWith(".xls")) throw new SheetError(t("不支持旧版 .xls，请在 Excel 里另存为 .xlsx 或 CSV", "Old .xls isn’t supported. Save as .xlsx or CSV in Excel"));
  // Without the signature nothing inside could be read; decoding it as text would show noise.
  if (name.endsWith(".xlsx")) throw notXlsx();
  let text = new TextDecoder("utf-8").decode(bytes);
  if (text.includes("\uFFFD")) {
    try {
      text = new TextDecoder("gbk").decode(bytes);
    } catch {
      // No GBK decoder: the UTF-8 text is the best there is.
    }
  }
  return parseDelimited(text);
}

const blank = (row: string[]) => row.every((cell) => cell.trim() === "");

export function parseDelimited(text: string): SheetTable {
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  const lineEnd = text.indexOf("\n");
  const first = (lineEnd < 0 ? text : text.slice(0, lineEnd)).replace(/\r$/, "");
  let tabs = 0;
  let commas = 0;
  for (const ch of first) {
    if (ch === "\t") tabs++;
    else if (ch === ",") commas++;
  }
  const delimiter = tabs > commas ? "\t" : ",";
  const rows: SheetTable = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  // The record's number, as a spreadsheet program shows it, for the texts below.
  let line = 1;
  // Past the cells the service takes, blank fields are dropped and others refused.
  const endField = () => {
    if (row.length < MAX_ROW_CELLS) {
      if (field.length > MAX_CELL_CHARS) throw tooLong(row.length, line);
      row.push(field);
    } else if (field.trim() !== "") throw tooWide(line);
    field = "";
  };
  const endRow = () => {
    endField();
    if (!blank(row)) {
      if (rows.length === MAX_TABLE_ROWS) throw tooManyRows();
      rows.push(row);
    }
    row = [];
    line++;
  };
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if (quoted) {
      if (ch === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i++;
        } else quoted = false;
      } else field += ch;
    } else if (ch === '"' && field === "") quoted = true;
    else if (ch === delimiter) endField();
    else if (ch === "\n" || ch === "\r") {
      endRow();
      if (ch === "\r" && text[i + 1] === "\n") i++;
    } else field += ch;
  }
  if (field !== "" || row.length > 0) endRow();
  return rows;
}

function parseXml(text: string): Document {
  // Entity definitions are the only way a small part grows without bound in the parser.
  if (/<!DOCTYPE/i.test(text)) throw corrupted();
  const doc = new DOMParser().parseFromString(text, "application/xml");
  if (doc.getElementsByTagName("parsererror").length > 0) throw corrupted();
  return doc;
}

const byName = (root: Document | Element, name: string) => root.getElementsByTagNameNS("*", name);

const RELATIONSHIPS_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

async function sheetPath(zip: ZipReader): Promise<string> {
  const fallback = "xl/worksheets/sheet1.xml";
  if (!zip.has("xl/workbook.xml") || !zip.has("xl/_rels/workbook.xml.rels")) return fallback;
  const workbook = parseXml((await zip.text("xl/workbook.xml"))!);
  const sheet = byName(workbook, "sheet")[0];
  const id = sheet?.getAttribute("r:id") ?? sheet?.getAttributeNS(RELATIONSHIPS_NS, "id");
  if (!id) return fallback;
  const rels = parseXml((await zip.text("xl/_rels/workbook.xml.rels"))!);
  const rel = Array.from(byName(rels, "Relationship")).find((el) => el.getAttribute("Id") === id);
  const target = rel?.getAttribute("Target");
  if (!target) return fallback;
  return target.startsWith("/") ? target.slice(1) : "xl/" + target.replace(/^\.\//, "");
}

/** The row number of an r attribute, or null when it is absent or not a positive whole number. */
function rowNumber(value: string | null): number | null {
  if (!value || !/^\d+$/.test(value)) return null;
  const n = Number(value);
  return n >= 1 ? n : null;
}

// The big parts go through the scanner; what it refuses is a damaged file.
function scan(xml: string, on: XmlEvents): void {
  try {
    scanXml(xml, on);
  } catch (e) {
    throw e instanceof XmlError ? corrupted() : e;
  }
}

// One string per si: the texts of its t elements joined, so rich-text runs read as one text.
function sharedStrings(xml: string): string[] {
  const out: string[] = [];
  let text: string | null = null;
  let tDepth = -1;
  scan(xml, {
    open(local, _, depth) {
      if (local === "si" && text === null) text = "";
      else if (local === "t" && text !== null && tDepth < 0) tDepth = depth;
    },
    close(local, depth) {
      if (local === "t" && depth === tDepth) tDepth = -1;
      else if (local === "si" && text !== null && tDepth < 0) {
        out.push(text);
        text = null;
      }
    },
    text(chunk) {
      if (tDepth >= 0) text += chunk;
    },
  });
  return out;
}

export async function readXlsx(bytes: Uint8Array): Promise<SheetTable> {
  try {
    return await readWorkbook(openZip(bytes));
  } catch (e) {
    throw e instanceof ZipError ? ZIP_FAULTS[e.fault]() : e;
  }
}

async function readWorkbook(zip: ZipReader): Promise<SheetTable> {
  const path = await sheetPath(zip);
  const sharedText = await zip.text("xl/sharedStrings.xml");
  const shared = sharedText === null ? [] : sharedStrings(sharedText);
  const sheetText = await zip.text(path);
  if (sheetText === null) throw new SheetError(t("Excel 里没有找到工作表", "No worksheet found in the Excel file"));
  // Only rows with a filled cell, keyed by row index: a sheet may name row 1,000,000 without the
  // ones before it, or hold a million rows of blank cells.
  const rows = new Map<number, string[]>();
  let slots = 0;
  let rowIndex = 0;
  let rowDepth = -1;
  let column = 0;
  let chars = 0;
  let cell: { depth: number; type: string | undefined; v: string | null; vDepth: number; inline: string; tDepth: number } | null = null;
  // Blank cells past the last column the service takes are dropped, others refused; a row is made
  // at its first filled cell and padded only up to the cell being stored.
  const store = (value: string) => {
    if (column >= MAX_ROW_CELLS) {
      if (value) throw tooWide(rowIndex + 1);
      return;
    }
    let cells = rows.get(rowIndex);
    if (!cells) {
      if (!value) return;
      if (rows.size === MAX_TABLE_ROWS) throw tooManyRows();
      rows.set(rowIndex, (cells = []));
    }
    if (value.length > MAX_CELL_CHARS) throw tooLong(column, rowIndex + 1);
    chars += value.length;
    if (chars > MAX_TABLE_CHARS) throw tooLarge();
    while (cells.length < column) cells.push("");
    cells[column] = value;
  };
  scan(sheetText, {
    open(local, attrs, depth) {
      if (rowDepth < 0) {
        if (local !== "row") return;
        const r = rowNumber(attrs.r ?? null);
        const index = r === null ? slots : r - 1;
        if (index >= MAX_ROWS) throw corrupted();
        slots = Math.max(slots, index + 1);
        rowIndex = index;
        rowDepth = depth;
        column = 0;
      } else if (!cell) {
        if (local !== "c" || depth !== rowDepth + 1) return;
        if (attrs.r) {
          const at = columnIndex(attrs.r);
          if (at >= 0) column = at;
        }
        if (column >= MAX_COLUMNS) throw corrupted();
        cell = { depth, type: attrs.t, v: null, vDepth: -1, inline: "", tDepth: -1 };
      } else if (local === "v" && depth === cell.depth + 1 && cell.v === null) {
        cell.v = "";
        cell.vDepth = depth;
      } else if (local === "t" && cell.tDepth < 0) cell.tDepth = depth;
    },
    close(local, depth) {
      if (!cell) {
        if (depth === rowDepth) rowDepth = -1;
        return;
      }
      if (depth === cell.vDepth) cell.vDepth = -1;
      else if (depth === cell.tDepth) cell.tDepth = -1;
      else if (depth === cell.depth) {
        const v = cell.v ?? "";
        let text: string;
        if (cell.type === "s") text = shared[Number(v)] ?? "";
        else if (cell.type === "inlineStr") text = cell.inline;
        else if (cell.type === "b") text = v === "1" ? "是" : "否";
        else text = v;
        store(text.trim());
        column++;
        cell = null;
      }
    },
    text(chunk) {
      if (!cell) return;
      if (cell.vDepth >= 0) cell.v += chunk;
      if (cell.tDepth >= 0) cell.inline += chunk;
    },
  });
  const order = Array.from(rows.keys()).sort((a, b) => a - b);
  return order.map((i) => rows.get(i)!).filter((row) => !blank(row));
}

export function columnIndex(ref: string): number {
  let n = 0;
  for (let i = 0; i < ref.length; i++) {
    const code = ref.charCodeAt(i);
    if (code < 65 || code > 90) break;
    n = n * 26 + (code - 64);
    // Far past the last column: stop before the number loses precision.
    if (n > MAX_COLUMNS) return MAX_COLUMNS;
  }
  return n - 1;
}

export function columnLetters(index: number): string {
  let letters = "";
  for (let n = index + 1; n > 0; n = Math.floor((n - 1) / 26)) letters = String.fromCharCode(65 + ((n - 1) % 26)) + letters;
  return letters;
}

// Characters XML 1.0 cannot carry at all; a cell holding them would make the file unreadable.
const XML_INVALID = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

const escapeXml = (text: string) =>
  text.replace(XML_INVALID, "").replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

const DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
const MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const PACKAGE_RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships";

function worksheetXml(sheet: SheetSpec, first: boolean): string {
  const view = first
    ? '<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>'
    : '<sheetViews><sheetView workbookViewId="0"/></sheetViews>';
  const cols = sheet.widths.length
    ? "<cols>" + sheet.widths.map((w, i) => `<col min="${i + 1}" max="${i + 1}" width="${w}" customWidth="1"/>`).join("") + "</cols>"
    : "";
  const rows = sheet.rows
    .map((row, r) => {
      const style = first && r === 0 ? ' s="1"' : "";
      const cells = row.map((text, c) => `<c r="${columnLetters(c)}${r + 1}" t="inlineStr"${style}><is><t xml:space="preserve">${escapeXml(text)}</t></is></c>`);
      return `<row r="${r + 1}">${cells.join("")}</row>`;
    })
    .join("");
  return `${DECL}<worksheet xmlns="${MAIN_NS}" xmlns:r="${RELATIONSHIPS_NS}">${view}${cols}<sheetData>${rows}</sheetData></worksheet>`;
}

export function writeXlsx(sheets: SheetSpec[]): Blob {
  const n = sheets.length;
  const each = (f: (s: SheetSpec, i: number) => string) => sheets.map(f).join("");
  const ct = "application/vnd.openxmlformats-officedocument.spreadsheetml";
  const rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const files = [
    {
      name: "[Content_Types].xml",
      data:
        `${DECL}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">` +
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
        '<Default Extension="xml" ContentType="application/xml"/>' +
        `<Override PartName="/xl/workbook.xml" ContentType="${ct}.sheet.main+xml"/>` +
        `<Override PartName="/xl/styles.xml" ContentType="${ct}.styles+xml"/>` +
        each((_, i) => `<Override PartName="/xl/worksheets/sheet${i + 1}.xml" ContentType="${ct}.worksheet+xml"/>`) +
        "</Types>",
    },
    {
      name: "_rels/.rels",
      data: `${DECL}<Relationships xmlns="${PACKAGE_RELS_NS}"><Relationship Id="rId1" Type="${rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>`,
    },
    {
      name: "xl/workbook.xml",
      data: `${DECL}<workbook xmlns="${MAIN_NS}" xmlns:r="${RELATIONSHIPS_NS}"><sheets>${each((s, i) => `<sheet name="${escapeXml(s.name)}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`)}</sheets></workbook>`,
    },
    {
      name: "xl/_rels/workbook.xml.rels",
      data:
        `${DECL}<Relationships xmlns="${PACKAGE_RELS_NS}">` +
        each((_, i) => `<Relationship Id="rId${i + 1}" Type="${rel}/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`) +
        `<Relationship Id="rId${n + 1}" Type="${rel}/styles" Target="styles.xml"/></Relationships>`,
    },
    {
      name: "xl/styles.xml",
      data:
        `${DECL}<styleSheet xmlns="${MAIN_NS}">` +
        '<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>' +
        '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>' +
        '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>' +
        '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>' +
        '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>' +
        "</styleSheet>",
    },
    ...sheets.map((s, i) => ({ name: `xl/worksheets/sheet${i + 1}.xml`, data: worksheetXml(s, i === 0) })),
  ];
  return new Blob([zipStored(files)], { type: XLSX_TYPE });
}

export function normaliseHeader(text: string): string {
  return text
    .replace(/[\s*＊(（].*?[)）]/g, "")
    .replace(/[\s*＊]/g, "")
    .toLowerCase();
}
