// "#/org-admin/{slug}": opens the administration of that workspace. A workspace that is not the
// current one is switched to first, and the route comes back here on ".../requests".
import { Suspense, useEffect, useRef, useState } from "react";
import { t } from "../../shell/i18n";
import { errorText, Modal, useHashRoute } from "../../shell/ui";
import { OrgAdminDialog, openWorkspace, useWorkspaces, type AdminTab } from "./WorkspacePanel";

export function OrgAdminSheet({ slug, onClose }: { slug: string; onClose: () => void }) {
  const { entries, loading } = useWorkspaces();
  const { segments } = useHashRoute();
  const [failure, setFailure] = useState("");
  const switching = useRef(false);
  const entry = entries.find((e) => e.slug === slug);

  useEffect(() => {
    if (loading || !entry || entry.current || switching.current) return;
    switching.current = true;
    openWorkspace(entry).then(
      () => {
        location.hash = `#/org-admin/${encodeURIComponent(slug)}/requests`;
      },
      (err: unknown) => setFailure(errorText(err)),
    );
  }, [loading, entry, slug]);

  if (loading && !entry) return null;
  if (entry && !entry.current && !failure) return null;
  const role = entry?.org?.role;
  if (failure || !entry?.org || !role || role === "member") {
    return (
      <Modal title={t("组织管理", "Organization")} onClose={onClose} width={400}>
        <div data-not-admin>{failure || t("你不是「{slug}」的管理员，没法审批加入申请。", "You’re not an admin of “{slug}”, so you can’t review join requests.", { slug })}</div>
      </Modal>
    );
  }
  const wanted = segments[2];
  const tab: AdminTab = wanted === "links" || wanted === "invites" ? wanted : "members";
  return (
    <Suspense fallback={null}>
      <OrgAdminDialog slug={slug} role={role} initialTab={tab} onClose={onClose} />
    </Suspense>
  );
}

export default OrgAdminSheet;
