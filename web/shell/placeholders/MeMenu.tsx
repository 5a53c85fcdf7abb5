// Stand-in for the Me menu until that page lands; the layout loads it lazily.
import { t } from "../i18n";
import { Pending } from "./Pending";

export default function MeMenu(_: { active?: string; mobile: boolean }) {
  return <Pending title={t("我", "Me")} />;
}
