// Dialogs and pickers of the chat pages: confirm, prompt, colleague picker and the small switch.
import { useCallback, useMemo, useState, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { t } from "./i18n";
import { compareNames, matchScore } from "./names";
import { matrixErrorText } from "../core/matrixErrors";
import type { PersonEntry } from "../core/people";
import { SwitchShape, type SwitchProps } from "./settingsKit";
import { Avatar, Button, fieldStyle, useDirectory, useEscape, useMobileBack } from "./ui";
import { localPart } from "../core/userIds";
import "./shell.css";

export { useDirectory };

/** Draws a dialog opened from outside any page (a message menu) in a root of its own, removed when it closes. */
export function openInOwnRoot(dialog: (close: () => void) => ReactNode): void {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  const close = () => {
    root.unmount();
    host.remove();
  };
  root.render(dialog(close));
}

/** `sheet` docks the dialog at the bottom (narrow screens); `width` is its width otherwise. */
export function DialogFrame({ onClose, label, children, width = 384, sheet = false }: { onClose: () => void; label?: string; children: ReactNode; width?: number; sheet?: boolean }) {
  useEscape(onClose, true);
  useMobileBack(onClose);
  return (
    <div onPointerDown={(e) => e.target === e.currentTarget && onClose()} className="dialog-layer" style={{ placeItems: sheet ? "end stretch" : "center", padding: sheet ? 0 : 16 }}>
      <div role="dialog" aria-modal="true" aria-label={label} className="pop-in dialog-box dialog-box-h85" style={{ maxWidth: sheet ? "none" : width, borderRadius: sheet ? "12px 12px 0 0" : 12 }}>
        {children}
      </div>
    </div>
  );
}

const titleStyle = { fontSize: 16, fontWeight: 600, padding: "20px 20px 8px" } as const;
const footerStyle = { display: "flex", justifyContent: "flex-end", gap: 8, padding: "12px 20px 16px" } as const;
const errorStyle = { color: "var(--danger)", fontSize: 13, padding: "4px 20px 0" } as const;

export interface ConfirmOptions {
  title: ReactNode;
  body?: ReactNode;
  danger?: boolean;
  ok?: string;
}

/** Hook: the element to place and `ask`, which resolves true on confirm and false on any other close. */
export function ConfirmDialog(): { element: ReactNode; ask: (options: ConfirmOptions) => Promise<boolean> } {
  const [open, setOpen] = useState<{ options: ConfirmOptions; resolve: (ok: boolean) => void } | null>(null);
  const ask = useCallback(
    (options: ConfirmOptions) =>
      new Promise<boolean>((resolve) => {
        setOpen((prev) => {
          prev?.resolve(false);
          return { options, resolve };
        });
      }),
    [],
  );
  const finish = (ok: boolean) => {
    open?.resolve(ok);
    setOpen(null);
  };
  const element = open ? (
    <DialogFrame onClose={() => finish(false)} label={typeof open.options.title === "string" ? open.options.title : undefined}>
      <div style={titleStyle}>{open.options.title}</div>
      {open.options.body && <div style={{ padding: "0 20px", fontSize: 14, color: "var(--ink-2)", lineHeight: 1.6 }}>{open.options.body}</div>}
      <div style={footerStyle}>
        <Button onClick={() => finish(false)}>{t("取消", "Cancel")}</Button>
        <Button autoFocus kind={open.options.danger ? "danger" : "primary"} onClick={() => finish(true)} style={open.options.danger ? { background: "var(--danger)", color: "#fff" } : undefined}>
          {open.options.ok ?? t("确定", "OK")}
        </Button>
      </div>
    </DialogFrame>
  ) : null;
  return { element, ask };
}

/** Runs a dialog's action: success closes it, a failure stays in it as the Matrix error text. */
function useDialogAction(onClose: () => void): { busy: boolean; error: string; run: (action: () => unknown) => void } {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const run = (action: () => unknown) => {
    setBusy(true);
    setError("");
    Promise.resolve()
      .then(action)
      .then(onClose, (err: unknown) => {
        setError(matrixErrorText(err));
        setBusy(false);
      });
  };
  return { busy, error, run };
}

export interface PromptDialogProps {
  title: ReactNode;
  value?: string;
  multiline?: boolean;
  max?: number;
  onClose: () => void;
  onSave: (text: string) => Promise<unknown> | unknown;
}

export function PromptDialog({ title, value = "", multiline = false, max, onClose, onSave }: PromptDialogProps) {
  const [text, setText] = useState(value);
  const { busy: saving, error, run } = useDialogAction(onClose);
  const blocked = saving || (!multiline && text.trim() === "");
  const save = () => {
    if (!blocked) run(() => onSave(text));
  };
  const common = { value: text, maxLength: max, autoFocus: true, onChange: (e: { target: { value: string } }) => setText(e.target.value) };
  return (
    <DialogFrame onClose={onClose} label={typeof title === "string" ? title : undefined}>
      <div style={titleStyle}>{title}</div>
      <div style={{ padding: "0 20px" }}>
        {multiline ? (
          <textarea {...common} rows={5} style={{ ...fieldStyle, width: "100%", height: "auto", padding: 10, resize: "vertical" }} />
        ) : (
          <input
            {...common}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.nativeEvent.isComposing) save();
            }}
            style={{ ...fieldStyle, width: "100%", height: 36 }}
          />
        )}
      </div>
      {error && <div style={errorStyle}>{error}</div>}
      <div style={footerStyle}>
        <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
        <Button kind="primary" disabled={blocked} busy={saving} onClick={save}>
          {t("保存", "Save")}
        </Button>
      </div>
    </DialogFrame>
  );
}


