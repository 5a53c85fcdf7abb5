// Stand-in for the workplace until that page lands; the layout loads it lazily.
import { lazy, Suspense } from "react";
import { t } from "../i18n";
import { useHashRoute } from "../ui";
import { Pending } from "./Pending";

const MeetingsPanel = lazy(() => import("../../calls/MeetingsPanel").then((m) => ({ default: m.MeetingsPanel })));

export default function Work({ path }: { path: string[]; mobile: boolean }) {
  const { go } = useHashRoute();
  if (path[0] === "meetings") {
    return (
      <Suspense fallback={null}>
        <MeetingsPanel go={go} />
      </Suspense>
    );
  }
  return <Pending title={t("工作台", "Workplace")} />;
}
