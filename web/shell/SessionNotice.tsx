// The notice that a workspace's sign-in has ended, shown over the main layout until it is closed.
import { useSyncExternalStore } from "react";
import { t } from "./i18n";
import { closeSessionNotice, sessionNotice, subscribe } from "../core/sessions";
import "./shell.css";

export function SessionNotice() {
  const text = useSyncExternalStore(subscribe, sessionNotice);
  if (!text) return null;
  return (
    <div
      role="alert"
      data-session-notice
      className="session-notice"
    >
      <span style={{ flex: 1 }}>{text}</span>
      <button type="button" onClick={closeSessionNotice} className="link-button">
        {t("关闭", "Close")}
      </button>
    </div>
  );
}
