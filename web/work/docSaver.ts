// Autosave of a review document: one save 900 ms after the last edit, never two at once (a later
// edit waits and goes with the version the running save returns). An edit stays pending until a
// save of it succeeds: a failed save is retried with a growing delay, and a conflict hands the
// unsaved document back, so nothing the user wrote is lost.
import { REVIEW_SECTIONS } from "./WorkApi";
import type { ReviewDoc } from "./reviewDoc";

export type SaveState = "idle" | "dirty" | "saving" | "saved" | "error";
export const AUTOSAVE_MS = 900;
const RETRY_MS = [2_000, 4_000, 8_000, 16_000, 30_000];

export interface SaverOptions {
  save: (doc: ReviewDoc, version: number) => Promise<{ version: number; status?: string }>;
  onState: (state: SaveState) => void;
  onSaved: (reply: { version: number; status?: string }) => void;
  /** Another writer moved the stored version on; `unsaved` is what this page could not store. */
  onConflict: (unsaved: ReviewDoc) => void;
  /** The first failure of a run of failed saves (retries that fail again stay quiet). */
  onError: (err: unknown) => void;
  /** Where an edit left unsaved with the page waits for the next visit. */
  keepKey?: string;
  delay?: number;
}

// Edits still unsaved when their page was left, by account and module.
const kept = new Map<string, { doc: ReviewDoc; version: number }>();

/** The edit left unsaved on an earlier visit, with the version it was based on; taken only once. */
export function takeKept(key: string): { doc: ReviewDoc; version: number } | undefined {
  const k = kept.get(key);
  kept.delete(key);
  return k;
}

const statusOf = (err: unknown) => (err as { status?: number } | null)?.status;
// A network failure, a server error or a throttle can pass; a refusal stays until the next edit.
const transient = (err: unknown) => {
  const s = statusOf(err);
  return s === undefined || s === 0 || s >= 500 || s === 408 || s === 429;
};

const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

/** `stored` with what the user changed from `base` to `typed` laid over it, section by section. */
export function overlayEdits(stored: ReviewDoc, base: ReviewDoc, typed: ReviewDoc): ReviewDoc {
  const sections = { ...stored.sections };
  for (const { key } of REVIEW_SECTIONS) if (!same(typed.sections[key], base.sections[key])) (sections as Record<string, unknown>)[key] = typed.sections[key];
  return { ...stored, sections, attachments: same(typed.attachments, base.attachments) ? stored.attachments : typed.attachments };
}

export class DocSaver {
  version = 0;
  private pending: ReviewDoc | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private running: Promise<void> | null = null;
  private failures = 0;
  private left = false;

  constructor(private readonly opts: SaverOptions) {}

  /** Nothing waits to be saved and no save runs: the server's document may replace the local one. */
  get settled(): boolean {
    return !this.pending && !this.running;
  }

  get dirty(): boolean {
    return this.pending !== null;
  }

  private set(state: SaveState): void {
    this.opts.onState(state);
  }

  private schedule(ms: number): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.saveOnce().catch(() => undefined), ms);
  }

  edit(doc: ReviewDoc): void {
    this.pending = doc;
    this.set("dirty");
    this.schedule(this.opts.delay ?? AUTOSAVE_MS);
  }

  /** Saves what is on screen now (after a running save); rejects with the error of a save that failed. */
  async flush(): Promise<void> {
    do await this.saveOnce();
    while (this.pending);
  }

  private async saveOnce(): Promise<void> {
    clearTimeout(this.timer);
    this.timer = undefined;
    while (this.running) await this.running;
    if (!this.pending) return;
    const doc = this.pending;
    let failure: { err: unknown } | null = null;
    this.set("saving");
    this.running = this.opts.save(doc, this.version).then(
      (reply) => {
        this.version = reply.version;
        this.failures = 0;
        if (this.pending === doc) {
          this.pending = null;
          this.set("saved");
          if (this.left && kept.get(this.opts.keepKey ?? "")?.doc === doc) kept.delete(this.opts.keepKey!);
        } else this.set("dirty");
        this.opts.onSaved(reply);
      },
      (err: unknown) => {
        failure = { err };
        if (statusOf(err) === 409) {
          const unsaved = this.pending ?? doc;
          this.pending = null;
          this.failures = 0;
          clearTimeout(this.timer);
          this.set("idle");
          // After leaving, the kept copy is offered again on the next visit instead.
          if (!this.left) this.opts.onConflict(unsaved);
          return;
        }
        this.set("error");
        if (this.failures++ === 0 && !this.left) this.opts.onError(err);
        // A newer edit has its own timer; otherwise the same document goes again later.
        if (this.pending === doc && !this.left && transient(err)) this.schedule(RETRY_MS[Math.min(this.failures, RETRY_MS.length) - 1]!);
      },
    );
    try {
      await this.running;
    } finally {
      this.running = null;
    }
    if (failure) throw (failure as { err: unknown }).err;
  }

  /**
   * A change the server makes to the document (an applied AI text). What waits is saved first, so
   * the server works on what is on screen; edits typed while it runs wait for it and are laid over
   * its result. Gives the document to show.
   */
  async serverChange(screen: () => ReviewDoc, change: () => Promise<{ doc: ReviewDoc; version: number }>): Promise<ReviewDoc> {
    await this.flush();
    while (this.running) await this.running;
    const base = screen();
    let result = base;
    const run = change().then((reply) => {
      this.version = reply.version;
      result = this.pending ? overlayEdits(reply.doc, base, this.pending) : reply.doc;
      if (this.pending) this.pending = result;
      else this.set("saved");
    });
    this.running = run.catch(() => undefined);
    try {
      await run;
    } finally {
      this.running = null;
    }
    return result;
  }

  /** Leaving the page: a waiting edit is sent at once and kept for the next visit until it is stored. */
  leave(): void {
    this.left = true;
    clearTimeout(this.timer);
    if (!this.pending) return;
    if (this.opts.keepKey) kept.set(this.opts.keepKey, { doc: this.pending, version: this.version });
    void this.flush().catch(() => undefined);
  }
}
