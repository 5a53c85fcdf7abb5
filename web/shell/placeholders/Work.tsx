// Stand-in for the workplace until that page lands; the layout loads it lazily.
import { t } from "../i18n";
import { Pending } from "./Pending";

export default function Work(_: { path: string[]; mobile: boolean }) {
  return <Pending title={t("工作台", "Workplace")} />;
}
