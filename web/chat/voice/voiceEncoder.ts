// Opus encoding of microphone samples with libopus compiled to WebAssembly (the @evan/opus build),
// for engines whose media recorder writes no Opus. The packets go into the same Ogg Opus file the
// remuxer writes. Runs in the encoder's worker; nothing here touches the page.
import { opusHead, writeOggOpus, type RemuxResult } from "./VoiceRemuxer";

const RATE = 48_000;
const FRAME = 960; // 20 ms, as the engines' recorders cut their packets
const MAX_PACKET = 4_000;
const APPLICATION_VOIP = 2048;
const SET_BITRATE = 4002;
const SET_SIGNAL = 4024;
const SIGNAL_VOICE = 3001;
const GET_LOOKAHEAD = 4027;

interface OpusExports {
  memory: WebAssembly.Memory;
  malloc(size: number): number;
  free(ptr: number): void;
  opus_encoder_get_size(channels: number): number;
  opus_encoder_init(st: number, rate: number, channels: number, application: number): number;
  opus_encode(st: number, pcm: number, frameSize: number, data: number, maxBytes: number): number;
  opus_encoder_ctl_set(st: number, request: number, value: number): number;
  opus_encoder_ctl_get(st: number, request: number): number;
  _initialize?(): void;
}

// The smallest module using a SIMD instruction: where it validates, the SIMD build is used.
const SIMD_PROBE = Uint8Array.of(0, 97, 115, 109, 1, 0, 0, 0, 1, 4, 1, 96, 0, 0, 3, 2, 1, 0, 10, 9, 1, 7, 0, 65, 0, 253, 15, 26, 11);
export const simdSupported = () => WebAssembly.validate(SIMD_PROBE);

export async function loadOpus(wasm: BufferSource): Promise<OpusExports> {
  const none = () => 0;
  const { instance } = await WebAssembly.instantiate(wasm, {
    wasi_snapshot_preview1: { fd_seek: none, fd_write: none, fd_close: none, proc_exit: none },
    env: { emscripten_notify_memory_growth: none },
  });
  const opus = instance.exports as unknown as OpusExports;
  opus._initialize?.();
  return opus;
}

/** Mono samples in, 20 ms Opus packets at the given bit rate kept in one growing buffer. */
export class OggOpusEncoder {
  private readonly st: number;
  private readonly pcmPtr: number;
  private readonly outPtr: number;
  private readonly preSkip: number;
  private readonly frame = new Float32Array(FRAME);
  private filled = 0;
  // Linear resampling to 48 kHz when the audio graph runs at another rate.
  private readonly step: number;
  private phase = 0;
  private last = 0;
  private input = 0;
  private data = new Uint8Array(64 * 1024);
  private size = 0;
  private readonly starts: number[] = [];
  private readonly ends: number[] = [];

  constructor(private readonly opus: OpusExports, inputRate: number, bitsPerSecond: number) {
    this.st = opus.malloc(opus.opus_encoder_get_size(1));
    this.pcmPtr = opus.malloc(FRAME * 2);
    this.outPtr = opus.malloc(MAX_PACKET);
    const failed = opus.opus_encoder_init(this.st, RATE, 1, APPLICATION_VOIP);
    if (failed) throw new Error(`opus_encoder_init: ${failed}`);
    opus.opus_encoder_ctl_set(this.st, SET_BITRATE, bitsPerSecond);
    opus.opus_encoder_ctl_set(this.st, SET_SIGNAL, SIGNAL_VOICE);
    this.preSkip = opus.opus_encoder_ctl_get(this.st, GET_LOOKAHEAD);
    this.step = inputRate / RATE;
  }

  push(samples: Float32Array): void {
    this.input += samples.length;
    if (this.step === 1) {
      for (let i = 0; i < samples.length; i++) this.add(samples[i]);
      return;
    }
    // `phase` is the position of the next output sample, in input samples after `last`.
    let at = this.phase;
    let prev = this.last;
    for (let i = 0; i < samples.length; i++) {
      const next = samples[i];
      while (at < 1) {
        this.add(prev + (next - prev) * at);
        at += this.step;
      }
      at -= 1;
      prev = next;
    }
    this.phase = at;
    this.last = prev;
  }

  /** The Ogg file; the encoder is released and takes no more samples. */
  finish(): RemuxResult {
    const real = Math.round(this.input / this.step);
    // The encoder holds back its look-ahead: feed that much silence so every real sample comes out
    // (which also makes at least one packet).
    for (let i = 0; i < this.preSkip; i++) this.add(0);
    if (this.filled) {
      this.frame.fill(0, this.filled);
      this.encode();
    }
    this.opus.free(this.st);
    this.opus.free(this.pcmPtr);
    this.opus.free(this.outPtr);
    return writeOggOpus({ source: this.data, starts: this.starts, ends: this.ends }, opusHead(this.preSkip), undefined, real);
  }

  private add(sample: number) {
    this.frame[this.filled++] = sample;
    if (this.filled === FRAME) this.encode();
  }

  private encode() {
    this.filled = 0;
    const pcm = new Int16Array(this.opus.memory.buffer, this.pcmPtr, FRAME);
    for (let i = 0; i < FRAME; i++) {
      const v = this.frame[i];
      pcm[i] = v >= 1 ? 32767 : v <= -1 ? -32768 : Math.round(v * 32767);
    }
    const n = this.opus.opus_encode(this.st, this.pcmPtr, FRAME, this.outPtr, MAX_PACKET);
    if (n < 0) throw new Error(`opus_encode: ${n}`);
    if (this.size + n > this.data.length) {
      const grown = new Uint8Array(this.data.length * 2);
      grown.set(this.data.subarray(0, this.size));
      this.data = grown;
    }
    this.data.set(new Uint8Array(this.opus.memory.buffer, this.outPtr, n), this.size);
    this.starts.push(this.size);
    this.size += n;
    this.ends.push(this.size);
  }
}
