// Stand-in for the quick switcher until it lands; the layout loads it lazily.
import { t } from "../i18n";
import { Modal } from "../ui";

export default function QuickSwitcher({ onClose }: { onClose: () => void }) {
  return (
    <Modal title={t("快速跳转", "Quick jump")} onClose={onClose}>
      <div data-pending="QuickSwitcher" />
    </Modal>
  );
}
