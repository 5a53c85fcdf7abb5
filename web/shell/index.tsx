import { createRoot } from "react-dom/client";
import { t } from "./i18n";

function Root() {
  return <div>{t("正在启动…", "Starting…")}</div>;
}

createRoot(document.getElementById("root")!).render(<Root />);
