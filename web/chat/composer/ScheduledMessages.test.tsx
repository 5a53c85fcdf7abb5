// @vitest-environment happy-dom
import "../../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MatrixEvent, type Room } from "matrix-js-sdk";

const api = vi.hoisted(() => ({ list: vi.fn(), cancel: vi.fn(), sendNow: vi.fn(), update: vi.fn(), create: vi.fn() }));
vi.mock("./scheduleApi", async (original) => ({ ...(await original<typeof import("./scheduleApi")>()), scheduleApi: api }));
const env = vi.hoisted(() => ({ client: null as unknown }));
vi.mock("../../core/sessions", async (original) => ({ ...(await original<typeof import("../../core/sessions")>()), myId: () => "@me:hs.test", getClient: () => env.client }));

import { makeRoom } from "../../core/fixtures.testutil";
import { ChatRoomContext, type ChatRoomContextValue } from "../../shell/ctx";
import { ScheduleButton, ScheduledStrip } from "./ScheduledMessages";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLElement;
let room: Room;
const chat = { reEdit: vi.fn(), toast: vi.fn() };
const later = Date.now() + 3_600_000;
const item = (id: string, extra: Record<string, unknown> = {}) => ({ id, room_id: "", content: { msgtype: "m.text", body: "正文 " + id }, send_at: later, status: "pending", summary: "摘要 " + id, ...extra });

beforeEach(async () => {
  Object.values(api).forEach((f) => f.mockReset());
  chat.reEdit.mockReset();
  chat.toast.mockReset();
  room = await makeRoom();
  env.client = room.client;
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  document.body.replaceChildren();
});

async function show(items: Array<Record<string, unknown>>) {
  const content = { items: [...items.map((i) => ({ ...i, room_id: room.roomId })), { ...item("other"), room_id: "!elsewhere:hs" }] };
  room.client.store.storeAccountDataEvents([new MatrixEvent({ type: "com.dovrask.scheduled", content })]);
  await act(async () => root.render(<ChatRoomContext.Provider value={chat as unknown as ChatRoomContextValue}><ScheduledStrip room={room} /></ChatRoomContext.Provider>));
  const toggle = host.querySelector("button")!;
  await act(async () => toggle.click());
}
const button = (text: string, within: ParentNode = host) => [...within.querySelectorAll("button")].find((b) => b.textContent === text);

describe("the scheduled strip", () => {
  test("lists the room's items with the actions their status allows", async () => {
    await show([item("b", { send_at: later + 60_000, agent: "小助手" }), item("a", { status: "failed", error: "对方已退出" }), item("c", { status: "approval" }), item("d", { status: "sending" })]);
    expect(host.textContent).toMatch(/^4 条定时消息 · 有未送达收起/);
    const rows = [...host.querySelectorAll("[data-scheduled-item]")];
    expect(rows.map((r) => r.getAttribute("data-scheduled-item"))).toEqual(["a", "c", "d", "b"]);
    const actions = rows.map((r) => [...r.querySelectorAll("button, a")].map((b) => b.textContent));
    expect(actions).toEqual([["移除"], ["去确认", "取消"], [], ["立即发送", "改时间", "取消"]]);
    expect(rows[0].textContent).toContain("未送达");
    expect(rows[0].textContent).toContain("对方已退出");
    expect(rows[3].textContent).toContain("小助手 创建");
  });

  test("Edit reads the full item, cancels it, and only then puts its body into the composer", async () => {
    api.list.mockResolvedValue([{ ...item("a"), content: { msgtype: "m.text", body: "完整的正文" } }]);
    api.cancel.mockResolvedValue(undefined);
    await show([item("a")]);
    await act(async () => button("编辑")!.click());
    expect(api.list).toHaveBeenCalledWith(room.roomId);
    expect(api.cancel).toHaveBeenCalledWith("a");
    expect(chat.reEdit).toHaveBeenCalledWith("完整的正文");
    expect(chat.toast).toHaveBeenCalledWith("已取回到输入框，改好后可重新发送或定时");
  });

  test("a failed cancel leaves the composer alone and says why; one operation at a time", async () => {
    api.list.mockResolvedValue([item("a")]);
    let refuse: (e: Error) => void = () => undefined;
    api.cancel.mockReturnValue(new Promise((_, reject) => (refuse = reject)));
    await show([item("a"), item("b")]);
    await act(async () => button("编辑")!.click());
    expect([...host.querySelectorAll("[data-scheduled-item] button")].every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await act(async () => refuse(new Error("这条定时消息已经发出了")));
    expect(chat.reEdit).not.toHaveBeenCalled();
    expect(chat.toast).toHaveBeenCalledWith("这条定时消息已经发出了");
    expect((button("立即发送") as HTMLButtonElement).disabled).toBe(false);
  });

  test("is hidden when the room has nothing scheduled", async () => {
    room.client.store.storeAccountDataEvents([new MatrixEvent({ type: "com.dovrask.scheduled", content: { items: [{ ...item("x"), room_id: "!elsewhere:hs" }] } })]);
    await act(async () => root.render(<ScheduledStrip room={room} />));
    expect(host.innerHTML).toBe("");
  });
});

describe("scheduling from the composer", () => {
  test("a message to everyone in a group of 21 asks first; a refusal schedules nothing and keeps the text", async () => {
    const big = await makeRoom({ members: ["@me:hs.test", ...Array.from({ length: 20 }, (_, i) => `@p${i}:hs.test`)] });
    const ui = { hasText: true, content: () => ({ msgtype: "m.text", body: "@所有人 开会", "m.mentions": { room: true } }), scheduled: vi.fn() };
    api.create.mockResolvedValue({});
    const ctx = { ...chat, group: true } as unknown as ChatRoomContextValue;
    await act(async () => root.render(<ChatRoomContext.Provider value={ctx}><ScheduleButton room={big} ui={ui} /></ChatRoomContext.Provider>));
    const pickMonday = async () => {
      await act(async () => host.querySelector<HTMLButtonElement>("[aria-label=定时发送]")!.click());
      await act(async () => [...host.querySelectorAll<HTMLButtonElement>("[data-schedule-picker] button")].find((b) => b.textContent?.startsWith("下周一上午 9:00"))!.click());
    };
    const question = () => document.querySelector("[role=dialog][aria-label='将通知全部 21 人，确定发送？']");

    await pickMonday();
    expect(question()).not.toBeNull();
    await act(async () => button("取消", question()!)!.click());
    expect(api.create).not.toHaveBeenCalled();
    expect(ui.scheduled).not.toHaveBeenCalled();

    await pickMonday();
    await act(async () => button("确定", question()!)!.click());
    expect(api.create).toHaveBeenCalledTimes(1);
    expect(ui.scheduled).toHaveBeenCalled();
  });
});
