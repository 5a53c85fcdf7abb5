// A small ZIP reader and writer of our own, for the spreadsheets: the platform gives the text decoders
// and the raw-deflate stream, nothing else.

// Limits for archives nobody made by hand: they bound memory and time, never a real roster.
const MAX_ENTRIES = 10_000;
export const MAX_ENTRY_BYTES = 64 * 1024 * 1024;
const MAX_TOTAL_BYTES = 128 * 1024 * 1024;

/** Why an archive cannot be read; the reader's caller words it for the file it expected. */
export type ZipFault = "notZip" | "corrupted" | "unsupported" | "tooLarge" | "noInflate";

export class ZipError extends Error {
  constructor(readonly fault: ZipFault) {
    super(fault);
  }
}

interface Entry {
  method: number;
  flags: number;
  crc: number;
  start: number;
  size: number;
  plainSize: number;
}

function zipDirectory(bytes: Uint8Array): Map<string, Entry> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const u16 = (at: number) => view.getUint16(at, true);
  const u32 = (at: number) => view.getUint32(at, true);
  let end = -1;
  for (let at = bytes.length - 22; at >= Math.max(0, bytes.length - 65_557); at--) {
    if (u32(at) === 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end < 0) throw new ZipError("notZip");
  const count = u16(end + 10);
  const dirOffset = u32(end + 16);
  // Archives too large for the plain record mark these fields and keep the real ones elsewhere.
  if (count === 0xffff || dirOffset === 0xffffffff) throw new ZipError("unsupported");
  if (count > MAX_ENTRIES) throw new ZipError("corrupted");
  const names = new TextDecoder("utf-8");
  const entries = new Map<string, Entry>();
  let at = dirOffset;
  for (let i = 0; i < count; i++) {
    if (at + 46 > bytes.length || u32(at) !== 0x02014b50) throw new ZipError("corrupted");
    const flags = u16(at + 8);
    const method = u16(at + 10);
    const crc = u32(at + 16);
    const size = u32(at + 20);
    const plainSize = u32(at + 24);
    const nameLen = u16(at + 28);
    const extraLen = u16(at + 30);
    const commentLen = u16(at + 32);
    const local = u32(at + 42);
    if (at + 46 + nameLen > bytes.length) throw new ZipError("corrupted");
    const name = names.decode(bytes.subarray(at + 46, at + 46 + nameLen));
    if (size === 0xffffffff || plainSize === 0xffffffff || local === 0xffffffff) throw new ZipError("unsupported");
    if (local + 30 > bytes.length) throw new ZipError("corrupted");
    const start = local + 30 + u16(local + 26) + u16(local + 28);
    if (start + size > bytes.length) throw new ZipError("corrupted");
    if (!entries.has(name)) entries.set(name, { method, flags, crc, start, size, plainSize });
    at += 46 + nameLen + extraLen + commentLen;
  }
  return entries;
}

// Counts what the archive inflates to across all its entries.
interface Budget {
  left: number;
}

async function inflate(data: Uint8Array, budget: Budget): Promise<Uint8Array> {
  if (typeof DecompressionStream === "undefined") throw new ZipError("noInflate");
  const stream = new Blob([data as BlobPart]).stream().pipeThrough(new DecompressionStream("deflate-raw"));
  const reader = stream.getReader();
  const chunks: Uint8Array[] = [];
  let length = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      length += value.length;
      budget.left -= value.length;
      if (length > MAX_ENTRY_BYTES || budget.left < 0) {
        void reader.cancel().catch(() => undefined);
        throw new ZipError("tooLarge");
      }
      chunks.push(value);
    }
  } catch (e) {
    throw e instanceof ZipError ? e : new ZipError("corrupted");
  }
  if (chunks.length === 1) return chunks[0]!;
  const out = new Uint8Array(length);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

async function readEntry(bytes: Uint8Array, entries: Map<string, Entry>, name: string, budget: Budget): Promise<string | null> {
  const entry = entries.get(name);
  if (!entry) return null;
  if (entry.flags & 1) throw new ZipError("unsupported");
  // An honest size refuses a big sheet before any work; a false one is caught while inflating.
  if (entry.plainSize > MAX_ENTRY_BYTES) throw new ZipError("tooLarge");
  const raw = bytes.subarray(entry.start, entry.start + entry.size);
  let data: Uint8Array;
  if (entry.method === 0) {
    budget.left -= raw.length;
    if (raw.length > MAX_ENTRY_BYTES || budget.left < 0) throw new ZipError("tooLarge");
    data = raw;
  } else if (entry.method === 8) data = await inflate(raw, budget);
  else throw new ZipError("unsupported");
  if (crc32(data) !== entry.crc) throw new ZipError("corrupted");
  return new TextDecoder("utf-8").decode(data);
}

