// Stand-in for the organisation console until it lands; the layout loads it lazily.
import { t } from "../i18n";
import { Modal } from "../ui";

export default function OrgConsole({ tab, onClose }: { tab: string; onClose: () => void }) {
  return (
    <Modal title={`${t("组织管理", "Organization")} · ${tab}`} onClose={onClose}>
      <div data-pending="OrgConsole" />
    </Modal>
  );
}
