// A one-pass scanner for the large parts of a workbook (the sheet and its shared strings). Building
// a document of a million cells takes the browser's parser many seconds; this reads the same XML as
// events and still refuses what is not well-formed. Document type declarations are refused outright,
// so no entity can expand.

export interface XmlEvents {
  open(local: string, attrs: Record<string, string>, depth: number): void;
  close(local: string, depth: number): void;
  text(text: string): void;
}

export class XmlError extends Error {}

const bad = (): never => {
  throw new XmlError("not well-formed");
};

const ENTITY = /&(?:(amp|lt|gt|quot|apos)|#(\d{1,7})|#x([0-9a-fA-F]{1,6}));/g;
const NAMED: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };

function decode(raw: string): string {
  if (!raw.includes("&")) return raw;
  let out = "";
  let last = 0;
  ENTITY.lastIndex = 0;
  for (let m = ENTITY.exec(raw); m; m = ENTITY.exec(raw)) {
    const between = raw.slice(last, m.index);
    if (between.includes("&")) bad();
    let ch: string;
    if (m[1]) ch = NAMED[m[1]]!;
    else {
      const code = m[2] ? Number(m[2]) : parseInt(m[3]!, 16);
      if (code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) bad();
      ch = String.fromCodePoint(code);
    }
    out += between + ch;
    last = ENTITY.lastIndex;
  }
  const rest = raw.slice(last);
  if (rest.includes("&")) bad();
  return out + rest;
}

const ATTR = /\s+([^\s=/>"']+)\s*=\s*(?:"([^"<]*)"|'([^'<]*)')/y;
const NAME = /^[A-Za-z_][\w.:-]*$/;
const localOf = (name: string) => name.slice(name.indexOf(":") + 1);

export function scanXml(xml: string, on: XmlEvents): void {
  const stack: string[] = [];
  let rooted = false;
  let i = 0;
  const n = xml.length;
  while (i < n) {
    const lt = xml.indexOf("<", i);
    const end = lt < 0 ? n : lt;
    if (end > i) {
      const raw = xml.slice(i, end);
      if (stack.length) on.text(decode(raw));
      else if (raw.trim()) bad();
    }
    if (lt < 0) break;
    const next = xml.charCodeAt(lt + 1);
    if (next === 63 /* ? */) {
      const close = xml.indexOf("?>", lt + 2);
      if (close < 0) bad();
      i = close + 2;
      continue;
    }
    if (next === 33 /* ! */) {
      if (xml.startsWith("<!--", lt)) {
        const close = xml.indexOf("-->", lt + 4);
        if (close < 0) bad();
        i = close + 3;
      } else if (xml.startsWith("<![CDATA[", lt) && stack.length) {
        const close = xml.indexOf("]]>", lt + 9);
        if (close < 0) bad();
        on.text(xml.slice(lt + 9, close));
        i = close + 3;
      } else bad();
      continue;
    }
    // The tag ends at the first ">" outside a quoted value.
    let gt = lt + 1;
    for (let quote = 0; gt < n; gt++) {
      const ch = xml.charCodeAt(gt);
      if (quote) {
        if (ch === quote) quote = 0;
      } else if (ch === 34 || ch === 39) quote = ch;
      else if (ch === 62) break;
    }
    if (gt >= n) bad();
    if (next === 47 /* / */) {
      const name = xml.slice(lt + 2, gt).trimEnd();
      if (stack.pop() !== name) bad();
      on.close(localOf(name), stack.length);
      i = gt + 1;
      continue;
    }
    const selfClosing = xml.charCodeAt(gt - 1) === 47;
    const inner = xml.slice(lt + 1, selfClosing ? gt - 1 : gt);
    let cut = 0;
    while (cut < inner.length && !/\s/.test(inner[cut]!)) cut++;
    const name = inner.slice(0, cut);
    if (!NAME.test(name) || (rooted && !stack.length)) bad();
    const attrs: Record<string, string> = {};
    ATTR.lastIndex = cut;
    let at = cut;
    for (let m = ATTR.exec(inner); m; m = ATTR.exec(inner)) {
      attrs[m[1]!] = decode(m[2] ?? m[3] ?? "");
      at = ATTR.lastIndex;
    }
    if (inner.slice(at).trim()) bad();
    rooted = true;
    const local = localOf(name);
    on.open(local, attrs, stack.length);
    if (selfClosing) on.close(local, stack.length);
    else stack.push(name);
    i = gt + 1;
  }
  if (stack.length || !rooted) bad();
}
