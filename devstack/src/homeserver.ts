// One Synapse homeserver: generated config and keys, a child process started and stopped by its
// own pid, registration by shared secret, and the JWT logins the cloud hands out.
import { execFileSync, spawn } from "node:child_process";
import { createHmac, generateKeyPairSync, randomBytes } from "node:crypto";
import { existsSync, mkdirSync, openSync, readFileSync, rmSync, writeFileSync, closeSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { HttpError, sleep } from "./http";

export interface MatrixLogin {
  access_token: string;
  refresh_token?: string;
  expires_in_ms?: number;
  user_id: string;
  device_id: string;
}

export interface HomeserverOptions {
  slug: string;
  serverName: string;
  publicBase: string; // what clients use, e.g. http://acme.qevo.localhost:8008
  port: number; // internal loopback port
  dir: string;
  pidDir: string;
  python: string;
}

export const FEDERATION_PORT = 8448;
const RUNNER = join(dirname(fileURLToPath(import.meta.url)), "synapse_run.py");

// Each homeserver federates on port 8448 of its own loopback address; the runner finds the
// addresses in this file.
function registerFederationHost(file: string, serverName: string, address: string): void {
  let hosts: Record<string, string> = {};
  try {
    if (existsSync(file)) hosts = JSON.parse(readFileSync(file, "utf8")) as Record<string, string>;
  } catch {
    hosts = {};
  }
  hosts[serverName] = address;
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, JSON.stringify(hosts));
}

const b64 = (buf: Buffer) => buf.toString("base64").replace(/=+$/, "");
const b64url = (buf: Buffer) => buf.toString("base64url");
const secret = () => randomBytes(24).toString("hex");

export class Homeserver {
  readonly url: string;
  readonly configPath: string;
  private registrationSecret = secret();
  private jwtSecret = secret();
  // The workplace bots ("@_dovrask_approval:…", "@_dovrask_review:…") are an application service.
  asToken = secret();
  private pid = 0;
  adminToken = "";
  adminUserId = "";
  private static readonly bySlug = new Map<string, Homeserver>();

  constructor(readonly opts: HomeserverOptions) {
    this.url = `http://127.0.0.1:${opts.port}`;
    this.configPath = join(opts.dir, "homeserver.yaml");
    Homeserver.bySlug.set(opts.slug, this);
  }

  static of(slug: string): Homeserver | undefined {
    return Homeserver.bySlug.get(slug);
  }

  // A kept run starts the instance again on the config, keys and database it made before.
  reopen(): void {
    const config = JSON.parse(readFileSync(this.configPath, "utf8")) as { registration_shared_secret: string; jwt_config: { secret: string } };
    this.registrationSecret = config.registration_shared_secret;
    this.jwtSecret = config.jwt_config.secret;
    this.asToken = (JSON.parse(readFileSync(join(this.opts.dir, "appservice.yaml"), "utf8")) as { as_token: string }).as_token;
  }

  // The management bot signs in again after a restart; its token does not expire.
  async adminLogin(): Promise<void> {
    const r = await this.jwtLogin("dovrask", "管理机器人", false);
    this.adminToken = r.access_token;
    this.adminUserId = r.user_id;
  }

  get serverName(): string {
    return this.opts.serverName;
  }

  // 127.0.1.1 for the first instance port, and so on through 127.0.0.0/8.
  get federationAddress(): string {
    const n = this.opts.port - 18100;
    return `127.0.${1 + Math.floor(n / 250)}.${1 + (n % 250)}`;
  }

  private get hostsFile(): string {
    return join(dirname(this.opts.dir), "federation-hosts.json");
  }

  get pidFile(): string {
    return join(this.opts.pidDir, `synapse-${this.opts.slug}.pid`);
  }

