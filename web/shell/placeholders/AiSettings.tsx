// Stand-in for the AI assistant page of the settings pane until that page lands.
import { t } from "../i18n";
import { Pending } from "./Pending";

export default function AiSettings({ onBack }: { section?: string; onBack?: () => void }) {
  return <Pending title={t("AI 助理", "AI assistant")} onBack={onBack} />;
}
