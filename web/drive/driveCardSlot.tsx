// Shows chat messages that carry a drive item as drive cards; the card's code loads on first use.
import { Suspense, lazy } from "react";
import type { MatrixEvent } from "matrix-js-sdk";
import { slots } from "../chat/slots";
import type { DriveCardContent } from "./DriveCard";

const DriveCard = lazy(() => import("./DriveCard").then((m) => ({ default: m.DriveCard })));

export const DRIVE_KEY = "com.dovrask.drive";

export function driveContentOf(event: MatrixEvent): DriveCardContent | null {
  if (event.isRedacted() || event.getType() !== "m.room.message") return null;
  const record = (event.getContent() as Record<string, unknown>)[DRIVE_KEY] as Record<string, unknown> | undefined;
  return record && typeof record === "object" && typeof record.item_id === "string" && record.item_id ? (record as unknown as DriveCardContent) : null;
}

let installed = false;

export function installDriveCards(): void {
  if (installed) return;
  installed = true;
  slots.rowBodies.push((event) => {
    const content = driveContentOf(event);
    return content ? (
      <Suspense fallback={<div style={{ width: 260, height: 64 }} />}>
        <DriveCard content={content} />
      </Suspense>
    ) : null;
  });
}

installDriveCards();
