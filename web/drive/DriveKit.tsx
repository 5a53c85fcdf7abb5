// The drive screens' own kit: file glyphs, the role picker, the sheet, buttons, prompt and confirm
// dialogs, the toast and the empty state.
import { type CSSProperties, type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { t } from "../shell/i18n";
import { ModalContent } from "../shell/ModalContent";
import { useEscape, useIsMobile, useMobileBack } from "../shell/ui";
import { DRIVE_ROLE_LABELS, type DriveRole, ROLE_RANK } from "./DriveApi";
import "./drive.css";

// ---- file glyphs ---------------------------------------------------------------------------

const KINDS: Record<string, { label: () => string; color: string }> = {
  folder: { label: () => "", color: "#f5b83d" },
  docx: { label: () => "W", color: "#3370ff" },
  xlsx: { label: () => "X", color: "#2ea121" },
  pptx: { label: () => "P", color: "#f2702e" },
  pdf: { label: () => "PDF", color: "#e5483c" },
  image: { label: () => t("图｜徽标", "IMG"), color: "#8b5cf6" },
  video: { label: () => t("视｜徽标", "VID"), color: "#0ea5e9" },
  audio: { label: () => t("音｜徽标", "AUD"), color: "#ec4899" },
  text: { label: () => "TXT", color: "#64748b" },
  html: { label: () => "<>", color: "#64748b" },
  "office-legacy": { label: () => "DOC", color: "#3370ff" },
  other: { label: () => "", color: "#94a3b8" },
  site: { label: () => t("站｜徽标", "SITE"), color: "#0ea5e9" },
  doc: { label: () => t("文｜徽标", "DOC"), color: "#3370ff" },
};

export function FileIcon({ kind, size = 36 }: { kind?: string; size?: number }) {
  const k = kind && kind in KINDS ? kind : "other";
  const { color } = KINDS[k]!;
  if (k === "folder") {
    return (
      <svg width={size} height={size} viewBox="0 0 40 40" aria-hidden="true" data-kind="folder">
        <path d="M4 10a3 3 0 0 1 3-3h9l4 4h13a3 3 0 0 1 3 3v17a3 3 0 0 1-3 3H7a3 3 0 0 1-3-3z" fill={color} />
        <path d="M4 16a3 3 0 0 1 3-3h26a3 3 0 0 1 3 3v15a3 3 0 0 1-3 3H7a3 3 0 0 1-3-3z" fill="#ffd166" />
      </svg>
    );
  }
  const label = KINDS[k]!.label();
  return (
    <svg width={size} height={size} viewBox="0 0 40 40" aria-hidden="true" data-kind={k}>
      <path d="M9 3h15l9 9v23a2 2 0 0 1-2 2H9a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z" fill={color} />
      <path d="M24 3l9 9h-7a2 2 0 0 1-2-2z" fill="#fff" fillOpacity={0.45} />
      {label && (
        <text x="20" y="31" textAnchor="middle" fill="#fff" fontWeight="bold" fontFamily="system-ui, sans-serif" fontSize={[...label].length > 2 ? 8 : 10}>
          {label}
        </text>
      )}
    </svg>
  );
}

// ---- role picker ---------------------------------------------------------------------------

const PICKABLE: DriveRole[] = ["viewer", "commenter", "editor"];

export function RolePicker({ value, onChange, max = "owner", label }: { value: DriveRole; onChange: (role: DriveRole) => void; max?: DriveRole; label?: string }) {
  return (
    <select aria-label={label ?? t("权限", "Permission")} value={value} onChange={(e) => onChange(e.target.value as DriveRole)} style={selectStyle}>
      {PICKABLE.filter((r) => ROLE_RANK[r] <= ROLE_RANK[max]).map((r) => (
        <option key={r} value={r}>
          {DRIVE_ROLE_LABELS[r]()}
        </option>
      ))}
    </select>
  );
}

export const selectStyle: CSSProperties = { height: 32, borderRadius: 6, border: "1px solid var(--line)", background: "var(--surface)", color: "var(--ink)", padding: "0 8px", fontSize: 13 };
export const inputStyle: CSSProperties = { width: "100%", boxSizing: "border-box", height: 34, borderRadius: 6, border: "1px solid var(--line)", background: "var(--surface)", color: "var(--ink)", padding: "0 10px", fontSize: 14 };

// ---- sheet and buttons ---------------------------------------------------------------------

export function DriveSheet({ title, onClose, children, width = 520, footer }: { title: ReactNode; onClose: () => void; children: ReactNode; width?: number; footer?: ReactNode }) {
  const mobile = useIsMobile();
  useEscape(onClose);
  useMobileBack(onClose);
  return (
    <div
      onPointerDown={(e) => e.target === e.currentTarget && onClose()}
      className="dialog-layer dialog-layer-raised" style={{ placeItems: mobile ? "end stretch" : "center", padding: mobile ? 0 : 16 }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={typeof title === "string" ? title : undefined}
        className="dialog-box dialog-box-h88" style={{ maxWidth: mobile ? "100%" : width, borderRadius: mobile ? "12px 12px 0 0" : 12 }}
      >
        <ModalContent title={title} onClose={onClose} footer={footer}>
          {children}
        </ModalContent>
      </div>
    </div>
  );
}

type ButtonKind = "plain" | "primary" | "danger";
const BUTTON: Record<ButtonKind, CSSProperties> = {
  plain: { background: "var(--surface)", color: "var(--ink)", border: "1px solid var(--line)" },
  primary: { background: "var(--brand)", color: "#fff", border: "1px solid var(--brand)" },
  danger: { background: "var(--danger)", color: "#fff", border: "1px solid var(--danger)" },
};

export function DriveButton({ children, onClick, kind = "plain", disabled, type = "button", title, style }: { children: ReactNode; onClick?: () => void; kind?: ButtonKind; disabled?: boolean; type?: "button" | "submit"; title?: string; style?: CSSProperties }) {
  return (
    <button type={type} title={title} disabled={disabled} onClick={onClick} style={{ ...BUTTON[kind], height: 32, padding: "0 14px", borderRadius: 6, fontSize: 13, cursor: disabled ? "default" : "pointer", opacity: disabled ? 0.5 : 1, whiteSpace: "nowrap", ...style }}>
      {children}
    </button>
  );
}

const errorLine: CSSProperties = { color: "var(--danger)", fontSize: 13, marginTop: 8 };
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** A dialog's submission: busy while it runs, closed on success, the failure's message kept otherwise. */
export function useSubmit(onClose: () => void): [boolean, string, (work: () => unknown) => Promise<void>] {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const run = async (work: () => unknown) => {
    setBusy(true);
    setError("");
    try {
      await work();
      onClose();
    } catch (e) {
      setError(message(e));
      setBusy(false);
    }
  };
  return [busy, error, run];
}

const okCancel = (onClose: () => void, onOk: () => void, okText: string | undefined, kind: ButtonKind, disabled: boolean) => (
  <>
    <DriveButton onClick={onClose}>{t("取消", "Cancel")}</DriveButton>
    <DriveButton kind={kind} disabled={disabled} onClick={onOk}>
      {okText ?? t("确定", "OK")}
    </DriveButton>
  </>
);

/** The part of a name a rename selects: everything before the last ".", unless that dot starts the name. */
export function stemRange(text: string): [number, number] {
  const dot = text.lastIndexOf(".");
  return dot > 0 ? [0, dot] : [0, text.length];
}

export function DrivePrompt({ title, initial = "", onOk, onClose, okText }: { title: string; initial?: string; onOk: (text: string) => Promise<unknown> | unknown; onClose: () => void; okText?: string }) {
  const [text, setText] = useState(initial);
  const [busy, error, run] = useSubmit(onClose);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const el = input.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(...stemRange(initial));
  }, [initial]);
  const submit = async () => {
    const value = text.trim();
    if (value && !busy) await run(() => onOk(value));
  };
  return (
    <DriveSheet title={title} onClose={onClose} width={420} footer={okCancel(onClose, () => void submit(), okText, "primary", !text.trim() || busy)}>
      <input
        ref={input}
        value={text}
        aria-label={title}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.nativeEvent.isComposing) void submit();
        }}
        style={inputStyle}
      />
      {error && <div style={errorLine}>{error}</div>}
    </DriveSheet>
  );
}

