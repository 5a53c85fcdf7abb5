// The self-update flow of the desktop host as one store: check, download in the background, and a
// restart operation that installs what was downloaded.
import type { HostBridge } from "./hostBridge";

export interface ReadyUpdate {
  version: string;
  /** Saves the window state, installs the downloaded package and restarts the program. */
  restart: () => Promise<void>;
}

export type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "latest"; at: number }
  | { kind: "ready"; ready: ReadyUpdate }
  | { kind: "error"; message: string };

export interface UpdateDeps {
  /** The desktop host's bridge; absent in browsers and the mobile app, which never check. */
  host?: HostBridge;
  now: () => number;
}

/** What the updater's check answers when there is an update; null otherwise. */
interface FoundUpdate {
  rid: number;
  version: string;
}

function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

export function createUpdateStore({ host, now }: UpdateDeps) {
  let state: UpdateState = { kind: "idle" };
  let running: Promise<UpdateState> | undefined;
  const listeners = new Set<() => void>();

  function set(next: UpdateState): void {
    state = next;
    for (const listener of [...listeners]) listener();
  }

  function restartWith(bridge: HostBridge, rid: number): () => Promise<void> {
    return async () => {
      await bridge.invoke("save_window_state").catch(() => undefined);
      await bridge.invoke("updater.install", { rid });
      await bridge.invoke("process.restart");
    };
  }

  async function run(bridge: HostBridge, silent: boolean): Promise<UpdateState> {
    if (!silent) set({ kind: "checking" });
    try {
      const found = (await bridge.invoke("updater.check")) as FoundUpdate | null;
      if (!found) {
        set({ kind: "latest", at: now() });
        return state;
      }
      try {
        await bridge.invoke("updater.download", { rid: found.rid });
      } catch (err) {
        // The host keeps nothing for an update that failed; the next check finds it again.
        void bridge.invoke("resources.close", { rid: found.rid }).catch(() => undefined);
        throw err;
      }
      set({ kind: "ready", ready: { version: found.version, restart: restartWith(bridge, found.rid) } });
    } catch (err) {
      // Silent checks leave the state as it was; the next periodic check tries again.
      if (!silent) set({ kind: "error", message: messageOf(err) });
    }
    return state;
  }

  function checkUpdateNow(silent = false): Promise<UpdateState> {
    if (!host || state.kind === "ready") return Promise.resolve(state);
    running ??= run(host, silent).finally(() => {
      running = undefined;
    });
    return running;
  }

  return {
    inHost: host !== undefined,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: (): UpdateState => state,
    checkUpdateNow,
  };
}

export type UpdateStore = ReturnType<typeof createUpdateStore>;
