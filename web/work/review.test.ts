// The review rules that decide what is sent or shown: default cycle names and due times, the cycle
// request, metric figures, comment goals, draft merging and the autosave's timing and conflicts.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { columnRoles, parseMetric, rowFigures } from "./MetricsTable";
import { mergeDraft, openQuestions } from "./ReviewCoach";
import { unsavedSections } from "./ReviewModulePage";
import { cycleRequest, defaultCycleName, dueTime } from "./StartCycle";
import { DocSaver, overlayEdits, takeKept, type SaveState } from "./docSaver";
import { goalFromComment, newGoalId, type CoachMessage, type ReviewDoc } from "./reviewDoc";

describe("starting a cycle", () => {
  test.each<[string, Date, string[], string]>([
    ["May: the first quarter", new Date(2026, 4, 10), [], "2026 Q1"],
    ["February: last year's fourth quarter", new Date(2026, 1, 10), [], "2025 Q4"],
    ["a used name steps on", new Date(2026, 4, 10), ["2026 Q1"], "2026 Q2"],
    ["after Q4 comes next year's Q1", new Date(2026, 1, 10), ["2025 Q4"], "2026 Q1"],
  ])("%s", (_, now, used, name) => {
    expect(defaultCycleName(now, used)).toBe(name);
  });

  test("the due date is sent as 23:59:00 local time, and nothing without a date", () => {
    const due = new Date(dueTime("2026-03-05")!);
    expect([due.getFullYear(), due.getMonth(), due.getDate(), due.getHours(), due.getMinutes(), due.getSeconds()]).toEqual([2026, 2, 5, 23, 59, 0]);
    expect(dueTime("")).toBeNull();
  });

  const base = { name: " 2026 Q1 ", due: "2026-03-05", managers: ["@l:hs"], people: [] as string[] };
  const row = (name: string, owner: string[] = ["@o:hs"]) => ({ name, owner, members: [] });
  test.each<[string, Partial<Parameters<typeof cycleRequest>[0]>, { copy_from_prev: boolean; prev_id?: string; modules: number } | null]>([
    ["reuse on and no module copies the previous cycle", { prevId: "c0", reuse: true, rows: [row("")] }, { copy_from_prev: true, prev_id: "c0", modules: 0 }],
    ["one filled row stops the copy, prev_id still sent", { prevId: "c0", reuse: true, rows: [row("投放")] }, { copy_from_prev: false, prev_id: "c0", modules: 1 }],
    ["a row without an owner is not sent", { prevId: "c0", reuse: true, rows: [row("投放", [])] }, { copy_from_prev: true, prev_id: "c0", modules: 0 }],
    ["members get person pages", { reuse: false, rows: [row("  ")], people: ["@p:hs", "@q:hs"] }, { copy_from_prev: false, modules: 2 }],
    ["nothing and reuse off", { prevId: "c0", reuse: false, rows: [row("")] }, null],
    ["nothing and no previous cycle", { reuse: true, rows: [] }, null],
  ])("%s", (_, input, expected) => {
    const body = cycleRequest({ ...base, reuse: false, rows: [], ...input });
    if (!expected) return expect(body).toBeNull();
    expect(body).toMatchObject({ name: "2026 Q1", managers: ["@l:hs"], copy_from_prev: expected.copy_from_prev, prev_id: expected.prev_id });
    expect(body!.modules).toHaveLength(expected.modules);
  });

  test("module rows go first, trimmed, then one person page per member", () => {
    expect(cycleRequest({ ...base, reuse: false, rows: [row(" 投放 ")], people: ["@p:hs"] })!.modules).toEqual([
      { name: "投放", kind: "module", owner: "@o:hs", members: [] },
      { name: "", kind: "person", owner: "@p:hs", members: [] },
    ]);
  });
});

