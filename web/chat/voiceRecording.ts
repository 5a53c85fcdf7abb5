// Recording a voice message with the engine's media recorder, its level meter and waveform,
// and sending it as a Matrix voice message.
import { getClient } from "../core/sessions";
import { t } from "../shell/i18n";
import { remuxWebmToOgg } from "./VoiceRemuxer";

export const MAX_RECORDING_MS = 300_000;
export const MIN_RECORDING_MS = 1_000;
export const LEVEL_EVERY_MS = 50;
export const CHUNK_MS = 250;
export const BITS_PER_SECOND = 32_000;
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

export async function startRecording(): Promise<VoiceRecorder> {
  const Recorder = typeof MediaRecorder === "undefined" ? undefined : MediaRecorder;
  if (!navigator.mediaDevices?.getUserMedia || !Recorder) throw new RecorderError("unsupported", t("当前环境不支持录音", "Recording isn’t supported here"));
  const chosen = FORMATS.find((f) => Recorder.isTypeSupported?.(f));
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true, channelCount: 1 } });
  } catch (e) {
    throw recorderErrorOf(e);
  }
  let recorder: MediaRecorder;
  try {
    recorder = new Recorder(stream, { ...(chosen ? { mimeType: chosen } : {}), audioBitsPerSecond: BITS_PER_SECOND });
  } catch {
    stream.getTracks().forEach((tr) => tr.stop());
    throw new RecorderError("other", t("无法打开麦克风", "Couldn’t open the microphone"));
  }
  const chunks: Blob[] = [];
  recorder.ondataavailable = (e) => e.data.size && chunks.push(e.data);
  recorder.start(CHUNK_MS);
  const started = performance.now();
  const levels: number[] = [];
  let level = 0;
  let context: AudioContext | null = null;
  let timer: ReturnType<typeof setInterval> | undefined;
  try {
    context = new AudioContext();
    const analyser = context.createAnalyser();
    analyser.fftSize = 1024;
    context.createMediaStreamSource(stream).connect(analyser);
    const window = new Float32Array(analyser.fftSize);
    timer = setInterval(() => {
      analyser.getFloatTimeDomainData(window);
      let sum = 0;
      for (const v of window) sum += v * v;
      level = Math.min(1, 4 * Math.sqrt(sum / window.length));
      levels.push(level);
    }, LEVEL_EVERY_MS);
  } catch {
    // No meter: the recording itself goes on.
  }
  let ended = false;
  const release = () => {
    clearInterval(timer);
    stream.getTracks().forEach((tr) => tr.stop());
    context?.close().catch(() => undefined);
  };
  return {
    level: () => level,
    levels: () => levels,
    elapsed: () => performance.now() - started,
    cancel() {
      if (ended) return;
      ended = true;
      try {
        if (recorder.state !== "inactive") recorder.stop();
      } catch {
        // already stopped
      }
      release();
    },
    stop() {
      if (ended) return Promise.reject(new Error(t("已结束", "Ended")));
      ended = true;
      return new Promise<Recording>((resolve) => {
        recorder.onstop = async () => {
          release();
          const wall = Math.round(performance.now() - started);
          const mime = bare(recorder.mimeType) || bare(chosen) || "audio/webm";
          const recorded = new Blob(chunks, { type: mime });
          const waveform = waveformOf(levels);
          if (mime === "audio/webm") {
            try {
              const out = remuxWebmToOgg(new Uint8Array(await recorded.arrayBuffer()));
              if (out) return resolve({ blob: new Blob([out.ogg as BlobPart], { type: "audio/ogg" }), mime: "audio/ogg", durationMs: out.durationMs > 0 ? out.durationMs : wall, waveform });
            } catch {
              // sent as recorded
            }
          }
          resolve({ blob: recorded, mime, durationMs: wall, waveform });
        };
        try {
          recorder.requestData();
        } catch {
          // nothing pending
        }
        recorder.stop();
      });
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
