// The new device's watch of one QR code at a time: start, long-poll, refresh on expiry, hand the
// login over once confirmed. Its snapshot drives the QR screen.
import { t } from "../shell/i18n";
import type { LoginReply } from "../core/accounts";
import type { PollReply, QrState } from "./QrLoginApi";

export const MAX_REFRESHES = 5;
export const MAX_POLL_ERRORS = 20;

export interface QrCodeHandle {
  text: string;
  expiresAt: number;
  poll(state: QrState, signal: AbortSignal): Promise<PollReply>;
  abandon(): void;
  /** Opens the confirmed reply into a login and signs in with it. */
  enter(reply: PollReply): Promise<void>;
}

export interface QrWatchDeps {
  start(): Promise<QrCodeHandle>;
  sleep(ms: number, signal: AbortSignal): Promise<void>;
  now(): number;
}

export type QrPhase = "starting" | "showing" | "scanned" | "entering" | "stale" | "error";

export interface QrSnapshot {
  phase: QrPhase;
  text: string | null;
  expiresAt: number;
  user: PollReply["user"];
  orgName: string | null;
  reason: string;
}

const INITIAL: QrSnapshot = { phase: "starting", text: null, expiresAt: 0, user: null, orgName: null, reason: "" };

function statusOf(err: unknown): number {
  const s = (err as { status?: unknown } | null)?.status;
  return typeof s === "number" ? s : 0;
}

export function startErrorText(err: unknown): string {
  const status = statusOf(err);
  if (status === 429) return t("刷新太频繁，请稍后再试", "Refreshing too often. Try again shortly");
  if (status > 0 && err instanceof Error) return err.message;
  if (err instanceof Error && (err as { code?: string }).code === "M_INSECURE") return err.message;
  return t("连接不上服务器，请检查网络或服务器地址", "Can’t reach the server. Check your network or the server address");
}

export function pollDelay(errors: number, status: number): number {
  return Math.min(10_000, 1_000 * errors) + (status === 429 ? 5_000 : 0);
}

export class QrWatch {
  private snap: QrSnapshot = INITIAL;
  private readonly listeners = new Set<() => void>();
  private abort: AbortController | null = null;
  private refreshes = 0;

  constructor(private readonly deps: QrWatchDeps) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = () => this.snap;

  private set(next: Partial<QrSnapshot>): void {
    this.snap = { ...this.snap, ...next };
    for (const l of [...this.listeners]) l();
  }

  /** A click (refresh, retry, "not you"): the automatic refresh count starts again. */
  restart(): void {
    this.refreshes = 0;
    this.run();
  }

  stop(): void {
    this.abort?.abort();
    this.abort = null;
  }

  private run(): void {
    this.stop();
    const ctl = new AbortController();
    this.abort = ctl;
    this.set({ ...INITIAL });
    void this.watch(ctl.signal);
  }

  private refreshOrStale(reason: string): void {
    if (this.refreshes < MAX_REFRESHES) {
      this.refreshes++;
      this.run();
    } else {
      this.stop();
      this.set({ phase: "stale", reason });
    }
  }

  private async watch(signal: AbortSignal): Promise<void> {
    let code: QrCodeHandle;
    try {
      code = await this.deps.start();
    } catch (err) {
      if (!signal.aborted) this.set({ phase: "error", reason: startErrorText(err) });
      return;
    }
    if (signal.aborted) return code.abandon();
    let confirmed = false;
    signal.addEventListener("abort", () => confirmed || code.abandon(), { once: true });
    this.set({ phase: "showing", text: code.text, expiresAt: code.expiresAt });
    let state: QrState = "pending";
    let errors = 0;
    while (!signal.aborted) {
      let reply: PollReply;
      try {
        reply = await code.poll(state, signal);
        errors = 0;
      } catch (err) {
        if (signal.aborted) return;
        const status = statusOf(err);
        if (status === 404) return this.refreshOrStale(t("二维码已失效", "QR code is no longer valid"));
        if (++errors > MAX_POLL_ERRORS) {
          this.stop();
          return this.set({ phase: "stale", reason: t("网络中断", "Connection lost") });
        }
        await this.deps.sleep(pollDelay(errors, status), signal).catch(() => undefined);
        continue;
      }
      if (signal.aborted) return;
      state = reply.state;
      if (reply.state === "scanned" && reply.user) {
        this.set({ phase: "scanned", user: reply.user, orgName: reply.org?.name ?? this.snap.orgName });
      } else if (reply.state === "confirmed") {
        confirmed = true;
        this.set({ phase: "entering" });
        try {
          await code.enter(reply);
        } catch {
          this.set({ phase: "error", reason: t("登录失败，请重新扫码", "Sign-in failed. Scan again") });
        }
        this.abort = null;
        return;
      } else if (reply.state === "cancelled") {
        this.refreshes = 0;
        this.stop();
        return this.set({ phase: "stale", reason: t("已在手机上取消登录", "Sign-in was cancelled on your phone") });
      } else if (reply.state === "expired" || reply.state === "claimed") {
        return this.refreshOrStale(t("二维码已过期", "QR code expired"));
      }
    }
  }
}

export type { LoginReply };
