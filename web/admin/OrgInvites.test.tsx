// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, expect, test } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { CloudError } from "../onboarding/cloud";
import type { OrgApi, OrgInvite } from "./orgAdminApi";
import { OrgInvites } from "./OrgInvites";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});
const settle = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

test("a list that fails to load says so where it is; a failed reload over an older list marks that list as out of date; retry brings it back", async () => {
  const invite: OrgInvite = { id: "i1", kind: "link", email: null, uses: 0, max_uses: null, role: "member", by: "甲", created_at: null, expires_at: null, expired: false };
  const replies: Array<() => Promise<{ invites: OrgInvite[] }>> = [
    () => Promise.reject(new CloudError(500, "ERROR", "服务器开小差")),
    () => Promise.resolve({ invites: [invite] }),
    () => Promise.reject(new CloudError(0, "NETWORK", "网络连接失败，请检查网络")),
    () => Promise.resolve({ invites: [] }),
  ];
  const calls = { invites: () => replies.shift()!(), revoke: async () => ({}) } as unknown as OrgApi;
  const host = document.createElement("div");
  root = createRoot(host);
  await act(async () => root!.render(<OrgInvites calls={calls} />));
  await settle();
  const alert = () => host.querySelector("[data-list-error]")?.textContent ?? null;
  const retry = () => act(async () => [...host.querySelectorAll("[data-list-error] button")].forEach((b) => (b as HTMLElement).click()));
  expect(alert()).toBe("加载失败：服务器开小差重试");
  expect(host.querySelector("[data-invite]")).toBeNull();
  await retry();
  await settle();
  expect([alert(), host.querySelectorAll("[data-invite]").length, host.querySelector("[data-list-stale]")]).toEqual([null, 1, null]);
  // Revoking reloads the list; that reload fails.
  await act(async () => (host.querySelector("[data-invite] button") as HTMLElement).click());
  await settle();
  expect(alert()).toBe("刷新失败，下面是之前的列表，可能不是最新的：网络连接失败，请检查网络重试");
  expect(host.querySelector("[data-list-stale] [data-invite=i1]")).not.toBeNull();
  await retry();
  await settle();
  expect([alert(), host.querySelector("[data-invite]"), host.textContent]).toEqual([null, null, expect.stringContaining("暂无")]);
});
