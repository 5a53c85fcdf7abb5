// Workplace app icons and the status tags of approvals and reviews.
import type { ReactNode } from "react";
import { t } from "./i18n";
import type { TagTone } from "./ui";
import "./shell.css";

const APP_GLYPHS: Record<string, ReactNode> = {
  approval: <path d="M9 4h6v3H9zM7 5.5H5.5v14h13v-14H17M9 13l2 2 4-4" />,
  review: <path d="M5 19V9M10 19V5M15 19v-7M20 19H4" />,
  meeting: <path d="M4 7.5h11v9H4zM15 10.5l5-3v9l-5-3" />,
  leave: <path d="M5 6h14v13H5zM5 10h14M9 4v4M15 4v4M10 14.5h4" />,
  expense: <path d="M12 4v16M16 7.5c0-1.4-1.8-2.5-4-2.5s-4 1.1-4 2.8c0 3.8 8 2.2 8 6 0 1.7-1.8 2.9-4 2.9s-4-1.1-4-2.6" />,
  purchase: <path d="M4 5h2l2 10h10l2-7H7M10 19.5h.01M17 19.5h.01" />,
  seal: <path d="M9 4h6v5l2 2v3H7v-3l2-2zM5 17h14v3H5z" />,
  report: <path d="M7 3.5h10v17H7zM10 8h4M10 12h4M10 16h2" />,
  notice: <path d="M4 10v4h3l6 4V6l-6 4zM17 9a4 4 0 0 1 0 6" />,
  task: <path d="M5 5h14v14H5zM8.5 12l2.5 2.5L16 9.5" />,
  partner: <path d="M8 9a3 3 0 1 0 0-.01M16 9a3 3 0 1 0 0-.01M3 19c.5-3 2.5-4.5 5-4.5s4.5 1.5 5 4.5M13 16c.8-1 1.8-1.5 3-1.5 2.5 0 4.5 1.5 5 4.5" />,
  custom: <path d="M5 5h6v6H5zM13 5h6v6h-6zM5 13h6v6H5zM13 13h6v6h-6z" />,
  settings: <path d="M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM12 3v3M12 18v3M3 12h3M18 12h3M5.6 5.6l2.1 2.1M16.3 16.3l2.1 2.1M18.4 5.6l-2.1 2.1M7.7 16.3l-2.1 2.1" />,
};

export function AppIcon({ icon, color, size = 40 }: { icon: string; color: string; size?: number }) {
  const glyph = APP_GLYPHS[icon] ?? APP_GLYPHS.custom;
  return (
    <span className="app-icon" style={{ width: size, height: size, borderRadius: size * 0.28, background: `linear-gradient(135deg, ${color}, color-mix(in srgb, ${color} 80%, transparent))` }}>
      <svg width={size * 0.55} height={size * 0.55} viewBox="0 0 24 24" fill="none" stroke="#fff" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
        {glyph}
      </svg>
    </span>
  );
}

export interface StatusTag {
  tone: TagTone;
  readonly label: string;
}

export const APPROVAL_STATUS: Record<"pending" | "approved" | "rejected" | "withdrawn", StatusTag> = {
  pending: { tone: "blue", get label() { return t("审批中", "Pending"); } },
  approved: { tone: "green", get label() { return t("已通过", "Approved"); } },
  rejected: { tone: "red", get label() { return t("已拒绝", "Rejected"); } },
  withdrawn: { tone: "gray", get label() { return t("已撤回", "Withdrawn"); } },
};

export const REVIEW_STATUS_TONE: Record<"not_started" | "drafting" | "submitted" | "reviewed", TagTone> = {
  not_started: "gray",
  drafting: "amber",
  submitted: "blue",
  reviewed: "green",
};
