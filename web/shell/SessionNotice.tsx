// The notice that a workspace's sign-in has ended, shown over the main layout until it is closed.
import { useSyncExternalStore } from "react";
import { t } from "./i18n";
import { closeSessionNotice, sessionNotice, subscribe } from "../core/sessions";

export function SessionNotice() {
  const text = useSyncExternalStore(subscribe, sessionNotice);
  if (!text) return null;
  return (
    <div
      role="alert"
      data-session-notice
      style={{ position: "fixed", top: 12, left: "50%", transform: "translateX(-50%)", zIndex: 65, maxWidth: "min(520px, 90vw)", display: "flex", gap: 12, alignItems: "flex-start", padding: "10px 14px", borderRadius: 10, background: "var(--surface)", color: "var(--ink)", border: "1px solid var(--line)", boxShadow: "0 6px 24px rgba(0, 0, 0, 0.12)", fontSize: 13 }}
    >
      <span style={{ flex: 1 }}>{text}</span>
      <button type="button" onClick={closeSessionNotice} style={{ border: "none", background: "none", padding: 0, color: "var(--brand)", font: "inherit", cursor: "pointer" }}>
        {t("关闭", "Close")}
      </button>
    </div>
  );
}
