// Pressing a control that shows only while the pointer is on its row. The row can move from under
// the pointer between the two steps (a banner above the list, rows arriving, a timeline settling),
// which hides the control again: the row is pointed at again until the press lands.
import { expect } from "vitest";
import type { Locator } from "playwright-core";

export async function pressOnHover(row: Locator, control: Locator): Promise<void> {
  await expect
    .poll(
      async () => {
        await row.hover();
        return control.click({ timeout: 2_000 }).then(
          () => true,
          () => false,
        );
      },
      { timeout: 20_000 },
    )
    .toBe(true);
}
