// What the host benchmarks share: the process trees and their memory, and the desktop tests' shell
// (the shipped front end with the stdin driver) started on a fresh home.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const top = resolve(import.meta.dirname, "../..");
const build = process.env.QEVO_BUILD_DIR || join(top, "build");
export const shellExe = join(build, "host/tests/qevo_test_app");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every process descending from `root`, root included.
export function processTree(root) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {}
  }
  const out = [];
  const walk = (pid) => {
    out.push(pid);
    for (const c of children.get(pid) || []) walk(c);
  };
  walk(root);
  return out;
}

// Resident (RSS), proportional (PSS: shared pages split between all their users, other programs'
// included) and private (USS: pages no other process maps) memory, in KiB.
export function memoryOf(root) {
  let rss = 0, pss = 0, uss = 0;
  const names = [];
  for (const pid of processTree(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] || 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] || 0);
      uss += Number(/^Private_Clean:\s+(\d+)/m.exec(rollup)?.[1] || 0) + Number(/^Private_Dirty:\s+(\d+)/m.exec(rollup)?.[1] || 0);
      names.push(readFileSync(`/proc/${pid}/comm`, "utf8").trim());
    } catch {}
  }
  return { rss, pss, uss, processes: names };
}

// The call window's browser among the host's processes.
export function callWindowBrowser(root) {
  return processTree(root).find((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`).includes("chromium");
    } catch {
      return false;
    }
  });
}

export const signInScript = (record) =>
  `localStorage.setItem("dovrask.sessions", ${JSON.stringify(JSON.stringify([record]))});` +
  ` localStorage.setItem("dovrask.session", ${JSON.stringify(JSON.stringify(record))});` +
  " setTimeout(() => location.reload(), 0); return null";

// `env` is added to the shell's environment.
export class HostProcess {
  constructor(env = {}) {
    this.home = mkdtempSync(join(tmpdir(), "qevo-bench-"));
    this.trace = join(this.home, "trace");
    this.started = Date.now();
    this.child = spawn(shellExe, [], {
      env: { ...process.env, XDG_DATA_HOME: join(this.home, "data"), XDG_CONFIG_HOME: join(this.home, "config"),
        XDG_CACHE_HOME: join(this.home, "cache"), QEVO_STARTUP_TRACE: this.trace,
        // The call window's browser, as root on the benchmark machine, needs the test flags.
        QEVO_CALL_BROWSER_ARGS: process.env.QEVO_CALL_BROWSER_ARGS ?? (process.getuid?.() === 0 ? "--no-sandbox --disable-gpu" : ""), ...env },
      stdio: ["pipe", "pipe", "ignore"],
    });
    this.lines = [];
    this.waiters = [];
    let partial = "";
    this.child.stdout.on("data", (chunk) => {
      partial += chunk;
      let nl;
      while ((nl = partial.indexOf("\n")) >= 0) {
        this.lines.push(partial.slice(0, nl));
        partial = partial.slice(nl + 1);
        this.waiters.splice(0).forEach((w) => w());
      }
    });
    this.next = 0;
  }
  async reply(id) {
    for (;;) {
      const i = this.lines.findIndex((l) => l.startsWith(id + " "));
      if (i >= 0) return this.lines.splice(i, 1)[0].slice(id.length + 1);
      await new Promise((r) => this.waiters.push(r));
    }
  }
  async run(script) {
    const id = String(++this.next);
    this.child.stdin.write(`${id} ${script}\n`);
    const reply = await this.reply(id);
    if (!reply.startsWith("ok ")) throw new Error(reply);
    return JSON.parse(reply.slice(3));
  }
  async stop() {
    this.child.stdin.end();
    await new Promise((r) => this.child.once("exit", r));
    rmSync(this.home, { recursive: true, force: true });
  }
}

