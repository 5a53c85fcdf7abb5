// Stand-in for the workspace administration dialog until it lands; loaded lazily.
import { t } from "../i18n";
import { Modal } from "../ui";

export default function OrgAdmin({ slug, initialTab = "members", onClose }: { slug: string; role?: string; initialTab?: "members" | "links" | "invites"; onClose: () => void }) {
  return (
    <Modal title={`${t("组织管理", "Organization")} · ${slug}`} onClose={onClose}>
      <div data-pending="OrgAdmin" data-tab={initialTab} />
    </Modal>
  );
}
