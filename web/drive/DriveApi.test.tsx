// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
localStorage.setItem("qevo.lang", "en");
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const env = vi.hoisted(() => ({
  fetch: vi.fn<(url: string, init?: RequestInit) => Promise<Response>>(),
  base: "http://gw:8010",
}));
vi.mock("../core/index", () => ({
  get apiBase() {
    return env.base;
  },
  currentHomeserver: () => "http://acme.example:8008",
}));
vi.mock("../shell/ui", () => ({ useIsMobile: () => false, useMobileBack: () => undefined, useEscape: () => undefined }));
vi.mock("../core/gateway", () => ({ authFetch: (url: string, init?: RequestInit) => env.fetch(url, init) }));

const api = await import("./DriveApi");
const kit = await import("./DriveKit");

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

beforeEach(() => {
  env.fetch.mockReset();
  env.base = "http://gw:8010";
  api.resetDriveAvailable();
});
afterEach(() => vi.unstubAllGlobals());

describe("request rule", () => {
  test("a body goes as JSON with its header; without one neither is sent; ids are encoded into their segment", async () => {
    env.fetch.mockResolvedValue(json(200, { ok: 1 }));
    await api.DriveApi.rename("a/../b", "x.txt");
    await api.DriveApi.item("..%2F..%2Fconv%2Fdone");
    await api.DriveApi.space("dept", "a/b");
    await api.DriveApi.space("me");
    await api.DriveApi.search("a b/c", { kind: "file" });
    await api.DriveApi.restoreVersion("i1", "v?1");
    const [first, second, dept, me, search, version] = env.fetch.mock.calls;
    expect(first![0]).toBe("http://gw:8010/_dovrask/drive/items/a%2F..%2Fb");
    expect(first![1]).toMatchObject({ method: "PATCH", headers: { "content-type": "application/json" }, body: '{"name":"x.txt"}' });
    expect(second![0]).toBe("http://gw:8010/_dovrask/drive/items/..%252F..%252Fconv%252Fdone");
    expect(second![1]).toEqual({ method: "GET" });
    expect(dept![0]).toBe("http://gw:8010/_dovrask/drive/space/dept/a%2Fb");
    expect(me![0]).toBe("http://gw:8010/_dovrask/drive/space/me");
    expect(search![0]).toBe("http://gw:8010/_dovrask/drive/search?q=a+b%2Fc&kind=file");
    expect(version![0]).toBe("http://gw:8010/_dovrask/drive/items/i1/versions/v%3F1");
  });

  test.each([
    [json(403, { error: "不行", errcode: "DOVRASK_DRIVE_NO_ACCESS", item: { id: "i", name: "a.txt", owner_name: "王" } }), { status: 403, message: "不行", errcode: "DOVRASK_DRIVE_NO_ACCESS", item: { id: "i", name: "a.txt" } }],
    [new Response("<html>", { status: 502 }), { status: 502, message: "Drive request failed (502)", errcode: undefined }],
    [json(500, ["not a record"]), { status: 500, message: "Drive request failed (500)" }],
  ])("a failing reply throws DriveError %#", async (reply, want) => {
    env.fetch.mockResolvedValue(reply);
    const err = await api.DriveApi.item("i").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(api.DriveError);
    expect(err).toMatchObject(want);
  });

  test("a 2xx reply that is not JSON is an empty record", async () => {
    env.fetch.mockResolvedValue(new Response("", { status: 204 }));
    expect(await api.DriveApi.trash("i")).toEqual({});
  });
});

describe("driveAvailable", () => {
  test.each([
    [() => json(200, {}), true],
    [() => json(401, {}), true],
    [() => json(403, {}), true],
    [() => json(404, {}), false],
    [() => Promise.reject(new TypeError("offline")), false],
  ])("answer %#, asked once per gateway", async (reply, want) => {
    env.fetch.mockImplementation(async () => reply() as Response);
    expect(await api.driveAvailable()).toBe(want);
    expect(await api.driveAvailable()).toBe(want);
    expect(env.fetch).toHaveBeenCalledTimes(1);
    expect(env.fetch.mock.calls[0]![0]).toBe("http://gw:8010/_dovrask/drive/quota");
    env.base = "http://other:8010";
    env.fetch.mockResolvedValue(json(404, {}));
    expect(await api.driveAvailable()).toBe(false);
    expect(env.fetch).toHaveBeenCalledTimes(2);
  });
});

describe("gateway bytes", () => {
  test("only paths under the drive on the gateway's own origin are fetched, without the token", async () => {
    const plain = vi.fn(async () => new Response(new Uint8Array([1, 2, 3]), { status: 200 }));
    vi.stubGlobal("fetch", plain);
    expect(new Uint8Array(await api.fetchGatewayBytes("/_dovrask/drive/p/i/v?sig=1"))).toEqual(new Uint8Array([1, 2, 3]));
    expect(plain.mock.calls[0]).toEqual(["http://gw:8010/_dovrask/drive/p/i/v?sig=1", { credentials: "omit" }]);
    for (const bad of ["http://evil.example/_dovrask/drive/p", "//evil.example/_dovrask/drive/p", "/_dovrask/conv/done", "/_dovrask/drive/../conv/done"]) {
      await expect(api.fetchGatewayBytes(bad)).rejects.toThrow("Invalid download address");
    }
    expect(plain).toHaveBeenCalledTimes(1);
    plain.mockResolvedValueOnce(new Response("", { status: 410 }));
    await expect(api.fetchGatewayBytes("/_dovrask/drive/p/x")).rejects.toThrow("Download failed (410)");
  });

  test("content downloads go through the account's fetch and fail with DriveError", async () => {
    env.fetch.mockResolvedValueOnce(new Response("bytes", { status: 200 })).mockResolvedValueOnce(json(404, { error: "没了" }));
    expect(await (await api.fetchDriveContent("i d", "v 1")).text()).toBe("bytes");
    expect(env.fetch.mock.calls[0]![0]).toBe("http://gw:8010/_dovrask/drive/items/i%20d/content?version=v%201");
    await expect(api.fetchDriveContent("i")).rejects.toMatchObject({ status: 404, message: "没了" });
  });
});

