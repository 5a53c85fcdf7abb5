// Stand-in for the drive page until that page lands; the layout loads it lazily.
import { t } from "../i18n";
import { Pending } from "./Pending";

export default function Drive(_: { path: string[]; mobile: boolean }) {
  return <Pending title={t("空间", "Spaces")} />;
}
