// What the services hold in memory, kept across restarts of a run that asks for it. Each service
// registers its records under a name; all of them go to one JSON file, written a moment after a
// change (and at shutdown) to a temporary file renamed over the old one, so a crash never leaves
// half a file. Maps, Sets, Buffers and homeservers (by workspace) survive the round trip.
import { existsSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { Homeserver } from "./homeserver";

interface Section {
  save: () => unknown;
  load: (data: unknown) => void;
}

const WRITE_DELAY_MS = 300;

function encode(this: unknown, key: string, value: unknown): unknown {
  // JSON has already turned a Buffer into {type, data} here: the holder still has the Buffer.
  const raw = (this as Record<string, unknown>)[key];
  if (Buffer.isBuffer(raw)) return { $buf: raw.toString("base64") };
  if (value instanceof Map) return { $map: [...value] };
  if (value instanceof Set) return { $set: [...value] };
  if (value instanceof Homeserver) return { $hs: value.opts.slug };
  return value;
}

// Turns the tagged values back; a homeserver is looked up once its workspace is loaded.
export function revive(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(revive);
  if (!v || typeof v !== "object") return v;
  const o = v as Record<string, unknown>;
  if (Array.isArray(o.$map)) return new Map((o.$map as unknown[][]).map(([k, x]) => [revive(k), revive(x)]));
  if (Array.isArray(o.$set)) return new Set((o.$set as unknown[]).map(revive));
  if (typeof o.$buf === "string") return Buffer.from(o.$buf, "base64");
  if (typeof o.$hs === "string") return Homeserver.of(o.$hs) ?? null;
  return Object.fromEntries(Object.entries(o).map(([k, x]) => [k, revive(x)]));
}

/** Puts loaded values into a service's own Maps, Sets and arrays (which stay the same objects). */
export function refill<T>(into: T, from: unknown): void {
  if (into instanceof Map && from instanceof Map) {
    into.clear();
    for (const [k, x] of from) into.set(k, x);
  } else if (into instanceof Set && from instanceof Set) {
    into.clear();
    for (const x of from) into.add(x);
  } else if (Array.isArray(into) && Array.isArray(from)) into.splice(0, into.length, ...from);
}

export class Records {
  private file: string | null = null;
  private readonly sections = new Map<string, Section>();
  private timer: NodeJS.Timeout | null = null;
  private last = "";

  /** Registers a service's records; `load` gets them back at start, in the order of registration. */
  keep<T>(name: string, save: () => T, load: (data: T) => void): void {
    this.sections.set(name, { save, load: load as (data: unknown) => void });
  }

  /** The simple case: fields of `target` (private ones too) that are Maps, Sets or arrays, refilled in place. */
  keepFields(name: string, target: object, fields: string[]): void {
    const t = target as Record<string, unknown>;
    this.keep(
      name,
      () => Object.fromEntries(fields.map((f) => [f, t[f]])),
      (data: Record<string, unknown>) => {
        for (const f of fields) if (data[f] !== undefined) refill(t[f], data[f]);
      },
    );
  }

  /** Reads the file back (when there is one) and from then on writes every change to it. */
  open(file: string): void {
    this.file = file;
    if (!existsSync(file)) return;
    const all = JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown>;
    for (const [name, s] of this.sections) {
      if (all[name] === undefined) continue;
      try {
        s.load(revive(all[name]));
      } catch (e) {
        console.error(`[devstack] records of ${name} could not be read back:`, e);
      }
    }
  }

  changed(): void {
    if (!this.file || this.timer) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.write();
    }, WRITE_DELAY_MS);
    this.timer.unref();
  }

  write(): void {
    if (!this.file) return;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    const all: Record<string, unknown> = {};
    for (const [name, s] of this.sections) all[name] = s.save();
    const text = JSON.stringify(all, encode);
    if (text === this.last) return;
    const tmp = `${this.file}.tmp`;
    writeFileSync(tmp, text, { mode: 0o600 });
    renameSync(tmp, this.file);
    this.last = text;
  }
}

// One set of records per stand-in process; nothing is written until main opens a file.
export const records = new Records();
