// The operator console; a stand-in until the console lands.
import { t } from "../shell/i18n";

export default function OpsConsole() {
  return (
    <div style={{ padding: 32, fontFamily: "var(--font-sans)" }} data-area="ops">
      <h1 style={{ fontSize: 20 }}>{t("运营后台", "Operator console")}</h1>
    </div>
  );
}
