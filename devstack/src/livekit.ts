// The real LiveKit media server for calls, on loopback only, with an API key and secret made for
// each run and kept in the state folder (0600). Given keys, --dev no longer binds loopback by
// itself, so the addresses, the advertised node IP and loopback candidates are set here.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { closeSync, existsSync, mkdirSync, openSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { ownsPid } from "./homeserver";
import { sleep } from "./http";

export const LIVEKIT_PORT = 7880;

export class LiveKit {
  readonly apiKey = `qevo${randomBytes(6).toString("hex")}`;
  readonly apiSecret = randomBytes(32).toString("base64url");
  // What the browser connects to; the call service reaches the API on the same port.
  readonly url = `ws://localhost:${LIVEKIT_PORT}`;
  readonly apiUrl = `http://127.0.0.1:${LIVEKIT_PORT}`;
  private pid = 0;
  private config = "";

  constructor(
    private readonly binary: string,
    private readonly stateDir: string,
    // Where LiveKit posts its room and participant events (the call service).
    private readonly webhookUrl = "",
  ) {}

  get available(): boolean {
    return existsSync(this.binary);
  }

  get running(): boolean {
    return this.pid !== 0;
  }

  start(): void {
    const dir = join(this.stateDir, "livekit");
    mkdirSync(dir, { recursive: true });
    const config = join(dir, "livekit.yaml");
    this.config = config;
    // JSON is valid YAML.
    const body = {
      port: LIVEKIT_PORT,
      bind_addresses: ["127.0.0.1", "::1"],
      rtc: { tcp_port: 7881, udp_port: 7882, use_external_ip: false, enable_loopback_candidate: true },
      keys: { [this.apiKey]: this.apiSecret },
      ...(this.webhookUrl ? { webhook: { api_key: this.apiKey, urls: [this.webhookUrl] } } : {}),
      logging: { level: "info" },
    };
    writeFileSync(config, JSON.stringify(body, null, 1), { mode: 0o600 });
    const out = openSync(join(dir, "livekit.log"), "a");
    const child = spawn(this.binary, ["--dev", "--config", config, "--node-ip", "127.0.0.1"], { stdio: ["ignore", out, out] });
    closeSync(out);
    if (!child.pid) throw new Error("could not start livekit-server");
    this.pid = child.pid;
    child.unref();
    child.on("exit", (code, sig) => {
      if (this.pid === child.pid) console.error(`[devstack] livekit-server exited (${code ?? sig})`);
      this.pid = 0;
    });
    mkdirSync(join(this.stateDir, "pids"), { recursive: true });
    writeFileSync(join(this.stateDir, "pids", "livekit.pid"), `${child.pid}\n`);
  }

  async waitReady(timeoutMs = 30_000): Promise<void> {
    const until = Date.now() + timeoutMs;
    while (Date.now() < until) {
      if (!this.running) throw new Error(`livekit-server stopped; see ${this.stateDir}/livekit/livekit.log`);
      try {
        if ((await fetch(this.apiUrl)).ok) return;
      } catch {
        // not listening yet
      }
      await sleep(100);
    }
    throw new Error(`livekit-server did not answer within ${timeoutMs} ms`);
  }

  stop(): void {
    const pid = this.pid;
    this.pid = 0;
    if (!pid || !ownsPid(pid, this.config)) return;
    try {
      process.kill(pid, "SIGTERM");
    } catch {
      // already gone
    }
  }
}
