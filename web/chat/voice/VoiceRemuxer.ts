// WebM (Matroska) Opus recordings rewritten as Ogg Opus in one pass over memory: the engine's
// recorder writes WebM, while other Matrix clients play Ogg voice messages. The Ogg writer also
// serves the host's own encoder, so both kinds of recording come out the same.

const MASTERS = new Set([0x18538067, 0x1654ae6b, 0xae, 0x1f43b675, 0xa0]);
const CODEC_PRIVATE = 0x63a2;
const SIMPLE_BLOCK = 0xa3;
const BLOCK = 0xa1;
const PRE_SKIP = 312;
const VENDOR = "dovrask";
const MAX_LACING = 255;
const PAGE_DATA_LIMIT = 4_000;

export interface RemuxResult {
  ogg: Uint8Array;
  durationMs: number;
}

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    let r = i << 24;
    for (let k = 0; k < 8; k++) r = r & 0x80000000 ? (r << 1) ^ 0x04c11db7 : r << 1;
    table[i] = r >>> 0;
  }
  return table;
})();

/** The Ogg CRC-32: polynomial 0x04C11DB7, most significant bit first, initial value 0, no final inversion. */
export function oggCrc(bytes: Uint8Array, from = 0, to = bytes.length): number {
  let crc = 0;
  for (let i = from; i < to; i++) crc = ((crc << 8) ^ CRC_TABLE[((crc >>> 24) ^ bytes[i]) & 0xff]) >>> 0;
  return crc;
}

// The last variable-length integer read: its length and whether it said "unknown size". Kept
// outside the result so the walk allocates nothing per element.
let vintLength = 0;
let vintUnknown = false;

// A variable-length integer, or -1; an ID keeps its marker bit, a size drops it.
function readVint(buf: Uint8Array, pos: number, keepMarker: boolean): number {
  if (pos >= buf.length) return -1;
  const first = buf[pos];
  if (first === 0) return -1;
  let length = 1;
  while (!(first & (0x80 >> (length - 1)))) length++;
  if (pos + length > buf.length) return -1;
  let value = keepMarker ? first : first & (0xff >> length);
  let allOnes = value === 0xff >> length;
  for (let i = 1; i < length; i++) {
    const b = buf[pos + i];
    value = value * 256 + b;
    if (b !== 0xff) allOnes = false;
  }
  vintLength = length;
  vintUnknown = !keepMarker && allOnes;
  return value;
}

/** Samples at 48 kHz in one Opus packet (bytes [from, to) of the buffer), from its TOC byte. */
export function opusSamples(buf: Uint8Array, from = 0, to = buf.length): number {
  if (to <= from) return 0;
  const toc = buf[from];
  const config = toc >> 3;
  const ms = config < 12 ? [10, 20, 40, 60][config & 3] : config < 16 ? [10, 20][config & 1] : [2.5, 5, 10, 20][config & 3];
  const code = toc & 3;
  const frames = code === 0 ? 1 : code < 3 ? 2 : to - from > 1 ? buf[from + 1] & 63 : 0;
  return Math.round(frames * ms * 48);
}

/** Opus packets as [start, end) offsets into one buffer: no copies and no view per packet. */
export interface OpusPackets {
  source: Uint8Array;
  starts: number[];
  ends: number[];
}

interface Packets extends OpusPackets {
  head: Uint8Array | null;
}

function extractOpus(webm: Uint8Array): Packets {
  const found: Packets = { source: webm, head: null, starts: [], ends: [] };
  let pos = 0;
  while (pos < webm.length) {
    const id = readVint(webm, pos, true);
    if (id < 0) break;
    const idLength = vintLength;
    const size = readVint(webm, pos + idLength, false);
    if (size < 0) break;
    pos += idLength + vintLength;
    if (MASTERS.has(id)) continue;
    if (vintUnknown) break;
    const end = Math.min(webm.length, pos + size);
    if (id === CODEC_PRIVATE) found.head = webm.subarray(pos, end);
    else if (id === SIMPLE_BLOCK || id === BLOCK) {
      const flagsAt = readVint(webm, pos, false) < 0 ? end : pos + vintLength + 2;
      if (flagsAt + 1 < end && ((webm[flagsAt] >> 1) & 3) === 0) {
        found.starts.push(flagsAt + 1);
        found.ends.push(end);
      }
    }
    pos = end;
  }
  return found;
}

const ascii = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));

/** A mono 48 kHz "OpusHead" with the given pre-skip. */
export function opusHead(preSkip = PRE_SKIP): Uint8Array {
  const head = new Uint8Array(19);
  head.set(ascii("OpusHead"));
  const view = new DataView(head.buffer);
  view.setUint8(8, 1); // version
  view.setUint8(9, 1); // channels
  view.setUint16(10, preSkip, true);
  view.setUint32(12, 48_000, true);
  view.setInt16(16, 0, true); // gain
  view.setUint8(18, 0); // mapping family
  return head;
}

