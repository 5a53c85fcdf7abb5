import "../../core/testEnv.testutil";
import { describe, expect, it, vi } from "vitest";
import { createClient, MatrixEvent, MemoryStore, type MatrixClient } from "matrix-js-sdk";

const hold = vi.hoisted(() => ({ client: null as MatrixClient | null }));
vi.mock("../../core/sessions", async (orig) => ({ ...(await orig<object>()), getClient: () => hold.client }));

import { ME, makeRoom } from "../../core/fixtures.testutil";
import { fileCategory, fileDateGroup, fileEntry, filterMembers, loadGroupFiles, sortMembers, type MemberEntry } from "./groupOps";
import { fileExtensionLabel, mergeFiles } from "./GroupFiles";
import { pinyinConverter, setPinyinConverter } from "../../shell/names";
import { siteExtras } from "./GroupSites";

const fileEvent = (id: string, content: Record<string, unknown>) =>
  new MatrixEvent({ type: "m.room.message", event_id: id, sender: "@a:hs.test", origin_server_ts: 1000, content });

describe("files in chat", () => {
  it.each([
    ["m.image", "a.bin", "", "image"],
    ["m.video", "a.mp4", "", "video"],
    ["m.file", "Plan.DOCX", "", "doc"],
    ["m.file", "notes", "text/plain", "doc"],
    ["m.file", "deck", "application/vnd.ms-powerpoint.presentation", "doc"],
    ["m.file", "a.zip", "application/zip", "other"],
    ["m.audio", "a.pdf", "", "other"],
  ])("%s %s %s is %s", (msgtype, name, mime, want) => {
    expect(fileCategory({ msgtype, name, mime })).toBe(want);
  });

  it("keeps media with a text url and drops edits, text messages and encrypted files", () => {
    expect(fileEntry(fileEvent("$1", { msgtype: "m.file", body: "a.pdf", url: "mxc://x/1", info: { size: 5, mimetype: "application/pdf" } }), "File")).toMatchObject({ id: "$1", name: "a.pdf", size: 5, mime: "application/pdf", mxc: "mxc://x/1" });
    expect(fileEntry(fileEvent("$2", { msgtype: "m.image", url: "mxc://x/2" }), "File")?.name).toBe("File");
    expect(fileEntry(fileEvent("$3", { msgtype: "m.file", body: "a", url: "mxc://x/3", "m.relates_to": { rel_type: "m.replace", event_id: "$1" } }), "File")).toBeNull();
    expect(fileEntry(fileEvent("$4", { msgtype: "m.text", body: "hi", url: "mxc://x/4" }), "File")).toBeNull();
    expect(fileEntry(fileEvent("$5", { msgtype: "m.file", body: "a", file: { url: "mxc://x/5" } }), "File")).toBeNull();
  });

  it("groups dates into today, yesterday, this week, this month and months", () => {
    const now = new Date(2026, 11, 16, 10);
    const labels = { today: "T", yesterday: "Y", week: "W", month: "M" };
    const at = (d: number, m = 11, y = 2026) => fileDateGroup(new Date(y, m, d, 23).getTime(), now, (x) => `${x.getFullYear()}-${x.getMonth() + 1}`, labels);
    expect([at(16), at(15), at(10), at(2), at(30, 10), at(16, 11, 2025)]).toEqual(["T", "Y", "W", "M", "2026-11", "2025-12"]);
  });

  it("shows at most four upper-case extension letters and appends later pages without repeats", () => {
    expect([fileExtensionLabel("a.docx"), fileExtensionLabel("a.numbers"), fileExtensionLabel("README")]).toEqual(["DOCX", "NUMB", ""]);
    const f = (id: string) => ({ id }) as never;
    expect(mergeFiles([f("1"), f("2")], [f("2"), f("3"), f("3")]).map((x: { id: string }) => x.id)).toEqual(["1", "2", "3"]);
  });

  it("scans at most ten pages, stops on a missing end token or an empty chunk, and hands back the next token", async () => {
    const calls: URL[] = [];
    let answer: (n: number) => Record<string, unknown> = (n) => ({ chunk: [{ type: "m.room.message", event_id: "$t" + n, sender: "@a:hs.test", content: { msgtype: "m.text", body: "x" } }], end: "t" + n });
    hold.client = createClient({
      baseUrl: "http://hs.test", userId: ME, accessToken: "token", store: new MemoryStore(),
      fetchFn: async (input: RequestInfo | URL) => {
        const url = new URL(String(input));
        calls.push(url);
        return new Response(JSON.stringify(answer(calls.length)), { status: 200 });
      },
    });
    const room = await makeRoom();
    const first = await loadGroupFiles(room, null);
    expect(calls).toHaveLength(10);
    expect(first).toEqual({ files: [], next: "t10" });
    expect(calls[0].searchParams.get("dir")).toBe("b");
    expect(calls[0].searchParams.get("limit")).toBe("100");
    expect(calls[0].searchParams.has("from")).toBe(false);
    expect(JSON.parse(calls[0].searchParams.get("filter")!)).toEqual({ types: ["m.room.message"], contains_url: true, lazy_load_members: true });
    expect(calls[1].searchParams.get("from")).toBe("t1");

    calls.length = 0;
    answer = (n) => (n === 1 ? { chunk: [{ type: "m.room.message", event_id: "$f", sender: "@a:hs.test", content: { msgtype: "m.file", body: "a.pdf", url: "mxc://x/f" } }], end: "e1" } : { chunk: [] , end: "e2" });
    const second = await loadGroupFiles(room, "t10");
    expect(calls.map((u) => u.searchParams.get("from"))).toEqual(["t10", "e1"]);
    expect(second.next).toBeNull();
    expect(second.files.map((x) => x.id)).toEqual(["$f"]);

    calls.length = 0;
    answer = () => ({ chunk: [{ type: "m.room.message", event_id: "$g", sender: "@a:hs.test", content: { msgtype: "m.image", body: "p.png", url: "mxc://x/g" } }] });
    expect((await loadGroupFiles(room, null)).next).toBeNull();
    expect(calls).toHaveLength(1);
  });
});

