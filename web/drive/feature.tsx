// What the drive adds to the layout: its page, its rail entry, and drive cards for chat messages that
// carry a drive item (the card's code loads on first use).
import { Suspense, lazy } from "react";
import type { MatrixEvent } from "matrix-js-sdk";
import type { Feature } from "../shell/feature";
import { FolderIcon } from "../shell/Icons";
import { t } from "../shell/i18n";
import type { DriveCardContent } from "./DriveCard";

const DriveCard = lazy(() => import("./DriveCard").then((m) => ({ default: m.DriveCard })));

export const DRIVE_KEY = "com.dovrask.drive";

export function driveContentOf(event: MatrixEvent): DriveCardContent | null {
  if (event.isRedacted() || event.getType() !== "m.room.message") return null;
  const record = (event.getContent() as Record<string, unknown>)[DRIVE_KEY] as Record<string, unknown> | undefined;
  return record && typeof record === "object" && typeof record.item_id === "string" && record.item_id ? (record as unknown as DriveCardContent) : null;
}

export const driveFeature = {
  name: "drive",
  lists: {
    rowBodies: [[30, (event) => {
      const content = driveContentOf(event);
      return content ? (
        <Suspense fallback={<div style={{ width: 260, height: 64 }} />}>
          <DriveCard content={content} />
        </Suspense>
      ) : null;
    }]],
  },
  nav: [{ key: "drive", rank: 60, tab: 30, icon: () => <FolderIcon />, label: () => t("空间", "Spaces") }],
  pages: { DrivePage: lazy(() => import("./DrivePage")) },
} satisfies Feature;
