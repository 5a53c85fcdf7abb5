// The members panel of a meeting in two Chromium windows against the real homeserver, the call
// service and LiveKit: who is in, who has not joined, and the host's actions on a member.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { callButton, groupOf, joinFromBanner, startMeeting, status } from "./callSteps";
import { MatrixUser } from "./devstack";

const panel = (page: Page) => page.locator("[data-members-panel]");

async function rowMenu(page: Page, userId: string): Promise<string[]> {
  await panel(page).locator(`[data-member="${userId}"]`).getByRole("button", { name: "更多" }).click();
  return panel(page).getByRole("menuitem").allInnerTexts();
}

describe("the members panel", () => {
  test("lists who is in and who has not joined; the host pins, and removes a member who then shows as removed", async () => {
    const a = await MatrixUser.create("acme", { displayname: "主持人甲" });
    const b = await MatrixUser.create("acme", { displayname: "成员乙" });
    const c = await MatrixUser.create("acme", { displayname: "未到丙" });
    const group = await groupOf(a, [b, c]);
    const pa = await startMeeting(a, group);
    const pb = await joinFromBanner(b, group);
    await expect.poll(() => status(pb).innerText(), { timeout: 20_000 }).toMatch(/^\d\d:\d\d/);
    await expect.poll(() => pa.locator("[data-call-status]").innerText()).toContain("2 人");

    await callButton(pa, "成员").click();
    await expect.poll(() => pa.locator("aside").innerText()).toContain("成员（2）");
    expect(await panel(pa).locator("[data-member]").count()).toBe(2);
    expect(await panel(pa).innerText()).toContain("未入会（1）");
    expect(await panel(pa).locator("[data-absent]").getAttribute("data-absent")).toBe(c.userId);
    expect(await panel(pa).getByRole("button", { name: "全员静音" }).count()).toBe(1);

    // Someone who is not the host may only pin.
    await callButton(pb, "成员").click();
    expect(await rowMenu(pb, a.userId)).toEqual(["固定画面"]);
    expect(await panel(pb).getByRole("button", { name: "全员静音" }).count()).toBe(0);

    await expect.poll(() => panel(pa).locator(`[data-member="${b.userId}"] [data-mic]`).getAttribute("data-mic"), { timeout: 10_000 }).not.toBe("off");
    expect(await rowMenu(pa, b.userId)).toEqual(["固定画面", "静音", "设为主持人", "移出会议"]);
    await panel(pa).getByRole("menuitem", { name: "固定画面" }).click();
    await expect.poll(() => pa.locator("[data-tile] button", { hasText: "已固定" }).count()).toBe(1);

    await rowMenu(pa, b.userId);
    await panel(pa).getByRole("menuitem", { name: "移出会议" }).click();
    const confirm = pa.getByRole("dialog");
    expect(await confirm.innerText()).toContain("将 成员乙 移出会议？移出后不能再凭链接或群身份加入本次会议。");
    await confirm.getByRole("button", { name: "移出会议" }).click();
    await expect.poll(() => status(pb).innerText(), { timeout: 15_000 }).toBe("你已被主持人移出会议");
    await expect.poll(() => panel(pa).locator(`[data-absent="${b.userId}"]`).innerText(), { timeout: 10_000 }).toContain("已移出");
    expect(await panel(pa).innerText()).toContain("未入会（2）");
    await expect.poll(() => pa.locator("aside").innerText()).toContain("成员（1）");
  });
});