  // Secrets live only in this instance's folder (mode 0600) and in memory.
  writeConfig(): void {
    const d = this.opts.dir;
    rmSync(d, { recursive: true, force: true });
    mkdirSync(join(d, "media"), { recursive: true });
    const { privateKey } = generateKeyPairSync("ed25519");
    const seed = Buffer.from(privateKey.export({ format: "jwk" }).d!, "base64url");
    writeFileSync(join(d, "signing.key"), `ed25519 a_${randomBytes(3).toString("hex")} ${b64(seed)}\n`, { mode: 0o600 });
    writeFileSync(
      join(d, "log.yaml"),
      [
        "version: 1",
        "formatters:",
        "  precise:",
        "    format: '%(asctime)s %(name)s %(levelname)s %(request)s %(message)s'",
        "handlers:",
        "  file:",
        "    class: logging.FileHandler",
        "    formatter: precise",
        `    filename: ${JSON.stringify(join(d, "homeserver.log"))}`,
        "root:",
        "  level: WARNING",
        "  handlers: [file]",
        "disable_existing_loggers: false",
        "",
      ].join("\n"),
    );
    const appservice = join(d, "appservice.yaml");
    writeFileSync(
      appservice,
      JSON.stringify({
        id: "dovrask-bots",
        url: null,
        as_token: this.asToken,
        hs_token: secret(),
        sender_localpart: "_dovrask_approval",
        rate_limited: false,
        namespaces: { users: [{ exclusive: true, regex: `@_dovrask_.*:${this.opts.serverName.replace(/[.]/g, "\\.")}` }], rooms: [], aliases: [] },
      }),
      { mode: 0o600 },
    );
    // A throwaway certificate: the instances federate over loopback and skip certificate checks.
    execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "30",
      "-subj", `/CN=${this.opts.serverName}`, "-addext", `subjectAltName=DNS:${this.opts.serverName}`,
      "-keyout", join(d, "tls.key"), "-out", join(d, "tls.crt")], { stdio: "ignore" });
    registerFederationHost(this.hostsFile, this.opts.serverName, this.federationAddress);
    const high = { per_second: 1000, burst_count: 1000 };
    const config = {
      server_name: this.opts.serverName,
      public_baseurl: `${this.opts.publicBase}/`,
      pid_file: join(d, "homeserver.pid"),
      listeners: [
        { port: this.opts.port, bind_addresses: ["127.0.0.1"], type: "http", tls: false, x_forwarded: true, resources: [{ names: ["client"], compress: false }] },
        { port: FEDERATION_PORT, bind_addresses: [this.federationAddress], type: "http", tls: true, resources: [{ names: ["federation"], compress: false }] },
      ],
      tls_certificate_path: join(d, "tls.crt"),
      tls_private_key_path: join(d, "tls.key"),
      federation_verify_certificates: false,
      ip_range_whitelist: ["127.0.0.0/8"],
      database: { name: "sqlite3", args: { database: join(d, "homeserver.db") } },
      media_store_path: join(d, "media"),
      signing_key_path: join(d, "signing.key"),
      log_config: join(d, "log.yaml"),
      report_stats: false,
      enable_registration: false,
      registration_shared_secret: this.registrationSecret,
      macaroon_secret_key: secret(),
      form_secret: secret(),
      trusted_key_servers: [],
      suppress_key_server_warning: true,
      enable_metrics: false,
      url_preview_enabled: false,
      presence: { enabled: true },
      user_directory: { enabled: true, search_all_users: true },
      jwt_config: { enabled: true, secret: this.jwtSecret, algorithm: "HS256" },
      app_service_config_files: [appservice],
      refreshable_access_token_lifetime: "15m",
      max_upload_size: "50M",
      rc_message: high,
      rc_registration: high,
      rc_joins: { local: high, remote: high },
      // Benchmarks fill one group with thousands of members.
      rc_joins_per_room: high,
      rc_invites: { per_room: high, per_user: high, per_issuer: high },
      rc_login: { address: high, account: high, failed_attempts: high },
      rc_admin_redaction: high,
      rc_3pid_validation: high,
      // Tests make dozens of rooms for one person.
      rc_room_creation: high,
    };
    // JSON is valid YAML, so no YAML writer is needed.
    writeFileSync(this.configPath, JSON.stringify(config, null, 1), { mode: 0o600 });
  }

  start(): void {
    const out = openSync(join(this.opts.dir, "stdout.log"), "a");
    const child = spawn(this.opts.python, [RUNNER, "-c", this.configPath], {
      stdio: ["ignore", out, out],
      cwd: this.opts.dir,
      env: { ...process.env, QEVO_FEDERATION_HOSTS: this.hostsFile },
    });
    closeSync(out);
    if (!child.pid) throw new Error(`could not start Synapse for ${this.opts.slug}`);
    this.pid = child.pid;
    child.unref();
    child.on("exit", (code, sig) => {
      // A process stopped before this one started may be reaped only now: it says nothing about this one.
      if (this.pid !== child.pid) return;
      console.error(`[devstack] Synapse ${this.opts.slug} exited (${code ?? sig})`);
      this.pid = 0;
    });
    mkdirSync(this.opts.pidDir, { recursive: true });
    writeFileSync(this.pidFile, `${child.pid}\n`);
  }

  get running(): boolean {
    return this.pid !== 0;
  }

  async waitReady(timeoutMs = 60_000): Promise<void> {
    const until = Date.now() + timeoutMs;
    while (Date.now() < until) {
      if (!this.running) throw new Error(`Synapse ${this.opts.slug} stopped; see ${this.opts.dir}/homeserver.log`);
      try {
        const r = await fetch(`${this.url}/_matrix/client/versions`);
        if (r.ok) return;
      } catch {
        // not listening yet
      }
      await sleep(100);
    }
    throw new Error(`Synapse ${this.opts.slug} did not answer within ${timeoutMs} ms`);
  }

  async stop(): Promise<void> {
    const pid = this.pid;
    this.pid = 0;
    rmSync(this.pidFile, { force: true });
    if (!pid || !ownsPid(pid, this.configPath)) return;
    signal(pid, "SIGTERM");
    for (let i = 0; i < 100 && ownsPid(pid, this.configPath); i++) await sleep(50);
    if (!ownsPid(pid, this.configPath)) return;
    signal(pid, "SIGKILL");
    // Its port and database are free only once it is gone.
    for (let i = 0; i < 100 && ownsPid(pid, this.configPath); i++) await sleep(50);
  }

  async call<T = Record<string, unknown>>(method: string, path: string, token: string | undefined, body?: unknown): Promise<T> {
    const r = await fetch(`${this.url}${path}`, {
      method,
      headers: { "content-type": "application/json", ...(token ? { authorization: `Bearer ${token}` } : {}) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    let data: Record<string, unknown> = {};
    try {
      data = text ? JSON.parse(text) : {};
    } catch {
      // a non-JSON error page counts as an empty body
    }
    if (!r.ok) throw new HttpError(r.status, String(data.errcode ?? "M_UNKNOWN"), String(data.error ?? `homeserver ${r.status}`));
    return data as T;
  }

  // Shared-secret registration (the admin API's nonce + HMAC-SHA1 handshake).
  async register(localpart: string, password: string, opts: { admin?: boolean; displayname?: string } = {}): Promise<MatrixLogin> {
    const { nonce } = await this.call<{ nonce: string }>("GET", "/_synapse/admin/v1/register", undefined);
    const mac = createHmac("sha1", this.registrationSecret)
      .update(`${nonce}\0${localpart}\0${password}\0${opts.admin ? "admin" : "notadmin"}`)
      .digest("hex");
    return this.call<MatrixLogin>("POST", "/_synapse/admin/v1/register", undefined, {
      nonce,
      username: localpart,
      password,
      admin: !!opts.admin,
      displayname: opts.displayname,
      mac,
    });
  }

  // A short-lived JWT that this homeserver's jwt login accepts for the local part.
  jwt(localpart: string, ttlSeconds = 120): string {
    const now = Math.floor(Date.now() / 1000);
    const head = b64url(Buffer.from(JSON.stringify({ alg: "HS256", typ: "JWT" })));
    const claims = b64url(Buffer.from(JSON.stringify({ sub: localpart, iat: now, exp: now + ttlSeconds, jti: randomBytes(8).toString("hex") })));
    const sig = b64url(createHmac("sha256", this.jwtSecret).update(`${head}.${claims}`).digest());
    return `${head}.${claims}.${sig}`;
  }

  jwtLogin(localpart: string, deviceName: string, refresh = true): Promise<MatrixLogin> {
    return this.call<MatrixLogin>("POST", "/_matrix/client/v3/login", undefined, {
      type: "org.matrix.login.jwt",
      token: this.jwt(localpart),
      initial_device_display_name: deviceName,
      refresh_token: refresh,
    });
  }

  // The user id a bearer token names, or null when the homeserver refuses it.
  async whoami(token: string): Promise<{ user_id: string; device_id?: string } | null> {
    const r = await fetch(`${this.url}/_matrix/client/v3/account/whoami`, { headers: { authorization: `Bearer ${token}` } });
    if (!r.ok) return null;
    return (await r.json()) as { user_id: string; device_id?: string };
  }

  userId(localpart: string): string {
    return `@${localpart}:${this.serverName}`;
  }
}

// The process may have exited on its own in the meantime.
function signal(pid: number, sig: NodeJS.Signals): void {
  try {
    process.kill(pid, sig);
  } catch {
    // already gone
  }
}

// A pid is ours only while its command line still names our config; a reused pid is left alone.
export function ownsPid(pid: number, marker: string): boolean {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").includes(marker);
  } catch {
    return false;
  }
}
