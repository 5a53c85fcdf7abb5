// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { beforeEach, describe, expect, test, vi } from "vitest";
localStorage.setItem("qevo.lang", "en");
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.mock("../core/index", () => ({ apiBase: "http://gw:8010", currentHomeserver: () => "http://acme:8008", clientHolder: { hasClient: () => false, current: () => null }, listSessions: () => [] }));
vi.mock("../core/gateway", () => ({ authFetch: vi.fn(), refreshSession: vi.fn() }));
vi.mock("../core/sessions", () => ({ getClient: vi.fn(), liveClientOf: () => undefined }));
vi.mock("../core/conversations", () => ({ isGroup: (r: { group: boolean }) => r.group, roomTitle: (r: { title: string }) => r.title, sortedConversations: () => [] }));
vi.mock("../shell/ui", () => ({ useIsMobile: () => false, useMobileBack: () => undefined, useHashRoute: () => ({ segments: [], go: () => undefined }), Avatar: () => null }));

const { menuEntries } = await import("./DriveActions");
const { columnName, markdownHtml } = await import("./FilePreview");
const { SearchHighlight } = await import("./FolderView");
const share = await import("./ShareDialog");

describe("item menu", () => {
  test.each([
    ["a file with every right, in a list", { id: "1", kind: "file", parent_id: "p", can: { share: true, rename: true, move: true, trash: true } }, "list", ["open", "download", "share", "locate", "rename", "move", "copy", "versions", "trash"]],
    ["a folder seen by a viewer", { id: "2", kind: "folder", can: {} }, "folder", ["open", "copy"]],
    ["anything in the trash", { id: "3", kind: "file", can: { trash: true } }, "trash", ["restore", "purge"]],
    ["a site without the sites feature", { id: "4", kind: "site", site_kind: "doc", site_role: "owner", can: {} }, "folder", ["open", "copy"]],
  ] as const)("%s", (_, item, mode, want) => {
    expect(menuEntries(item as never, mode).map((e) => e.action)).toEqual(want);
  });

  test("trash and purge draw in the danger colour", () => {
    expect(menuEntries({ id: "x", kind: "file", can: { trash: true } }, "folder").filter((e) => e.danger).map((e) => e.action)).toEqual(["trash"]);
    expect(menuEntries({ id: "x" }, "trash").find((e) => e.action === "purge")?.danger).toBe(true);
  });
});

describe("previews", () => {
  test("sheet columns are bijective letters", () => {
    expect([0, 4, 25, 26, 27, 701, 702].map(columnName)).toEqual(["A", "E", "Z", "AA", "AB", "ZZ", "AAA"]);
  });

  test("Markdown keeps single line breaks and loses scripts and handlers", () => {
    const html = markdownHtml("a\nb\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\n<script>alert(1)</script><img src=x onerror=alert(1)>");
    expect(html).toContain("a<br>b");
    expect(html).toContain("<table>");
    expect(html).not.toMatch(/<script|onerror/);
  });
});

describe("search highlights", () => {
  test("ranges in UTF-16 units mark their text and the rest stays plain", async () => {
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(<SearchHighlight text="𝒳 预算 budget" ranges={[[3, 5], [6, 12], [40, 50]]} />));
    expect([...host.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["预算", "budget"]);
    expect(host.textContent).toBe("𝒳 预算 budget");
    await act(async () => root.unmount());
  });
});

describe("share targets", () => {
  const rooms = [
    { roomId: "!g", title: "Company lunch", group: true, getJoinedMemberCount: () => 5 },
    { roomId: "!d", title: "company chat", group: false, getJoinedMemberCount: () => 2 },
  ];
  beforeEach(() => {
    share.principalDeps.rooms = () => rooms as never;
  });

  test("company first, then the directory's people and departments, then groups; the user directory only without people", async () => {
    const searchUserDirectory = vi.fn(async () => ({ results: [{ user_id: "@hs:acme", display_name: "From HS" }], limited: false }));
    share.principalDeps.client = () => ({ searchUserDirectory }) as never;
    share.principalDeps.find = async () => ({ people: [{ user_id: "@li:acme", name: "Li", title: "PM", depts: [{ path: [{ name: "HQ" }, { name: "R&D" }] }] }], depts: [{ id: "d", name: "R&D", path: "HQ/R&D", total: 7 }] });
    const got = await share.searchPrincipals("com");
    expect(got.map((p) => [p.type, p.id, p.sub])).toEqual([
      ["company", "company", "Everyone in the organization"],
      ["user", "@li:acme", "PM · HQ/R&D"],
      ["dept", "d", "Department · 7 people (including sub-departments)"],
      ["room", "!g", "Group · 5 members (follows membership)"],
    ]);
    expect(searchUserDirectory).not.toHaveBeenCalled();

    share.principalDeps.find = async () => {
      throw new Error("down");
    };
    expect((await share.searchPrincipals("all")).map((p) => p.id)).toEqual(["company", "@hs:acme"]);
    expect(searchUserDirectory).toHaveBeenCalledWith({ term: "all", limit: 10 });
    expect(await share.searchPrincipals("  ")).toEqual([]);
  });

  test("the chat message carries the item and its address", () => {
    const msg = share.driveShareMessage({ id: "a/b", name: "<b>x</b>.pdf", kind: "file", size: 3, mime: "application/pdf", file_kind: "pdf" });
    expect(msg).toEqual({
      msgtype: "m.text",
      body: `[Drive file] <b>x</b>.pdf\n${location.origin}${location.pathname}#/drive/f/a%2Fb`,
      "com.dovrask.drive": { item_id: "a/b", name: "<b>x</b>.pdf", size: 3, mime: "application/pdf", file_kind: "pdf", kind: "file" },
    });
  });
});

describe("access requests on the shared page", () => {
  test("a decision the service refuses says why and the list shows what stands now", async () => {
    const { authFetch } = await import("../core/gateway");
    const { SharedPane } = await import("./DrivePage");
    let pending = [{ id: "r1", name: "Li", role_label: "Viewer", item: { id: "i", name: "plan.txt", kind: "file" } }];
    vi.mocked(authFetch).mockImplementation(async (url, init) => {
      const path = new URL(String(url)).pathname.replace(/^.*\/drive/, "");
      if (path === "/requests/r1" && init?.method === "POST") {
        pending = [];
        return new Response(JSON.stringify({ errcode: "M_NOT_FOUND", error: "Already decided by someone else" }), { status: 404 });
      }
      if (path === "/requests") return new Response(JSON.stringify({ requests: pending }));
      return new Response(JSON.stringify({ items: [] }));
    });
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(<SharedPane />));
    await vi.waitFor(() => expect(host.querySelector("[data-request=r1]")).not.toBeNull());
    const approve = [...host.querySelectorAll("button")].find((b) => b.textContent === "Approve")!;
    await act(async () => approve.click());
    await vi.waitFor(() => expect(host.querySelector("[role=alert]")?.textContent).toBe("Already decided by someone else"));
    expect(host.querySelector("[data-request=r1]")).toBeNull();
    await act(async () => root.unmount());
  });
});
