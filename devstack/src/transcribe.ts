// Voice messages to text, offline: the voice is fetched from the homeserver with the asker's own
// token, decoded by ffmpeg to 16 kHz mono PCM and recognised in the devstack's Python by Whisper
// (Mandarin and English, the model installed by the set-up) or, where that is missing, PocketSphinx
// (US English only, which the reply says). Both run as child processes with fixed arguments.
import { execFile, spawn, type ChildProcess, type ChildProcessWithoutNullStreams } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Caller } from "./calls";
import { mxcParts } from "./driveService";
import { refusal } from "./assistRefusals";
import { HttpError, Router, type Ctx } from "./http";

const MAX_AUDIO_MS = 300_000;
// A recording stopped at the limit runs a little over it.
const SLACK_MS = 1_000;
const PCM_BYTES_PER_MS = 32; // 16 kHz x 16 bit
const MAX_MEDIA_BYTES = 20 << 20;
const RECOGNISE_TIMEOUT_MS = 300_000;
const DECODE_TIMEOUT_MS = 60_000;
const SCRIPT = join(dirname(fileURLToPath(import.meta.url)), "transcribe.py");
// A recogniser left unused this long is ended, giving back the model's memory (about 330 MB).
const IDLE_MS = 120_000;
const MAX_REPLY_CHARS = 1 << 20;
// Demuxers a recorder may produce; playlists and the like, which open further inputs, are not among them.
const FORMATS = "ogg,matroska,webm,mov,mp4,m4a,wav,mp3,aac,flac";

interface Run {
  code: number | null;
  out: Buffer;
  over: boolean;
}

// One long-lived recogniser keeps the model loaded, since starting it is about 2 s of a short
// message's time. It takes one clip at a time (two threads), so it never has more of the machine;
// it is started again after a crash or a clip past the time limit.
class Recogniser {
  private child: ChildProcessWithoutNullStreams | null = null;
  private out = "";
  private err = () => "";
  private pending: { child: ChildProcessWithoutNullStreams; done: (line: string | null) => void } | null = null;
  private idle: NodeJS.Timeout | undefined;
  private chain: Promise<unknown> = Promise.resolve();

  constructor(private readonly python: string) {}

  /** The recogniser's reply line for one clip, after the clips before it. */
  recognise(pcm: Buffer): Promise<string> {
    const next = this.chain.then(() => this.once(pcm));
    this.chain = next.catch(() => undefined);
    return next;
  }

  private once(pcm: Buffer): Promise<string> {
    clearTimeout(this.idle);
    const child = this.child ?? this.start();
    return new Promise<string>((resolve, reject) => {
      const timer = killAfter(child, RECOGNISE_TIMEOUT_MS);
      this.pending = {
        child,
        done: (line) => {
          timer.clear();
          this.pending = null;
          if (line !== null) return resolve(line);
          console.error(`transcribe: recogniser failed (${timer.hit() ? "timed out" : `exit ${child.exitCode ?? child.signalCode}`}): ${this.err().trim()}`);
          reject(timer.hit() ? refusal(504, "M_UNKNOWN", "timed_out") : refusal(500, "M_UNKNOWN", "failed"));
        },
      };
      const head = Buffer.alloc(4);
      head.writeUInt32BE(pcm.length);
      child.stdin.write(Buffer.concat([head, pcm]));
    }).finally(() => {
      this.idle = setTimeout(() => this.stop(), IDLE_MS);
      this.idle.unref();
    });
  }

  private start(): ChildProcessWithoutNullStreams {
    const child = spawn(this.python, [SCRIPT, "--serve"], { stdio: ["pipe", "pipe", "pipe"] });
    this.child = child;
    this.out = "";
    this.err = watch(child);
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (c: string) => {
      this.out += c;
      const end = this.out.indexOf("\n");
      if (end >= 0) {
        const line = this.out.slice(0, end);
        this.out = this.out.slice(end + 1);
        if (this.pending?.child === child) this.pending.done(line);
      } else if (this.out.length > MAX_REPLY_CHARS) child.kill("SIGKILL");
    });
    child.on("close", () => {
      if (this.child === child) this.child = null;
      if (this.pending?.child === child) this.pending.done(null);
    });
    return child;
  }

  // The recogniser ends when its input closes, after the clip it may still be on.
  private stop(): void {
    this.child?.stdin.end();
    this.child = null;
  }
}

