// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";

const api = vi.hoisted(() => ({ approveAiDraft: vi.fn(), rejectAiDraft: vi.fn(), aiDraftHistory: vi.fn() }));
vi.mock("./AiGatewayApi", async (original) => ({ ...(await original<typeof import("./AiGatewayApi")>()), ...api }));
const account = vi.hoisted(() => ({ me: "@me:acme" }));
vi.mock("../core/sessions", async (original) => ({ ...(await original<typeof import("../core/sessions")>()), isReady: () => false, myId: () => account.me }));

import { AiGatewayError } from "./AiGatewayApi";
import { DraftCard, draftCards } from "./AiDrafts";
import { draftNotice, makeDraftWatcher, type AiDraft } from "./draftText";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const draft = (id: string, extra: Partial<AiDraft> = {}): AiDraft => ({ id, kind: "message", content: { msgtype: "m.text", body: "周五聚餐" }, target_label: "大群", member_count: 30, summary: "摘要 " + id, agent: "Claude", room_id: "!g", created: Number(id.slice(1)), status: "pending", rules: [{ rule: "large_group", level: "ask", label: "发到大群" }, { rule: "flow_leak", level: "ask", label: "可能外泄" }], ...extra });

describe("drafts notifier", () => {
  test("first run remembers; later new drafts raise one notice for the newest", () => {
    const watch = makeDraftWatcher();
    expect(watch([draft("d1")])).toEqual([]);
    const fresh = watch([draft("d1"), draft("d2"), draft("d3"), draft("d4")]);
    const n = draftNotice(fresh)!;
    expect(n.title).toBe("你的 Claude 起草了 3 条消息，待你确认");
    expect(n.body).toBe("摘要 d4");
    expect(draftNotice(watch([draft("d1"), draft("d2"), draft("d3"), draft("d4"), draft("d5", { agent: undefined, summary: "x".repeat(200) })]))).toMatchObject({ title: "你的 AI 起草了发给「大群」的消息，待你确认", body: "x".repeat(120) });
    expect(watch([draft("d5")])).toEqual([]);
  });
});

describe("draft card", () => {
  let root: Root;
  let decided = vi.fn<(o: unknown) => void>();
  const render = (d: AiDraft) => {
    decided = vi.fn<(o: unknown) => void>();
    const host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root.render(<DraftCard draft={d} onDecided={decided} />));
  };
  const area = () => document.querySelector("textarea")!;
  const type = (v: string) =>
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area(), v);
      area().dispatchEvent(new Event("input", { bubbles: true }));
    });
  const click = (label: string) => act(async () => [...document.querySelectorAll("button")].find((b) => b.textContent?.startsWith(label))!.click());
  beforeEach(() => Object.values(api).forEach((f) => f.mockReset()));
  afterEach(() => {
    act(() => root.unmount());
    document.body.replaceChildren();
  });

  test("head, chips, the data-protection box; unedited approval sends no content", async () => {
    api.approveAiDraft.mockResolvedValue({ draft: { status: "sent", edited: false, room_id: "!g" } });
    render(draft("d1"));
    const text = document.body.textContent!;
    expect(text).toContain("发到大群 · 30 人");
    expect(text).toContain("发到大群");
    // The rule's own text, not the label the gateway sent with it.
    expect(text).toContain("信息保护：可能越级，先给你看一眼· 内容可能超出收件人的权限（越级）");
    type("改一下");
    type("周五聚餐");
    await click("批准发送");
    expect(api.approveAiDraft).toHaveBeenCalledWith("d1", undefined);
    expect(decided).toHaveBeenCalledWith(expect.objectContaining({ status: "sent" }));
  });

  test("an edit is sent; blank text is refused; a draft decided elsewhere takes the server's outcome", async () => {
    render(draft("d2"));
    type("   ");
    await click("修改后发送");
    expect(document.querySelector("[role=alert]")!.textContent).toBe("内容不能为空");
    expect(api.approveAiDraft).not.toHaveBeenCalled();
    type("周五聚餐，六点");
    expect(document.body.textContent).toContain("已修改，发出的是你改过的版本");
    api.approveAiDraft.mockRejectedValue(new AiGatewayError("这条草稿已经处理过了", 409, { draft: { status: "rejected" } }));
    await click("修改后发送");
    expect(api.approveAiDraft).toHaveBeenCalledWith("d2", "周五聚餐，六点");
    expect(decided).toHaveBeenCalledWith(expect.objectContaining({ status: "rejected" }));
  });

  test.each<[string, "批准发送" | "不发", AiDraft["status"][], string | null]>([
    ["an approval answered without a draft shows the failure read back", "批准发送", ["failed"], "发送失败：对方已退群"],
    ["an approval still sending says so, not sent", "批准发送", ["sending"], "这张卡已被处理（sending）"],
    ["a decline the server recorded as withdrawn is not called declined", "不发", ["cancelled"], "这张卡已被处理（cancelled）"],
    ["nothing to read back leaves the card open", "批准发送", [], null],
  ])("%s", async (name, button, statuses, line) => {
    const d = draft(`d${name.length}`);
    api.approveAiDraft.mockResolvedValue({});
    api.rejectAiDraft.mockResolvedValue({});
    api.aiDraftHistory.mockResolvedValue(statuses.map((status) => ({ ...d, status, error: "对方已退群" })));
    render(d);
    if (button === "不发") await click("拒绝");
    await click(button);
    act(() => root.render(<DraftCard draft={d} outcome={draftCards([]).find((c) => c.draft.id === d.id)?.outcome} onDecided={decided} />));
    const text = document.body.textContent!;
    expect(text).not.toContain("已以你的名义");
    expect(text).not.toContain("没有发出");
    if (line) {
      expect(decided).toHaveBeenCalledWith(expect.objectContaining({ status: statuses[0] }));
      expect(text).toContain(line);
    } else {
      expect(decided).not.toHaveBeenCalled();
      expect(document.querySelector("[role=alert]")!.textContent).toContain("没有拿到结果");
    }
  });

  test("edits and decided cards belong to the account they were made in", async () => {
    api.approveAiDraft.mockResolvedValue({ draft: { status: "sent", edited: true, room_id: "!g" } });
    render(draft("d5", { created: 5 }));
    type("只给甲看的改稿");
    act(() => root.unmount());
    account.me = "@me:beta";
    render(draft("d5", { created: 5 }));
    expect(area().value).toBe("周五聚餐");
    act(() => root.unmount());
    account.me = "@me:acme";
    render(draft("d5", { created: 5 }));
    expect(area().value).toBe("只给甲看的改稿");
    await click("修改后发送");
    expect(draftCards([]).map((c) => c.draft.id)).toContain("d5");
    account.me = "@me:beta";
    expect(draftCards([]).map((c) => c.draft.id)).not.toContain("d5");
    account.me = "@me:acme";
  });

  test("other failures stay on the card with their message", async () => {
    api.rejectAiDraft.mockRejectedValue(new Error("网关不通"));
    render(draft("d3"));
    await click("拒绝");
    await click("不发");
    expect(document.querySelector("[role=alert]")!.textContent).toBe("网关不通");
    expect(decided).not.toHaveBeenCalled();
  });
});
