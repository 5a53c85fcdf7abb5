// Steps the call and meeting tests share: signed-in windows closed after each test, the call
// records of a room, and starting or joining a group's meeting.
import { afterAll, afterEach, expect } from "vitest";
import type { Page } from "playwright-core";
import type { Browser } from "./browser";
import { type MatrixUser, type SyncEvent } from "./devstack";
import { chatHash, openSignedIn } from "./signedIn";

const open: Browser[] = [];
afterEach(async () => {
  await Promise.all(open.splice(0).map((b) => b.close()));
});
afterAll(async () => {
  await Promise.all(open.map((b) => b.close()));
});

export async function openApp(user: MatrixUser, hash = "#/", ready = "[data-conversations]"): Promise<Page> {
  const b = await openSignedIn(user, hash, ready);
  open.push(b);
  return b.page;
}

export const openRoom = (page: Page, room: string) => page.evaluate((h) => (location.hash = h), chatHash(room));

export async function records(user: MatrixUser, room: string): Promise<Array<Record<string, unknown>>> {
  const page = await user.api<{ chunk: SyncEvent[] }>("GET", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/messages?dir=b&limit=50`);
  return page.chunk
    .reverse()
    .filter((e: SyncEvent) => e.type === "m.room.message" && e.content.msgtype === "com.dovrask.call")
    .map((e) => ({ ...(e.content["com.dovrask.call"] as Record<string, unknown>), sender: e.sender }));
}

export const callButton = (page: Page, name: string) => page.getByRole("button", { name, exact: true }).first();
export const status = (page: Page) => page.locator("[data-status-line]");
export const banner = (page: Page) => page.locator("[data-call-banner]");

export async function groupOf(host: MatrixUser, members: MatrixUser[], name = "项目组"): Promise<string> {
  const room = await host.createRoom({ name, invite: members });
  for (const m of members) await m.join(room);
  return room;
}

export async function meetingStarted(user: MatrixUser, room: string): Promise<Record<string, unknown>> {
  let found: Record<string, unknown> | undefined;
  await expect.poll(async () => (found = (await records(user, room)).find((r) => r.state === "meeting_started")), { timeout: 10_000 }).toBeTruthy();
  return found!;
}

// The host opens the group and starts a voice meeting; gives the host's page once connected.
export async function startMeeting(host: MatrixUser, group: string): Promise<Page> {
  const page = await openApp(host);
  await openRoom(page, group);
  await callButton(page, "语音会议").click();
  await expect.poll(() => status(page).innerText(), { timeout: 20_000 }).toMatch(/^\d\d:\d\d/);
  return page;
}

// Opens the group for someone and joins its meeting from the banner.
export async function joinFromBanner(user: MatrixUser, group: string): Promise<Page> {
  const page = await openApp(user);
  await openRoom(page, group);
  await banner(page).getByRole("button", { name: "加入", exact: true }).click();
  return page;
}

// Someone outside the group opens the meeting's link, asks to join, and the host lets them in.
export async function guestByLink(host: Page, guest: MatrixUser, room: string, callId: string): Promise<Page> {
  const pg = await openApp(guest, `#/meet/${encodeURIComponent(room)}/${callId}?k=voice`);
  await pg.getByRole("button", { name: "加入", exact: true }).click();
  await pg.getByRole("button", { name: "申请加入" }).click();
  await host.locator(`[data-knock="${guest.userId}"]`).getByRole("button", { name: "准许加入" }).click();
  // In the call, not only let in: the header names a guest while it is still connecting.
  await expect.poll(() => pg.locator("[data-call-status]").innerText(), { timeout: 20_000 }).toMatch(/^\d\d:\d\d[\s\S]*访客/);
  return pg;
}
