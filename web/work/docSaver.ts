// Autosave of a review document: one save 900 ms after the last edit, never two at once (a later
// edit waits and goes with the version the running save returns), and a conflict hands the unsaved
// document back so nothing the user wrote is lost.
import type { ReviewDoc } from "./reviewDoc";

export type SaveState = "idle" | "dirty" | "saving" | "saved" | "error";
export const AUTOSAVE_MS = 900;

export interface SaverOptions {
  save: (doc: ReviewDoc, version: number) => Promise<{ version: number; status?: string }>;
  onState: (state: SaveState) => void;
  onSaved: (reply: { version: number; status?: string }) => void;
  /** Another writer moved the stored version on; `unsaved` is what this page could not store. */
  onConflict: (unsaved: ReviewDoc) => void;
  onError: (err: unknown) => void;
  delay?: number;
}

export class DocSaver {
  version = 0;
  private pending: ReviewDoc | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private running: Promise<void> | null = null;
  private state: SaveState = "idle";

  constructor(private readonly opts: SaverOptions) {}

  /** Nothing waits to be saved and no save runs: the server's document may replace the local one. */
  get settled(): boolean {
    return !this.pending && !this.running;
  }

  get dirty(): boolean {
    return this.pending !== null;
  }

  private set(state: SaveState): void {
    this.state = state;
    this.opts.onState(state);
  }

  edit(doc: ReviewDoc): void {
    this.pending = doc;
    this.set("dirty");
    clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.flush(), this.opts.delay ?? AUTOSAVE_MS);
  }

  /** Saves what is pending now (after a running save), and resolves once nothing is left. */
  async flush(): Promise<void> {
    clearTimeout(this.timer);
    this.timer = undefined;
    while (this.running) await this.running;
    if (!this.pending) return;
    const doc = this.pending;
    this.pending = null;
    this.set("saving");
    this.running = this.opts.save(doc, this.version).then(
      (reply) => {
        this.version = reply.version;
        if (!this.pending) this.set("saved");
        else if (this.state === "saving") this.set("dirty");
        this.opts.onSaved(reply);
      },
      (err: unknown) => {
        if ((err as { status?: number })?.status === 409) {
          const unsaved = this.pending ?? doc;
          this.pending = null;
          clearTimeout(this.timer);
          this.set("idle");
          this.opts.onConflict(unsaved);
        } else {
          this.set("error");
          this.opts.onError(err);
        }
      },
    );
    try {
      await this.running;
    } finally {
      this.running = null;
    }
  }

  /** A save the server made on its own (an applied AI text) gives a new version. */
  adopt(version: number): void {
    this.version = version;
    this.set("saved");
  }

  /** Leaving the page: a waiting edit is sent at once rather than dropped. */
  leave(): void {
    if (this.pending) void this.flush();
    else clearTimeout(this.timer);
  }
}
