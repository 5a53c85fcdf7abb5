// Small Word and PowerPoint files for tests: a stored (uncompressed) ZIP with the XML parts a reader needs.
import { crc32 } from "node:zlib";

const esc = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

// Little-endian fields, each [width in bytes, value], one after another.
function fields(list: Array<[2 | 4, number]>): Buffer {
  const out = Buffer.alloc(list.reduce((n, [w]) => n + w, 0));
  let at = 0;
  for (const [w, v] of list) at = w === 2 ? out.writeUInt16LE(v, at) : out.writeUInt32LE(v, at);
  return out;
}

function zip(files: Array<[string, string]>): Buffer {
  const locals: Buffer[] = [];
  const central: Buffer[] = [];
  let offset = 0;
  for (const [name, text] of files) {
    const data = Buffer.from(text, "utf8");
    const n = Buffer.from(name, "utf8");
    const crc = crc32(data);
    // signature, version, flags, method (stored), time, date, crc, sizes, name length, extra length
    const local = fields([[4, 0x04034b50], [2, 20], [2, 0], [2, 0], [2, 0], [2, 0], [4, crc], [4, data.length], [4, data.length], [2, n.length], [2, 0]]);
    // the same with the version made by first, then comment length, disk, attributes and the local header's offset
    const dir = fields([[4, 0x02014b50], [2, 20], [2, 20], [2, 0], [2, 0], [2, 0], [2, 0], [4, crc], [4, data.length], [4, data.length], [2, n.length], [2, 0], [2, 0], [2, 0], [2, 0], [4, 0], [4, offset]]);
    locals.push(local, n, data);
    central.push(dir, n);
    offset += local.length + n.length + data.length;
  }
  const size = central.reduce((s, b) => s + b.length, 0);
  const end = fields([[4, 0x06054b50], [2, 0], [2, 0], [2, files.length], [2, files.length], [4, size], [4, offset], [2, 0]]);
  return Buffer.concat([...locals, ...central, end]);
}

const types = (main: string) =>
  `<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/><Override PartName="${main}" ContentType="application/xml"/></Types>`;

export type DocxBlock = { h: number; text: string } | { text: string; li?: boolean } | { rows: string[][] };

export function docx(blocks: DocxBlock[]): Buffer {
  const para = (text: string, props = "") => `<w:p>${props ? `<w:pPr>${props}</w:pPr>` : ""}${text.split("\n").map((l) => `<w:r><w:t xml:space="preserve">${esc(l)}</w:t></w:r>`).join("<w:r><w:br/></w:r>")}</w:p>`;
  const body = blocks
    .map((b) =>
      "rows" in b
        ? `<w:tbl>${b.rows.map((r) => `<w:tr>${r.map((c) => `<w:tc>${para(c)}</w:tc>`).join("")}</w:tr>`).join("")}</w:tbl>`
        : "h" in b
          ? para(b.text, `<w:pStyle w:val="Heading${b.h}"/>`)
          : para(b.text, b.li ? `<w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr>` : ""),
    )
    .join("");
  return zip([
    ["[Content_Types].xml", types("/word/document.xml")],
    ["word/document.xml", `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>${body}</w:body></w:document>`],
  ]);
}

export function pptx(slides: Array<{ title: string; body: string[] }>): Buffer {
  const shape = (ph: string, lines: string[]) => `<p:sp><p:nvSpPr><p:nvPr>${ph}</p:nvPr></p:nvSpPr><p:txBody>${lines.map((l) => `<a:p><a:r><a:t>${esc(l)}</a:t></a:r></a:p>`).join("")}</p:txBody></p:sp>`;
  return zip([
    ["[Content_Types].xml", types("/ppt/presentation.xml")],
    ...slides.map((s, i): [string, string] => [
      `ppt/slides/slide${i + 1}.xml`,
      `<?xml version="1.0" encoding="UTF-8"?><p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><p:cSld><p:spTree>${shape('<p:ph type="title"/>', [s.title])}${shape('<p:ph idx="1"/>', s.body)}</p:spTree></p:cSld></p:sld>`,
    ]),
  ]);
}
