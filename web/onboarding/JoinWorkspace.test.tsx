import "../core/testEnv.testutil";
import { afterEach, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";

afterEach(() => {
  vi.useRealTimers();
  vi.doUnmock("./cloud");
});

it("an approved request whose workspace is still making the account enters on a later try, never saying it is not a member", async () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  vi.resetModules();
  localStorage.setItem("qevo.lang", "zh");
  vi.useFakeTimers();
  const unavailable = Object.assign(new Error("组织当前不可用"), { status: 409, code: "ORG_UNAVAILABLE" });
  const enterOrg = vi.fn().mockRejectedValueOnce(unavailable).mockResolvedValue(undefined);
  const actual = await vi.importActual<typeof import("./cloud")>("./cloud");
  vi.doMock("./cloud", () => ({
    ...actual,
    publicOrg: () => Promise.resolve({ org: { slug: "acme", name: "Acme 科技" } }),
    joinRequestState: () => Promise.resolve({ member: true, request: null, can_apply: false, blocked: null }),
    enterOrg,
  }));
  const { JoinRequest, JOIN_POLL_MS } = await import("./JoinWorkspace");
  const host = document.createElement("div");
  const root = createRoot(host);
  await act(async () => root.render(<JoinRequest slug="acme" email="a@b.co" sub="" orgs={[]} busy={null} onEnter={() => undefined} />));
  expect(enterOrg).toHaveBeenCalledTimes(1);
  expect(host.textContent).not.toContain("还不是");
  await act(async () => void vi.advanceTimersByTime(JOIN_POLL_MS));
  expect(enterOrg).toHaveBeenCalledTimes(2);
  await act(async () => root.unmount());
});
