// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
localStorage.setItem("qevo.lang", "zh");

const env = vi.hoisted(() => ({
  fetch: vi.fn<(url: string, init?: RequestInit) => Promise<Response>>(),
  me: "@me:acme.test",
}));
vi.mock("../../core/index", () => ({ apiBase: "http://gw" }));
vi.mock("../../core/gateway", () => ({ authFetch: (url: string, init?: RequestInit) => env.fetch(url, init) }));
vi.mock("../../core/sessions", () => ({ myId: () => env.me, onSessionSwitch: () => () => undefined }));

const dir = await import("./DirectoryClient");

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });
const TREE = { depts: [{ id: "b", name: "研发", parent_id: "", sort: 2 }, { id: "a", name: "产品", sort: 1 }, { id: "a1", name: "设计", parent_id: "a", sort: 0 }], me: { role: "admin" } };
const PEOPLE = { people: [{ u: "@li:acme.test", n: "李", d: ["a1"] }], disabled: ["@old:acme.test"], limited: false };

function serve(routes: Record<string, () => Response>) {
  env.fetch.mockImplementation(async (url) => {
    const path = url.replace("http://gw/_dovrask/directory", "");
    const route = routes[path];
    return route ? route() : json(404, {});
  });
}
const calls = (path: string) => env.fetch.mock.calls.filter(([url]) => url.endsWith(path)).length;

beforeEach(() => {
  dir.resetDirectory();
  env.fetch.mockReset();
  serve({ "/tree": () => json(200, TREE), "/people": () => json(200, PEOPLE) });
});
afterEach(() => vi.useRealTimers());

describe("requests", () => {
  test("404 on the tree is the upgrade notice; other failures carry the server's text or the status", async () => {
    serve({ "/people": () => json(500, { error: "坏了" }), "/rules": () => new Response("nope", { status: 502 }) });
    await expect(dir.directoryRequest("/tree")).rejects.toMatchObject({ status: 404, message: "网关还没有组织架构功能（需要升级网关）" });
    await expect(dir.directoryRequest("/people")).rejects.toMatchObject({ status: 500, message: "坏了", data: { error: "坏了" } });
    await expect(dir.directoryRequest("/rules")).rejects.toMatchObject({ status: 502, message: "请求失败（502）", data: {} });
    await dir.directoryRequest("/x", { body: { a: 1 } }).catch(() => undefined);
    const [, init] = env.fetch.mock.calls.at(-1)!;
    expect(init).toMatchObject({ method: "POST", body: '{"a":1}', headers: { "content-type": "application/json" } });
  });

  test("management calls: paths under /manage/, encoded segments, empty and false parameters dropped", async () => {
    env.fetch.mockResolvedValue(json(200, {}));
    await dir.manageApi.members({ q: "", status: "active", no_manager: false, dept: "d 1", limit: 50 });
    await dir.manageApi.status("@a:b", "reset-login");
    await dir.manageApi.updateDept("x/y", { name: "N" });
    await dir.manageApi.members({ q: "", status: "", no_manager: false, limit: 200 });
    await dir.manageApi.deleteDept("d1");
    expect(env.fetch.mock.calls.map(([url, init]) => [init?.method, url.replace("http://gw/_dovrask/directory", "")])).toEqual([
      ["GET", "/manage/members?status=active&dept=d+1&limit=50"],
      ["POST", "/manage/members/%40a%3Ab/reset-login"],
      ["PUT", "/manage/depts/x%2Fy"],
      ["GET", "/manage/members?limit=200"],
      ["DELETE", "/manage/depts/d1"],
    ]);
    expect(env.fetch.mock.calls.at(-1)![1]?.body).toBe("{}");
    expect(dir.manageApi.aiAuditCsvPath({ user: null })).toBe("/manage/ai-audit?format=csv&limit=10000");
  });
});

describe("the snapshot", () => {
  test("two loads within 60 s make one pair of requests; invalidating makes a new pair and fires org:changed", async () => {
    const [a, b] = await Promise.all([dir.loadDirectory(), dir.loadDirectory(true)]);
    expect(a).toBe(b);
    await dir.loadDirectory();
    expect([calls("/tree"), calls("/people")]).toEqual([1, 1]);
    expect(a!.children.get("")!.map((d) => d.id)).toEqual(["a", "b"]);
    expect(a!.role).toBe("admin");
    const changed = vi.fn();
    window.addEventListener("org:changed", changed);
    dir.invalidateDirectory();
    await vi.waitFor(() => expect(calls("/people")).toBe(2));
    expect(changed).toHaveBeenCalledTimes(1);
  });

  test("a 500 keeps the snapshot and tells nobody; a 404 on people makes it unavailable", async () => {
    const first = await dir.loadDirectory();
    const told = vi.fn();
    dir.subscribeDirectory(told);
    serve({ "/tree": () => json(200, TREE), "/people": () => json(500, {}) });
    expect(await dir.loadDirectory(true)).toBe(first);
    expect(told).not.toHaveBeenCalled();
    serve({ "/tree": () => json(200, TREE), "/people": () => json(404, {}) });
    const gone = await dir.loadDirectory(true);
    expect(gone).toMatchObject({ available: false, limited: false });
    expect(gone!.role).toBeUndefined();
    expect(told).toHaveBeenCalledTimes(1);
  });

  test("a network failure never rejects", async () => {
    env.fetch.mockRejectedValue(new TypeError("offline"));
    await expect(dir.loadDirectory()).resolves.toBeNull();
  });
});

