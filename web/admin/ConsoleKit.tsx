// Pieces every page of the organisation console shares: the confirmation dialog, labelled fields,
// and how times and sizes read.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { t } from "../shell/i18n";
import { fixed } from "../shell/uiFormat";
import { Button, errorText, toast, useEscape } from "../shell/ui";
import "./admin.css";

export function ConsoleConfirm({ title, body, ok, danger = false, busy = false, onOk, onCancel, extra }: { title: ReactNode; body: ReactNode; ok: string; danger?: boolean; busy?: boolean; onOk: () => void; onCancel: () => void; extra?: ReactNode }) {
  // Caught first and kept from the console, which would otherwise close under the dialog.
  useEscape(onCancel, true);
  return (
    <div data-console-layer onPointerDown={(e) => e.target === e.currentTarget && onCancel()} className="console-kit-console-layer">
      <div role="alertdialog" aria-modal="true" aria-label={typeof title === "string" ? title : undefined} className="pop-in console-kit-alertdialog">
        <div style={{ fontSize: 16, fontWeight: 600, marginBottom: 8 }}>{title}</div>
        <div style={{ fontSize: 14, color: "var(--ink-2)", lineHeight: 1.6 }}>{body}</div>
        {extra && <div style={{ marginTop: 12 }}>{extra}</div>}
        <div style={{ display: "flex", justifyContent: "flex-end", gap: 8, marginTop: 20 }}>
          <Button onClick={onCancel}>{t("取消", "Cancel")}</Button>
          <Button kind={danger ? "danger" : "primary"} busy={busy} onClick={onOk}>
            {ok}
          </Button>
        </div>
      </div>
    </div>
  );
}

export function FormField({ label, hint, children }: { label: ReactNode; hint?: ReactNode; children: ReactNode }) {
  return (
    <label style={{ display: "flex", flexDirection: "column", gap: 4, fontSize: 13 }}>
      <span style={{ fontWeight: 500, color: "var(--ink)" }}>{label}</span>
      {children}
      {hint && <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{hint}</span>}
    </label>
  );
}

const two = (n: number) => String(n).padStart(2, "0");

/** Local date and time, YYYY-MM-DD HH:mm. */
export function consoleTime(ms: number | string | Date): string {
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return "";
  return `${String(d.getFullYear()).padStart(4, "0")}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function consoleSize(bytes: number): string {
  if (bytes >= 1024 ** 3) return `${fixed(bytes / 1024 ** 3, 1)} GB`;
  if (bytes >= 1_048_576) return `${fixed(bytes / 1_048_576, 1)} MB`;
  if (bytes > 0) return `${Math.max(1, Math.ceil(bytes / 1024))} KB`;
  return "0";
}

type AuditReply = Record<string, unknown>;

/** A log read newest first, a page at a time: the first page again whenever `query` changes (after
 *  `delayMs` when it is set), then each "load earlier" asks for the page before the last one. Replies
 *  to an older query are dropped once the query has moved on. */
export function useAuditPages<T>(
  fetchPage: (before: string | undefined) => Promise<AuditReply>,
  query: unknown,
  { enabled = true, delayMs = 0, onFirst }: { enabled?: boolean; delayMs?: number; onFirst?: (reply: AuditReply) => void } = {},
) {
  const [items, setItems] = useState<T[] | null>(null);
  const [next, setNext] = useState<string | undefined>();
  const [error, setError] = useState("");
  const [more, setMore] = useState(false);
  const generation = useRef(0);
  const latest = useRef({ fetchPage, onFirst });
  latest.current = { fetchPage, onFirst };
  const cursor = (r: AuditReply) => (typeof r.next === "string" || typeof r.next === "number" ? String(r.next) : undefined);

  useEffect(() => {
    if (!enabled) return;
    const mine = ++generation.current;
    setItems(null);
    setNext(undefined);
    const run = () =>
      latest.current.fetchPage(undefined).then(
        (r) => {
          if (mine !== generation.current) return;
          setItems((r.items as T[] | undefined) ?? []);
          latest.current.onFirst?.(r);
          setNext(cursor(r));
          setError("");
        },
        (e: unknown) => mine === generation.current && setError(errorText(e)),
      );
    if (!delayMs) {
      void run();
      return;
    }
    const timer = setTimeout(() => void run(), delayMs);
    return () => clearTimeout(timer);
  }, [query, enabled, delayMs]);

  const loadEarlier = async () => {
    if (!next) return;
    const mine = generation.current;
    setMore(true);
    try {
      const r = await latest.current.fetchPage(next);
      if (mine !== generation.current) return;
      setItems((list) => [...(list ?? []), ...((r.items as T[] | undefined) ?? [])]);
      setNext(cursor(r));
    } catch (e) {
      // The list stays as it is; the button can be pressed again.
      toast(errorText(e), "err");
    } finally {
      setMore(false);
    }
  };
  return { items, next, error, more, loadEarlier };
}

/** The "load earlier" button under a paged log, shown while there is an earlier page. */
export function LoadEarlier({ pages }: { pages: { items: unknown[] | null; next?: string; more: boolean; loadEarlier: () => Promise<void> } }) {
  if (!pages.next || !pages.items) return null;
  return (
    <div style={{ textAlign: "center", marginTop: 8 }}>
      <Button busy={pages.more} onClick={() => void pages.loadEarlier()}>
        {t("加载更早的", "Load earlier")}
      </Button>
    </div>
  );
}
