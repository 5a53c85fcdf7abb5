// Recording a voice message with the engine's media recorder (or, where it writes no Opus, our own
// encoder), its level meter and waveform, and sending it as a Matrix voice message.
import { getClient } from "../../core/sessions";
import { t } from "../../shell/i18n";
import { remuxWebmToOgg } from "./VoiceRemuxer";
import workletUrl from "./voiceCapture.worklet.ts?worker&url";

export const MAX_RECORDING_MS = 300_000;
export const MIN_RECORDING_MS = 1_000;
export const LEVEL_EVERY_MS = 50;
export const CHUNK_MS = 250;
export const BITS_PER_SECOND = 32_000;
const ENCODER_STOP_MS = 10_000;
const FORMATS = ["audio/ogg;codecs=opus", "audio/webm;codecs=opus", "audio/mp4;codecs=mp4a.40.2", "audio/mp4", "audio/webm"];

export type RecorderErrorKind = "unsupported" | "denied" | "nodevice" | "other";

export class RecorderError extends Error {
  constructor(readonly kind: RecorderErrorKind, message: string) {
    super(message);
  }
}

export interface Recording {
  blob: Blob;
  mime: string;
  durationMs: number;
  waveform: number[];
}

export interface VoiceRecorder {
  level(): number;
  levels(): number[];
  elapsed(): number;
  cancel(): void;
  stop(): Promise<Recording>;
}

export function waveformOf(levels: number[]): number[] {
  const n = levels.length;
  if (!n) return Array(20).fill(0);
  const b = Math.min(100, n);
  let top = 0;
  for (const l of levels) top = Math.max(top, l);
  const m = Math.max(0.05, top);
  return Array.from({ length: b }, (_, i) => {
    const from = Math.floor((i * n) / b);
    const to = Math.max(from + 1, Math.floor(((i + 1) * n) / b));
    let max = 0;
    for (let j = from; j < Math.min(to, n); j++) max = Math.max(max, levels[j]);
    return Math.round(Math.sqrt(max / m) * 1024);
  });
}

export function recorderErrorOf(err: unknown): RecorderError {
  const name = (err as { name?: string } | null)?.name;
  if (name === "NotAllowedError" || name === "SecurityError") return new RecorderError("denied", t("没有麦克风权限", "No microphone permission"));
  if (name === "NotFoundError" || name === "OverconstrainedError") return new RecorderError("nodevice", t("没有找到麦克风", "No microphone found"));
  return new RecorderError("other", t("无法打开麦克风", "Couldn’t open the microphone"));
}

/** The text a recording panel shows for a failure to start. */
export function startFailureText(err: unknown): string {
  const kind = err instanceof RecorderError ? err.kind : "start";
  if (kind === "denied") return t("没有麦克风权限：请在系统设置里允许本应用使用麦克风", "No microphone permission. Allow this app to use the microphone in system settings");
  if (kind === "nodevice") return t("没有找到麦克风", "No microphone found");
  if (kind === "unsupported") return t("当前环境不支持录音", "Recording isn’t supported here");
  return t("无法开始录音", "Couldn’t start recording");
}

const bare = (mime: string | undefined) => (mime ?? "").split(";")[0].trim();
const unsupported = () => new RecorderError("unsupported", t("当前环境不支持录音", "Recording isn’t supported here"));

// What the engine's recorder would write, when it writes Opus; anything else (WebKitGTK offers
// MP4 audio only) is recorded by our own encoder, so every voice message is Ogg Opus.
const recorderWritesOpus = (Recorder: typeof MediaRecorder | undefined) =>
  !!Recorder && FORMATS.slice(0, 2).some((f) => Recorder.isTypeSupported?.(f));
const canEncode = () => typeof AudioWorkletNode !== "undefined" && typeof Worker !== "undefined" && typeof WebAssembly === "object";

