import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../core/testEnv.testutil";

const sent: Array<{ method: string; url: string; body: unknown; type: string | null; as?: string }> = [];
let reply: () => Response = () => new Response("{}", { status: 200 });

const account = vi.hoisted(() => ({ userId: "@a:acme.test" }));
const sessions = vi.hoisted(() => [
  { userId: "@a:acme.test", homeserver: "http://acme.test:8008", org: { slug: "acme" } },
  { userId: "@b:beta.test", homeserver: "http://beta.test:8008", org: { slug: "beta" } },
]);
vi.mock("../core/index", () => ({
  apiBase: "http://acme.test:8010",
  apiBaseFor: (hs: string) => hs.replace(":8008", ":8010"),
  currentSession: () => ({ userId: account.userId, org: { slug: "acme" } }),
  listSessions: () => sessions,
}));
vi.mock("../core/gateway", () => {
  const record = (url: string, init: RequestInit, as?: string) => {
    sent.push({ method: init.method ?? "GET", url, body: typeof init.body === "string" ? JSON.parse(init.body) : null, type: new Headers(init.headers).get("content-type"), ...(as ? { as } : {}) });
    return reply();
  };
  return {
    authFetch: vi.fn(async (url: string, init: RequestInit = {}) => record(url, init)),
    sessionFetch: vi.fn(async (userId: string, url: string, init: RequestInit = {}) => record(url, init, userId)),
  };
});

const { AssistError, assistConfig, assistErrorText, assistFetchFor, createMinutes, featureOn, getMinutes, translate, triage } = await import("./AssistApi");

const json = (body: unknown, status = 200) => () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status });
const failure = async (fn: () => Promise<unknown>) => fn().then(() => null, (e: unknown) => e);

beforeEach(() => {
  sent.length = 0;
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("assist requests", () => {
  it("the administration panel of a workspace asks that workspace's assistant with its own session, whichever workspace is open", async () => {
    reply = json({ settings: {} });
    await assistFetchFor("beta")("POST", "admin", { redact: true });
    await assistFetchFor("acme")("GET", "admin");
    await assistFetchFor()("GET", "admin");
    expect(sent.map((s) => [s.as ?? "open", s.method, s.url, s.body])).toEqual([
      ["@b:beta.test", "POST", "http://beta.test:8010/_dovrask/assist/admin", { redact: true }],
      ["open", "GET", "http://acme.test:8010/_dovrask/assist/admin", null],
      ["open", "GET", "http://acme.test:8010/_dovrask/assist/admin", null],
    ]);
    const e = await failure(() => assistFetchFor("gamma")("GET", "admin"));
    expect([e instanceof AssistError, (e as Error).message]).toEqual([true, "没有登录该组织"]);
    expect(sent).toHaveLength(3);
  });

  it("reads minutes by query and creates them with a JSON body", async () => {
    reply = json({ minutes: { title: "周会" } });
    expect(await getMinutes("!r:x", "c 1")).toEqual({ title: "周会" });
    await createMinutes({ room_id: "!r:x", call_id: "c1", event_id: "$e", room_name: "组" });
    expect(sent).toEqual([
      { method: "GET", url: "http://acme.test:8010/_dovrask/assist/minutes?room_id=%21r%3Ax&call_id=c+1", body: null, type: null },
      { method: "POST", url: "http://acme.test:8010/_dovrask/assist/minutes", body: { room_id: "!r:x", call_id: "c1", event_id: "$e", room_name: "组" }, type: "application/json" },
    ]);
  });

  it("sends translations and triage rooms as JSON bodies", async () => {
    reply = json({ results: { $e: { text: "你好" } } });
    expect(await translate("!r:x", [{ event_id: "$e", text: "hello" }], "zh")).toEqual({ results: { $e: { text: "你好" } } });
    await triage([{ room_id: "!r:x", name: "组", dm: false, unread: 2, highlight: 0, last_event_id: "$e", members: 3 }]);
    expect(sent.map((s) => [s.url.replace(/.*assist\//, ""), s.body, s.type])).toEqual([
      ["translate", { room_id: "!r:x", items: [{ event_id: "$e", text: "hello" }], target: "zh" }, "application/json"],
      ["triage", { rooms: [{ room_id: "!r:x", name: "组", dm: false, unread: 2, highlight: 0, last_event_id: "$e", members: 3 }] }, "application/json"],
    ]);
  });

  it.each([
    ["the service's own refusal as it stands", json({ error: "本月额度已用完", errcode: "DOVRASK_ASSIST_QUOTA" }, 429), "本月额度已用完"],
    ["the assistant switched off", json({ error: "管理员关闭了 AI", errcode: "DOVRASK_ASSIST_OFF" }, 403), "管理员关闭了 AI"],
    ["a 403 without a code, whatever its text", json({ error: "forbidden" }, 403), "没有权限读取这个会话"],
    ["an empty 500", json("", 500), "AI 暂时不可用：HTTP 500"],
    ["a refusal by its reason, in the client's own words", json({ error: "too long", errcode: "M_TOO_LARGE", reason: "too_long" }, 413), "AI 暂时不可用：语音超过 5 分钟，不能转文字"],
    ["a refusal by its reason with the values it names", json({ error: "upstream down", errcode: "DOVRASK_ASSIST_UPSTREAM", reason: "upstream", vendor: "OpenAI" }, 502), "AI 暂时不可用：连不上 OpenAI：测试环境不能连接外部模型"],
    ["a reason the client does not know, by its message", json({ error: "换个时间", errcode: "M_UNKNOWN", reason: "constructor" }, 500), "AI 暂时不可用：换个时间"],
  ])("words %s", async (_, r, text) => {
    reply = r;
    const e = await failure(() => getMinutes("!r:x", "c1"));
    expect(e).toBeInstanceOf(AssistError);
    expect(assistErrorText(e)).toBe(text);
  });

  it("gives an empty 500 the code M_UNKNOWN, and words a non-error value", async () => {
    reply = json("", 500);
    expect(await failure(() => getMinutes("!r:x", "c1"))).toMatchObject({ code: "M_UNKNOWN", status: 500, message: "HTTP 500" });
    expect(assistErrorText(undefined)).toBe("AI 暂时不可用，请稍后再试");
  });
});

describe("assist configuration", () => {
  it("shares one request for a minute, counts a failure as off, and refreshes when forced", async () => {
    reply = json("nope", 502);
    const first = await assistConfig(true);
    expect(first).toEqual({ enabled: false, features: {}, is_admin: false, langs: {} });
    reply = json({ enabled: true, features: {} });
    vi.advanceTimersByTime(10_000);
    expect(await assistConfig()).toBe(first);
    expect(sent).toHaveLength(1);
    vi.advanceTimersByTime(51_000);
    const next = await assistConfig();
    expect(sent).toHaveLength(2);
    // Enabled with no features offers nothing.
    expect(featureOn(next, "minutes")).toBe(false);
    await assistConfig(true);
    expect(sent).toHaveLength(3);
  });

  it("reads afresh for another account, so no workspace sees another's admin right", async () => {
    reply = json({ enabled: true, is_admin: true });
    expect((await assistConfig(true)).is_admin).toBe(true);
    account.userId = "@b:other.test";
    reply = json({ enabled: true, is_admin: false });
    expect((await assistConfig()).is_admin).toBe(false);
    expect(sent).toHaveLength(2);
    account.userId = "@a:acme.test";
  });
});
