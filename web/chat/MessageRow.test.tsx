// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { makeRoom, ME, text } from "../core/fixtures.testutil";
import { MessageRow } from "./MessageRow";
import { slots } from "./slots";
import { buildRows } from "./timelineRows";

// Names come from the signed-in client elsewhere; here the sender's id is enough.
vi.mock("../core/people", async (original) => ({ ...(await original<typeof import("../core/people")>()), userName: (id: string) => id }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  slots.rowBodies.length = 0;
  document.body.replaceChildren();
});

describe("message row", () => {
  test("a row that throws shows a notice, keeps the rest, and tries again when its signature changes", async () => {
    const bad = text("坏的", "@bo:hs.test");
    const good = text("好的 https://ok.example", "@bo:hs.test");
    const room = await makeRoom({ members: [ME, "@bo:hs.test"], timeline: [bad, good] });
    let broken = true;
    slots.rowBodies.push((ev) => {
      if (ev === bad && broken) throw new Error("boom");
      return null;
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    const draw = (signature: string) =>
      act(() => root.render(<>{buildRows([bad, good]).map((row) => <MessageRow key={row.key} row={row} room={room} group={false} newestMine={false} flash={false} signature={signature + row.key} />)}</>));
    await draw("a");
    expect(host.textContent).toContain("此消息无法显示");
    expect(host.querySelector(`#msg-${CSS.escape(good.getId()!)} a`)?.getAttribute("href")).toBe("https://ok.example/");
    expect(errors.mock.calls.some((c) => c[0] === "消息渲染失败" && c[1] === bad.getId())).toBe(true);

    broken = false;
    await draw("b");
    expect(host.textContent).not.toContain("此消息无法显示");
    expect(host.textContent).toContain("坏的");
    act(() => root.unmount());
  });
});
