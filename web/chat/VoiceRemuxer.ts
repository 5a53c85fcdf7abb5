// WebM (Matroska) Opus recordings rewritten as Ogg Opus in one pass over memory: the engine's
// recorder writes WebM, while other Matrix clients play Ogg voice messages.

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

interface Vint {
  value: number;
  length: number;
  unknown: boolean;
}

// A variable-length integer; an ID keeps its marker bit, a size drops it.
function readVint(buf: Uint8Array, pos: number, keepMarker: boolean): Vint | null {
  if (pos >= buf.length) return null;
  const first = buf[pos];
  if (first === 0) return null;
  let length = 1;
  while (!(first & (0x80 >> (length - 1)))) length++;
  if (pos + length > buf.length) return null;
  let value = keepMarker ? first : first & (0xff >> length);
  let allOnes = value === 0xff >> length;
  for (let i = 1; i < length; i++) {
    const b = buf[pos + i];
    value = value * 256 + b;
    if (b !== 0xff) allOnes = false;
  }
  return { value, length, unknown: !keepMarker && allOnes };
}

/** Samples at 48 kHz in one Opus packet, from its TOC byte. */
export function opusSamples(packet: Uint8Array): number {
  if (!packet.length) return 0;
  const toc = packet[0];
  const config = toc >> 3;
  const ms = config < 12 ? [10, 20, 40, 60][config & 3] : config < 16 ? [10, 20][config & 1] : [2.5, 5, 10, 20][config & 3];
  const code = toc & 3;
  const frames = code === 0 ? 1 : code < 3 ? 2 : packet.length > 1 ? packet[1] & 63 : 0;
  return Math.round(frames * ms * 48);
}

function extractOpus(webm: Uint8Array): { head: Uint8Array | null; packets: Uint8Array[] } {
  let head: Uint8Array | null = null;
  const packets: Uint8Array[] = [];
  let pos = 0;
  while (pos < webm.length) {
    const id = readVint(webm, pos, true);
    if (!id) break;
    const size = readVint(webm, pos + id.length, false);
    if (!size) break;
    pos += id.length + size.length;
    if (MASTERS.has(id.value)) continue;
    if (size.unknown) break;
    const end = Math.min(webm.length, pos + size.value);
    if (id.value === CODEC_PRIVATE) head = webm.subarray(pos, end);
    else if (id.value === SIMPLE_BLOCK || id.value === BLOCK) {
      const track = readVint(webm, pos, false);
      const flagsAt = track ? pos + track.length + 2 : end;
      if (flagsAt < end && ((webm[flagsAt] >> 1) & 3) === 0 && flagsAt + 1 < end) packets.push(webm.subarray(flagsAt + 1, end));
    }
    pos = end;
  }
  return { head, packets };
}

const ascii = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));

function opusHead(kept: Uint8Array | null): Uint8Array {
  if (kept && kept.length >= 19 && String.fromCharCode(...kept.subarray(0, 8)) === "OpusHead") return kept;
  const head = new Uint8Array(19);
  head.set(ascii("OpusHead"));
  const view = new DataView(head.buffer);
  view.setUint8(8, 1); // version
  view.setUint8(9, 1); // channels
  view.setUint16(10, PRE_SKIP, true);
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

interface Page {
  packets: Uint8Array[];
  type: number;
  granule: number;
}

const lacingOf = (length: number) => Math.floor(length / 255) + 1;

function pageSize(page: Page): number {
  let lacing = 0;
  let data = 0;
  for (const p of page.packets) {
    lacing += lacingOf(p.length);
    data += p.length;
  }
  return 27 + lacing + data;
}

function writePage(out: Uint8Array, at: number, page: Page, serial: number, sequence: number): number {
  const view = new DataView(out.buffer, out.byteOffset + at);
  out.set([0x4f, 0x67, 0x67, 0x53, 0, page.type], at);
  view.setUint32(6, page.granule % 0x1_0000_0000, true);
  view.setUint32(10, Math.floor(page.granule / 0x1_0000_0000), true);
  view.setUint32(14, serial, true);
  view.setUint32(18, sequence, true);
  view.setUint32(22, 0, true);
  let p = at + 27;
  let segments = 0;
  for (const packet of page.packets) {
    for (let n = packet.length; n >= 255; n -= 255) out[p + segments++] = 255;
    out[p + segments++] = packet.length % 255;
  }
  out[at + 26] = segments;
  p += segments;
  for (const packet of page.packets) {
    out.set(packet, p);
    p += packet.length;
  }
  view.setUint32(22, oggCrc(out, at, p), true);
  return p;
}

function randomSerial(): number {
  return crypto.getRandomValues(new Uint32Array(1))[0];
}

/** The Ogg Opus file for a WebM Opus recording, or null when it holds no Opus packet. */
export function remuxWebmToOgg(webm: Uint8Array, serial: () => number = randomSerial): RemuxResult | null {
  const { head: kept, packets } = extractOpus(webm);
  if (!packets.length) return null;
  const head = opusHead(kept);
  const preSkip = head[10] | (head[11] << 8);
  const pages: Page[] = [
    { packets: [head], type: 2, granule: 0 },
    { packets: [opusTags()], type: 0, granule: 0 },
  ];
  let granule = preSkip;
  let current: Page = { packets: [], type: 0, granule };
  let lacing = 0;
  let data = 0;
  for (const packet of packets) {
    if (current.packets.length && (lacing + lacingOf(packet.length) > MAX_LACING || data > PAGE_DATA_LIMIT)) {
      pages.push(current);
      current = { packets: [], type: 0, granule };
      lacing = 0;
      data = 0;
    }
    current.packets.push(packet);
    lacing += lacingOf(packet.length);
    data += packet.length;
    granule += opusSamples(packet);
    current.granule = granule;
  }
  current.type = 4;
  pages.push(current);

  const out = new Uint8Array(pages.reduce((n, p) => n + pageSize(p), 0));
  const stream = serial() >>> 0;
  let at = 0;
  pages.forEach((page, i) => (at = writePage(out, at, page, stream, i)));
  return { ogg: out, durationMs: Math.round(((granule - preSkip) / 48_000) * 1_000) };
}

export const VoiceRemuxer = { remux: remuxWebmToOgg, crc: oggCrc, samples: opusSamples };