async function openMicrophone(): Promise<MediaStream> {
  const audio = { echoCancellation: true, noiseSuppression: true, autoGainControl: true, channelCount: 1 };
  try {
    return await navigator.mediaDevices.getUserMedia({ audio });
  } catch (e) {
    // A microphone that cannot meet a wish (one channel, say) is still a microphone.
    if ((e as { name?: string } | null)?.name !== "OverconstrainedError") throw recorderErrorOf(e);
  }
  try {
    return await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch (e) {
    throw recorderErrorOf(e);
  }
}

// What a capture gives back when it ends: the bytes, their type and, when the file says, its length.
interface Captured {
  blob: Blob;
  mime: string;
  durationMs?: number;
}

interface Capture {
  stop(): Promise<Captured>;
  cancel(): void;
}

function recorderCapture(stream: MediaStream, Recorder: typeof MediaRecorder): Capture {
  const chosen = FORMATS.find((f) => Recorder.isTypeSupported?.(f));
  let recorder: MediaRecorder;
  try {
    recorder = new Recorder(stream, { ...(chosen ? { mimeType: chosen } : {}), audioBitsPerSecond: BITS_PER_SECOND });
  } catch {
    throw new RecorderError("other", t("无法打开麦克风", "Couldn’t open the microphone"));
  }
  const chunks: Blob[] = [];
  recorder.ondataavailable = (e) => e.data.size && chunks.push(e.data);
  recorder.start(CHUNK_MS);
  return {
    cancel() {
      try {
        if (recorder.state !== "inactive") recorder.stop();
      } catch {
        // already stopped
      }
    },
    stop: () =>
      new Promise<Captured>((resolve) => {
        recorder.onstop = async () => {
          const mime = bare(recorder.mimeType) || bare(chosen) || "audio/webm";
          const recorded = new Blob(chunks, { type: mime });
          if (mime === "audio/webm") {
            try {
              const out = remuxWebmToOgg(new Uint8Array(await recorded.arrayBuffer()));
              if (out) return resolve({ blob: new Blob([out.ogg as BlobPart], { type: "audio/ogg" }), mime: "audio/ogg", durationMs: out.durationMs });
            } catch {
              // sent as recorded
            }
          }
          resolve({ blob: recorded, mime });
        };
        try {
          recorder.requestData();
        } catch {
          // nothing pending
        }
        recorder.stop();
      }),
  };
}

interface EncoderReply {
  type: "ready" | "done" | "error";
  ogg?: Uint8Array;
  durationMs?: number;
  message?: string;
}

// The encoder's worker, started before the microphone is asked for so its WebAssembly compiles
// meanwhile. Ends with a terminate, whatever state it is in.
function encoderWorker() {
  const worker = new Worker(new URL("./voiceEncoderWorker.ts", import.meta.url), { type: "module" });
  const waiting: Array<(reply: EncoderReply) => void> = [];
  const replies: EncoderReply[] = [];
  const deliver = (reply: EncoderReply) => (waiting.length ? waiting.shift()!(reply) : replies.push(reply));
  worker.onmessage = (e: MessageEvent<EncoderReply>) => deliver(e.data);
  worker.onerror = (e) => {
    e.preventDefault();
    deliver({ type: "error", message: e.message || "worker failed" });
  };
  const next = () => new Promise<EncoderReply>((resolve) => (replies.length ? resolve(replies.shift()!) : waiting.push(resolve)));
  return { worker, next };
}

async function encoderCapture(encoder: ReturnType<typeof encoderWorker>, context: AudioContext, source: MediaStreamAudioSourceNode): Promise<Capture> {
  await context.audioWorklet.addModule(workletUrl);
  // Joined to the output (it writes only silence) so that every engine pulls it through the graph.
  const node = new AudioWorkletNode(context, "voice-capture", { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1], channelCount: 1, channelCountMode: "explicit" });
  node.connect(context.destination);
  const samples = new MessageChannel();
  encoder.worker.postMessage({ type: "start", rate: context.sampleRate, bitsPerSecond: BITS_PER_SECOND, samples: samples.port2 }, [samples.port2]);
  const ready = await encoder.next();
  if (ready.type !== "ready") throw new Error(ready.message);
  node.port.postMessage({ samples: samples.port1 }, [samples.port1]);
  source.connect(node);
  void context.resume().catch(() => undefined);
  return {
    cancel() {
      source.disconnect();
      encoder.worker.terminate();
    },
    async stop() {
      node.port.postMessage("flush");
      // An audio graph the engine stopped never flushes: give up rather than wait for good.
      let timer: ReturnType<typeof setTimeout> | undefined;
      const stalled = new Promise<EncoderReply>((resolve) => (timer = setTimeout(() => resolve({ type: "error", message: "the encoder did not finish" }), ENCODER_STOP_MS)));
      const done = await Promise.race([encoder.next(), stalled]);
      clearTimeout(timer);
      source.disconnect();
      encoder.worker.terminate();
      if (done.type !== "done" || !done.ogg) throw new Error(done.message);
      return { blob: new Blob([done.ogg as BlobPart], { type: "audio/ogg" }), mime: "audio/ogg", durationMs: done.durationMs };
    },
  };
}

function newAudioContext(): AudioContext {
  try {
    // Opus runs at 48 kHz; the engine resamples the microphone rather than our encoder.
    return new AudioContext({ sampleRate: 48_000 });
  } catch {
    return new AudioContext();
  }
}