describe("metrics", () => {
  test.each<[string, number | null]>([
    ["1,234", 1234],
    ["1.2万", 12000],
    ["15k", 15000],
    ["2.5K 人", 2500],
    ["约 -3.5%", -3.5],
    ["1万k", 10_000_000],
    ["—", null],
    ["", null],
  ])("%s reads as %s", (cell, n) => {
    expect(parseMetric(cell)).toBe(n);
  });

  const roles = columnRoles(["指标", "目标", "实际", "上季度", "备注"]);
  test.each<[string, string[], number | null, number | null]>([
    ["1.2万 against 10,000 and 15k", ["新增", "15k", "1.2万", "10,000"], 20, 80],
    ["last quarter 0 gives no change", ["新增", "", "5", "0"], null, null],
    ["an empty last quarter gives no change", ["新增", "10", "5", ""], null, 50],
    ["halves go up", ["x", "", "201", "200"], 1, null],
    ["no actual, no figures", ["x", "10", "", "5"], null, null],
  ])("%s", (_, row, vsP, vsT) => {
    expect(rowFigures(row, roles)).toEqual({ vsP, vsT });
  });

  test("columns are found by name: 本季实际 still counts as actual, Actual does not in a Chinese interface", () => {
    const zh = { actual: ["实际"], last: ["上季度"], target: ["目标"] };
    expect(columnRoles(["指标", "目标", "本季实际", "上季度"], zh).actual).toBe(2);
    expect(columnRoles(["指标", "目标", "Actual", "上季度"], zh).actual).toBe(-1);
  });

  test("headings in the person's own language are found as whole words, Chinese ones still are", () => {
    const de = { actual: ["Ist"], last: ["Letztes Quartal"], target: ["Ziel"] };
    expect(columnRoles(["Liste", "Kennzahl", "ZIEL", "Ist-Wert", "letztes quartal"], de)).toEqual({ actual: 3, last: 4, target: 2 });
    expect(columnRoles(["指标", "目标", "实际", "上季度"], de)).toEqual({ actual: 2, last: 3, target: 1 });
  });
});

describe("comments and coach", () => {
  test.each([
    ["下季度要提高转化率，目标 5%", "提高转化率"],
    ["建议需要补齐埋点。其他", "补齐埋点"],
    ["要加人;预算", "加人"],
    ["第一行\n第二行", "第一行"],
    ["长".repeat(80), "长".repeat(60)],
  ])("%s becomes the goal %s", (body, goal) => {
    expect(goalFromComment(body)).toBe(goal);
  });

  test("goal ids are g, the time in base 36 and three more characters", () => {
    expect(newGoalId(1_700_000_000_000)).toMatch(new RegExp(`^g${(1_700_000_000_000).toString(36)}[0-9a-z]{3}$`));
  });

  test("open questions are the AI's with a key that no answer carries", () => {
    const m = (id: string, role: "ai" | "user", qkey?: string): CoachMessage => ({ id, role, text: id, qkey, at: 0 });
    expect(openQuestions([m("a", "ai", "data:1"), m("b", "user", "data:1"), m("c", "ai", "good:1"), m("d", "ai")]).map((x) => x.id)).toEqual(["c"]);
  });
});

const doc = (sections: ReviewDoc["sections"]): ReviewDoc => ({ sections, attachments: [{ mxc: "mxc://hs/a", name: "a.xlsx", size: 1 }] });

describe("drafts and conflicts", () => {
  test("empty-sections mode keeps a data section that has only a table row, and the attachments", () => {
    const mine = doc({ data: { html: "", table: { columns: ["指标"], rows: [["新增"]] } }, good: { html: "<p></p>" } });
    const draft: ReviewDoc = { sections: { data: { html: "<p>草稿</p>" }, good: { html: "<p>做成了</p>" }, plan: { goals: [] } }, attachments: [] };
    const merged = mergeDraft(mine, draft, "empty");
    expect(merged.sections.data).toBe(mine.sections.data);
    expect(merged.sections.good).toEqual({ html: "<p>做成了</p>" });
    expect(merged.attachments).toBe(mine.attachments);
    expect(mergeDraft(mine, draft, "all").sections.data).toEqual({ html: "<p>草稿</p>" });
  });

  test("the sections offered back after a conflict are the filled ones that differ", () => {
    const stored = doc({ good: { html: "<p>他写的</p>" }, support: { html: "<p>同</p>" } });
    const mine = doc({ good: { html: "<p>我写的</p>" }, problems: { html: "<p>新</p>" }, support: { html: "<p>同</p>" }, data: { html: "" } });
    expect(unsavedSections(mine, stored)).toEqual(["good", "problems"]);
  });
});

