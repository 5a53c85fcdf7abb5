// The kit's basic components: fields, buttons, the spinner, tags and the modal dialog.
import type { ButtonHTMLAttributes, CSSProperties, ReactNode } from "react";
import { ModalContent } from "./ModalContent";
import { useEscape } from "./uiHooks";
import "./shell.css";

export const fieldStyle: CSSProperties = {
  height: 32,
  padding: "0 10px",
  border: "1px solid var(--line)",
  borderRadius: 6,
  background: "var(--surface)",
  color: "var(--ink)",
  font: "inherit",
  fontSize: 14,
  outline: "none",
  boxSizing: "border-box",
};

export const plainButton: CSSProperties = { border: "none", background: "none", padding: "0 2px", cursor: "pointer", color: "var(--ink-3)", font: "inherit", lineHeight: 1 };

export function Spinner({ size = 14 }: { size?: number }) {
  return (
    <span
      role="progressbar"
      className="ui-progressbar" style={{ width: size, height: size, border: `${Math.max(2, Math.round(size / 7))}px solid currentColor`, borderRightColor: "transparent" }}
    />
  );
}

export type ButtonKind = "primary" | "success" | "danger" | "ghost" | "plain" | "ai";

const BUTTON_KINDS: Record<ButtonKind, CSSProperties> = {
  primary: { background: "var(--brand)", color: "#fff", border: "1px solid transparent" },
  success: { background: "#10b981", color: "#fff", border: "1px solid transparent" },
  danger: { background: "var(--surface)", color: "var(--danger)", border: "1px solid color-mix(in srgb, var(--danger) 35%, transparent)" },
  ghost: { background: "var(--surface)", color: "var(--ink)", border: "1px solid var(--line)" },
  plain: { background: "none", color: "var(--ink-2)", border: "1px solid transparent" },
  ai: { background: "linear-gradient(135deg, #6d5efc, #3b82f6)", color: "#fff", border: "1px solid transparent" },
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  kind?: ButtonKind;
  size?: "sm" | "md";
  busy?: boolean;
}

export function Button({ kind = "ghost", size = "md", busy = false, disabled, style, children, type = "button", ...rest }: ButtonProps) {
  const off = disabled || busy;
  return (
    <button
      type={type}
      disabled={off}
      aria-busy={busy || undefined}
      style={{
        ...BUTTON_KINDS[kind],
        height: size === "sm" ? 28 : 36,
        padding: size === "sm" ? "0 10px" : "0 16px",
        font: "inherit",
        fontSize: size === "sm" ? 12 : 14,
        borderRadius: 6,
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        gap: 6,
        cursor: off ? "default" : "pointer",
        opacity: off ? 0.5 : 1,
        whiteSpace: "nowrap",
        ...style,
      }}
      {...rest}
    >
      {busy && <Spinner size={size === "sm" ? 12 : 14} />}
      {children}
    </button>
  );
}

export type TagTone = "blue" | "green" | "red" | "gray" | "amber" | "violet";

const TAG_TONES: Record<TagTone, [string, string]> = {
  blue: ["#2563eb", "rgba(59,130,246,.10)"],
  green: ["#059669", "rgba(16,185,129,.12)"],
  red: ["var(--danger)", "color-mix(in srgb, var(--danger) 10%, transparent)"],
  gray: ["var(--ink-3)", "var(--panel)"],
  amber: ["#b45309", "rgba(245,158,11,.12)"],
  violet: ["#6d28d9", "rgba(124,58,237,.10)"],
};

export function Tag({ tone = "gray", children }: { tone?: TagTone | string; children: ReactNode }) {
  const [color, background] = TAG_TONES[tone as TagTone] ?? TAG_TONES.gray;
  return (
    <span className="tag-hint" style={{ color, background }}>
      {children}
    </span>
  );
}

export function AiBadge() {
  return <span style={{ fontSize: 11, color: "#6d5efc", fontWeight: 500, whiteSpace: "nowrap" }}>✦ AI</span>;
}

export interface ModalProps {
  title: ReactNode;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  width?: number;
}

export function Modal({ title, onClose, children, footer, width = 520 }: ModalProps) {
  useEscape(onClose);
  return (
    <div
      onPointerDown={(e) => e.target === e.currentTarget && onClose()}
      className="dialog-layer dialog-layer-modal" style={{ placeItems: "center", padding: 16 }}
    >
      <div role="dialog" aria-modal="true" className="pop-in dialog-box dialog-box-h90" style={{ maxWidth: width }}>
        <ModalContent title={title} onClose={onClose} footer={footer}>
          {children}
        </ModalContent>
      </div>
    </div>
  );
}
