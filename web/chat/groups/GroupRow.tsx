// A row of the group panel and its sub-pages: a label over a one-line detail.
import type { ReactNode } from "react";

export function Row({ data, label, sub, onClick }: { data: string; label: ReactNode; sub: ReactNode; onClick: () => void }) {
  return (
    <button type="button" data-row={data} className="hover-row" onClick={onClick} style={{ display: "block", width: "100%", textAlign: "left", padding: "10px 16px", border: "none", borderTop: "1px solid var(--line)", background: "none", cursor: "pointer", font: "inherit", color: "var(--ink)" }}>
      <div style={{ fontSize: 14 }}>{label}</div>
      <div style={{ fontSize: 12, color: "var(--ink-3)", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{sub}</div>
    </button>
  );
}
