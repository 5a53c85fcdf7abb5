// What a route shows until its page module lands.
import type { ReactNode } from "react";
import { t } from "../i18n";
import { BackIcon } from "../Icons";

export function Pending({ title, onBack, children }: { title: string; onBack?: () => void; children?: ReactNode }) {
  return (
    <div data-pending={title} style={{ height: "100%", display: "flex", flexDirection: "column", background: "var(--surface)", minHeight: 0 }}>
      <div style={{ height: 56, flex: "none", display: "flex", alignItems: "center", gap: 8, padding: "0 16px", borderBottom: "1px solid var(--line)", fontWeight: 600 }}>
        {onBack && (
          <button type="button" aria-label={t("返回", "Back")} onClick={onBack} style={{ border: "none", background: "none", color: "var(--ink-2)", cursor: "pointer", display: "grid", padding: 0 }}>
            <BackIcon />
          </button>
        )}
        {title}
      </div>
      <div style={{ flex: 1, padding: 16, color: "var(--ink-3)", fontSize: 13 }}>{children}</div>
    </div>
  );
}
