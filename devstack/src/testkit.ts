// Test-side client of a running devstack: the cloud API as a signed-in person, the test switches,
// and homeserver accounts that act as other people through Synapse's own client API.
// Node does not resolve *.localhost by itself, so every request connects to loopback with the
// original Host header.
import { execFile, execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { globalAgent, request } from "node:http";
import type { LookupFunction } from "node:net";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export interface Reply<T = Record<string, unknown>> {
  status: number;
  body: T;
  headers: Record<string, string | string[] | undefined>;
}

export const WEB = "http://localhost:8008";
export const workspaceUrl = (slug: string) => `http://${slug}.qevo.localhost:8008`;
export const gatewayUrl = (slug: string) => `http://${slug}.qevo.localhost:8010`;

const loopback: LookupFunction = (_host, opts, cb) => {
  if (opts.all) (cb as unknown as (e: null, a: Array<{ address: string; family: number }>) => void)(null, [{ address: "127.0.0.1", family: 4 }]);
  else cb(null, "127.0.0.1", 4);
};

// A Buffer body goes as it is, typed by the caller's content-type.
export function http<T = Record<string, unknown>>(method: string, url: string, opts: { body?: unknown; headers?: Record<string, string>; token?: string } = {}): Promise<Reply<T>> {
  const u = new URL(url);
  const payload = opts.body === undefined ? undefined : typeof opts.body === "string" || Buffer.isBuffer(opts.body) ? opts.body : JSON.stringify(opts.body);
  const headers: Record<string, string> = { ...(payload !== undefined ? { "content-type": "application/json" } : {}), ...opts.headers };
  if (opts.token) headers.authorization = `Bearer ${opts.token}`;
  // Node sends a DELETE body unframed unless its length is given.
  if (payload !== undefined) headers["content-length"] = String(Buffer.byteLength(payload));
  return new Promise((resolveReply, reject) => {
    const req = request({ method, hostname: u.hostname, port: u.port, path: u.pathname + u.search, headers, lookup: loopback }, (res) => {
      const chunks: Buffer[] = [];
      res.on("data", (c: Buffer) => chunks.push(c));
      res.on("end", () => {
        const text = Buffer.concat(chunks).toString("utf8");
        let body: unknown = {};
        try {
          body = text ? JSON.parse(text) : {};
        } catch {
          body = { text };
        }
        resolveReply({ status: res.statusCode ?? 0, body: body as T, headers: res.headers });
      });
    });
    req.on("error", reject);
    req.end(payload);
  });
}

async function ok<T>(p: Promise<Reply<T>>, what: string): Promise<T> {
  const r = await p;
  if (r.status < 200 || r.status > 299) throw new Error(`${what}: ${r.status} ${JSON.stringify(r.body)}`);
  return r.body;
}

export function stateDir(): string {
  const top = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
  return process.env.QEVO_DEVSTACK_STATE ?? join(process.env.QEVO_BUILD_DIR ?? join(top, "build"), "devstack/state");
}

// For vitest's globalSetup: a clear message instead of a pile of connection errors.
export async function assertDevstackRunning(): Promise<void> {
  const hint = "devstack is not running: start it with devstack/up (scripts/test does this itself)";
  let ready = false;
  try {
    ready = (await http("GET", `${WEB}/_cloud/config`)).status === 200;
    readFileSync(join(stateDir(), "test-token"));
  } catch {
    ready = false;
  }
  if (!ready) throw new Error(hint);
}

let token: string | undefined;

// Stops and starts the stand-in (devstack/up): afresh, or with `keep` carrying on from its state folder.
export function restartDevstack(opts: { keep?: boolean } = {}): void {
  execFileSync(join(resolve(dirname(fileURLToPath(import.meta.url)), "../.."), "devstack/up"), opts.keep ? ["--keep"] : [], { stdio: "ignore" });
  // The wait above blocked the loop, so idle keep-alive sockets to the old process look alive.
  globalAgent.destroy();
  token = undefined;
}
function testToken(): string {
  token ??= readFileSync(join(stateDir(), "test-token"), "utf8").trim();
  return token;
}

// The test switches of the stand-in (see devstack/README.md).
export function testApi<T = Record<string, unknown>>(method: string, path: string, body?: unknown): Promise<T> {
  return ok(http<T>(method, `${WEB}/_test${path}`, { body, headers: { "x-qevo-test-token": testToken() } }), `test ${method} ${path}`);
}

export interface FaultRule {
  path: string;
  host?: string;
  method?: string;
  status?: number;
  errcode?: string;
  error?: string;
  delay_ms?: number;
  times?: number;
  bare?: boolean;
  html?: string;
  empty?: boolean;
  // Only that person's requests (a homeserver user id or a cloud e-mail): test files run side by
  // side, so a rule on a path others use too names whose requests it is for.
  user?: string;
}

// This test process's rules: clearing them leaves those of the files running beside it.
const faultOwner = `${process.pid}-${Math.random().toString(36).slice(2, 8)}`;
export const injectFault = (rule: FaultRule) => testApi<{ id: number }>("POST", "/faults", { ...rule, owner: faultOwner });
export const clearFaults = () => testApi("DELETE", `/faults?owner=${faultOwner}`);
export interface AssistSwitches {
  minutes?: boolean;
  quota?: boolean;
  enabled?: boolean;
  translate?: boolean;
  summarize?: boolean;
  triage?: boolean;
  residency?: boolean;
  nokey?: boolean;
  triageHold?: boolean;
}
export const setAssist = (switches: AssistSwitches) => testApi("POST", "/assist", switches);

export const uniqueEmail = (prefix = "e2e", domain = "acme.example") => `${prefix}.${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}@${domain}`;

// A person signed in to the cloud by e-mail code, reading the code through the test route.
export class CloudUser {
  private constructor(
    readonly email: string,
    readonly session: string,
  ) {}

  // An existing account, e.g. a workspace's owner, without going through the e-mail code.
  static async as(email: string): Promise<CloudUser> {
    return new CloudUser(email, (await testApi<{ session: string }>("POST", "/sessions", { email })).session);
  }

  static async signIn(email = uniqueEmail(), name = "测试用户"): Promise<CloudUser> {
    await ok(http("POST", `${WEB}/_cloud/auth/email/start`, { body: { email } }), "email start");
    const { code } = await testApi<{ code: string }>("GET", `/email-code?email=${encodeURIComponent(email)}`);
    const r = await ok(http<{ session: string }>("POST", `${WEB}/_cloud/auth/email/verify`, { body: { email, code, name } }), "email verify");
    return new CloudUser(email, r.session);
  }

  call<T = Record<string, unknown>>(method: string, path: string, body?: unknown): Promise<Reply<T>> {
    return http<T>(method, `${WEB}/_cloud${path}`, { body, token: this.session });
  }

  api<T = Record<string, unknown>>(method: string, path: string, body?: unknown): Promise<T> {
    return ok(this.call<T>(method, path, body), `cloud ${method} ${path}`);
  }

  // Creates a workspace and waits until its homeserver is provisioned.
  async createWorkspace(name: string, slug = `ws-${Date.now().toString(36)}${Math.random().toString(36).slice(2, 5)}`): Promise<string> {
    await this.api("POST", "/orgs", { name, slug });
    for (let i = 0; i < 600; i++) {
      const s = await this.api<{ status: string; error: string }>("GET", `/orgs/${slug}/status`);
      if (s.status === "active") return slug;
      if (s.status !== "provisioning") throw new Error(`workspace ${slug}: ${s.status} ${s.error}`);
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`workspace ${slug} still provisioning`);
  }

  // Joins (when needed) and enters a workspace: the cloud's JWT becomes a homeserver login.
  async enter(slug: string): Promise<MatrixUser> {
    const me = await this.api<{ orgs: Array<{ slug: string }> }>("GET", "/me");
    if (!me.orgs.some((o) => o.slug === slug)) await this.api("POST", `/orgs/${encodeURIComponent(slug)}/join`);
    const { homeserver, jwt } = await this.api<{ homeserver: string; jwt: string }>("POST", `/orgs/${encodeURIComponent(slug)}/login`);
    return MatrixUser.login(homeserver, { type: "org.matrix.login.jwt", token: jwt });
  }
}

interface Login {
  access_token: string;
  refresh_token?: string;
  user_id: string;
  device_id: string;
}

let txn = 0;

// One homeserver account, driven through the client-server API.
export class MatrixUser {
  constructor(
    readonly homeserver: string,
    readonly userId: string,
    public token: string,
    readonly deviceId: string,
    readonly refreshToken?: string,
  ) {}

  static async login(homeserver: string, body: Record<string, unknown>): Promise<MatrixUser> {
    const r = await ok(http<Login>("POST", `${homeserver}/_matrix/client/v3/login`, { body: { initial_device_display_name: "e2e", refresh_token: true, ...body } }), "login");
    return new MatrixUser(homeserver, r.user_id, r.access_token, r.device_id, r.refresh_token);
  }

  // A second person: an account made directly on the workspace's homeserver.
  static async create(slug: string, opts: { localpart?: string; displayname?: string; password?: string; join_default_room?: boolean } = {}): Promise<MatrixUser & { password: string }> {
    const r = await testApi<Login & { password: string }>("POST", `/orgs/${slug}/matrix-users`, opts);
    return Object.assign(new MatrixUser(workspaceUrl(slug), r.user_id, r.access_token, r.device_id), { password: r.password });
  }

  call<T = Record<string, unknown>>(method: string, path: string, body?: unknown): Promise<Reply<T>> {
    return http<T>(method, `${this.homeserver}${path}`, { body, token: this.token });
  }

  api<T = Record<string, unknown>>(method: string, path: string, body?: unknown): Promise<T> {
    return ok(this.call<T>(method, path, body), `${this.userId} ${method} ${path}`);
  }

  gateway<T = Record<string, unknown>>(method: string, path: string, body?: unknown): Promise<Reply<T>> {
    return http<T>(method, `${this.homeserver.replace(/:8008$/, ":8010")}/_dovrask${path}`, { body, token: this.token });
  }

  async createRoom(opts: { name?: string; invite?: MatrixUser[]; direct?: boolean } = {}): Promise<string> {
    const r = await this.api<{ room_id: string }>("POST", "/_matrix/client/v3/createRoom", {
      name: opts.name,
      preset: opts.direct ? "trusted_private_chat" : "private_chat",
      is_direct: !!opts.direct,
      invite: (opts.invite ?? []).map((u) => u.userId),
    });
    return r.room_id;
  }

  invite = (room: string, user: MatrixUser) => this.api("POST", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/invite`, { user_id: user.userId });
  join = (room: string) => this.api("POST", `/_matrix/client/v3/join/${encodeURIComponent(room)}`, {});

  private async put(room: string, type: string, content: unknown): Promise<string> {
    const r = await this.api<{ event_id: string }>("PUT", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/send/${type}/e2e${Date.now()}-${++txn}`, content);
    return r.event_id;
  }

  send = (room: string, body: string, extra: Record<string, unknown> = {}) => this.put(room, "m.room.message", { msgtype: "m.text", body, ...extra });

  async upload(bytes: Buffer, type: string, name: string): Promise<string> {
    const url = `${this.homeserver}/_matrix/media/v3/upload?filename=${encodeURIComponent(name)}`;
    return (await ok(http<{ content_uri: string }>("POST", url, { body: bytes, headers: { "content-type": type }, token: this.token }), "upload")).content_uri;
  }

  // A voice message as the client sends one, of any bytes the test chooses.
  async sendVoice(room: string, bytes: Buffer, durationMs: number, type = "audio/ogg"): Promise<string> {
    const url = await this.upload(bytes, type, "voice.ogg");
    const info = { mimetype: type, size: bytes.length, duration: durationMs };
    return this.put(room, "m.room.message", {
      msgtype: "m.audio", body: "语音消息", url, info, "org.matrix.msc1767.text": "语音消息",
      "org.matrix.msc1767.file": { url, name: "voice.ogg", mimetype: type, size: bytes.length },
      "org.matrix.msc1767.audio": { duration: durationMs, waveform: [200, 800, 1024, 600, 300] }, "org.matrix.msc3245.voice": {},
    });
  }
  react = (room: string, eventId: string, key: string) => this.put(room, "m.reaction", { "m.relates_to": { rel_type: "m.annotation", event_id: eventId, key } });
  edit = (room: string, eventId: string, body: string) =>
    this.put(room, "m.room.message", { msgtype: "m.text", body: `* ${body}`, "m.new_content": { msgtype: "m.text", body }, "m.relates_to": { rel_type: "m.replace", event_id: eventId } });

  async redact(room: string, eventId: string, reason?: string): Promise<void> {
    await this.api("PUT", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/redact/${encodeURIComponent(eventId)}/e2e${Date.now()}-${++txn}`, reason ? { reason } : {});
  }

  sync<T = SyncReply>(since?: string, timeoutMs = 0): Promise<T> {
    const q = new URLSearchParams({ timeout: String(timeoutMs), ...(since ? { since } : {}) });
    return this.api<T>("GET", `/_matrix/client/v3/sync?${q}`);
  }

  // Syncs until `found` picks something out of a reply, for at most `rounds` long polls.
  async syncUntil<T>(found: (s: SyncReply) => T | undefined, rounds = 10): Promise<T> {
    let since: string | undefined;
    for (let i = 0; i < rounds; i++) {
      const s = await this.sync(since, i === 0 ? 0 : 5000);
      const hit = found(s);
      if (hit !== undefined) return hit;
      since = s.next_batch;
    }
    throw new Error(`${this.userId}: not seen after ${rounds} syncs`);
  }
}

export interface SyncEvent {
  type: string;
  event_id?: string;
  sender?: string;
  state_key?: string;
  content: Record<string, unknown>;
}

export interface SyncReply {
  next_batch: string;
  rooms?: {
    join?: Record<string, { timeline?: { events: SyncEvent[] }; account_data?: { events: SyncEvent[] } }>;
    invite?: Record<string, unknown>;
  };
}

export function timelineOf(s: SyncReply, room: string): SyncEvent[] {
  return s.rooms?.join?.[room]?.timeline?.events ?? [];
}

export const SPOKEN_PHRASE = "please send the report to my office tomorrow morning";

// Fixtures are made without blocking the loop: a test that blocks it past the stand-in's keep-alive
// time sends its next request on a socket the server has closed meanwhile ("socket hang up").
function output(cmd: string, args: string[], input?: Buffer): Promise<Buffer> {
  return new Promise((resolveOut, reject) => {
    const child = execFile(cmd, args, { encoding: "buffer", maxBuffer: 64 << 20 }, (e, out) => (e ? reject(e) : resolveOut(out)));
    child.stdin?.end(input);
  });
}

/** Speech from espeak-ng (US English unless another voice is named), encoded as a recorder would send it (Ogg Opus, mono, 32 kbit/s). */
export async function spokenOgg(text: string, voice = "en-us", speed = 140): Promise<{ ogg: Buffer; durationMs: number }> {
  const wav = await output("espeak-ng", ["-v", voice, "-s", String(speed), "--stdout", text]);
  const rate = wav.readUInt32LE(24);
  const ogg = await output("ffmpeg", ["-hide_banner", "-loglevel", "error", "-i", "pipe:0", "-ac", "1", "-c:a", "libopus", "-b:a", "32k", "-f", "ogg", "pipe:1"], wav);
  return { ogg, durationMs: Math.round(((wav.length - 44) / 2 / rate) * 1000) };
}

/** The share of the expected Chinese characters heard wrong: edits between the two, Han characters only. */
export function charErrorRate(expected: string, heard: string): number {
  const han = (s: string) => [...s].filter((ch) => /\p{Script=Han}/u.test(ch));
  const [a, b] = [han(expected), han(heard)];
  let row = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const next = [i];
    for (let j = 1; j <= b.length; j++) next[j] = Math.min(row[j]! + 1, next[j - 1]! + 1, row[j - 1]! + (a[i - 1] === b[j - 1] ? 0 : 1));
    row = next;
  }
  return row[b.length]! / a.length;
}

/** `seconds` of silence as Ogg Opus (mono, 16 kbit/s). */
export function silentOgg(seconds: number): Promise<Buffer> {
  return output("ffmpeg", ["-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono", "-t", String(seconds), "-c:a", "libopus", "-b:a", "16k", "-f", "ogg", "pipe:1"]);
}

/** How many of the expected words came back, in any order. */
export function wordsHeard(expected: string, heard: string): number {
  const got = new Set(heard.toLowerCase().split(/\W+/));
  return expected.toLowerCase().split(/\W+/).filter((w) => got.has(w)).length;
}