describe("model helpers", () => {
  const model = dir.buildModel(
    { depts: [{ id: "x", name: "X", parent_id: "y" }, { id: "y", name: "Y", parent_id: "x" }, { id: "z", name: "Z", parent_id: "x" }] },
    { people: [{ u: "@li:acme.test" }], limited: true, disabled: ["@old:acme.test"] },
  );

  test("a looping parent chain gives a finite path; a subtree visits each id once", () => {
    expect(dir.deptPath(model, "z").map((d) => d.id)).toEqual(["y", "x", "z"]);
    expect([...dir.deptSubtree(model, "x")].sort()).toEqual(["x", "y", "z"]);
  });

  test.each([
    ["@hidden:acme.test", true],
    ["@li:acme.test", false],
    ["@old:acme.test", false],
    ["@me:acme.test", false],
    ["@_bridge:acme.test", false],
    ["@dovrask:acme.test", false],
    ["@someone:beta.test", false],
  ])("outside visibility of %s is %s", (id, hidden) => {
    expect(dir.isOutsideVisibility(id, model)).toBe(hidden);
  });

  test("person details are shared, and a failure is remembered as null", async () => {
    let n = 0;
    env.fetch.mockImplementation(async () => (++n === 1 ? json(500, {}) : json(200, { person: { title: "PM" } })));
    const [a, b] = [dir.getPersonDetail("@li:acme.test"), dir.getPersonDetail("@li:acme.test")];
    expect(a).toBe(b);
    expect(await a).toBeNull();
    expect(await dir.getPersonDetail("@li:acme.test", true)).toEqual({ title: "PM" });
    expect(env.fetch.mock.calls[0]![0]).toBe("http://gw/_dovrask/directory/person/%40li%3Aacme.test");
  });

  test("a department opened from elsewhere is taken once", () => {
    const heard = vi.fn();
    window.addEventListener("org:open-dept", heard);
    dir.openDeptInContacts("d1");
    expect(location.hash).toBe("#/contacts");
    expect(heard).toHaveBeenCalled();
    expect(dir.takePendingDept()).toBe("d1");
    expect(dir.takePendingDept()).toBeNull();
  });

  test("a saved file's address lives 30 s", () => {
    vi.useFakeTimers();
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:x");
    dir.saveBlob(new Blob(["a"]), "a.txt");
    vi.advanceTimersByTime(29_999);
    expect(revoke).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(revoke).toHaveBeenCalledWith("blob:x");
  });
});

describe("texts", () => {
  const noon = Date.UTC(2026, 0, 15, 12, 0);
  test.each([
    ["Asia/Kolkata", "UTC", "17:30", "比你快 5.5 小时", false],
    ["UTC", "Asia/Shanghai", "12:00", "比你慢 8 小时", false],
    ["Asia/Shanghai", "Asia/Shanghai", "20:00", "与你同一时区", true],
    ["America/New_York", "UTC", "07:00", "比你慢 5 小时", true],
  ])("local time in %s seen from %s", (zone, mine, time, diff, off) => {
    expect(dir.localTimeInfo(zone, noon, mine)).toEqual({ time, diff, offHours: off });
  });

  test("the difference is taken at the given instant, not today's offset", () => {
    // New York is on summer time in July: 4 h behind UTC then, whatever today's offset is.
    expect(dir.localTimeInfo("America/New_York", Date.UTC(2026, 6, 1, 12), "UTC").diff).toBe("比你慢 4 小时");
  });

  test.each([
    [{ state: "online" }, "在线"],
    [{ state: "unavailable" }, "离开"],
    [{ state: "offline" }, "离线"],
    [{ state: "offline", lastActiveAgo: 20_000 }, "1 分钟前在线"],
    [{ state: "offline", lastActiveAgo: 3 * 3_600_000 }, "3 小时前在线"],
    [{ state: "offline", lastActiveAgo: 50 * 3_600_000 }, "2 天前在线"],
    [{ state: "unknown" }, ""],
  ])("presence %j", (p, text) => {
    expect(dir.presenceText(p)).toBe(text);
  });
});