describe("preview replies", () => {
  const sheet = { mode: "structured", preview: { type: "sheet", sheets: [{ name: "S1", rows: [["a", 1]] }] } };
  test.each<[string, unknown, string]>([
    ["a well-formed sheet", sheet, "structured"],
    ["a pdf by url", { mode: "pdf", url: "/_dovrask/drive/p/x" }, "pdf"],
    ["an unknown mode, offered for download", { mode: "archive", note: "太大" }, "archive"],
    ["not a record", ["pdf"], "none"],
    ["no mode", { url: "/x" }, "none"],
    ["a pdf url that is not text", { mode: "pdf", url: { href: "/x" } }, "none"],
    ["text without text", { mode: "text", markdown: true }, "none"],
    ["a sheet cell that is a record", { mode: "structured", preview: { type: "sheet", sheets: [{ rows: [[{ v: 1 }]] }] } }, "none"],
    ["doc blocks that are not a list", { mode: "structured", preview: { type: "doc", blocks: "x" } }, "none"],
    ["slides with a body of records", { mode: "structured", preview: { type: "slides", slides: [{ title: "t", body: [{}] }] } }, "none"],
  ])("%s reads as mode %s", (_, reply, mode) => {
    expect(api.previewShape(reply).mode).toBe(mode);
  });

  test("the preview call checks the reply", async () => {
    env.fetch.mockResolvedValueOnce(json(200, { mode: "structured", preview: { type: "doc", blocks: [{ text: { html: "<b>" } }] } }));
    expect(await api.DriveApi.preview("f1")).toEqual({ mode: "none" });
  });
});

describe("display helpers", () => {
  test.each([
    [0, "0 B"], [1023, "1023 B"], [1024, "1 KB"], [1025, "2 KB"], [1_048_576, "1.0 MB"], [1024 ** 3 * 1.5, "1.5 GB"],
  ])("formatBytes(%d) = %s", (n, want) => expect(api.formatBytes(n)).toBe(want));

  test("times, via labels, names and trash days", () => {
    const now = new Date(2026, 5, 15, 12, 0).getTime();
    expect(api.formatDriveTime(new Date(2026, 5, 15, 9, 5).getTime(), now)).toBe("Today 09:05");
    expect(api.formatDriveTime(new Date(2026, 5, 14, 23, 59).getTime(), now)).toBe("Yesterday 23:59");
    expect(api.formatDriveTime(new Date(2024, 0, 3, 8, 0).getTime(), now)).toBe("2024/1/3");
    expect(api.viaLabel("ai:Aide|confirmed")).toBe("Via Aide · Confirmed by sender");
    expect(api.viaLabel("ai:Aide")).toBe("Via Aide");
    expect(api.viaLabel(undefined)).toBe("");
    expect(api.spaceDisplayName("我的网盘")).toBe("My files");
    expect(api.spaceDisplayName(undefined)).toBe("");
    expect(api.daysLeft(now - 1, now)).toBe(0);
    expect(api.daysLeft(now + 86_400_001, now)).toBe(2);
  });
});

describe("kit", () => {
  const mount = async (node: React.ReactNode) => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () => root.render(node));
    return { host, unmount: () => act(() => root.unmount()) };
  };

  test("renaming selects the stem, keeping the extension", () => {
    expect(kit.stemRange("report.final.docx")).toEqual([0, 12]);
    expect(kit.stemRange(".env")).toEqual([0, 4]);
    expect(kit.stemRange("README")).toEqual([0, 6]);
  });

  test("the role picker offers roles up to its cap, never owner", async () => {
    const { host, unmount } = await mount(<>
      <kit.RolePicker value="viewer" onChange={() => undefined} max="commenter" />
      <kit.RolePicker value="viewer" onChange={() => undefined} />
    </>);
    const [capped, full] = [...host.querySelectorAll("select")];
    expect([...capped!.options].map((o) => o.value)).toEqual(["viewer", "commenter"]);
    expect([...full!.options].map((o) => o.value)).toEqual(["viewer", "commenter", "editor"]);
    unmount();
  });

  test("a prompt shows the failure and stays; success closes it", async () => {
    const onClose = vi.fn();
    const onOk = vi.fn().mockRejectedValueOnce(new Error("重名了")).mockResolvedValueOnce(undefined);
    const { host, unmount } = await mount(<kit.DrivePrompt title="Rename" initial="a.txt" onOk={onOk} onClose={onClose} />);
    const input = document.querySelector("input")!;
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 1]);
    const ok = [...document.querySelectorAll("button")].find((b) => b.textContent === "OK")!;
    await act(async () => ok.click());
    expect(document.body.textContent).toContain("重名了");
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => ok.click());
    expect(onOk).toHaveBeenLastCalledWith("a.txt");
    expect(onClose).toHaveBeenCalledTimes(1);
    unmount();
    host.remove();
  });
});
