// Stand-in for the favourites page until that page lands; the layout loads it lazily.
import { t } from "../i18n";
import { Pending } from "./Pending";

export default function Favorites({ onBack }: { onBack?: () => void }) {
  return <Pending title={t("收藏", "Favorites")} onBack={onBack} />;
}
