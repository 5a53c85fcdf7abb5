// Stand-in for the Me menu until that page lands; meanwhile it shows the workspaces panel.
import { lazy, Suspense } from "react";
import { t } from "../i18n";
import { Pending } from "./Pending";

const WorkspacePanel = lazy(() => import("../../chat/WorkspacePanel").then((m) => ({ default: m.WorkspacePanel })));

export default function MeMenu(_: { active?: string; mobile: boolean }) {
  return (
    <Pending title={t("我", "Me")}>
      <Suspense fallback={null}>
        <WorkspacePanel />
      </Suspense>
    </Pending>
  );
}
