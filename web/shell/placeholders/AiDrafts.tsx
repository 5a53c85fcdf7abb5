// Stand-in for the AI drafts page until that page lands; the layout loads it lazily.
import { t } from "../i18n";
import { Pending } from "./Pending";

export default function AiDrafts({ onBack }: { onBack?: () => void; onSettings: () => void }) {
  return <Pending title={t("AI 草稿", "AI drafts")} onBack={onBack} />;
}