/** The picker's rows: not excluded, in name order, matching the query on the name or the id's localpart. */
export function colleagueRows(people: PersonEntry[], exclude: ReadonlySet<string>, query: string): PersonEntry[] {
  return people
    .filter((p) => !exclude.has(p.userId))
    .sort((a, b) => compareNames(a.name, b.name))
    .filter((p) => matchScore(query, p.name, localPart(p.userId)) > 0);
}

/** One person to tick in a picker; `children` go under the name. */
export function PersonCheckRow({ person, on, onToggle, children }: { person: PersonEntry; on: boolean; onToggle: () => void; children?: ReactNode }) {
  return (
    <button type="button" role="checkbox" aria-checked={on} className="hover-row person-check-row" onClick={onToggle}>
      <span aria-hidden="true" className="person-check-box" style={{ border: on ? "none" : "1.5px solid var(--muted)", background: on ? "var(--brand)" : "none" }}>
        {on ? "✓" : ""}
      </span>
      <Avatar id={person.userId} name={person.name} size={32} />
      <span style={{ flex: 1, minWidth: 0 }}>
        <span style={{ display: "block", fontSize: 14, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{person.name}</span>
        {children}
      </span>
    </button>
  );
}

export interface PickOutcome {
  userId: string;
  error?: unknown;
}

/** Thrown by a pick that went through for some people only: the picker keeps those that failed. */
export class PartlyPicked extends Error {
  constructor(message: string, readonly outcomes: PickOutcome[]) {
    super(message);
  }
}

export interface ColleaguePickerProps {
  title: ReactNode;
  exclude?: ReadonlySet<string>;
  okText: string;
  onClose: () => void;
  onPick: (ids: string[]) => Promise<unknown> | unknown;
}

export function ColleaguePicker({ title, exclude, okText, onClose, onPick }: ColleaguePickerProps) {
  const [query, setQuery] = useState("");
  const people = useDirectory(query);
  const [picked, setPicked] = useState<string[]>([]);
  // After a partial pick: who is done (out of the list) and why each of the others failed.
  const [done, setDone] = useState<ReadonlySet<string>>(new Set());
  const [failed, setFailed] = useState<ReadonlyMap<string, string>>(new Map());
  const { busy, error, run } = useDialogAction(onClose);
  const rows = useMemo(() => colleagueRows(people ?? [], done.size ? new Set([...(exclude ?? []), ...done]) : (exclude ?? new Set()), query), [people, exclude, done, query]);
  const submit = () =>
    run(async () => {
      try {
        await onPick(picked);
      } catch (err) {
        if (err instanceof PartlyPicked) {
          const bad = err.outcomes.filter((o) => o.error !== undefined);
          setDone((prev) => new Set([...prev, ...err.outcomes.filter((o) => o.error === undefined).map((o) => o.userId)]));
          setFailed(new Map(bad.map((o) => [o.userId, matrixErrorText(o.error)])));
          setPicked(bad.map((o) => o.userId));
        }
        throw err;
      }
    });
  const toggle = (id: string) => setPicked((list) => (list.includes(id) ? list.filter((v) => v !== id) : [...list, id]));
  const q = query.trim();
  let state: string | null = null;
  if (people === null) state = t("加载中…", "Loading…");
  else if (rows.length === 0) state = q ? t("没有找到「{q}」", "Nothing found for “{q}”", { q }) : t("通讯录里的人都在群里了", "Everyone in the directory is already in the group");
  return (
    <DialogFrame onClose={onClose} label={typeof title === "string" ? title : undefined}>
      <div style={titleStyle}>{title}</div>
      <div style={{ padding: "0 20px 8px" }}>
        <input value={query} autoFocus placeholder={t("搜索同事", "Search colleagues")} onChange={(e) => setQuery(e.target.value)} style={{ ...fieldStyle, width: "100%" }} />
      </div>
      <div className="thin-scroll" style={{ flex: 1, minHeight: 120, overflowY: "auto", padding: "0 8px" }}>
        {state ? (
          <div style={{ padding: 24, textAlign: "center", color: "var(--ink-3)", fontSize: 13 }}>{state}</div>
        ) : (
          rows.map((p) => {
            return (
              <PersonCheckRow key={p.userId} person={p} on={picked.includes(p.userId)} onToggle={() => toggle(p.userId)}>
                {p.org && <span style={{ display: "block", fontSize: 12, color: "var(--ink-3)" }}>{t("外部", "External")} · {p.org}</span>}
                {failed.has(p.userId) && <span data-pick-error style={{ display: "block", fontSize: 12, color: "var(--danger)" }}>{failed.get(p.userId)}</span>}
              </PersonCheckRow>
            );
          })
        )}
      </div>
      {error && <div style={errorStyle}>{error}</div>}
      <div style={footerStyle}>
        <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
        <Button kind="primary" disabled={picked.length === 0} busy={busy} onClick={submit}>
          {okText}
          {picked.length > 0 && `（${picked.length}）`}
        </Button>
      </div>
    </DialogFrame>
  );
}

export function Switch(props: SwitchProps) {
  return <SwitchShape {...props} width={40} height={24} color="var(--brand)" />;
}
