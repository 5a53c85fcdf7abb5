// The group's drive space inside the group panel: a compact folder view that starts at the space's root
// and browses in place. Loaded only when the files page is opened, so the chat does not carry the drive.
import { useEffect, useState } from "react";
import { t } from "../../shell/i18n";
import { DriveApi, driveAvailable } from "../../drive/DriveApi";
import { FolderView } from "../../drive/FolderView";
import { UploadPanel } from "../../drive/UploadPanel";

/** The root folder of the room's group space, or null when the workspace has no drive or the room no space. */
export async function groupSpaceRoot(roomId: string): Promise<string | null> {
  if (!(await driveAvailable())) return null;
  return DriveApi.space("room", roomId).then((r) => (typeof r.root?.id === "string" && r.root.id ? r.root.id : null), () => null);
}

export default function GroupSpace({ root }: { root: string }) {
  const [folder, setFolder] = useState(root);
  useEffect(() => setFolder(root), [root]);
  const openInDrive = (
    <a href={"#/drive/f/" + encodeURIComponent(folder)} data-open-in-drive style={{ fontSize: 13, color: "var(--brand)", whiteSpace: "nowrap" }}>
      {t("在网盘中打开", "Open in Drive")}
    </a>
  );
  return (
    <div data-group-space>
      <FolderView folderId={folder} onOpenFolder={setFolder} compact headerExtra={openInDrive} />
      <UploadPanel />
    </div>
  );
}
