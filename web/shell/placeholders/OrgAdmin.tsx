// Stand-in for the workspace administration dialog until it lands; the layout loads it lazily.
import { t } from "../i18n";
import { Modal } from "../ui";

export default function OrgAdmin({ slug, onClose }: { slug: string; onClose: () => void }) {
  return (
    <Modal title={`${t("组织管理", "Organization")} · ${slug}`} onClose={onClose}>
      <div data-pending="OrgAdmin" />
    </Modal>
  );
}
