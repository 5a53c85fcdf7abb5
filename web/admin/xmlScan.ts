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

// Tags are read character by character in place: a pattern match per tag costs more than all the
// rest of the scan on a sheet of a million cells.
const isSpace = (c: number) => c === 32 || c === 10 || c === 9 || c === 13;
// An element name: [A-Za-z_][A-Za-z0-9_.:-]* (48 to 58 are the digits and the colon).
const isNameStart = (c: number) => (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || c === 95;
const isName = (c: number) => isNameStart(c) || (c >= 48 && c <= 58) || c === 46 || c === 45;
// An attribute name: anything past the controls and the space up to "=", "/", ">" or a quote (and
// never past the end, where the code is NaN).
const isAttrName = (c: number) => c > 32 && c !== 61 && c !== 47 && c !== 62 && c !== 34 && c !== 39;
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
    if (next === 47 /* / */) {
      const name = stack.pop();
      if (name === undefined || !xml.startsWith(name, lt + 2)) bad();
      let p = lt + 2 + name!.length;
      while (isSpace(xml.charCodeAt(p))) p++;
      if (xml.charCodeAt(p) !== 62 /* > */) bad();
      i = p + 1;
      on.close(localOf(name!), stack.length);
      continue;
    }
    let p = lt + 1;
    if (!isNameStart(xml.charCodeAt(p))) bad();
    do p++;
    while (isName(xml.charCodeAt(p)));
    const name = xml.slice(lt + 1, p);
    if (rooted && !stack.length) bad();
    const attrs: Record<string, string> = {};
    let selfClosing = false;
    for (;;) {
      const spaced = p;
      while (isSpace(xml.charCodeAt(p))) p++;
      const c = xml.charCodeAt(p);
      if (c === 62 /* > */) break;
      if (c === 47 /* / */) {
        if (xml.charCodeAt(++p) !== 62) bad();
        selfClosing = true;
        break;
      }
      const key = p;
      while (isAttrName(xml.charCodeAt(p))) p++;
      if (p === key || spaced === key) bad();
      const keyEnd = p;
      while (isSpace(xml.charCodeAt(p))) p++;
      if (xml.charCodeAt(p) !== 61 /* = */) bad();
      p++;
      while (isSpace(xml.charCodeAt(p))) p++;
      const quote = xml[p];
      if (quote !== '"' && quote !== "'") bad();
      const close = xml.indexOf(quote!, p + 1);
      if (close < 0) bad();
      const value = xml.slice(p + 1, close);
      if (value.includes("<")) bad();
      attrs[xml.slice(key, keyEnd)] = decode(value);
      p = close + 1;
    }
    i = p + 1;
    rooted = true;
    const local = localOf(name);
    on.open(local, attrs, stack.length);
    if (selfClosing) on.close(local, stack.length);
    else stack.push(name);
  }
  if (stack.length || !rooted) bad();
}
