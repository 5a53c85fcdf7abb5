// The call window's shared look: its dark ground, the small chip over video and the round button
// of the control bar and the meeting controls.
import type { CSSProperties } from "react";
import { CallIcon, type CallIconName } from "./CallIcons";

export const DARK = "#16181d";

export const chip: CSSProperties = { display: "inline-flex", alignItems: "center", gap: 4, border: 0, borderRadius: 6, padding: "2px 8px", background: "rgba(0,0,0,.5)", color: "#fff", fontSize: 12, cursor: "pointer" };

export function RoundButton({ icon, label, onClick, on = true, danger = false, badge }: { icon: CallIconName; label: string; onClick: () => void; on?: boolean; danger?: boolean; badge?: string }) {
  return (
    <button type="button" title={label} aria-label={label} onClick={onClick} style={{ position: "relative", display: "grid", justifyItems: "center", gap: 4, border: 0, background: "none", color: "#fff", cursor: "pointer", fontSize: 12 }}>
      <span style={{ width: 48, height: 48, borderRadius: "50%", display: "grid", placeItems: "center", background: danger ? "#ef4444" : on ? "rgba(255,255,255,.14)" : "#fff", color: danger || on ? "#fff" : DARK }}>
        <CallIcon name={icon} />
      </span>
      {label}
      {badge && <span style={{ position: "absolute", top: -2, right: 0, background: "#ef4444", borderRadius: 999, fontSize: 10, padding: "0 5px" }}>{badge}</span>}
    </button>
  );
}
