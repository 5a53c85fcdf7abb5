// The small pieces of the AI pages that the conversation list shows without loading the pages:
// the drafts entry card and, on narrow screens, the feed entry.
import { t } from "../shell/i18n";
import { useClientVersion, useIsMobile } from "../shell/ui";
import { aiInboxPending, type AiDraft } from "./aiPolicy";
import { feedSummaryText, useFeedStats } from "./aiFeedData";
import { draftTarget } from "./draftText";
import "./ai.css";

export function usePendingDrafts(): AiDraft[] {
  useClientVersion();
  return aiInboxPending();
}

/** Above the conversation list while drafts are pending; opens "#/ai". */
export function AiDraftsEntry({ active, onOpen }: { active: boolean; onOpen: () => void }) {
  const pending = usePendingDrafts();
  if (!pending.length) return null;
  const newest = pending[pending.length - 1]!;
  return (
    <button
      type="button"
      data-testid="ai-drafts-entry"
      onClick={onOpen}
      className="ai-entry" style={{ background: active ? "var(--surface-2)" : "transparent" }}
    >
      <span style={{ position: "relative", fontSize: 20 }}>
        ✦<span className="ai-drafts-entry-hint">{pending.length}</span>
      </span>
      <span style={{ minWidth: 0, flex: 1 }}>
        <span style={{ display: "block", fontWeight: 600, fontSize: 13 }}>
          {t("Claude 待你确认", "Claude awaiting your approval")} ({pending.length})
        </span>
        <span style={{ display: "block", fontSize: 12, color: "var(--ink-3)", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
          {draftTarget(newest)}：{newest.summary}
        </span>
      </span>
    </button>
  );
}

/** On narrow screens, above the conversation list once some AI was active lately or drafts wait. */
export function AiFeedEntry({ onOpen }: { onOpen: () => void }) {
  const mobile = useIsMobile();
  const pending = usePendingDrafts();
  const cache = useFeedStats(mobile, pending.map((d) => d.id).join(","));
  if (!mobile || !cache || (!cache.recent && !pending.length)) return null;
  return (
    <button type="button" data-testid="ai-feed-entry" onClick={onOpen} className="ai-entry-feed">
      <span style={{ flex: 1, minWidth: 0 }}>
        <span style={{ display: "block", fontWeight: 600, fontSize: 13 }}>{t("AI 动态", "AI activity")}</span>
        <span style={{ display: "block", fontSize: 12, color: "var(--ink-3)" }}>{feedSummaryText(cache.stats, pending.length)}</span>
      </span>
      <span style={{ color: "var(--ink-3)" }}>›</span>
    </button>
  );
}

