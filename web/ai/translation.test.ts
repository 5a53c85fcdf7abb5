import "../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { EventEmitter } from "node:events";
import { MatrixEvent } from "matrix-js-sdk";

const env = vi.hoisted(() => ({ me: "@me:x", data: {} as Record<string, unknown>, writes: [] as unknown[], calls: [] as Array<{ room: string; items: Array<{ event_id: string; text: string }>; target: string }>, answer: null as null | ((items: Array<{ event_id: string }>) => unknown) }));
const client = Object.assign(new EventEmitter(), {
  getAccountData: (type: string) => (type === "com.dovrask.assist" ? { getContent: () => env.data } : undefined),
  setAccountData: async (_type: string, content: unknown) => void env.writes.push(content),
});
vi.mock("../core/sessions", () => ({ getClient: () => client, myId: () => env.me }));
vi.mock("./AssistApi", async (original) => ({
  ...(await original<typeof import("./AssistApi")>()),
  assistConfig: async () => ({ enabled: true, features: { translate: { enabled: true } } }),
  translate: async (room: string, items: Array<{ event_id: string; text: string }>, target: string) => {
    env.calls.push({ room, items, target });
    return env.answer!(items);
  },
}));

const tr = await import("./translation");
const { AssistError } = await import("./AssistApi");

let seq = 0;
const msg = (body: string, sender = "@b:x", extra: Record<string, unknown> = {}) =>
  new MatrixEvent({ type: "m.room.message", event_id: `$m${++seq}`, room_id: "!r", sender, content: { msgtype: "m.text", body, ...extra } });
const state = (e: MatrixEvent) => tr.stateOf(tr.translationKey(e.getId()!, tr.targetLang(), tr.translatableText(e)!));
const settle = async () => {
  await vi.advanceTimersByTimeAsync(tr.FLUSH_MS);
  await vi.advanceTimersByTimeAsync(0);
};

beforeEach(async () => {
  vi.useFakeTimers();
  env.data = { lang: "zh" };
  env.writes = [];
  env.calls = [];
  env.answer = (items) => ({ results: Object.fromEntries(items.map((i) => [i.event_id, { text: "译:" + i.event_id }])), model: { label: "M" } });
  tr.canTranslate(msg("x"));
  await vi.advanceTimersByTimeAsync(0);
});
afterEach(() => vi.useRealTimers());

describe("preferences", () => {
  test.each([
    [{ lang: "ja" }, "en-US", "ja"],
    [{}, "pt-BR", "pt"],
    [{}, "sv-SE", "zh"],
    [{}, "", "zh"],
  ])("account data %j with browser %s targets %s", (data, browser, want) => {
    env.data = data;
    expect(tr.targetLang(browser)).toBe(want);
  });

  test("auto rooms move to the end when switched on, and other keys survive every write", async () => {
    env.data = { auto_rooms: ["!a", "!b"], lang: "en", other: 1 };
    await tr.setAutoRoom("!a", true);
    expect(env.writes.at(-1)).toEqual({ auto_rooms: ["!b", "!a"], lang: "en", other: 1 });
    await tr.setAutoRoom("!b", false);
    expect(env.writes.at(-1)).toEqual({ auto_rooms: ["!a"], lang: "en", other: 1 });
  });
});

describe("translation queue", () => {
  test("thirty messages go out as two calls of 15 after 150 ms, with the target read at the flush", async () => {
    const events = Array.from({ length: 30 }, (_, i) => msg(`hello number ${i}`));
    for (const e of events) tr.requestTranslation("!r", e);
    // Asking again while loading sends nothing more.
    tr.requestTranslation("!r", events[0]!);
    expect(state(events[0]!)).toMatchObject({ state: "loading", open: true });
    await vi.advanceTimersByTimeAsync(tr.FLUSH_MS - 1);
    expect(env.calls).toHaveLength(0);
    await settle();
    expect(env.calls.map((c) => c.items.length)).toEqual([15, 15]);
    expect(env.calls[0]!.target).toBe("zh");
    expect(state(events[29]!)).toMatchObject({ state: "done", text: "译:" + events[29]!.getId(), model: "M", open: true });
  });

  test("a failed chunk fails only its items; a missing result says so", async () => {
    const events = Array.from({ length: 16 }, (_, i) => msg(`message ${i}`));
    let call = 0;
    env.answer = () => {
      if (++call === 1) throw new AssistError("本月额度已用完", "DOVRASK_ASSIST_QUOTA", 429);
      return { results: { [events[1]!.getId()!]: { text: "x", same: true, model: "Own" } } };
    };
    for (const e of events.slice(0, 1)) tr.requestTranslation("!q", e);
    for (const e of events.slice(1)) tr.requestTranslation("!p", e);
    const other = msg("not returned");
    tr.requestTranslation("!p", other);
    await settle();
    expect(state(events[0]!)).toMatchObject({ state: "error", error: "本月额度已用完" });
    expect(state(events[1]!)).toMatchObject({ state: "done", same: true, model: "Own" });
    expect(state(other)).toMatchObject({ state: "error", error: "没有返回译文" });
  });

  test("toggling asks once, then closes and opens the same translation", async () => {
    const e = msg("see you tomorrow", "@me:x");
    tr.toggleTranslation("!r", e);
    await settle();
    expect(tr.isTranslationOpen(e)).toBe(true);
    tr.toggleTranslation("!r", e);
    expect(tr.isTranslationOpen(e)).toBe(false);
    tr.toggleTranslation("!r", e);
    expect(tr.isTranslationOpen(e)).toBe(true);
    expect(env.calls).toHaveLength(1);
  });

  test("an edit that keeps the length and the start gets a new key", () => {
    const a = "x".repeat(40) + "abc";
    const b = "x".repeat(40) + "abd";
    expect(tr.translationKey("$e", "zh", a)).not.toBe(tr.translationKey("$e", "zh", b));
  });

  test("only sent text messages with a body can be translated", () => {
    expect(tr.translatableText(msg("  hi  "))).toBe("hi");
    expect(tr.translatableText(msg("   "))).toBeNull();
    expect(tr.translatableText(msg("", "@b:x", { msgtype: "m.image", body: "pic.png" }))).toBeNull();
    expect(tr.translatableText(new MatrixEvent({ type: "m.room.message", event_id: "~local", sender: "@b:x", content: { msgtype: "m.text", body: "sending" } }))).toBeNull();
    expect(tr.translatableText(msg("> <@a:x> quoted\n\nanswer"))).toBe("answer");
  });

  test("the foreign-language rule leaves own messages and the target's language alone", () => {
    expect(tr.foreignLanguage(msg("good morning"), "good morning", "@me:x")).toBe("en");
    expect(tr.foreignLanguage(msg("good morning", "@me:x"), "good morning", "@me:x")).toBeNull();
    expect(tr.foreignLanguage(msg("早上好"), "早上好", "@me:x")).toBeNull();
  });
});

test("the fourteen target languages in their order", () => {
  expect(tr.TRANSLATE_LANGS.map((l) => l.code).join(" ")).toBe("zh en ja ko vi th id ms es fr de pt ru ar");
});
