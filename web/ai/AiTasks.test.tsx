// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MatrixEvent } from "matrix-js-sdk";

const api = vi.hoisted(() => ({ createAiTask: vi.fn(), cancelAiTask: vi.fn(), answerAiTask: vi.fn(), listAiTasks: vi.fn() }));
vi.mock("./AiTasksApi", async (original) => ({ ...(await original<typeof import("./AiTasksApi")>()), ...api }));
const env = vi.hoisted(() => ({ tasks: [] as unknown[] }));
vi.mock("../core/sessions", async (original) => ({
  ...(await original<typeof import("../core/sessions")>()),
  isReady: () => true,
  getClient: () => ({ getAccountData: (type: string) => (type === "com.dovrask.ai_tasks" ? { getContent: () => ({ items: env.tasks, counts: {} }) } : undefined) }),
}));

import { openHandToAiDialog, taskTime, TasksForAiSection } from "./AiTasks";
import { DUE_PRESETS } from "./AiTasksApi";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const message = (body?: string) => new MatrixEvent({ type: "m.room.message", event_id: "$e1", room_id: "!r", sender: "@b:x", content: body === undefined ? { msgtype: "m.image" } : { msgtype: "m.text", body } });
const text = () => document.body.textContent ?? "";
const button = (label: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === label)!;
const flush = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

beforeEach(() => Object.values(api).forEach((f) => f.mockReset().mockResolvedValue({})));
afterEach(() => document.body.replaceChildren());

describe("deadline presets and times", () => {
  test.each([
    ["不限", new Date(2026, 5, 1, 9, 0), null],
    ["1 小时内", new Date(2026, 5, 1, 9, 0), new Date(2026, 5, 1, 10, 0).getTime()],
    ["今天下班前", new Date(2026, 5, 1, 9, 0), new Date(2026, 5, 1, 18, 0).getTime()],
    ["今天下班前", new Date(2026, 5, 1, 19, 0), new Date(2026, 5, 1, 20, 0).getTime()],
    ["明天上午", new Date(2026, 5, 30, 21, 0), new Date(2026, 6, 1, 10, 0).getTime()],
  ])("%s at %s", (label, now, want) => {
    expect(DUE_PRESETS.find((p) => p.zh === label)!.due(now)).toBe(want);
  });

  test("relative, same-day and other-day times", () => {
    const now = new Date(2026, 5, 1, 12, 0).getTime();
    expect(taskTime(now - 30_000, now)).toBe("刚刚");
    expect(taskTime(now - 5 * 60_000, now)).toBe("5 分钟前");
    expect(taskTime(new Date(2026, 5, 1, 17, 5).getTime(), now)).toBe("17:05");
    expect(taskTime(new Date(2026, 4, 30, 8, 0).getTime(), now)).toBe("5月30日 08:00");
  });
});

describe("hand-to-AI dialog", () => {
  test("submits the trimmed note with the chosen deadline and reports success", async () => {
    const done = vi.fn();
    act(() => openHandToAiDialog("!r", message("> 引用\n\n请查一下数据"), done));
    expect(document.querySelector("[data-testid=task-excerpt]")!.textContent).toBe("请查一下数据");
    const note = document.querySelector("textarea")!;
    expect(note.maxLength).toBe(1000);
    act(() => button("1 小时内").click());
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(note, "  回复她 ");
      note.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const before = Date.now();
    await act(async () => note.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true })));
    await flush();
    const [room, event, sentNote, due] = api.createAiTask.mock.calls[0]!;
    expect([room, event, sentNote]).toEqual(["!r", "$e1", "  回复她 "]);
    expect(due).toBeGreaterThanOrEqual(before + 3_600_000);
    expect(done).toHaveBeenCalledWith("已交给你的 AI，可在「我 → AI 助理 → 交给 AI 的事」查看进度");
    expect(document.querySelector("[role=dialog]")).toBeNull();
    expect(document.body.children).toHaveLength(0);
  });

  test("a failure keeps it open with the server's text; Escape closes it and goes no further", async () => {
    api.createAiTask.mockRejectedValue(new Error("AI 还没连接"));
    act(() => openHandToAiDialog("!r", message(), vi.fn()));
    expect(text()).toContain("（这条消息没有文字）");
    await act(async () => button("交给 AI").click());
    await flush();
    expect(document.querySelector("[role=alert]")!.textContent).toBe("AI 还没连接");
    expect(button("交给 AI").disabled).toBe(false);
    const outer = vi.fn();
    window.addEventListener("keydown", outer);
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    window.removeEventListener("keydown", outer);
    expect(outer).not.toHaveBeenCalled();
    expect(document.querySelector("[role=dialog]")).toBeNull();
  });
});

describe("tasks section", () => {
  let root: Root;
  const render = () => {
    const host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root.render(<TasksForAiSection onToast={vi.fn()} onOpenRoom={vi.fn()} />));
  };
  afterEach(() => act(() => root.unmount()));
  const past = Date.now() - 7_200_000;

  test("rows, counts, late deadlines, the question and finished tasks behind the toggle", async () => {
    env.tasks = [
      { id: "1", status: "pending", created: past, due: past },
      { id: "2", status: "needs_you", note: "整理成待办", excerpt: "原文", sender_name: "乙", room_label: "项目组", room_id: "!r", question: "按月还是按周？", due: past, claimed_by: "Claude" },
      { id: "3", status: "done", note: "已办", result: "发好了", due: past },
    ];
    render();
    expect(api.listAiTasks).toHaveBeenCalledTimes(1);
    expect(text()).toContain("交给 AI 的事（2 件进行中）");
    const rows = () => [...document.querySelectorAll("[data-testid=ai-task]")];
    expect(rows()).toHaveLength(2);
    expect(rows()[0]!.textContent).toContain("（无说明）");
    const lateOf = (row: Element) => [...row.querySelectorAll("span")].find((s) => s.textContent?.includes("截止"))!.style.color;
    expect(lateOf(rows()[0]!)).toBe("var(--danger)");
    expect(lateOf(rows()[1]!)).toBe("");
    expect(rows()[1]!.textContent).toContain("项目组 · 乙：原文");
    expect(rows()[1]!.textContent).toContain("AI 问你：按月还是按周？");
    act(() => button("已结束 1").click());
    expect(rows()).toHaveLength(3);
    expect(rows()[2]!.textContent).toContain("结果：发好了");
    expect(rows()[2]!.querySelector("button")).toBeNull();
    expect(button("只看进行中")).toBeTruthy();
  });

  test("answering sends the trimmed text", async () => {
    env.tasks = [{ id: "q", status: "needs_you", question: "几点？" }];
    render();
    const input = document.querySelector("input")!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, " 六点 ");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => button("回复").click());
    expect(api.answerAiTask).toHaveBeenCalledWith("q", "六点");
  });
});
