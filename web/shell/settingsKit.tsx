// Building blocks of every settings screen: page frame, sections, rows, switch, toast and badge.
import type { ReactNode } from "react";
import { t } from "./i18n";
import { BackIcon } from "./Icons";
import { useFlash } from "./ui";
import "./shell.css";

export interface SettingsPageProps {
  title: ReactNode;
  subtitle?: ReactNode;
  onBack?: () => void;
  actions?: ReactNode;
  children: ReactNode;
}

export function SettingsPage({ title, subtitle, onBack, actions, children }: SettingsPageProps) {
  return (
    <div style={{ height: "100%", display: "flex", flexDirection: "column", background: "var(--canvas)", minHeight: 0 }}>
      <div className="safe-top" style={{ flex: "none", background: "var(--surface)", borderBottom: "1px solid var(--line)" }}>
        <div style={{ height: 56, maxWidth: 752, margin: "0 auto", padding: "0 16px", display: "flex", alignItems: "center", gap: 8, boxSizing: "border-box" }}>
          {onBack && (
            <button type="button" aria-label={t("返回", "Back")} onClick={onBack} className="settings-page-back">
              <BackIcon />
            </button>
          )}
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ fontSize: 16, fontWeight: 600, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{title}</div>
            {subtitle && <div style={{ fontSize: 12, color: "var(--ink-3)", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{subtitle}</div>}
          </div>
          {actions}
        </div>
      </div>
      <div className="thin-scroll" data-settings-scroll="" style={{ flex: 1, overflowY: "auto", minHeight: 0 }}>
        <div className="safe-bottom settings-page" style={{ padding: "20px 16px" }}>
          {children}
        </div>
      </div>
    </div>
  );
}

export interface SettingsSectionProps {
  title?: ReactNode;
  desc?: ReactNode;
  extra?: ReactNode;
  children?: ReactNode;
  id?: string;
  tone?: "danger";
}

export function SettingsSection({ title, desc, extra, children, id, tone }: SettingsSectionProps) {
  return (
    <section id={id}>
      {(title || extra) && (
        <div style={{ display: "flex", alignItems: "flex-end", gap: 8, margin: "0 4px 8px" }}>
          <div style={{ flex: 1, minWidth: 0 }}>
            {title && <div style={{ fontSize: 13, fontWeight: 600, color: "var(--ink)" }}>{title}</div>}
            {desc && <div style={{ fontSize: 12, color: "var(--ink-3)", marginTop: 2 }}>{desc}</div>}
          </div>
          {extra}
        </div>
      )}
      {children && (
        <div className="settings-box settings-section-box" style={{ border: `1px solid ${tone === "danger" ? "color-mix(in srgb, var(--danger) 40%, transparent)" : "var(--line)"}`, borderRadius: 10 }}>
          {children}
        </div>
      )}
    </section>
  );
}

export interface SettingsRowProps {
  title: ReactNode;
  desc?: ReactNode;
  children?: ReactNode;
  danger?: boolean;
  onClick?: () => void;
}

export function SettingsRow({ title, desc, children, danger, onClick }: SettingsRowProps) {
  const body = (
    <>
      <div style={{ flex: 1, minWidth: 0, textAlign: "left" }}>
        <div style={{ fontSize: 14, color: danger ? "var(--danger)" : "var(--ink)", fontWeight: danger ? 500 : 400 }}>{title}</div>
        {desc && <div style={{ fontSize: 12, color: "var(--ink-3)", marginTop: 2 }}>{desc}</div>}
      </div>
      {children}
      {onClick && <span style={{ color: "var(--ink-3)", fontSize: 18 }}>›</span>}
    </>
  );
  const style = {
    display: "flex",
    alignItems: "center",
    gap: 12,
    minHeight: 52,
    padding: "10px 16px",
    boxSizing: "border-box" as const,
    width: "100%",
    background: danger ? "color-mix(in srgb, var(--danger) 4%, transparent)" : undefined,
    borderTop: "1px solid var(--line)",
    marginTop: -1,
  };
  if (!onClick) return <div style={style}>{body}</div>;
  return (
    <button type="button" className="hover-row" onClick={onClick} style={{ ...style, border: "none", borderTop: "1px solid var(--line)", font: "inherit", color: "inherit", cursor: "pointer" }}>
      {body}
    </button>
  );
}

export interface SwitchProps {
  on: boolean;
  onChange: (on: boolean) => void;
  danger?: boolean;
  label?: string;
  disabled?: boolean;
}

/** The switch shape shared by the settings kit (44 x 26) and the chat dialogs (40 x 24). */
export function SwitchShape({ on, onChange, label, disabled, width, height, color }: SwitchProps & { width: number; height: number; color: string }) {
  const knob = height - 6;
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!on)}
      className="switch-shape-switch" style={{ width, height, border: "none", borderRadius: height / 2, background: on ? color : "color-mix(in srgb, var(--ink-3) 35%, transparent)", cursor: disabled ? "default" : "pointer", opacity: disabled ? 0.5 : 1 }}
    >
      <span className="switch-shape-knob" style={{ width: knob, height: knob, background: "#fff", transform: on ? `translateX(${width - knob - 6}px)` : "none" }} />
    </button>
  );
}

export function SettingsSwitch(props: SwitchProps) {
  return <SwitchShape {...props} width={44} height={26} color={props.danger ? "var(--danger)" : "var(--brand)"} />;
}

export function useSettingsToast(durationMs = 2200): { text: string; show: (text: string) => void; element: ReactNode } {
  const [text, show] = useFlash(durationMs);
  const element = text ? (
    <div role="status" className="settings-kit-status">
      {text}
    </div>
  ) : null;
  return { text, show, element };
}

const BADGE_TONES = {
  ok: ["#059669", "rgba(16,185,129,.12)"],
  warn: ["#b45309", "rgba(245,158,11,.12)"],
  danger: ["var(--danger)", "color-mix(in srgb, var(--danger) 10%, transparent)"],
  muted: ["var(--ink-3)", "var(--panel)"],
  brand: ["var(--brand)", "var(--brand-soft)"],
} as const;

export function SettingsBadge({ tone = "muted", children }: { tone?: keyof typeof BADGE_TONES; children: ReactNode }) {
  const [color, background] = BADGE_TONES[tone] ?? BADGE_TONES.muted;
  return <span className="settings-badge-hint" style={{ color, background }}>{children}</span>;
}
