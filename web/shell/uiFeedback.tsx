// What a view shows besides its content: toasts, and the empty, loading and error states with the
// boundary that keeps a page's throw in that page.
import { Component, useEffect, useState, type CSSProperties, type HTMLAttributes, type ReactNode } from "react";
import { t } from "./i18n";
import { bindToaster, type ToastAction, type ToastMessage, type ToastTone } from "./toast";
import { Button, Spinner } from "./uiControls";
import { errorText } from "./uiText";
import "./shell.css";

const TOASTER_PLACE: CSSProperties = { position: "fixed", bottom: 40, zIndex: 70 };

export function Toaster() {
  const [message, setMessage] = useState<ToastMessage | null>(null);
  useEffect(() => bindToaster(setMessage), []);
  return <ToastBubble text={message?.text ?? ""} tone={message?.tone} action={message?.action} style={TOASTER_PLACE} />;
}

/** The toast's bubble, centred in the nearest positioned box; `style` places it (top or bottom). */
export function ToastBubble({ text, tone = "ok", action, className, ...rest }: { text: string; tone?: ToastTone; action?: ToastAction } & HTMLAttributes<HTMLDivElement>) {
  if (!text) return null;
  return (
    <div role="status" className={"kit-toast" + (tone === "err" ? " kit-toast-err" : "") + (className ? " " + className : "")} {...rest}>
      {text}
      {action && <button type="button" className="kit-toast-action" onClick={action.run}>{action.label}</button>}
    </div>
  );
}

export function EmptyState({ icon = "📭", title, sub, action }: { icon?: ReactNode; title?: ReactNode; sub?: ReactNode; action?: ReactNode }) {
  return (
    <div className="empty-state">
      <div style={{ fontSize: 36, lineHeight: 1 }}>{icon}</div>
      {title && <div style={{ fontSize: 15, color: "var(--ink)", fontWeight: 500 }}>{title}</div>}
      {sub && <div style={{ fontSize: 13, color: "var(--ink-3)" }}>{sub}</div>}
      {action && <div style={{ marginTop: 8 }}>{action}</div>}
    </div>
  );
}

export function LoadingBlock() {
  return (
    <div style={{ display: "grid", placeItems: "center", padding: 40, color: "var(--ink-3)" }}>
      <Spinner size={20} />
    </div>
  );
}

/**
 * Keeps a throw inside one page or panel there: the kit's error text with a retry, the rest of the
 * window working. The error goes to the error reports. A new `resetKey` (another page) draws afresh.
 */
interface BoundaryState {
  error: unknown;
  /** The `resetKey` the error was caught at, once `componentDidCatch` has run. */
  failedAt: { key: unknown } | null;
}

export class ViewBoundary extends Component<{ resetKey?: unknown; children: ReactNode }, BoundaryState> {
  state: BoundaryState = { error: null, failedAt: null };
  static getDerivedStateFromError(error: unknown): Partial<BoundaryState> {
    return { error: error ?? new Error("render failed") };
  }
  static getDerivedStateFromProps(props: { resetKey?: unknown }, state: BoundaryState): Partial<BoundaryState> | null {
    return state.failedAt && props.resetKey !== state.failedAt.key ? { error: null, failedAt: null } : null;
  }
  componentDidCatch(error: unknown): void {
    console.error(error);
    // The error reports listen for this; the kit does not load the reporter itself.
    window.dispatchEvent(new CustomEvent("dovrask:view-error", { detail: error }));
    this.setState({ failedAt: { key: this.props.resetKey } });
  }
  render() {
    if (!this.state.error) return this.props.children;
    return <ErrorState error={{ message: errorText(this.state.error) }} onRetry={() => this.setState({ error: null, failedAt: null })} />;
  }
}

export function ErrorState({ error, onRetry }: { error: { status?: number; message?: string } | null | undefined; onRetry?: () => void }) {
  // A refusal says why in the server's words; retrying would only be refused again.
  if (error?.status === 403) return <EmptyState icon="🔒" title={t("没有权限", "No permission")} sub={error.message} />;
  return (
    <EmptyState
      icon="⚠️"
      title={t("加载失败", "Couldn’t load")}
      sub={error?.message}
      action={onRetry && <Button onClick={onRetry}>{t("重试", "Retry")}</Button>}
    />
  );
}