describe("autosave", () => {
  let states: SaveState[];
  let conflicts: ReviewDoc[];
  let errors: unknown[];
  let save: ReturnType<typeof vi.fn<(d: ReviewDoc, v: number) => Promise<{ version: number; status?: string }>>>;
  const make = () => {
    const saver = new DocSaver({ save, onState: (s) => states.push(s), onSaved: () => undefined, onConflict: (d) => conflicts.push(d), onError: (e) => errors.push(e), keepKey: "@me:hs|m1" });
    saver.version = 1;
    return saver;
  };
  const a = doc({ good: { html: "a" } });
  const b = doc({ good: { html: "b" } });
  beforeEach(() => {
    vi.useFakeTimers();
    states = [];
    conflicts = [];
    errors = [];
    save = vi.fn(async (_d: ReviewDoc, v: number) => ({ version: v + 1, status: "drafting" }));
  });
  afterEach(() => vi.useRealTimers());

  test("two edits 500 ms apart send one save 900 ms after the second", async () => {
    const saver = make();
    saver.edit(a);
    await vi.advanceTimersByTimeAsync(500);
    saver.edit(b);
    await vi.advanceTimersByTimeAsync(899);
    expect(save).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(save.mock.calls).toEqual([[b, 1]]);
    expect(states.at(-1)).toBe("saved");
  });

  test("an edit during a running save waits for it and goes with the returned version", async () => {
    let release!: () => void;
    save.mockImplementationOnce((_d, v) => new Promise((r) => (release = () => r({ version: v + 1 }))));
    const saver = make();
    saver.edit(a);
    await vi.advanceTimersByTimeAsync(900);
    saver.edit(b);
    await vi.advanceTimersByTimeAsync(2000);
    expect(save).toHaveBeenCalledTimes(1);
    expect(states.at(-1)).toBe("dirty");
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(save.mock.calls).toEqual([[a, 1], [b, 2]]);
    expect(states.at(-1)).toBe("saved");
  });

  test("a flush before submitting saves the waiting edit at once", async () => {
    const saver = make();
    saver.edit(a);
    await saver.flush();
    expect(save.mock.calls).toEqual([[a, 1]]);
    expect(saver.dirty).toBe(false);
  });

  test("a 409 goes back to idle and hands over the unsaved document; other failures show the error state", async () => {
    const saver = make();
    save.mockRejectedValueOnce(Object.assign(new Error("conflict"), { status: 409 }));
    saver.edit(a);
    await vi.advanceTimersByTimeAsync(900);
    expect(conflicts).toEqual([a]);
    expect(states.at(-1)).toBe("idle");
    save.mockRejectedValueOnce(Object.assign(new Error("boom"), { status: 500 }));
    saver.edit(b);
    await vi.advanceTimersByTimeAsync(900);
    expect(states.at(-1)).toBe("error");
    expect(errors).toHaveLength(1);
    saver.edit(a);
    await vi.advanceTimersByTimeAsync(900);
    expect(states.at(-1)).toBe("saved");
  });

  test("leaving the page sends a waiting edit instead of dropping it", async () => {
    const saver = make();
    saver.edit(a);
    saver.leave();
    await vi.advanceTimersByTimeAsync(0);
    expect(save.mock.calls).toEqual([[a, 1]]);
    expect(takeKept("@me:hs|m1")).toBeUndefined();
  });

  const refused = (status: number) => Object.assign(new Error(`failed ${status}`), { status });

  test.each<[string, number, number[]]>([
    ["a server error is retried after 2 s, then 4 s", 502, [2000, 4000]],
    ["a refusal waits for the next edit or submit", 403, []],
  ])("%s, and the edit stays pending until stored", async (_, status, retries) => {
    save.mockRejectedValueOnce(refused(status)).mockRejectedValueOnce(refused(status));
    const saver = make();
    saver.edit(a);
    await vi.advanceTimersByTimeAsync(900);
    expect(states.at(-1)).toBe("error");
    expect(saver.dirty).toBe(true);
    let at = 0;
    for (const wait of retries) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(save).toHaveBeenCalledTimes(1 + at);
      await vi.advanceTimersByTimeAsync(1);
      expect(save).toHaveBeenCalledTimes(2 + at++);
    }
    await vi.advanceTimersByTimeAsync(60_000);
    expect(save).toHaveBeenCalledTimes(1 + retries.length);
    if (!retries.length) await saver.flush().catch(() => undefined);
    expect(errors).toHaveLength(1);
    await saver.flush();
    expect(save.mock.calls.every(([d, v]) => d === a && v === 1)).toBe(true);
    expect(saver.dirty).toBe(false);
    expect(states.at(-1)).toBe("saved");
  });

  test("a flush waits for the running save, tries again when it failed, and rejects when what is on screen can't be stored", async () => {
    let fail!: (e: unknown) => void;
    save.mockImplementationOnce(() => new Promise((_, reject) => (fail = reject))).mockRejectedValueOnce(refused(503));
    const saver = make();
    saver.edit(a);
    await vi.advanceTimersByTimeAsync(900);
    const flushed = saver.flush();
    fail(refused(502));
    await expect(flushed).rejects.toMatchObject({ status: 503 });
    expect(save).toHaveBeenCalledTimes(2);
    expect(saver.dirty).toBe(true);
    save.mockRejectedValueOnce(refused(409));
    await expect(saver.flush()).rejects.toMatchObject({ status: 409 });
    expect(conflicts).toEqual([a]);
    expect(saver.dirty).toBe(false);
  });

  test("a server change runs after the waiting edit is stored, and an edit typed meanwhile goes on top of its result", async () => {
    const saver = make();
    saver.edit(a);
    let finish!: () => void;
    const applied = doc({ good: { html: "a" }, data: { html: "AI" } });
    const change = vi.fn(() => new Promise<{ doc: ReviewDoc; version: number }>((r) => (finish = () => r({ doc: applied, version: 7 }))));
    const shown = saver.serverChange(() => a, change);
    await vi.advanceTimersByTimeAsync(0);
    expect(save.mock.calls).toEqual([[a, 1]]);
    expect(change).toHaveBeenCalledTimes(1);
    const typed = doc({ good: { html: "a!" } });
    saver.edit(typed);
    await vi.advanceTimersByTimeAsync(2000);
    expect(save).toHaveBeenCalledTimes(1);
    finish();
    const next = await shown;
    expect(next.sections).toEqual({ good: { html: "a!" }, data: { html: "AI" } });
    await vi.advanceTimersByTimeAsync(0);
    expect(save.mock.calls[1]).toEqual([next, 7]);
    expect(states.at(-1)).toBe("saved");
  });

  test("an edit that can't be stored when the page is left is kept for the next visit", async () => {
    save.mockRejectedValueOnce(refused(502));
    const saver = make();
    saver.edit(a);
    saver.leave();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(save).toHaveBeenCalledTimes(1);
    expect(errors).toEqual([]);
    expect(takeKept("@me:hs|m1")).toEqual({ doc: a, version: 1 });
    expect(takeKept("@me:hs|m1")).toBeUndefined();
  });

  test("overlaying keeps the server's sections the user did not touch", () => {
    const base = doc({ good: { html: "x" } });
    const stored = { ...doc({ good: { html: "x" }, data: { html: "AI" } }), attachments: [] };
    expect(overlayEdits(stored, base, doc({ good: { html: "y" } }))).toEqual({ sections: { good: { html: "y" }, data: { html: "AI" } }, attachments: [] });
  });
});
