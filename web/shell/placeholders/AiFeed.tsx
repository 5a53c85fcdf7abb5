// Stand-in for the AI activity feed until that page lands; the layout loads it lazily.
import { t } from "../i18n";
import { Pending } from "./Pending";

export default function AiFeed({ onBack }: { onBack?: () => void }) {
  return <Pending title={t("AI 动态", "AI activity")} onBack={onBack} />;
}
