// Small building blocks of the sign-in and workspace screens, shared with the administration dialogs.
import { useCallback, useState, type ButtonHTMLAttributes, type ComponentProps, type CSSProperties, type ReactNode } from "react";
import { avatarUrl, type PublicOrg } from "./cloud";
import "./onboarding.css";

export function FormSpinner({ size = 16 }: { size?: number }) {
  return (
    <span
      role="progressbar"
      className="form-spinner" style={{ width: size, height: size, borderRadius: "50%", border: `${Math.max(2, Math.round(size / 8))}px solid currentColor`, borderRightColor: "transparent" }}
    />
  );
}

const KIND: Record<string, CSSProperties> = {
  primary: { background: "var(--brand)", color: "#fff", border: "1px solid transparent" },
  danger: { background: "var(--danger)", color: "#fff", border: "1px solid transparent" },
};

export interface FormButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  kind?: "primary" | "danger" | "ghost" | string;
  busy?: boolean;
}

export function FormButton({ kind = "primary", busy = false, disabled, style, children, type = "button", ...rest }: FormButtonProps) {
  const off = disabled || busy;
  return (
    <button
      type={type}
      disabled={off}
      aria-busy={busy || undefined}
      style={{
        ...(KIND[kind] ?? { background: "var(--panel)", color: "var(--ink)", border: "1px solid var(--line)" }),
        height: 40,
        padding: "0 16px",
        borderRadius: 8,
        font: "inherit",
        fontSize: 14,
        fontWeight: 500,
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        gap: 8,
        cursor: off ? "default" : "pointer",
        opacity: off ? 0.55 : 1,
        ...style,
      }}
      {...rest}
    >
      {busy && <FormSpinner size={14} />}
      {children}
    </button>
  );
}

const FIELD: CSSProperties = {
  height: 40,
  width: "100%",
  padding: "0 12px",
  border: "1px solid var(--line)",
  borderRadius: 8,
  background: "var(--surface)",
  color: "var(--ink)",
  font: "inherit",
  fontSize: 14,
  outline: "none",
  boxSizing: "border-box",
};

export function FormInput({ style, ...rest }: ComponentProps<"input">) {
  return <input autoCapitalize="off" autoCorrect="off" spellCheck={false} style={{ ...FIELD, ...style }} {...rest} />;
}

export function FormError({ children }: { children?: ReactNode }) {
  return (
    <div role={children ? "alert" : undefined} data-form-error style={{ minHeight: 20, color: "var(--danger)", fontSize: 13, lineHeight: "20px" }}>
      {children}
    </div>
  );
}

const TILE_COLOURS = ["#4f6bed", "#00a389", "#f5a623", "#e8590c", "#9b59b6", "#14a2c4", "#d6336c", "#2f9e44"];

export function tileColour(slug: string): string {
  let sum = 0;
  for (let i = 0; i < slug.length; i++) sum += slug.charCodeAt(i);
  return TILE_COLOURS[sum % 8]!;
}

export function OrgLogo({ org, size = 40 }: { org: { slug?: string; name?: string; avatar?: string | null }; size?: number }) {
  const url = avatarUrl(org);
  const radius = Math.round(size / 4);
  if (url) return <img src={url} alt="" width={size} height={size} style={{ borderRadius: radius, objectFit: "cover", flex: "none" }} />;
  return (
    <span
      aria-hidden
      className="org-logo" style={{ width: size, height: size, borderRadius: radius, background: tileColour(org.slug ?? ""), fontSize: size * 0.42 }}
    >
      {(org.name ?? "").trim().charAt(0).toUpperCase() || "?"}
    </span>
  );
}

function fallbackCopy(text: string): void {
  const area = document.createElement("textarea");
  area.value = text;
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand("copy");
  } finally {
    area.remove();
  }
}

export async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // falls back below
    }
  }
  fallbackCopy(text);
}

export const linkStyle: CSSProperties = { border: "none", background: "none", padding: 0, color: "var(--brand)", cursor: "pointer", font: "inherit", fontSize: 13 };

export function LinkButton({ children, onClick, style }: { children: ReactNode; onClick: () => void; style?: CSSProperties }) {
  return (
    <button type="button" onClick={onClick} style={{ ...linkStyle, ...style }}>
      {children}
    </button>
  );
}

export function Title({ title, sub }: { title: ReactNode; sub?: ReactNode }) {
  return (
    <div style={{ marginBottom: 20 }}>
      <h1 style={{ fontSize: 22, margin: "0 0 6px", fontWeight: 600 }}>{title}</h1>
      {sub && <div style={{ color: "var(--ink-3)", fontSize: 14, lineHeight: 1.6 }}>{sub}</div>}
    </div>
  );
}

export const go = (hash: string) => {
  location.hash = hash;
};

export const errText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The busy flag and error line of a screen's action; a failure becomes the error text. */
export function useAction(describe: (err: unknown) => string = errText) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const run = useCallback(
    async (work: () => Promise<unknown>, onFail?: () => void) => {
      setBusy(true);
      setError("");
      try {
        await work();
      } catch (err) {
        setError(describe(err));
        onFail?.();
      } finally {
        setBusy(false);
      }
    },
    [describe],
  );
  return { busy, error, setError, run };
}

export function OrgHeader({ org }: { org: PublicOrg }) {
  return (
    <div style={{ display: "flex", gap: 12, alignItems: "center", marginBottom: 16 }}>
      <OrgLogo org={org} />
      <div>
        <div style={{ fontWeight: 600 }}>{org.name}</div>
        {org.host && <div style={{ color: "var(--ink-3)", fontSize: 12 }}>{org.host}</div>}
      </div>
    </div>
  );
}