// Kills the child past `ms`, unless cleared first.
function killAfter(child: ChildProcess, ms: number): { clear: () => void; hit: () => boolean } {
  let hit = false;
  const timer = setTimeout(() => {
    hit = true;
    child.kill("SIGKILL");
  }, ms);
  return { clear: () => clearTimeout(timer), hit: () => hit };
}

// The end of what the child says on stderr, for the log. A child that dies or gives up on its input
// early closes the pipe under us: that is reported by its exit, not thrown.
function watch(child: ChildProcessWithoutNullStreams): () => string {
  let err = "";
  child.stderr.on("data", (c: Buffer) => void (err = (err + c.toString()).slice(-2000)));
  child.stdin.on("error", () => undefined);
  child.on("error", (e) => void (err += e.message));
  return () => err;
}

// Feeds `input` to the program and collects its output; more than `limit` bytes or a run past
// `timeoutMs` kills it.
function run(cmd: string, args: string[], input: Buffer, limit: number, timeoutMs: number): Promise<Run> {
  return new Promise((resolve) => {
    const child = spawn(cmd, args, { stdio: ["pipe", "pipe", "pipe"] });
    watch(child);
    const timer = killAfter(child, timeoutMs);
    const chunks: Buffer[] = [];
    let size = 0;
    let over = false;
    child.stdout.on("data", (c: Buffer) => {
      size += c.length;
      if (size > limit) {
        over = true;
        child.kill("SIGKILL");
      } else chunks.push(c);
    });
    child.on("close", (code) => {
      timer.clear();
      resolve({ code, out: Buffer.concat(chunks), over });
    });
    child.stdin.end(input);
  });
}

/** The recogniser: its name and the languages it reads (English only means it cannot tell others apart). */
export interface Engine {
  stt: string;
  langs: string[];
}

export interface Transcript extends Engine {
  text: string;
  /** The language it heard. */
  lang: string;
}

export class Transcriber {
  private probe: Promise<Engine | null> | null = null;
  private readonly busy = new Set<string>();
  private seen: Engine | null | undefined;
  private readonly recogniser: Recogniser;

  constructor(
    private readonly python: string,
    private readonly auth: (ctx: Ctx) => Promise<Caller>,
    private readonly member: (c: Caller, roomId: string) => Promise<void>,
  ) {
    this.recogniser = new Recogniser(python);
  }

  /** Whether ffmpeg and a recogniser are installed; asked once. */
  async available(): Promise<boolean> {
    return (await this.engine()) !== null;
  }

  /** The recogniser as far as known now: undefined until the first look (which this starts) ends. */
  known(): Engine | null | undefined {
    void this.engine();
    return this.seen;
  }

  /** Which recogniser is installed, or null without ffmpeg or any; asked once. */
  engine(): Promise<Engine | null> {
    const out = (cmd: string, args: string[]) =>
      new Promise<string | null>((ok) => execFile(cmd, args, { timeout: 30_000 }, (e, stdout) => ok(e ? null : stdout)));
    this.probe ??= Promise.all([out("ffmpeg", ["-version"]), out(this.python, [SCRIPT, "--probe"])]).then(([ffmpeg, probe]) => {
      let e: Partial<Engine> = {};
      try {
        if (ffmpeg !== null && probe !== null) e = JSON.parse(probe) as Partial<Engine>;
      } catch {
        // no recogniser then
      }
      this.seen = typeof e.stt === "string" && Array.isArray(e.langs) ? { stt: e.stt, langs: e.langs } : null;
      return this.seen;
    });
    return this.probe;
  }

