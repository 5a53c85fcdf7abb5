// A row of the group panel and its sub-pages: a label over a one-line detail.
import type { ReactNode } from "react";

export function Row({ data, label, sub, onClick }: { data: string; label: ReactNode; sub: ReactNode; onClick: () => void }) {
  return (
    <button type="button" data-row={data} className="group-row hover-row" onClick={onClick}>
      <div style={{ fontSize: 14 }}>{label}</div>
      <div style={{ fontSize: 12, color: "var(--ink-3)", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{sub}</div>
    </button>
  );
}
