import "../../core/testEnv.testutil";
import { describe, expect, it, vi } from "vitest";
import { createScheduleApi } from "./scheduleApi";
import { fieldValue, instantOf, isNight, nextOccurrence, parseFieldValue, presets, sendTimeText, zonedDate } from "./scheduleTime";

const SH = "Asia/Shanghai";
const NY = "America/New_York";
// 2025-03-12 is a Wednesday; Shanghai is UTC+8 all year.
const shanghai = (d: number, h: number, mi: number, s = 0) => Date.UTC(2025, 2, d, h - 8, mi, s);

describe("presets", () => {
  it.each([
    ["08:30", shanghai(12, 8, 30), "今天上午 9:00", shanghai(12, 9, 0)],
    ["08:59:30", shanghai(12, 8, 59, 30), "明天上午 9:00", shanghai(13, 9, 0)],
    ["21:00", shanghai(12, 21, 0), "明天上午 9:00", shanghai(13, 9, 0)],
  ])("the morning preset at %s", (_at, now, label, ts) => {
    const morning = presets(now, SH, null).find((p) => p.key === "morning")!;
    expect(morning).toMatchObject({ label, ts, tz: SH });
  });

  it("gives Monday 9:00 their time on a Friday evening, and no peer preset in the same zone", () => {
    // Friday 2025-03-14 19:00 in New York (EDT, UTC-4).
    const now = Date.UTC(2025, 2, 14, 23, 0);
    const list = presets(now, SH, { name: "Bo", tz: NY });
    const peer = list[0];
    expect(peer.key).toBe("peer");
    expect(peer.ts).toBe(Date.UTC(2025, 2, 17, 13, 0));
    expect(zonedDate(peer.ts, NY)).toMatchObject({ wd: "Mon", h: 9, mi: 0 });
    expect(peer.sub).toBe("Bo（New York）3月17日 周一 09:00 · 你这边 3月17日 周一 21:00");
    expect(presets(now, SH, { name: "Bo", tz: SH }).map((p) => p.key)).toEqual(["morning", "monday"]);
  });

  it("takes next week's Monday when today is Monday, even before 9:00", () => {
    const monday = shanghai(17, 8, 0);
    expect(presets(monday, SH, null).find((p) => p.key === "monday")!.ts).toBe(shanghai(24, 9, 0));
    expect(nextOccurrence(9, 0, SH, { from: shanghai(12, 10, 0), weekday: 1 })).toBe(shanghai(17, 9, 0));
  });
});

describe("zone arithmetic", () => {
  it("finds an instant for a wall time the spring change skips", () => {
    const ts = instantOf(2025, 3, 9, 2, 30, NY);
    expect(Number.isFinite(ts)).toBe(true);
    expect([Date.UTC(2025, 2, 9, 6, 30), Date.UTC(2025, 2, 9, 7, 30)]).toContain(ts);
    expect(instantOf(2025, 3, 9, 9, 0, NY)).toBe(Date.UTC(2025, 2, 9, 13, 0));
    expect(parseFieldValue(fieldValue(ts, NY), NY)).toBe(ts);
  });

  it("writes send times as today, tomorrow or a date", () => {
    const now = shanghai(12, 10, 0);
    expect(sendTimeText(shanghai(12, 18, 5), SH, now)).toBe("今天 18:05");
    expect(sendTimeText(shanghai(13, 9, 0), SH, now)).toBe("明天 09:00");
    expect(sendTimeText(shanghai(17, 9, 0), SH, now)).toBe("3月17日 周一 09:00");
  });

  it.each([[6.99, true], [7, false], [21.98, false], [22, true]])("night at %s h is %s", (hour, night) => {
    expect(isNight(SH, shanghai(12, 0, 0) + Math.round(hour * 60) * 60_000)).toBe(night);
  });
});

describe("the schedule client", () => {
  const reply = (status: number, body?: unknown) => new Response(body === undefined ? "" : JSON.stringify(body), { status });

  it("encodes ids and room ids and sends JSON only with a body", async () => {
    const fetcher = vi.fn(async (_url: string, _init?: RequestInit) => reply(200, { items: [] }));
    const api = createScheduleApi(fetcher, () => "http://gw");
    await api.list("!a b:hs");
    await api.cancel("x/y?z");
    await api.create({ room_id: "!r", content: { body: "hi" }, send_at: 5, tz: "" });
    expect(fetcher.mock.calls.map((c) => c[0])).toEqual(["http://gw/_dovrask/schedule?room_id=!a%20b%3Ahs", "http://gw/_dovrask/schedule/x%2Fy%3Fz/cancel", "http://gw/_dovrask/schedule"]);
    expect(fetcher.mock.calls[0][1]?.headers).toBeUndefined();
    expect(JSON.parse(String(fetcher.mock.calls[2][1]?.body))).toEqual({ room_id: "!r", content: { body: "hi" }, send_at: 5 });
  });

  it.each([
    [404, undefined, "服务器还不支持定时发送"],
    [409, { error: "这条消息已经发出" }, "这条消息已经发出"],
    [500, "oops", "HTTP 500"],
  ])("status %s", async (status, body, text) => {
    const api = createScheduleApi(async () => reply(status, body), () => "http://gw");
    await expect(api.sendNow("a")).rejects.toMatchObject({ status, message: text });
  });
});
