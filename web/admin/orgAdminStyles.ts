// Shared looks of the administration tabs.
import type { CSSProperties } from "react";

export const errorLine: CSSProperties = { color: "var(--danger)", fontSize: 13, margin: "6px 0" };
export const sectionTitle: CSSProperties = { fontWeight: 600, fontSize: 14, margin: "16px 0 4px" };
export const hint: CSSProperties = { fontSize: 12, color: "var(--ink-3)", lineHeight: 1.6 };
