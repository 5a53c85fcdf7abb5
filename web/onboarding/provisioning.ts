// Watching a new workspace until it is ready: polls its status, slower while it waits for review,
// backing off on errors and stopping where polling again cannot help.
import type { OrgStatusReply } from "./cloud";

export const READY_DELAY_MS = 700;
export const REVIEW_POLL_MS = 5_000;
export const POLL_MS = 400;
export const MAX_ERROR_DELAY_MS = 10_000;

export interface ProvisionDeps {
  status(slug: string): Promise<OrgStatusReply>;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export interface ProvisionEvents {
  onStatus(reply: OrgStatusReply): void;
  onReady(): void;
  /** Polling stopped for good on an error (the session ended, the workspace is gone). */
  onGone?(status: number): void;
}

const POLLING = new Set(["provisioning", "pending_review"]);

// The next delay after `errors` failures in a row: 400 ms doubling up to 10 s.
export const errorDelay = (errors: number) => Math.min(MAX_ERROR_DELAY_MS, POLL_MS * 2 ** Math.max(0, errors - 1));

/** Starts polling at once; the returned function stops it. */
export function watchProvisioning(slug: string, events: ProvisionEvents, deps: ProvisionDeps): () => void {
  let stopped = false;
  let timer: unknown = null;
  let errors = 0;
  const later = (ms: number) => {
    if (!stopped) timer = deps.setTimer(() => void tick(), ms);
  };
  async function tick() {
    timer = null;
    let reply: OrgStatusReply;
    try {
      reply = await deps.status(slug);
    } catch (err) {
      if (stopped) return;
      const status = (err as { status?: number }).status ?? 0;
      if (status === 401 || status === 403 || status === 404) return events.onGone?.(status);
      return later(errorDelay(++errors));
    }
    if (stopped) return;
    errors = 0;
    events.onStatus(reply);
    if (reply.status === "active") {
      timer = deps.setTimer(() => !stopped && events.onReady(), READY_DELAY_MS);
      return;
    }
    // failed, rejected and anything this screen does not know end the watch.
    if (!POLLING.has(reply.status)) return;
    later(reply.status === "pending_review" ? REVIEW_POLL_MS : POLL_MS);
  }
  void tick(); // tick handles its own failures by polling again
  return () => {
    stopped = true;
    if (timer !== null) deps.clearTimer(timer);
  };
}

export const browserTimers = {
  setTimer: (fn: () => void, ms: number) => setTimeout(fn, ms),
  clearTimer: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};