export function DriveConfirm({ title, text, okText, danger, onOk, onClose }: { title: string; text: ReactNode; okText?: string; danger?: boolean; onOk: () => Promise<unknown> | unknown; onClose: () => void }) {
  const [busy, error, run] = useSubmit(onClose);
  const ok = () => run(onOk);
  return (
    <DriveSheet title={title} onClose={onClose} width={420} footer={okCancel(onClose, () => void ok(), okText, danger ? "danger" : "primary", busy)}>
      <div style={{ fontSize: 14, lineHeight: 1.6 }}>{text}</div>
      {error && <div style={errorLine}>{error}</div>}
    </DriveSheet>
  );
}

export const DRIVE_TOAST_MS = 2600;

/** A function that shows a text at the bottom centre, and the bubble; the text goes 2,600 ms after the last call. */
export function useDriveToast(): [(text: string) => void, ReactNode] {
  const [text, setText] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = useCallback((next: string) => {
    setText(next);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setText(""), DRIVE_TOAST_MS);
  }, []);
  const bubble = text ? (
    <div role="status" className="use-drive-toast-status">
      {text}
    </div>
  ) : null;
  return [show, bubble];
}

export function DriveEmpty({ icon, title, hint }: { icon?: ReactNode; title: ReactNode; hint?: ReactNode }) {
  return (
    <div className="empty-state">
      {icon && <div style={{ lineHeight: 1 }}>{icon}</div>}
      <div style={{ fontSize: 15, color: "var(--ink)", fontWeight: 500 }}>{title}</div>
      {hint && <div style={{ fontSize: 13, color: "var(--ink-3)" }}>{hint}</div>}
    </div>
  );
}