function opusTags(): Uint8Array {
  const vendor = ascii(VENDOR);
  const tags = new Uint8Array(8 + 4 + vendor.length + 4);
  tags.set(ascii("OpusTags"));
  new DataView(tags.buffer).setUint32(8, vendor.length, true);
  tags.set(vendor, 12);
  return tags;
}

// A page is a run of packets [first, last) of one list; the head and tags pages have their own list.
interface Page {
  source: Uint8Array;
  starts: number[];
  ends: number[];
  first: number;
  last: number;
  type: number;
  granule: number;
}

const lacingOf = (length: number) => Math.floor(length / 255) + 1;

function pageSize(page: Page): number {
  let size = 27;
  for (let i = page.first; i < page.last; i++) {
    const length = page.ends[i] - page.starts[i];
    size += lacingOf(length) + length;
  }
  return size;
}

function writePage(out: Uint8Array, view: DataView, at: number, page: Page, serial: number, sequence: number): number {
  out.set([0x4f, 0x67, 0x67, 0x53, 0, page.type], at);
  view.setUint32(at + 6, page.granule % 0x1_0000_0000, true);
  view.setUint32(at + 10, Math.floor(page.granule / 0x1_0000_0000), true);
  view.setUint32(at + 14, serial, true);
  view.setUint32(at + 18, sequence, true);
  view.setUint32(at + 22, 0, true);
  let p = at + 27;
  for (let i = page.first; i < page.last; i++) {
    for (let n = page.ends[i] - page.starts[i]; n >= 255; n -= 255) out[p++] = 255;
    out[p++] = (page.ends[i] - page.starts[i]) % 255;
  }
  out[at + 26] = p - at - 27;
  const src = page.source;
  for (let i = page.first; i < page.last; i++) for (let k = page.starts[i]; k < page.ends[i]; k++) out[p++] = src[k];
  view.setUint32(at + 22, oggCrc(out, at, p), true);
  return p;
}

function randomSerial(): number {
  return crypto.getRandomValues(new Uint32Array(1))[0];
}

const keptHead = (kept: Uint8Array | null) =>
  kept && kept.length >= 19 && String.fromCharCode(...kept.subarray(0, 8)) === "OpusHead" ? kept : opusHead();

/** The Ogg Opus file for a WebM Opus recording, or null when it holds no Opus packet. */
export function remuxWebmToOgg(webm: Uint8Array, serial: () => number = randomSerial): RemuxResult | null {
  const found = extractOpus(webm);
  if (!found.starts.length) return null;
  return writeOggOpus(found, keptHead(found.head), serial);
}

/**
 * An Ogg Opus file of the packets (at least one) behind `head`. `samples`, when given, is the
 * count of real samples, so the last page's granule trims the encoder's padding of the last frame.
 */
export function writeOggOpus(packets: OpusPackets, head: Uint8Array, serial: () => number = randomSerial, samples?: number): RemuxResult {
  const { source: webm, starts, ends } = packets;
  const tags = opusTags();
  const preSkip = head[10] | (head[11] << 8);
  const single = (bytes: Uint8Array, type: number): Page => ({ source: bytes, starts: [0], ends: [bytes.length], first: 0, last: 1, type, granule: 0 });
  const pages: Page[] = [single(head, 2), single(tags, 0)];
  // A granule counts every decoded sample, the pre-skip's too: the stream starts at 0.
  let granule = 0;
  let current: Page = { source: webm, starts, ends, first: 0, last: 0, type: 0, granule };
  let lacing = 0;
  let data = 0;
  for (let i = 0; i < starts.length; i++) {
    const length = ends[i] - starts[i];
    if (current.last > current.first && (lacing + lacingOf(length) > MAX_LACING || data > PAGE_DATA_LIMIT)) {
      pages.push(current);
      current = { source: webm, starts, ends, first: i, last: i, type: 0, granule };
      lacing = 0;
      data = 0;
    }
    current.last = i + 1;
    lacing += lacingOf(length);
    data += length;
    granule += opusSamples(webm, starts[i], ends[i]);
    current.granule = granule;
  }
  current.type = 4;
  if (samples !== undefined) current.granule = granule = Math.min(granule, preSkip + samples);
  pages.push(current);

  const out = new Uint8Array(pages.reduce((n, p) => n + pageSize(p), 0));
  const view = new DataView(out.buffer);
  const stream = serial() >>> 0;
  let at = 0;
  pages.forEach((page, i) => (at = writePage(out, view, at, page, stream, i)));
  return { ogg: out, durationMs: Math.round(((granule - preSkip) / 48_000) * 1_000) };
}

export const VoiceRemuxer = { remux: remuxWebmToOgg, crc: oggCrc, samples: opusSamples };
