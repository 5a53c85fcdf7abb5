import { describe, expect, it } from "vitest";
import { oggCrc, opusSamples, remuxWebmToOgg } from "./VoiceRemuxer";

// ---- a tiny Matroska writer for fixtures ----
const vint = (n: number) => {
  for (let len = 1; len <= 8; len++) if (n < 2 ** (7 * len) - 1) {
    const out: number[] = [];
    for (let i = len - 1; i >= 0; i--) out.push(Math.floor(n / 256 ** i) % 256);
    out[0] |= 0x80 >> (len - 1);
    return out;
  }
  throw new Error("too big");
};
const idBytes = (id: number) => { const out: number[] = []; for (let v = id; v > 0; v = Math.floor(v / 256)) out.unshift(v % 256); return out; };
const el = (id: number, body: number[]) => [...idBytes(id), ...vint(body.length), ...body];
const unknownSize = (id: number, body: number[]) => [...idBytes(id), 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, ...body];
const block = (packet: number[], flags = 0x80) => el(0xa3, [0x81, 0x00, 0x00, flags, ...packet]);
const bytes = (text: string) => [...text].map((c) => c.charCodeAt(0));
const webm = (packets: number[][], opts: { head?: number[]; extra?: number[] } = {}) =>
  Uint8Array.from([
    ...el(0x1a45dfa3, el(0x4282, bytes("webm"))),
    ...unknownSize(0x18538067, [
      ...el(0x1654ae6b, el(0xae, [...el(0xd7, [1]), ...el(0x86, bytes("A_OPUS")), ...(opts.head ? el(0x63a2, opts.head) : [])])),
      ...unknownSize(0x1f43b675, [...el(0xe7, [0]), ...packets.flatMap((p) => block(p)), ...(opts.extra ?? [])]),
    ]),
  ]);

// ---- an Ogg writer of its own, bit by bit, to compare whole files with ----
function refCrc(data: number[]): number {
  let crc = 0;
  for (const b of data) {
    crc ^= b << 24;
    for (let k = 0; k < 8; k++) crc = (crc & 0x80000000 ? (crc << 1) ^ 0x04c11db7 : crc << 1) >>> 0;
  }
  return crc >>> 0;
}
const le = (n: number, size: number) => Array.from({ length: size }, (_, i) => Math.floor(n / 256 ** i) % 256);
function refPage(type: number, granule: number, seq: number, packets: number[][], serial = 0x01020304): number[] {
  const lacing = packets.flatMap((p) => [...Array(Math.floor(p.length / 255)).fill(255), p.length % 255]);
  const page = [...bytes("OggS"), 0, type, ...le(granule, 8), ...le(serial, 4), ...le(seq, 4), 0, 0, 0, 0, lacing.length, ...lacing, ...packets.flat()];
  page.splice(22, 4, ...le(refCrc(page), 4));
  return page;
}
const generatedHead = [...bytes("OpusHead"), 1, 1, 0x38, 0x01, 0x80, 0xbb, 0, 0, 0, 0, 0];
const tags = [...bytes("OpusTags"), 7, 0, 0, 0, ...bytes("dovrask"), 0, 0, 0, 0];
const serial = () => 0x01020304;
const packet = (length: number, toc = 0xf8) => [toc, ...Array.from({ length: length - 1 }, (_, i) => (i * 7) % 256)];

describe("the Ogg CRC", () => {
  it("matches the reference check value", () => {
    expect(oggCrc(Uint8Array.from(bytes("123456789")))).toBe(0x89a1897f);
    expect(refCrc(bytes("123456789"))).toBe(0x89a1897f);
  });
});

describe("remuxing", () => {
  it("writes the whole file: generated head, tags, one audio page ending the stream", () => {
    const packets = [packet(40), packet(600), packet(3)];
    const out = remuxWebmToOgg(webm(packets), serial)!;
    const want = [...refPage(2, 0, 0, [generatedHead]), ...refPage(0, 0, 1, [tags]), ...refPage(4, 3 * 960, 2, packets)];
    expect([...out.ogg]).toEqual(want);
    expect(out.durationMs).toBe(54);
    // The 600-byte packet takes 255, 255, 90.
    const audio = out.ogg.subarray(refPage(2, 0, 0, [generatedHead]).length + refPage(0, 0, 1, [tags]).length);
    expect([...audio.subarray(26, 27 + audio[26])]).toEqual([5, 40, 255, 255, 90, 3]);
  });

  it("keeps the recorder's OpusHead and its pre-skip, drops laced blocks, and reads BlockGroups", () => {
    const head = [...bytes("OpusHead"), 1, 1, 0x00, 0x01, 0x80, 0xbb, 0, 0, 0, 0, 0];
    const inGroup = packet(10, 0x80); // 2.5 ms
    const out = remuxWebmToOgg(webm([packet(20)], { head, extra: [...block(packet(50), 0x82), ...el(0xa0, el(0xa1, [0x81, 0, 0, 0, ...inGroup]))] }), serial)!;
    const want = [...refPage(2, 0, 0, [head]), ...refPage(0, 0, 1, [tags]), ...refPage(4, 960 + 120, 2, [packet(20), inGroup])];
    expect([...out.ogg]).toEqual(want);
    expect(out.durationMs).toBe(17);
  });

  it("starts a new page before 255 lacing values would pass, and once a page holds over 4,000 bytes", () => {
    const small = Array.from({ length: 300 }, () => packet(3));
    const a = remuxWebmToOgg(webm(small), serial)!.ogg;
    const first = [...refPage(2, 0, 0, [generatedHead]), ...refPage(0, 0, 1, [tags])].length;
    const want = [...refPage(0, 255 * 960, 2, small.slice(0, 255)), ...refPage(4, 300 * 960, 3, small.slice(255))];
    expect([...a.subarray(first)]).toEqual(want);

    const big = Array.from({ length: 11 }, () => packet(1000));
    const b = remuxWebmToOgg(webm(big), serial)!.ogg;
    const pages = [refPage(0, 5 * 960, 2, big.slice(0, 5)), refPage(0, 10 * 960, 3, big.slice(5, 10)), refPage(4, 11 * 960, 4, big.slice(10))];
    expect([...b.subarray(first)]).toEqual(pages.flat());
  });

  it("gives nothing for a recording without packets or a broken file", () => {
    expect(remuxWebmToOgg(webm([]), serial)).toBeNull();
    expect(remuxWebmToOgg(Uint8Array.from([0, 1, 2]), serial)).toBeNull();
    // A non-master element of unknown size ends the walk.
    expect(remuxWebmToOgg(Uint8Array.from([...unknownSize(0x4282, []), ...block(packet(5))]), serial)).toBeNull();
  });

  it.each([
    [0x00, [0x00], 480],
    [0x08, [0x08], 960],
    [0x18, [0x18], 2880],
    [0x61, [0x61], 960],
    [0x68, [0x68], 960],
    [0x80, [0x80], 120],
    [0x98, [0x98], 960],
    [0xf9, [0xf9], 1920],
    [0xfb, [0xfb, 0x03], 2880],
    [0xfb, [0xfb, 0xc2], 1920],
  ])("TOC %s counts its samples", (_toc, pkt, n) => {
    expect(opusSamples(Uint8Array.from(pkt))).toBe(n);
  });
});
