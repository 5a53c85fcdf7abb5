// The page's side of the sync cache worker. The library awaits the cache at every sync and never
// hears of a worker that died, so its requests would wait for good and sync would stop: a worker
// that errs, or stays silent while asked, is let go, every open request fails, and the cache
// carries on in memory for the rest of the run.
import { MemoryStore, type IndexedDBStore } from "matrix-js-sdk";

export const WORKER_SILENT_MS = 60_000;

interface Command {
  seq?: number;
}

/** Stands in for the worker towards the library, which only posts, listens and terminates. */
export class GuardedWorker {
  onmessage: ((ev: MessageEvent) => void) | null = null;
  private readonly open = new Set<number>();
  private dead = false;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly worker: Worker,
    private readonly onDeath: () => void,
  ) {
    worker.onmessage = (ev: MessageEvent) => {
      const seq = (ev.data as Command | null)?.seq;
      if (typeof seq === "number") this.open.delete(seq);
      this.watch();
      this.onmessage?.(ev);
    };
    worker.addEventListener("error", () => this.die());
    worker.addEventListener("messageerror", () => this.die());
  }

  postMessage(message: Command): void {
    const seq = message.seq;
    if (this.dead) return this.refuse(seq);
    if (typeof seq === "number") this.open.add(seq);
    try {
      this.worker.postMessage(message);
    } catch (err) {
      if (typeof seq === "number") this.open.delete(seq);
      throw err;
    }
    this.watch();
  }

  terminate(): void {
    this.dead = true;
    clearTimeout(this.timer);
    this.worker.terminate();
  }

  // Restarted by every answer; runs only while something is asked.
  private watch(): void {
    clearTimeout(this.timer);
    this.timer = this.open.size ? setTimeout(() => this.die(), WORKER_SILENT_MS) : undefined;
  }

  private die(): void {
    if (this.dead) return;
    console.warn("[store] 本地缓存进程已停止，本次改用内存");
    this.terminate();
    this.onDeath();
    for (const seq of this.open) this.refuse(seq);
    this.open.clear();
  }

  // Answered the way the worker answers a failed command, so the library settles the request.
  private refuse(seq: number | undefined): void {
    if (typeof seq !== "number") return;
    const data = { command: "cmd_fail", seq, error: { name: "Error", message: "sync cache worker stopped" } };
    queueMicrotask(() => this.onmessage?.({ data } as MessageEvent));
  }
}

// Every call that reached the worker now goes to the store's memory, as a store without cache.
const BACKED = [
  "getSavedSync", "isNewlyCreated", "getSavedSyncToken", "wantsSave", "save", "setSyncData",
  "getOutOfBandMembers", "setOutOfBandMembers", "clearOutOfBandMembers", "getClientOptions", "storeClientOptions",
  "saveToDeviceBatches", "getOldestToDeviceBatch", "removeToDeviceBatch",
] as const;

export function fallBackToMemory(store: IndexedDBStore, database: string): void {
  const target = store as unknown as Record<string, unknown>;
  const memory = MemoryStore.prototype as unknown as Record<string, (...args: unknown[]) => unknown>;
  for (const name of BACKED) target[name] = memory[name]!.bind(store);
  // Clearing (at sign-out) still removes what the cache wrote to disk.
  store.deleteAllData = async () => {
    await MemoryStore.prototype.deleteAllData.call(store);
    globalThis.indexedDB?.deleteDatabase(database);
  };
}