export async function startRecording(): Promise<VoiceRecorder> {
  const Recorder = typeof MediaRecorder === "undefined" ? undefined : MediaRecorder;
  if (!navigator.mediaDevices?.getUserMedia) throw unsupported();
  const ownEncoder = !recorderWritesOpus(Recorder) && canEncode();
  if (!ownEncoder && !Recorder) throw unsupported();
  const encoder = ownEncoder ? encoderWorker() : null;
  let stream: MediaStream;
  try {
    stream = await openMicrophone();
  } catch (e) {
    encoder?.worker.terminate();
    throw e;
  }
  let context: AudioContext | null = null;
  let capture: Capture;
  const levels: number[] = [];
  let level = 0;
  let timer: ReturnType<typeof setInterval> | undefined;
  const release = () => {
    clearInterval(timer);
    stream.getTracks().forEach((tr) => tr.stop());
    context?.close().catch(() => undefined);
  };
  try {
    let source: MediaStreamAudioSourceNode | null = null;
    try {
      context = newAudioContext();
      source = context.createMediaStreamSource(stream);
      const analyser = context.createAnalyser();
      analyser.fftSize = 1024;
      source.connect(analyser);
      const window = new Float32Array(analyser.fftSize);
      timer = setInterval(() => {
        analyser.getFloatTimeDomainData(window);
        let sum = 0;
        for (const v of window) sum += v * v;
        level = Math.min(1, 4 * Math.sqrt(sum / window.length));
        levels.push(level);
      }, LEVEL_EVERY_MS);
    } catch {
      // No meter: the engine's recorder still records.
    }
    if (encoder) {
      try {
        if (!context || !source) throw new Error("no audio graph");
        capture = await encoderCapture(encoder, context, source);
      } catch {
        // The engine refused the encoder (its WebAssembly, its worklet): it cannot record Opus.
        encoder.worker.terminate();
        throw unsupported();
      }
    } else {
      capture = recorderCapture(stream, Recorder!);
    }
  } catch (e) {
    release();
    if (e instanceof RecorderError) throw e;
    throw new RecorderError("other", t("无法打开麦克风", "Couldn’t open the microphone"));
  }
  const started = performance.now();
  let ended = false;
  return {
    level: () => level,
    levels: () => levels,
    elapsed: () => performance.now() - started,
    cancel() {
      if (ended) return;
      ended = true;
      capture.cancel();
      release();
    },
    async stop() {
      if (ended) throw new Error(t("已结束", "Ended"));
      ended = true;
      try {
        const got = await capture.stop();
        const wall = Math.round(performance.now() - started);
        const durationMs = got.durationMs && got.durationMs > 0 ? got.durationMs : wall;
        return { blob: got.blob, mime: got.mime, durationMs, waveform: waveformOf(levels) };
      } finally {
        release();
      }
    },
  };
}

const EXTENSIONS: Record<string, string> = { "audio/ogg": "ogg", "audio/mp4": "m4a", "audio/webm": "webm" };

export function voiceFileName(mime: string, now = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  const stamp = `${now.getUTCFullYear()}${two(now.getUTCMonth() + 1)}${two(now.getUTCDate())}${two(now.getUTCHours())}${two(now.getUTCMinutes())}${two(now.getUTCSeconds())}`;
  return `${t("语音｜文件名", "voice")}-${stamp}.${EXTENSIONS[mime] ?? "audio"}`;
}

export function voiceContent(url: string, recording: Recording, name: string, replyTo?: string): Record<string, unknown> {
  const body = t("语音消息", "Voice message");
  const { mime: mimetype, durationMs: duration, waveform } = recording;
  const size = recording.blob.size;
  const content: Record<string, unknown> = {
    msgtype: "m.audio",
    body,
    url,
    info: { mimetype, size, duration },
    "org.matrix.msc1767.text": body,
    "org.matrix.msc1767.file": { url, name, mimetype, size },
    "org.matrix.msc1767.audio": { duration, waveform },
    "org.matrix.msc3245.voice": {},
  };
  if (replyTo) content["m.relates_to"] = { "m.in_reply_to": { event_id: replyTo } };
  return content;
}

export async function sendVoiceMessage(roomId: string, recording: Recording, replyTo?: string): Promise<void> {
  const client = getClient();
  const name = voiceFileName(recording.mime);
  const { content_uri } = await client.uploadContent(recording.blob, { type: recording.mime, name });
  await client.sendMessage(roomId, voiceContent(content_uri, recording, name, replyTo) as never);
}
