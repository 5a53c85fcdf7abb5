// The inside of a dialog, shared by the kit's modal and the drive's sheets.
import type { ReactNode } from "react";
import { t } from "./i18n";
import "./shell.css";

/** A dialog's title bar with its close button, the scrolling body and the footer of buttons. */
export function ModalContent({ title, onClose, children, footer }: { title: ReactNode; onClose: () => void; children: ReactNode; footer?: ReactNode }) {
  return (
    <>
      <div style={{ height: 48, flex: "none", display: "flex", alignItems: "center", padding: "0 8px 0 20px", borderBottom: "1px solid var(--line)" }}>
        <div style={{ flex: 1, minWidth: 0, fontWeight: 600, fontSize: 15, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{title}</div>
        <button type="button" aria-label={t("关闭", "Close")} onClick={onClose} className="modal-content-close">
          ×
        </button>
      </div>
      <div className="thin-scroll" style={{ flex: 1, overflowY: "auto", padding: 20 }}>
        {children}
      </div>
      {footer && <div className="modal-content-footer">{footer}</div>}
    </>
  );
}
