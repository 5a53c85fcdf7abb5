// The main application until its module lands.
import { t } from "./i18n";

export default function AppShell() {
  return (
    <div style={{ padding: 32, fontFamily: "var(--font-sans)" }} data-area="main">
      {t("消息", "Messages")}
    </div>
  );
}
