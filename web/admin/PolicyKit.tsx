// The policy pages' shared pattern: the loaded record and an edited copy, the view-only and
// organisation-wide notes, and a footer with Revert and Save that keeps the edits when a save fails.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import type { AdminIdentity } from "../chat/people/DirectoryClient";
import { t } from "../shell/i18n";
import { Button, Spinner, errorText, toast, useIsMobile } from "../shell/ui";
import "./admin.css";

export function PolicySection({ title, hint, children }: { title: ReactNode; hint?: ReactNode; children: ReactNode }) {
  return (
    <section aria-label={typeof title === "string" ? title : undefined} className="policy-section-box">
      <div style={{ fontSize: 15, fontWeight: 600 }}>{title}</div>
      {hint && <div style={{ fontSize: 12, color: "var(--ink-3)", marginTop: 4, lineHeight: 1.6 }}>{hint}</div>}
      <div style={{ marginTop: 12 }}>{children}</div>
    </section>
  );
}

export function ChoiceCards<T extends string>({ value, onChange, opts, disabled = false, label }: { value: T; onChange: (v: T) => void; opts: Array<[T, string, string?]>; disabled?: boolean; label?: string }) {
  return (
    <div role="radiogroup" aria-label={label} style={{ display: "flex", flexDirection: "column", gap: 6 }}>
      {opts.map(([v, text, hint]) => {
        const on = v === value;
        return (
          <button
            key={v}
            type="button"
            role="radio"
            aria-checked={on}
            disabled={disabled}
            onClick={() => onChange(v)}
            className="policy-kit-radio" style={{ cursor: disabled ? "default" : "pointer", opacity: disabled ? 0.6 : 1, border: `1px solid ${on ? "var(--brand)" : "var(--line)"}`, background: on ? "var(--brand-soft, rgba(51,112,255,.08))" : "var(--surface)" }}
          >
            <div style={{ fontSize: 14, fontWeight: on ? 600 : 400 }}>{text}</div>
            {hint && <div style={{ fontSize: 12, color: "var(--ink-3)", marginTop: 2 }}>{hint}</div>}
          </button>
        );
      })}
    </div>
  );
}

export interface PolicyRecord<R, E> {
  reply: R | null;
  error: string;
  loaded: E | null;
  edit: E | null;
  setEdit: (patch: Partial<E>) => void;
  saving: boolean;
  reload: () => void;
  revert: () => void;
  /** Sends, says what the reply's `changes` say, then reloads; a failure keeps the edits. */
  save: (send: () => Promise<Record<string, unknown>>, success: string) => Promise<void>;
}

export function usePolicyRecord<R, E>(load: () => Promise<R>, toEdit: (reply: R) => E): PolicyRecord<R, E> {
  const [reply, setReply] = useState<R | null>(null);
  const [error, setError] = useState("");
  const [edit, setEditState] = useState<E | null>(null);
  const [saving, setSaving] = useState(false);
  const [generation, setGeneration] = useState(0);
  const calls = useRef({ load, toEdit });
  calls.current = { load, toEdit };

  useEffect(() => {
    let live = true;
    calls.current.load().then(
      (r) => {
        if (!live) return;
        setReply(r);
        setEditState(calls.current.toEdit(r));
        setError("");
      },
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [generation]);

  const reload = useCallback(() => setGeneration((g) => g + 1), []);
  const loaded = reply ? toEdit(reply) : null;
  const save = async (send: () => Promise<Record<string, unknown>>, success: string) => {
    setSaving(true);
    try {
      const r = await send();
      toast(Array.isArray(r.changes) && r.changes.length === 0 ? t("没有变化", "No changes") : success);
      reload();
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setSaving(false);
    }
  };
  return {
    reply,
    error,
    loaded,
    edit,
    setEdit: (patch) => setEditState((e) => (e ? { ...e, ...patch } : e)),
    saving,
    reload,
    revert: () => reply && setEditState(toEdit(reply)),
    save,
  };
}

export function PolicyFrame({ role, canEdit, error, ready, intro, viewOnly, children, footer }: { role: AdminIdentity; canEdit: boolean; error: string; ready: boolean; intro: ReactNode; viewOnly: string; children: ReactNode; footer?: ReactNode }) {
  const mobile = useIsMobile();
  if (error) return <div style={{ padding: 24, color: "var(--danger)" }}>{error}</div>;
  if (!ready)
    return (
      <div style={{ display: "grid", placeItems: "center", padding: 48 }}>
        <Spinner size={20} />
      </div>
    );
  const note = { fontSize: 13, borderRadius: 8, padding: "8px 12px", marginBottom: 12 } as const;
  return (
    <div style={{ padding: mobile ? 12 : 20, maxWidth: 880 }}>
      {intro && <p style={{ fontSize: 13, color: "var(--ink-2)", lineHeight: 1.7, marginTop: 0 }}>{intro}</p>}
      {!canEdit && (
        <div data-view-only style={{ ...note, background: "var(--surface-2, rgba(0,0,0,.04))", color: "var(--ink-2)" }}>
          {viewOnly}
        </div>
      )}
      {canEdit && role.role === "sub" && (
        <div data-org-wide style={{ ...note, background: "rgba(245,158,11,.1)", color: "var(--ink-2)" }}>
          {t("这是全组织设置：你改的对整个组织生效，不只是你管理的部门。", "This is an organization-wide setting: changes apply to the whole organization, not just the departments you manage.")}
        </div>
      )}
      {children}
      {canEdit && footer && (
        <div className="policy-frame-footer" style={{ position: mobile ? "sticky" : "static", borderTop: mobile ? "1px solid var(--line)" : "none" }}>
          {footer}
        </div>
      )}
    </div>
  );
}

export function SaveBar({ dirty, saving, blocked = false, onRevert, onSave }: { dirty: boolean; saving: boolean; blocked?: boolean; onRevert: () => void; onSave: () => void }) {
  return (
    <>
      <Button disabled={!dirty || saving} onClick={onRevert}>
        {t("还原", "Revert")}
      </Button>
      <Button kind="primary" busy={saving} disabled={!dirty || blocked} onClick={onSave}>
        {t("保存", "Save")}
      </Button>
    </>
  );
}

export const footnote = { fontSize: 12, color: "var(--ink-3)", lineHeight: 1.6, marginTop: 12 } as const;