describe("member lists", () => {
  const m = (userId: string, name: string, power: number, dept = ""): MemberEntry => ({ userId, name, power, dept });
  const list = [m("@c:hs", "Carol", 0, "销售部"), m("@a:hs", "Alice", 50), m("@z:hs", "Zed", 100), m("@b:hs", "bob", 0, "研发部"), m("@y:hs", "Yan", 100)];

  it("orders owners, admins, then members, each by name", () => {
    expect(sortMembers(list).map((x) => x.name)).toEqual(["Yan", "Zed", "Alice", "bob", "Carol"]);
  });

  it.each([
    ["", ["Carol", "Alice", "Zed", "bob", "Yan"]],
    ["car", ["Carol"]],
    ["z", ["Zed"]],
    ["研发", ["bob"]],
    ["nobody", []],
  ])("search %j", (q, want) => {
    expect(filterMembers(list, q).map((x) => x.name)).toEqual(want);
  });

  it("finds a list's pinyin once the converter arrives", async () => {
    const chinese = [m("@w:hs", "王芳", 0), m("@l:hs", "李娜", 0)];
    setPinyinConverter(null);
    expect(filterMembers(chinese, "wf")).toEqual([]);
    setPinyinConverter(pinyinConverter(await import("pinyin-pro")));
    expect(filterMembers(chinese, "wf").map((x) => x.name)).toEqual(["王芳"]);
  });
});

describe("linked site rows", () => {
  const page = (title: string) => ({ path: "/" + title, title });
  it.each([
    [[], 0, []],
    [[page("预算"), page("排期")], 0, ["我负责「预算、排期」"]],
    [[], 3, ["3 条批注"]],
    [[page("预算")], 1, ["我负责「预算」", "1 条批注"]],
  ])("pages %j with %i open comments add %j", (my_pages, openComments, want) => {
    expect(siteExtras({ my_pages, openComments })).toEqual(want);
  });
});