  async transcribe(c: Caller, body: Record<string, unknown>): Promise<Transcript> {
    const roomId = typeof body.room_id === "string" ? body.room_id : "";
    const eventId = typeof body.event_id === "string" ? body.event_id : "";
    if (!roomId.startsWith("!") || !eventId.startsWith("$")) throw refusal(400, "M_BAD_JSON", "missing_voice");
    if (!(await this.available())) throw new HttpError(403, "DOVRASK_ASSIST_OFF", "这台服务器没有装语音识别，不能转文字");
    if (this.busy.has(c.userId)) throw refusal(429, "M_LIMIT_EXCEEDED", "busy");
    this.busy.add(c.userId);
    try {
      await this.member(c, roomId);
      const audio = await this.fetchVoice(c, roomId, eventId);
      const pcm = await this.decode(audio);
      return await this.recognise(pcm);
    } finally {
      this.busy.delete(c.userId);
    }
  }

  // The event as the asker sees it, then its media with the asker's token.
  private async fetchVoice(c: Caller, roomId: string, eventId: string): Promise<Buffer> {
    const path = `/_matrix/client/v3/rooms/${encodeURIComponent(roomId)}/event/${encodeURIComponent(eventId)}`;
    const event = await c.hs.call<{ type?: string; content?: Record<string, unknown> }>("GET", path, c.token).catch((e: unknown) => {
      throw e instanceof HttpError && e.status === 403 ? e : refusal(404, "M_NOT_FOUND", "voice_not_found");
    });
    const content = event.content ?? {};
    const mxc = mxcParts(content.url);
    if (event.type !== "m.room.message" || content.msgtype !== "m.audio" || !mxc) throw refusal(400, "M_BAD_JSON", "not_voice");
    const info = (content.info ?? {}) as { duration?: unknown; size?: unknown };
    if (typeof info.duration === "number" && info.duration > MAX_AUDIO_MS + SLACK_MS) throw tooLong();
    const res = await fetch(`${c.hs.url}/_matrix/client/v1/media/download/${mxc[1]}/${mxc[2]}`, { headers: { authorization: `Bearer ${c.token}` } });
    if (!res.ok || !res.body) throw refusal(404, "M_NOT_FOUND", "audio_gone");
    const chunks: Buffer[] = [];
    let size = 0;
    const reader = res.body.getReader();
    for (let part = await reader.read(); !part.done; part = await reader.read()) {
      size += part.value.length;
      if (size > MAX_MEDIA_BYTES) {
        void reader.cancel();
        throw tooLong();
      }
      chunks.push(Buffer.from(part.value));
    }
    return Buffer.concat(chunks);
  }

  private async decode(audio: Buffer): Promise<Buffer> {
    const args = ["-hide_banner", "-loglevel", "error", "-protocol_whitelist", "pipe", "-format_whitelist", FORMATS, "-i", "pipe:0",
      "-map", "0:a:0", "-ac", "1", "-ar", "16000", "-f", "s16le", "pipe:1"];
    const r = await run("ffmpeg", args, audio, (MAX_AUDIO_MS + SLACK_MS) * PCM_BYTES_PER_MS, DECODE_TIMEOUT_MS);
    if (r.over) throw tooLong();
    if (r.code !== 0 || r.out.length === 0) throw refusal(422, "M_UNKNOWN", "undecodable");
    return r.out;
  }

  private async recognise(pcm: Buffer): Promise<Transcript> {
    const line = await this.recogniser.recognise(pcm);
    let reply: Partial<Transcript> = {};
    try {
      reply = JSON.parse(line) as Partial<Transcript>;
    } catch {
      // reported below
    }
    const { text, stt, lang, langs } = reply;
    if (typeof text !== "string" || typeof stt !== "string" || typeof lang !== "string" || !Array.isArray(langs)) {
      console.error(`transcribe: the recogniser's reply is not a transcript: ${line.slice(0, 200)}`);
      throw refusal(500, "M_UNKNOWN", "failed");
    }
    return { text: text.trim(), stt, lang, langs };
  }

  routes(): Router {
    return new Router("/_dovrask/assist").on("POST", "/transcribe", async (ctx) => this.transcribe(await this.auth(ctx), await ctx.json()));
  }
}

const tooLong = () => refusal(413, "M_TOO_LARGE", "too_long");