export interface ZipReader {
  has(name: string): boolean;
  /** An entry as UTF-8 text, or null when the archive has none of that name. */
  text(name: string): Promise<string | null>;
}

/** Reads the archive's directory; what its entries inflate to counts against one budget for all. */
export function openZip(bytes: Uint8Array): ZipReader {
  const entries = zipDirectory(bytes);
  const budget: Budget = { left: MAX_TOTAL_BYTES };
  return { has: (name) => entries.has(name), text: (name) => readEntry(bytes, entries, name, budget) };
}

export function zipStored(files: { name: string; data: string }[]): Blob {
  const encoder = new TextEncoder();
  const locals: Uint8Array[] = [];
  const centrals: Uint8Array[] = [];
  let offset = 0;
  for (const file of files) {
    const name = encoder.encode(file.name);
    const data = encoder.encode(file.data);
    const crc = crc32(data);
    const local = new Uint8Array(30 + name.length);
    const lv = new DataView(local.buffer);
    lv.setUint32(0, 0x04034b50, true);
    lv.setUint16(4, 20, true);
    lv.setUint16(6, 0x0800, true);
    lv.setUint32(14, crc, true);
    lv.setUint32(18, data.length, true);
    lv.setUint32(22, data.length, true);
    lv.setUint16(26, name.length, true);
    local.set(name, 30);
    const central = new Uint8Array(46 + name.length);
    const cv = new DataView(central.buffer);
    cv.setUint32(0, 0x02014b50, true);
    cv.setUint16(4, 20, true);
    cv.setUint16(6, 20, true);
    cv.setUint16(8, 0x0800, true);
    cv.setUint32(16, crc, true);
    cv.setUint32(20, data.length, true);
    cv.setUint32(24, data.length, true);
    cv.setUint16(28, name.length, true);
    cv.setUint32(42, offset, true);
    central.set(name, 46);
    locals.push(local, data);
    centrals.push(central);
    offset += local.length + data.length;
  }
  const dirSize = centrals.reduce((sum, c) => sum + c.length, 0);
  const end = new Uint8Array(22);
  const ev = new DataView(end.buffer);
  ev.setUint32(0, 0x06054b50, true);
  ev.setUint16(8, files.length, true);
  ev.setUint16(10, files.length, true);
  ev.setUint32(12, dirSize, true);
  ev.setUint32(16, offset, true);
  return new Blob([...locals, ...centrals, end] as BlobPart[], { type: "application/zip" });
}

// Eight tables of 256 (slicing by eight): a sheet's megabytes are checked eight bytes a step.
let crcTable: Uint32Array | undefined;

export function crc32(bytes: Uint8Array): number {
  if (!crcTable) {
    crcTable = new Uint32Array(8 * 256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
    for (let n = 0; n < 7 * 256; n++) crcTable[n + 256] = (crcTable[n]! >>> 8) ^ crcTable[crcTable[n]! & 0xff]!;
  }
  const tb = crcTable;
  let crc = 0xffffffff;
  let i = 0;
  for (const whole = bytes.length & ~7; i < whole; i += 8) {
    const one = crc ^ (bytes[i]! | (bytes[i + 1]! << 8) | (bytes[i + 2]! << 16) | (bytes[i + 3]! << 24));
    crc =
      tb[1792 + (one & 0xff)]! ^ tb[1536 + ((one >>> 8) & 0xff)]! ^ tb[1280 + ((one >>> 16) & 0xff)]! ^ tb[1024 + (one >>> 24)]! ^
      tb[768 + bytes[i + 4]!]! ^ tb[512 + bytes[i + 5]!]! ^ tb[256 + bytes[i + 6]!]! ^ tb[bytes[i + 7]!]!;
  }
  for (; i < bytes.length; i++) crc = tb[(crc ^ bytes[i]!) & 0xff]! ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}
