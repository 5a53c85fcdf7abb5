// @vitest-environment happy-dom
import "../../core/testEnv.testutil";
import { afterEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import type { MatrixClient, MatrixEvent } from "matrix-js-sdk";
import { makeRoom, ME, sendingClient, text } from "../../core/fixtures.testutil";
import { editMessage } from "../../core/messageOps";
import { ChatRoomContext, type ChatRoomContextValue } from "../../shell/ctx";
import { MessageRow, rowSignature } from "./MessageRow";
import { slots } from "../slots";
import { buildRows } from "./timelineRows";

// Names come from the signed-in client elsewhere; here the sender's id is enough.
vi.mock("../../core/people", async (original) => ({ ...(await original<typeof import("../../core/people")>()), userName: (id: string) => id }));
const env = vi.hoisted(() => ({ client: null as unknown as MatrixClient }));
vi.mock("../../core/sessions", async (original) => ({ ...(await original<typeof import("../../core/sessions")>()), getClient: () => env.client, myId: () => "@me:hs.test" }));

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
    draw("a");
    expect(host.textContent).toContain("此消息无法显示");
    expect(host.querySelector(`#msg-${CSS.escape(good.getId()!)} a`)?.getAttribute("href")).toBe("https://ok.example/");
    expect(errors.mock.calls.some((c) => c[0] === "消息渲染失败" && c[1] === bad.getId())).toBe(true);

    broken = false;
    draw("b");
    expect(host.textContent).not.toContain("此消息无法显示");
    expect(host.textContent).toContain("坏的");
    act(() => root.unmount());
  });

  test("a refused edit shows its text as not saved, with Resend and Keep editing", async () => {
    const { client } = sendingClient();
    env.client = client;
    const mine = text("原文", ME);
    const room = await makeRoom({ client, members: [ME, "@bo:hs.test"], timeline: [mine] });
    client.store.storeRoom(room);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const edits: MatrixEvent[] = [];
    const chat = { edit: (ev: MatrixEvent) => edits.push(ev) } as unknown as ChatRoomContextValue;
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    const [row] = buildRows([mine]);
    const draw = () =>
      act(() => root.render(<ChatRoomContext.Provider value={chat}><MessageRow row={row} room={room} group={false} newestMine flash={false} signature={rowSignature(row, room, true, 0)} /></ChatRoomContext.Provider>));
    draw();
    const before = rowSignature(row, room, true, 0);

    await editMessage(room, mine, ["改过的"]);
    await vi.waitFor(() => expect(rowSignature(row, room, true, 0)).not.toBe(before));
    draw();
    expect(host.textContent).toContain("改过的");
    expect(host.textContent).toContain("修改未保存");
    expect(host.textContent).not.toContain("(已编辑)");
    expect(host.querySelector("[data-send-state=failed]")).not.toBeNull();
    const keep = [...host.querySelectorAll("button")].find((b) => b.textContent === "继续编辑")!;
    expect([...host.querySelectorAll("button")].some((b) => b.textContent === "重发")).toBe(true);
    act(() => keep.click());
    expect(edits).toEqual([mine]);
    act(() => root.unmount());
    client.stopClient();
  });
});
