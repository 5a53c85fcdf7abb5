// Structured previews of Office files: a .docx as headings, paragraphs, list items and tables, a .pptx
// as one title and body per slide. Only the parts a preview needs are read: the ZIP's central directory,
// then the named XML entries, inflated.
import { inflateRawSync } from "node:zlib";

type Entries = Map<string, () => Buffer>;

// A small archive may inflate to gigabytes: each entry and the whole preview have a ceiling.
export const ENTRY_MAX = 16 * 1024 * 1024;
export const TOTAL_MAX = 48 * 1024 * 1024;

// The entries of a ZIP archive by name; each is unpacked only when asked for, within the budget.
function zipEntries(zip: Buffer): Entries {
  const out: Entries = new Map();
  let left = TOTAL_MAX;
  let end = -1;
  for (let i = zip.length - 22; i >= Math.max(0, zip.length - 65_557); i--) {
    if (zip.readUInt32LE(i) === 0x06054b50) {
      end = i;
      break;
    }
  }
  if (end < 0) return out;
  const count = zip.readUInt16LE(end + 10);
  let at = zip.readUInt32LE(end + 16);
  for (let n = 0; n < count && at + 46 <= zip.length && zip.readUInt32LE(at) === 0x02014b50; n++) {
    const method = zip.readUInt16LE(at + 10);
    const size = zip.readUInt32LE(at + 20);
    const nameLen = zip.readUInt16LE(at + 28);
    const extra = zip.readUInt16LE(at + 30);
    const comment = zip.readUInt16LE(at + 32);
    const local = zip.readUInt32LE(at + 42);
    const name = zip.toString("utf8", at + 46, at + 46 + nameLen);
    out.set(name, () => {
      const start = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
      const data = zip.subarray(start, start + size);
      const maxOutputLength = Math.min(ENTRY_MAX, left);
      if (maxOutputLength <= 0) throw new RangeError("preview too large");
      // Throws once the output would pass the limit, before holding more than it.
      const buf = method === 8 ? inflateRawSync(data, { maxOutputLength }) : Buffer.from(data.subarray(0, maxOutputLength + 1));
      if (buf.length > maxOutputLength) throw new RangeError("preview too large");
      left -= buf.length;
      return buf;
    });
    at += 46 + nameLen + extra + comment;
  }
  return out;
}

const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };
const unescape = (s: string) =>
  s.replace(/&(#x[0-9a-f]+|#\d+|amp|lt|gt|quot|apos);/gi, (_, e: string) =>
    e[0] === "#" ? String.fromCodePoint(e[1] === "x" || e[1] === "X" ? parseInt(e.slice(2), 16) : Number(e.slice(1))) : ENTITIES[e.toLowerCase()]!,
  );

// The text of one paragraph: runs in order, breaks as line breaks, tabs as tabs.
function runText(xml: string, ns: "w" | "a"): string {
  const re = new RegExp(`<${ns}:t(?:\\s[^>]*)?>([^<]*)</${ns}:t>|<${ns}:br\\s*/>|<${ns}:tab\\s*/>`, "g");
  let text = "";
  for (const m of xml.matchAll(re)) text += m[1] !== undefined ? unescape(m[1]) : m[0].includes("tab") ? "\t" : "\n";
  return text;
}

type DocBlock = { t: "table"; rows: string[][] } | { h: number; text: string } | { text: string; li?: boolean };

function docxBlocks(xml: string): DocBlock[] {
  const body = /<w:body>([\s\S]*)<\/w:body>/.exec(xml)?.[1] ?? "";
  const blocks: DocBlock[] = [];
  for (const m of body.matchAll(/<w:tbl>[\s\S]*?<\/w:tbl>|<w:p(?:\s[^>]*)?>[\s\S]*?<\/w:p>|<w:p(?:\s[^>]*)?\/>/g)) {
    const el = m[0];
    if (el.startsWith("<w:tbl")) {
      const rows = [...el.matchAll(/<w:tr[\s>][\s\S]*?<\/w:tr>/g)].map((r) =>
        [...r[0].matchAll(/<w:tc>[\s\S]*?<\/w:tc>/g)].map((c) => [...c[0].matchAll(/<w:p[\s>][\s\S]*?<\/w:p>/g)].map((p) => runText(p[0], "w")).join("\n")),
      );
      blocks.push({ t: "table", rows });
      continue;
    }
    const text = runText(el, "w");
    const style = /<w:pStyle w:val="([^"]*)"/.exec(el)?.[1] ?? "";
    const level = /^(?:Heading|heading\s?)(\d)$/.exec(style)?.[1] ?? (style === "Title" ? "1" : "");
    if (level) blocks.push({ h: Math.min(3, Number(level)), text });
    else if (/<w:numPr>/.test(el)) blocks.push({ text, li: true });
    else blocks.push({ text });
  }
  return blocks;
}

function pptxSlides(entries: Entries): Array<{ title: string; body: string[] }> {
  const names = [...entries.keys()]
    .map((n) => /^ppt\/slides\/slide(\d+)\.xml$/.exec(n))
    .filter((m): m is RegExpExecArray => !!m)
    .sort((a, b) => Number(a[1]) - Number(b[1]));
  return names.map((m) => {
    const xml = entries.get(m[0])!().toString("utf8");
    let title = "";
    const body: string[] = [];
    for (const sp of xml.matchAll(/<p:sp>[\s\S]*?<\/p:sp>/g)) {
      const lines = [...sp[0].matchAll(/<a:p>[\s\S]*?<\/a:p>|<a:p\/>/g)].map((p) => runText(p[0], "a")).filter((l) => l.trim());
      if (!title && /<p:ph type="(?:title|ctrTitle)"/.test(sp[0])) title = lines.join(" ");
      else body.push(...lines);
    }
    return { title, body };
  });
}

/** The structured preview of an Office file, or null when it is not one this service reads. */
export function officePreview(ext: string, bytes: Buffer): Record<string, unknown> | null {
  if (ext !== "docx" && ext !== "pptx") return null;
  try {
    const entries = zipEntries(bytes);
    if (ext === "docx") {
      const doc = entries.get("word/document.xml");
      return doc ? { type: "doc", blocks: docxBlocks(doc().toString("utf8")) } : null;
    }
    const slides = pptxSlides(entries);
    return slides.length ? { type: "slides", slides } : null;
  } catch {
    // A damaged archive is offered for download like any other file.
    return null;
  }
}
