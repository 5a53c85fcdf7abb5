// Stand-in for the contacts list until that page lands; the layout loads it lazily.
import { t } from "../i18n";
import { Pending } from "./Pending";

export default function Contacts(_: { mobile: boolean }) {
  return <Pending title={t("通讯录", "Contacts")} />;
}
