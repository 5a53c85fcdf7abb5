// Stand-in for the group-creation dialog until it lands; the layout loads it lazily.
import { t } from "../i18n";
import { Modal } from "../ui";

export default function CreateGroupDialog({ onClose }: { onClose: () => void }) {
  return (
    <Modal title={t("发起群聊", "New group")} onClose={onClose}>
      <div data-pending="CreateGroupDialog" />
    </Modal>
  );
}
