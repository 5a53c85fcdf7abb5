// The policy pages' shared pattern: the loaded record and an edited copy, the view-only and
// organisation-wide notes, and a footer with Revert and Save that keeps the edits when a save fails.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { DirectoryError, type AdminIdentity } from "../chat/people/DirectoryClient";
import { currentSession } from "../core/index";
import { t } from "../shell/i18n";
import { Button, Spinner, errorText, toast, useIsMobile } from "../shell/ui";
import { rebaseEdits } from "./policyModel";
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
  /** After a reload under unsaved edits: the fields someone else changed meanwhile, and whether a save was refused for it. */
  moved: { fields: Array<keyof E & string>; refused: boolean } | null;
  reload: () => void;
  revert: () => void;
  /** Sends, says what the reply's `changes` say, then reloads; a failure keeps the edits. */
  save: (send: () => Promise<Record<string, unknown>>, success: string) => Promise<void>;
}

// Unsaved edits outlive the page: leaving for another tab of the console and coming back finds them.
const drafts = new Map<string, { base: unknown; edit: unknown }>();

/** Forgets every kept draft. */
export const clearPolicyDrafts = () => drafts.clear();

/**
 * The stored record and the admin's edited copy. Every reload (after a save refused because someone
 * else saved first, after a side action, or on coming back to the page) carries the unsaved edits onto
 * the newer record and names what moved underneath them. Given a `page` name, the edits are kept while the page is away.
 */
export function usePolicyRecord<R, E>(load: () => Promise<R>, toEdit: (reply: R) => E, page?: string): PolicyRecord<R, E> {
  // The console works on the open account's workspace: a draft belongs to that account.
  const draftKey = page && `${currentSession()?.userId ?? ""}:${page}`;
  const [reply, setReply] = useState<R | null>(null);
  const [error, setError] = useState("");
  const [edit, setEditState] = useState<E | null>(null);
  const [moved, setMoved] = useState<PolicyRecord<R, E>["moved"]>(null);
  const [saving, setSaving] = useState(false);
  const [generation, setGeneration] = useState(0);
  const calls = useRef({ load, toEdit });
  calls.current = { load, toEdit };
  // What the edits were made over, and whether the next reply follows a save that went through (its
  // edits are then the stored record's, and only what was typed after the save stays on top).
  const held = useRef<{ base: E | null; edit: E | null; fresh: boolean; refused: boolean }>({ base: null, edit: null, fresh: false, refused: false });
  const draft = draftKey ? drafts.get(draftKey) : undefined;
  if (draft && !held.current.base) held.current = { ...held.current, base: draft.base as E, edit: draft.edit as E };

  useEffect(() => {
    let live = true;
    calls.current.load().then(
      (r) => {
        if (!live) return;
        const stored = calls.current.toEdit(r);
        const { base, edit: mine, fresh, refused } = held.current;
        const dirty = base !== null && mine !== null && JSON.stringify(base) !== JSON.stringify(mine);
        const rebased = dirty ? rebaseEdits(base, mine, stored) : null;
        setReply(r);
        setEditState(rebased ? rebased.edit : stored);
        setMoved(rebased && !fresh && (refused || rebased.moved.length > 0) ? { fields: rebased.moved, refused } : null);
        held.current = { base: stored, edit: rebased ? rebased.edit : stored, fresh: false, refused: false };
        setError("");
      },
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [generation]);

  useEffect(() => {
    if (!edit) return;
    held.current.edit = edit;
    const base = held.current.base;
    if (!draftKey || !base) return;
    if (JSON.stringify(base) === JSON.stringify(edit)) drafts.delete(draftKey);
    else drafts.set(draftKey, { base, edit });
  }, [draftKey, edit]);

  const reload = useCallback(() => setGeneration((g) => g + 1), []);
  const loaded = reply ? toEdit(reply) : null;
  const save = async (send: () => Promise<Record<string, unknown>>, success: string) => {
    setSaving(true);
    const sent = held.current.edit;
    try {
      const r = await send();
      toast(Array.isArray(r.changes) && r.changes.length === 0 ? t("没有变化", "No changes") : success);
      held.current.fresh = true;
      held.current.base = sent;
      setMoved(null);
      if (draftKey) drafts.delete(draftKey);
      reload();
    } catch (e) {
      toast(errorText(e), "err");
      // Someone else saved first: take their record and version, the edits stay on top.
      if (e instanceof DirectoryError && e.status === 409) {
        held.current.refused = true;
        reload();
      }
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
    moved,
    reload,
    revert: () => {
      if (!reply) return;
      setEditState(toEdit(reply));
      setMoved(null);
    },
    save,
  };
}

/** What a reload under unsaved edits found: who else saved, what they changed, and that the edits are still here. */
export function MovedNote<E>({ moved, labels }: { moved: PolicyRecord<unknown, E>["moved"]; labels: Partial<Record<keyof E & string, string>> }) {
  if (!moved) return null;
  const names = [...new Set(moved.fields.map((k) => labels[k] ?? k))].join(t("、", ", "));
  return (
    <div role="alert" data-policy-moved={moved.fields.join(" ")} className="policy-moved-note">
      {moved.refused ? t("别人在你之前保存了这一页，没有存你的修改。", "Someone else saved this page before you, so your changes weren’t saved.") + " " : ""}
      {names
        ? t("已换成最新的设置，别人改了：{fields}。你的修改还在，确认后再保存。", "The page now shows the latest settings; they changed: {fields}. Your changes are kept; check them and save again.", { fields: names })
        : t("已换成最新的设置，你的修改还在，确认后再保存。", "The page now shows the latest settings. Your changes are kept; check them and save again.")}
    </div>
  );
}

export function PolicyFrame({ role, canEdit, error, ready, intro, viewOnly, notice, children, footer }: { role: AdminIdentity; canEdit: boolean; error: string; ready: boolean; intro: ReactNode; viewOnly: string; notice?: ReactNode; children: ReactNode; footer?: ReactNode }) {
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
      {notice}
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
