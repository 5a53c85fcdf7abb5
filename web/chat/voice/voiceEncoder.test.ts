import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { loadOpus, OggOpusEncoder } from "./voiceEncoder";
import { oggCrc, opusSamples } from "./VoiceRemuxer";

const wasm = readFileSync(createRequire(import.meta.url).resolve("@evan/opus/wasm/opus.wasm"));

function pages(file: Uint8Array) {
  const out: Array<{ type: number; granule: number; crcOk: boolean; packets: Uint8Array[] }> = [];
  for (let pos = 0; pos < file.length; ) {
    const view = new DataView(file.buffer, file.byteOffset + pos);
    const count = file[pos + 26];
    const lacing = file.subarray(pos + 27, pos + 27 + count);
    let at = pos + 27 + count;
    const packets: Uint8Array[] = [];
    let length = 0;
    for (const l of lacing) {
      length += l;
      if (l < 255) {
        packets.push(file.subarray(at, at + length));
        at += length;
        length = 0;
      }
    }
    const page = file.slice(pos, at);
    page.fill(0, 22, 26);
    out.push({ type: file[pos + 5], granule: view.getUint32(6, true) + view.getUint32(10, true) * 2 ** 32, crcOk: oggCrc(page) === view.getUint32(22, true), packets });
    pos = at;
  }
  return out;
}

const tone = (rate: number, seconds: number) => Float32Array.from({ length: Math.round(rate * seconds) }, (_, i) => 0.4 * Math.sin((2 * Math.PI * 440 * i) / rate));

// The file as a player reads it: ffmpeg's Ogg demuxer and Opus decoder, mono 48 kHz samples out.
function decoded(ogg: Uint8Array): Int16Array {
  const dir = mkdtempSync(join(tmpdir(), "voice-"));
  try {
    const file = join(dir, "voice.ogg");
    writeFileSync(file, ogg);
    const run = spawnSync("ffmpeg", ["-v", "error", "-i", file, "-f", "s16le", "-ac", "1", "-ar", "48000", "-"], { maxBuffer: 1 << 24 });
    if (run.status !== 0) throw new Error(`ffmpeg: ${run.error?.message ?? run.stderr.toString()}`);
    const pcm = run.stdout;
    return new Int16Array(pcm.buffer, pcm.byteOffset, pcm.length / 2);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const rms = (pcm: Int16Array) => Math.sqrt(pcm.reduce((sum, v) => sum + (v / 32768) ** 2, 0) / pcm.length);

describe("the host's Opus encoder", () => {
  test.each([48_000, 44_100])("writes a 1.5 s tone captured at %i Hz as a complete Ogg Opus file", async (rate) => {
    const encoder = new OggOpusEncoder(await loadOpus(wasm), rate, 32_000);
    const input = tone(rate, 1.5);
    // In the blocks the capture worklet hands over, the last one short.
    for (let i = 0; i < input.length; i += 4096) encoder.push(input.subarray(i, i + 4096));
    const { ogg, durationMs } = encoder.finish();

    const all = pages(ogg);
    expect(all.every((p) => p.crcOk)).toBe(true);
    expect(all.map((p) => p.type)).toEqual([2, 0, ...Array(all.length - 3).fill(0), 4]);
    const head = all[0].packets[0];
    expect(String.fromCharCode(...head.subarray(0, 8))).toBe("OpusHead");
    const preSkip = head[10] | (head[11] << 8);
    expect([head[8], head[9], preSkip]).toEqual([1, 1, 312]);
    expect(String.fromCharCode(...all[1].packets[0].subarray(12, 19))).toBe("dovrask");

    const audio = all.slice(2).flatMap((p) => p.packets);
    expect(audio.every((p) => opusSamples(p) === 960)).toBe(true);
    // A player gets exactly the input's length back: neither the encoder's look-ahead nor the
    // silence that flushed it.
    const pcm = decoded(ogg);
    expect(pcm.length).toBe(72_000);
    expect(durationMs).toBe(1_500);
    const bitrate = (audio.reduce((n, p) => n + p.length, 0) * 8) / 1.5;
    expect(bitrate).toBeGreaterThan(20_000);
    expect(bitrate).toBeLessThan(45_000);
    // The tone comes back, not silence.
    expect(rms(pcm)).toBeGreaterThan(0.2);
  });
});
